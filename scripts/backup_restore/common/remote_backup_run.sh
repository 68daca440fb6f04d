#!/bin/sh
# How a host runs the backup scripts, staged beside this one: first the
# repair of what killed backups and restores left in its backup folder
# (~/.quorvane/backups), as the application's machine repairs before each,
# then the action, whose status is the run's.
#
#   remote_backup_run.sh repair               only the repair (its status)
#   remote_backup_run.sh create               backup_quorvane.sh into the backup folder
#   remote_backup_run.sh restore FILE_NAME    restore_quorvane.sh of that archive of the folder
#
# The file name is an argument, so the shell interprets none of its characters.

here=$(dirname -- "$0")
backups="$HOME/.quorvane/backups"

sh "$here/repair_backup_work.sh" "$backups" </dev/null
repaired=$?
case ${1:-} in
repair) exit "$repaired" ;;
create) BACKUP_DIR=$backups sh "$here/backup_quorvane.sh" </dev/null ;;
restore) sh "$here/restore_quorvane.sh" "$backups/$2" </dev/null ;;
*)
    echo "remote_backup_run.sh: unknown action '${1:-}'" >&2
    exit 2
    ;;
esac
