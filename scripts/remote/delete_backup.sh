#!/bin/sh
# Removes the archive named by $1 from this host's backup folder. The name is
# an argument, so the shell interprets none of its characters.
BACKUP_FILE="$HOME/.quorvane/backups/$1"
if [ ! -f "$BACKUP_FILE" ]; then echo "backup file not found: $BACKUP_FILE" >&2; exit 1; fi
rm -f "$BACKUP_FILE"
