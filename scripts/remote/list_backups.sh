#!/bin/sh
# Lists the archives of this host's backup folder (~/.quorvane/backups, made
# private when missing): one entry per archive, "NAME<tab>PATH<tab>SECONDS<tab>SIZE",
# each ended by a NUL, the one byte no file name holds, so that no name can
# pass for more entries. Only archives are listed, as on the application's
# machine, so that every item shown can be restored or deleted.
BACKUP_DIR="$HOME/.quorvane/backups"
umask 077
if ! { mkdir -p "$BACKUP_DIR" && chmod 700 "$BACKUP_DIR"; }; then exit 1; fi
# A find without -printf (BusyBox, BSD) must say so instead of answering an empty list.
if ! find "$BACKUP_DIR" -maxdepth 0 -printf '' >/dev/null 2>&1; then
    echo 'listing backups needs GNU find (with -printf) on the host' >&2
    exit 1
fi
find "$BACKUP_DIR" -maxdepth 1 -type f -name '*.tar.gz' -printf '%f\t%p\t%T@\t%s\0'
