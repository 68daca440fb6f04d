# shellcheck shell=sh
# What the backup, restore and repair scripts share, on this machine and on a
# host alike. Each sources this file from its own folder, where it lies beside
# them (on a host, in the private folder they are written into), as it sources
# gateway_tool_path.sh from there. POSIX sh.

# The gateway's command, stopped and started around an archive, is the one a
# new terminal runs, also where the search path the script was given does not
# lead to it.
# shellcheck source=SCRIPTDIR/gateway_tool_path.sh
. "$(dirname -- "$0")/gateway_tool_path.sh"
PATH=$(gateway_tool_path "${PATH:-}")

# Its words on standard error, then exit status 1.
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

# When the process $1 started, as the system counts it (from /proc, or from ps
# where there is none); nothing when no such process runs, a zombie included.
# A restore writes its shell's start beside its staging folder: an id alone
# also names that shell once it is killed and not yet reaped, or a later
# process that got the same id.
process_start() {
  case $1 in '' | *[!0-9]*) return 0 ;; esac
  if [ -r "/proc/$$/stat" ]; then
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    set -f
    # shellcheck disable=SC2086 # split into the fields after the command's name
    set -- ${stat##*) }
    set +f
    case $1 in Z | X | x) return 0 ;; esac
    shift 19
    printf '%s\n' "$1"
  else
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
    case $state in '' | Z*) return 0 ;; esac
    ps -o lstart= -p "$1" 2>/dev/null
  fi
}
