#!/bin/sh
# Restores the gateway's data folder, ~/.quorvane, from the archive named by
# the one argument (made by backup_quorvane.sh).
#
# Nothing is stopped or moved before the archive is known to hold only the
# `.quorvane` folder (no absolute names, no `..`), so an archive made
# elsewhere cannot write outside it. The archive is extracted into a private
# folder beside the data folder; only a whole extraction takes the data
# folder's place, and the old folder is kept as ~/.quorvane_old_<time>. The
# current backups folder moves into the restored data folder, so no archive
# disappears. On any failure the old data folder stays where it was and the
# gateway is started again on it.
#
# Runs under any POSIX sh (dash here) and never reads standard input.

fail() {
  echo "$*" >&2
  exit 1
}

gateway_stop() {
  if command -v quorvane >/dev/null 2>&1; then
    quorvane stop >/dev/null 2>&1 </dev/null || true
    quorvane gateway stop >/dev/null 2>&1 </dev/null || true
  fi
}

gateway_start() {
  if command -v quorvane >/dev/null 2>&1; then
    quorvane start >/dev/null 2>&1 </dev/null || true
    quorvane gateway start >/dev/null 2>&1 </dev/null || true
  fi
}

# The gateway started again on the old data, then the failure.
fail_started() {
  gateway_start
  fail "$@"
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
SAFE_BAK="$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)"
while [ -e "$SAFE_BAK" ]; do
  sleep 1
  SAFE_BAK="$HOME/.quorvane_old_$(date +%Y%m%d_%H%M%S)"
done

gateway_stop
STAGE=$(mktemp -d "$HOME/.quorvane_restore.XXXXXX") || fail_started 'failed to create a staging folder for the restore'
if ! tar -xzpf "$BACKUP_FILE" -C "$STAGE" .quorvane </dev/null || [ ! -d "$STAGE/.quorvane" ]; then
  rm -rf "$STAGE"
  fail_started 'Failed to extract backup archive.'
fi

MOVED_OLD=0
if [ -d "$DATA_DIR" ]; then
  if ! mv "$DATA_DIR" "$SAFE_BAK"; then
    rm -rf "$STAGE"
    fail_started "failed to move $DATA_DIR aside"
  fi
  MOVED_OLD=1
fi
if ! mv "$STAGE/.quorvane" "$DATA_DIR"; then
  [ "$MOVED_OLD" -eq 1 ] && mv "$SAFE_BAK" "$DATA_DIR"
  rm -rf "$STAGE"
  fail_started 'failed to put the restored data folder in place'
fi
rmdir "$STAGE" 2>/dev/null || true

if [ "$MOVED_OLD" -eq 1 ] && [ -d "$SAFE_BAK/backups" ]; then
  rm -rf "$DATA_DIR/backups"
  mv "$SAFE_BAK/backups" "$DATA_DIR/backups" ||
    fail_started "restored, but the backups folder stayed in $SAFE_BAK/backups"
fi

if command -v quorvane >/dev/null 2>&1; then
  quorvane doctor --fix >/dev/null 2>&1 </dev/null || true
  quorvane security audit --fix --json >/dev/null 2>&1 </dev/null || true
fi
gateway_start
