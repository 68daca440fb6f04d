#!/bin/sh
# Restores the gateway's data folder, ~/.quorvane, from the archive named by
# the one argument (made by backup_quorvane.sh).
#
# Nothing is stopped or moved before the archive has been checked and
# extracted: it must hold only the `.quorvane` folder (no absolute names, no
# `..`), and no link in it may lead out of that folder, since the gateway and
# this application later write through such a link: no symbolic link once
# followed, and no hard link either (a tar that takes a link's target as
# given, as BusyBox's does, links a file from outside in). The archive is
# extracted into a private staging folder beside the data folder,
# ~/.quorvane_restore.<pid>.XXXXXX; only a whole, checked extraction takes the
# data folder's place, and the old folder is kept as ~/.quorvane_old_<time>.
# The current backups folder moves into the restored data folder, so no
# archive disappears. On any failure the old data folder stays where it was
# and the gateway is started again on it.
#
# Before the swap begins, the staging folder gets a file `safe_copy` naming
# the safety copy: the application's next backup, restore or start finishes a
# restore that was cut short after that point. It knows this restore by the
# staging folder's process id and by the start of that process, which the
# folder's file `owner` holds: an id alone would also name this shell once it
# is killed and not yet reaped, or a later process that got the same id.
#
# The same script on Linux and macOS, here and on remote hosts: any POSIX sh
# (dash on Debian, /bin/sh on macOS); it never reads standard input.

# shellcheck source=SCRIPTDIR/backup_common.sh
. "$(dirname -- "$0")/backup_common.sh"

# The gateway started again on the old data, then the failure.
fail_started() {
  gateway_start
  fail "$@"
}

# Whether every link below the folder $1 stays inside it. A symbolic link
# once followed: its target is relative, and the folder the target names, with
# every link on the way resolved, lies inside $1 (a target that is itself a
# link is checked in its own turn). A file with several names: all of them
# lie inside $1.
links_stay_inside() {
  find "$1" -type l -exec sh -c '
    root=$(cd -P "$1" && pwd -P) || exit 1
    shift
    for link do
      target=$(readlink "$link" && echo .) || exit 1
      target=${target%?.}
      case $target in /* | *"
"*) exit 1 ;; esac
      dir=${link%/*}
      case $target in */*) dir=$dir/${target%/*} ;; esac
      dir=$(cd -P "$dir" 2>/dev/null && pwd -P) || exit 1
      if [ "${target##*/}" = .. ]; then dir=${dir%/*}; fi
      case $dir/ in "$root"/*) ;; *) exit 1 ;; esac
    done' sh "$1" {} + &&
    find "$1" -type f -links +1 -exec sh -c '
      root=$1
      shift
      for file do
        links=$(ls -ld "$file" | awk "{ print \$2; exit }")
        inode=$(ls -di "$file" | awk "{ print \$1; exit }")
        names=$(find "$root" -inum "$inode" -exec printf . \; | wc -c)
        [ "$((names))" -ge "$links" ] || exit 1
      done' sh "$1" {} +
}

[ "$#" -eq 1 ] || fail 'usage: restore_quorvane.sh ARCHIVE'
[ -n "${HOME:-}" ] || fail 'HOME is not set'
BACKUP_FILE=$1
DATA_DIR="$HOME/.quorvane"

command -v tar >/dev/null 2>&1 || fail 'tar is required for restore'
[ -f "$BACKUP_FILE" ] || fail "Backup file not found: $BACKUP_FILE"

# Members as stored (-P keeps a leading '/').
MEMBERS=$(tar -tzPf "$BACKUP_FILE" </dev/null) || fail 'Failed to extract backup archive.'
if printf '%s\n' "$MEMBERS" | grep -v -e '^\.quorvane$' -e '^\.quorvane/' | grep -q . ||
  printf '%s\n' "$MEMBERS" | grep -q -e '/\.\./' -e '/\.\.$'; then
  fail 'refusing backup archive: it holds entries outside .quorvane'
fi

umask 077
STAGE=$(mktemp -d "$HOME/.quorvane_restore.$$.XXXXXX") || fail 'failed to create a staging folder for the restore'
# Without this file a later repair would know this restore by its id alone.
process_start $$ >"$STAGE/owner" || fail 'failed to prepare the restore'
# Until the swap begins, the staging folder is a mere copy, removed on every way out.
trap 'if [ ! -f "$STAGE/safe_copy" ]; then rm -rf "$STAGE"; fi' EXIT
# A shell whose reader went away (the application quit, the connection to a
# host dropped) still removes its staging folder.
trap 'exit 1' HUP INT TERM PIPE

if ! tar -xzpf "$BACKUP_FILE" -C "$STAGE" .quorvane </dev/null ||
  [ ! -d "$STAGE/.quorvane" ] || [ -L "$STAGE/.quorvane" ]; then
  fail 'Failed to extract backup archive.'
fi
links_stay_inside "$STAGE/.quorvane" || fail 'refusing backup archive: it holds links that lead outside .quorvane'

SAFE_BAK="$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)"
while [ -e "$SAFE_BAK" ]; do
  sleep 1
  SAFE_BAK="$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)"
done
gateway_stop
# Only now does a cut restore count as begun: one given up while the gateway
# stopped leaves the data folder as it was and its staging folder goes.
printf '%s\n' "${SAFE_BAK##*/}" >"$STAGE/safe_copy" || fail_started 'failed to prepare the restore'
MOVED_OLD=0
if [ -d "$DATA_DIR" ]; then
  if ! mv "$DATA_DIR" "$SAFE_BAK"; then
    rm -rf "$STAGE"
    fail_started "failed to move $DATA_DIR aside"
  fi
  MOVED_OLD=1
fi
if ! mv "$STAGE/.quorvane" "$DATA_DIR"; then
  rm -rf "$STAGE"
  if [ "$MOVED_OLD" -eq 1 ] && ! mv "$SAFE_BAK" "$DATA_DIR"; then
    fail_started "failed to put the restored data folder in place, and to move the previous one back from $SAFE_BAK; move it to $DATA_DIR yourself"
  fi
  fail_started 'failed to put the restored data folder in place'
fi

# A backups folder that could not go first would take the current one inside it.
if [ "$MOVED_OLD" -eq 1 ] && [ -d "$SAFE_BAK/backups" ]; then
  if ! rm -rf "$DATA_DIR/backups" || ! mv "$SAFE_BAK/backups" "$DATA_DIR/backups"; then
    fail_started "restored, but the backups folder stayed in $SAFE_BAK/backups"
  fi
fi
rm -rf "$STAGE"

if command -v quorvane >/dev/null 2>&1; then
  quorvane doctor --fix >/dev/null 2>&1 </dev/null || true
  quorvane security audit --fix --json >/dev/null 2>&1 </dev/null || true
fi
gateway_start
