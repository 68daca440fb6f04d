#!/bin/sh
# Finishes what killed backups and restores left; the application runs it
# before every backup and restore and before it starts the gateway, here and
# on a host, so that no data folder stays missing and no partial archive
# stays. Takes the backup folders to look through as its arguments.
#
# Each leftover is named after the shell that made it, so one whose maker
# still runs is left alone: a staging folder ~/.quorvane_restore.<pid>.XXXXXX
# when the process of that id started when its `owner` file says (a folder
# without one, of an earlier restore or made a moment ago, by the id alone),
# a partial archive .quorvane_backup.<pid>.XXXXXX when a process of that id
# runs. Partial archives of the earlier unnamed form are removed too.
#
# A staging folder without its `safe_copy` file was never swapped in and
# goes. With it, the restore had passed its checks and is finished: whatever
# stands in the data folder's place moves aside (to the safety copy named
# there while the swap had not begun, else to a new ~/.quorvane_old_XXXXXX),
# the restored folder takes its place, and the safety copy's backups folder
# moves into it. Nothing fails: a step that fails leaves its folder for the
# next time, and the exit status is 0.
#
# The same script on Linux and macOS, here and on remote hosts: any POSIX sh
# (dash on Debian, /bin/sh on macOS); it never reads standard input.
#
#   repair_backup_work.sh [BACKUP_FOLDER...]

# shellcheck source=SCRIPTDIR/backup_common.sh
. "$(dirname -- "$0")/backup_common.sh"

[ -n "${HOME:-}" ] || exit 0
umask 077
data="$HOME/.quorvane"

# Whether the staging folder $1 is to be left alone: its name names no
# process, or the shell that made it still runs.
left_alone() {
  owner=${1##*/.quorvane_restore.}
  owner=${owner%%.*}
  case $owner in '' | *[!0-9]*) return 0 ;; esac
  started=
  if [ -f "$1/owner" ]; then started=$(cat "$1/owner" 2>/dev/null); fi
  if [ -n "$started" ]; then
    [ "$(process_start "$owner")" = "$started" ]
  else
    kill -0 "$owner" 2>/dev/null
  fi
}

# Puts the restored folder of the staging folder $1 in the data folder's
# place, whatever stood there kept aside; fails when a step did.
finish_restore() {
  safe=$(cat "$1/safe_copy") || return 1
  case $safe in
    */*) return 1 ;;
    .quorvane_old_?*) safe="$HOME/$safe" ;;
    *) return 1 ;;
  esac
  if [ -d "$1/.quorvane" ]; then
    if [ -e "$data" ] || [ -L "$data" ]; then
      if [ -e "$safe" ] || [ -L "$safe" ]; then
        aside=$(mktemp -d "$HOME/.quorvane_old_XXXXXX") || return 1
        mv "$data" "$aside/.quorvane" || return 1
      else
        mv "$data" "$safe" || return 1
      fi
    fi
    mv "$1/.quorvane" "$data" || return 1
  fi
  if [ -d "$safe/backups" ] && [ -d "$data" ]; then
    rm -rf "$data/backups" || return 1
    mv "$safe/backups" "$data/backups" || return 1
  fi
}

for stage in "$HOME"/.quorvane_restore.*; do
  if [ ! -d "$stage" ] || [ -L "$stage" ] || left_alone "$stage"; then continue; fi
  if [ -f "$stage/safe_copy" ] && ! finish_restore "$stage"; then continue; fi
  rm -rf "$stage"
done

for folder do
  for partial in "$folder"/.quorvane_backup.*; do
    if [ ! -f "$partial" ] || [ -L "$partial" ]; then continue; fi
    rest=${partial##*/.quorvane_backup.}
    case $rest in
      ??????) ;;
      *.*)
        owner=${rest%%.*}
        case $owner in '' | *[!0-9]*) continue ;; esac
        if kill -0 "$owner" 2>/dev/null; then continue; fi
        ;;
      *) continue ;;
    esac
    rm -f "$partial"
  done
done
exit 0
