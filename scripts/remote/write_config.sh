#!/bin/sh
# Writes the gateway's document on this host: ~/.quorvane/quorvane.json
# becomes the file `document` staged beside this script, and an existing
# file is first copied to quorvane.backup-<seconds>.json (the next free second
# when that name is taken). Both paths are printed as
#   __CONFIG_PATH__<path>
#   __BACKUP_PATH__<path>      (only when a copy was made)
#
#   write_config.sh LOCK_WAIT_SECONDS LOCK_WAIT_TEXT
#
# With a file `as_read` beside it (what read_config.sh printed when the new
# text was made), the document is first compared with it: when another writer
# changed it in between, nothing is written and __CONFIG_CHANGED__ is printed,
# so that the caller reads again and makes its change anew.
#
# Every step that can fail ends the script with its status, so a failed copy
# or write is reported instead of being hidden by the last printf. A linked
# document keeps its link: the file it leads to is the one replaced. The
# content goes to a temporary file beside that file and replaces it in one
# rename, so an interrupted write never truncates it; the trap removes the
# temporary file when the connection is cut, and each write first removes
# those that a killed one left, named after their writer's process so that
# one still running keeps its own. Whatever mode the old file had, the new one
# and the copy are private (umask 077, and the copy made so explicitly): the
# document may hold a key from now on.

here=$(dirname "$0")
lock_wait=$1
lock_wait_text=$2

CONFIG_DIR="$HOME/.quorvane"
CONFIG_PATH="$CONFIG_DIR/quorvane.json"
umask 077
mkdir -p "$CONFIG_DIR" || exit 1
chmod 700 "$CONFIG_DIR" 2>/dev/null || true
TARGET=$CONFIG_PATH
HOPS=0
while [ -L "$TARGET" ]; do
    HOPS=$((HOPS + 1))
    if [ "$HOPS" -gt 40 ]; then
        echo "too many levels of symbolic links: $CONFIG_PATH" >&2
        exit 1
    fi
    LINK=$(readlink "$TARGET") || exit 1
    case $LINK in /*) TARGET=$LINK ;; *) TARGET=${TARGET%/*}/$LINK ;; esac
done
TARGET_DIR=${TARGET%/*}
for STALE in "$CONFIG_DIR"/.quorvane.json.tmp-* "$TARGET_DIR"/.quorvane.json.tmp-*; do
    if [ ! -f "$STALE" ] || [ -L "$STALE" ]; then continue; fi
    OWNER=${STALE##*/.quorvane.json.tmp-}
    OWNER=${OWNER%%-*}
    case $OWNER in '' | *[!0-9]*) continue ;; esac
    kill -0 "$OWNER" 2>/dev/null || rm -f "$STALE"
done

# Writers of ours take turns on the lock file beside the document, as they do
# on the application's machine, where the host has flock(1) and the file can
# be opened: for reading where it may not be written (left root-owned by a
# run under sudo), since flock needs no more; the kernel releases it when the
# shell ends. Opened in a subshell first: a failed redirection of `exec`
# would end the whole script. The wait is the one the application's own
# writers keep.
if command -v flock >/dev/null 2>&1; then
    LOCK_OPEN=
    if (: >>"$TARGET.lock") 2>/dev/null; then
        exec 9>>"$TARGET.lock"
        LOCK_OPEN=1
    elif (: <"$TARGET.lock") 2>/dev/null; then
        exec 9<"$TARGET.lock"
        LOCK_OPEN=1
    fi
    if [ -n "$LOCK_OPEN" ]; then
        if command -v timeout >/dev/null 2>&1; then timeout "$lock_wait" flock 9; else flock 9; fi || {
            echo "another writer held its lock for $lock_wait_text" >&2
            exit 1
        }
    fi
fi

if [ -f "$here/as_read" ]; then
    if [ -f "$CONFIG_PATH" ]; then
        cat "$CONFIG_PATH" >"$here/current" || exit 1
    else
        echo __QUORVANE_CONFIG_NOT_FOUND__ >"$here/current" || exit 1
    fi
    if ! cmp -s "$here/current" "$here/as_read"; then
        printf '%s\n' '__CONFIG_CHANGED__'
        exit 0
    fi
fi

BACKUP_PATH=""
if [ -f "$CONFIG_PATH" ]; then
    BACKUP_SECONDS=$(date +%s) || exit 1
    while [ -e "$CONFIG_DIR/quorvane.backup-$BACKUP_SECONDS.json" ]; do
        BACKUP_SECONDS=$((BACKUP_SECONDS + 1))
    done
    BACKUP_PATH="$CONFIG_DIR/quorvane.backup-$BACKUP_SECONDS.json"
    cp "$CONFIG_PATH" "$BACKUP_PATH" || exit 1
    chmod 600 "$BACKUP_PATH" || exit 1
fi
TMP_PATH=$(mktemp "$TARGET_DIR/.quorvane.json.tmp-$$-XXXXXX") || exit 1
trap 'rm -f "$TMP_PATH"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM
cat "$here/document" >"$TMP_PATH" || exit 1
mv -f "$TMP_PATH" "$TARGET" || exit 1
trap - EXIT
printf '__CONFIG_PATH__%s\n' "$CONFIG_PATH"
if [ -n "$BACKUP_PATH" ]; then printf '__BACKUP_PATH__%s\n' "$BACKUP_PATH"; fi
