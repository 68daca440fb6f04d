#!/bin/sh
# Writes one new archive of the gateway's data folder, ~/.quorvane, into
# $BACKUP_DIR as quorvane_full_backup_<YYYYMMDD_HHMMSS>.tar.gz (0600, the
# folder 0700), with the gateway stopped while tar reads, and started again
# whatever tar did. Sockets, pid files, caches and backup folders stay out of
# the archive. Exits with tar's status when tar fails, leaving no partial file.
# Its last line is the archive's path after the marker "__BACKUP_FILE__",
# which the application looks for when it runs this script on a host.
#
# The same script on Linux and macOS, here and on remote hosts: any POSIX sh
# (dash on Debian, /bin/sh on macOS); it never reads standard input.

# shellcheck source=SCRIPTDIR/backup_common.sh
. "$(dirname -- "$0")/backup_common.sh"

[ -n "${HOME:-}" ] || fail 'HOME is not set'
[ -n "${BACKUP_DIR:-}" ] || fail 'BACKUP_DIR is not set'
DATA_DIR="$HOME/.quorvane"

command -v tar >/dev/null 2>&1 || fail 'tar is required'
[ -d "$DATA_DIR" ] || fail "Quorvane data directory not found: $DATA_DIR"

umask 077
mkdir -p "$BACKUP_DIR" || fail "failed to create backup directory: $BACKUP_DIR"
chmod 700 "$BACKUP_DIR" || fail "failed to make backup directory private: $BACKUP_DIR"

# Two backups within one second must not write over each other.
TS=$(date +%Y%m%d_%H%M%S)
FILE="$BACKUP_DIR/quorvane_full_backup_${TS}.tar.gz"
while [ -e "$FILE" ]; do
  sleep 1
  TS=$(date +%Y%m%d_%H%M%S)
  FILE="$BACKUP_DIR/quorvane_full_backup_${TS}.tar.gz"
done

# A backup folder that lies inside the data folder stays out too, with the
# partial archive being written into it.
INNER_BACKUP_DIR=.quorvane/backups
case "$BACKUP_DIR" in
  "$DATA_DIR"/*) INNER_BACKUP_DIR=".quorvane/${BACKUP_DIR#"$DATA_DIR"/}" ;;
esac

# The archive takes its name only once it is whole: a listing never shows a
# partial one, and a failure leaves nothing that looks like a backup. The
# partial file names this shell's process, so the application's next backup,
# restore or start removes it once this process is gone, should it be killed
# before its trap runs.
PARTIAL=$(mktemp "$BACKUP_DIR/.quorvane_backup.$$.XXXXXX") || fail "failed to create a file in $BACKUP_DIR"
trap 'rm -f "$PARTIAL"' EXIT
# A shell whose reader went away (the application quit, the connection to a
# host dropped) still removes its partial archive.
trap 'exit 1' HUP INT TERM PIPE

gateway_stop
tar --exclude='.quorvane/*.sock' --exclude='.quorvane/*.pid' --exclude='.quorvane/cache/*' \
  --exclude='.quorvane/backups' --exclude="$INNER_BACKUP_DIR" \
  -czf "$PARTIAL" -C "$HOME" .quorvane </dev/null
TAR_STATUS=$?
gateway_start

if [ "$TAR_STATUS" -ne 0 ]; then
  echo "tar failed to write the backup archive (exit code: $TAR_STATUS)" >&2
  exit "$TAR_STATUS"
fi
chmod 600 "$PARTIAL" || fail "failed to make the archive private: $PARTIAL"
mv "$PARTIAL" "$FILE" || fail "failed to name the archive $FILE"
printf '__BACKUP_FILE__%s\n' "$FILE"
