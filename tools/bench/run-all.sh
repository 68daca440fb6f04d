#!/usr/bin/env bash
# Runs every benchmark of the build folder given (default: build) and prints its results.
#
# The benchmarks need no network: everything they measure runs on this machine, over loopback.
# They run in a network namespace of their own with only loopback up, so a benchmark that
# aims at any other address fails there instead of sending traffic off the machine.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${QA_BENCH_ISOLATED:-} != 1 ]]; then
  export QA_BENCH_ISOLATED=1
  self=$(realpath "$0")
  # The X displays of the window benchmarks get a socket folder of their own too: in a network
  # namespace of its own, an X server sees no other server's abstract socket, so only the
  # shared folder's socket files could tell two servers of one display number apart.
  enter='mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up'
  if [[ $(id -u) -eq 0 ]]; then
    exec unshare --net --mount -- sh -c "$enter"' && exec "$@"' sh "$self" "$@"
  fi
  # Without root: a user namespace lends the rights to do the same, and a second one maps us
  # back to our own user, so benchmarks that need root still see that they lack it.
  # shellcheck disable=SC2016 # the inner shell expands them
  exec unshare --map-root-user --net --mount -- sh -c \
    "$enter"' && uid=$1 gid=$2 && shift 2 && exec unshare --map-user="$uid" --map-group="$gid" -- "$@"' \
    sh "$(id -u)" "$(id -g)" "$self" "$@"
fi

# Nothing but loopback may be up in here; anything else is a namespace we did not make.
if ip -o link show up | grep -qv ': lo:'; then
  echo "run-all.sh: an interface other than loopback is up; benchmarks run without network" >&2
  exit 1
fi

for bench in "$build"/tools/bench/*_bench; do
  [[ -x $bench ]] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
for script in "$here"/*/run.sh; do
  [[ -x $script ]] || continue
  echo "== $(basename "$(dirname "$script")")"
  "$script" "$build"
done
