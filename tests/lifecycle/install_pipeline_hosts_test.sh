#!/usr/bin/env bash
# The local installation through the real dispatcher (`qa-invoke --events
# start_install`), with the shipped Linux scripts, on the hosts whose Node.js
# is too old: Debian 12 and Ubuntu 24.04 (Node.js 18) and Ubuntu 22.04
# (Node.js 12), as root. Each runs in a fresh host of its own (see
# script_sandbox.sh), with the installer's fakes answering as that
# distribution does and the official build served from a local archive. The
# run must end with install:done success, and a command over SSH must then
# find quorvane and the new Node.js.
#
#   install_pipeline_hosts_test.sh SOURCE_DIR QA_INVOKE
#
# shellcheck disable=SC2317 # the cases run as exported functions in fresh hosts
set -u
source_dir=$1
qa_invoke=$2
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

# Inside a fresh host: DISTRO's nodejs and npm installed, then the whole
# local installation as root; its events in HOME/events.
pipeline_on() {  # pipeline_on NAME DISTRO NODE_VERSION
  local name=$1 distro=$2 node_version=$3 home ending later bare
  home=$(new_home "$name" uname apt-get apt-cache)
  QA_FAKE_PACKAGE_BIN=/usr/bin QA_FAKE_DISTRO=$distro "$fixtures/bin/apt-get" install nodejs npm >/dev/null
  if [[ $(/usr/bin/node --version) != "$node_version" ]]; then
    fail "$name: the host's Node.js before the run is $(/usr/bin/node --version), not $node_version"
  fi
  cat "$pins" >"$home/pins"
  "$fixtures/node-release/make_node_release.sh" "$home/node-dist" 22.23.3 linux-x64 --fake >>"$home/pins"
  mkdir -p "$home/tmp"
  # A sanitizer build's options (its report folder, its suppressions) pass
  # the clean environment, so what qa-invoke reports is not lost.
  local sanitizer=() variable
  for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    if [[ -n ${!variable:-} ]]; then sanitizer+=("$variable=${!variable}"); fi
  done
  (cd "$home/work" && env -i HOME="$home" TMPDIR="$home/tmp" PATH="$home/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" QA_FAKE_DISTRO="$distro" QA_FAKE_PACKAGE_BIN=/usr/bin \
    QUORVANE_INSTALLER_TEST_PINS="$home/pins" QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR=1 LANG=C.UTF-8 \
    ${sanitizer[@]+"${sanitizer[@]}"} timeout 600 "$qa_invoke" --events start_install '{"request":{"targetOs":"linux"}}' <&3 >"$home/events" 2>&1)
  ending=$(grep '^EVENT install:done ' "$home/events")
  if [[ $ending != *'"success":true,"exitCode":0}' ]]; then
    fail "$name: the installation did not succeed: $(grep -E '^EVENT install:(log|error|done) ' "$home/events" | tail -n 25)"
  fi
  # sshd's search path as Debian builds it, and OpenSSH's own.
  for bare in /usr/local/bin:/usr/bin:/bin:/usr/games /usr/bin:/bin:/usr/sbin:/sbin; do
    later=$(env -i HOME="$home" PATH="$bare" SSH_CLIENT='127.0.0.1 50000 22' \
      /bin/bash -c "sh -c 'command -v quorvane && node --version'" 2>&1)
    if [[ $later != /usr/local/bin/quorvane$'\n'v22.23.3 ]]; then
      fail "$name: a command over SSH (PATH $bare) finds [$later] after the installation"
    fi
  done
  exit $((failures > 0))
}

if ! can_make_fresh_hosts; then
  echo "SKIP: the hosts need fresh hosts of their own (root and mount namespaces)"
  exit 0
fi
export -f in_fresh_host pipeline_on new_home fail
export source_dir fixtures sandbox pins qa_invoke
cases=("debian12|debian12|v18.20.4" "ubuntu2404|ubuntu2404|v18.19.1" "ubuntu2204|ubuntu2204|v12.22.9")
for row in "${cases[@]}"; do
  IFS='|' read -r name distro version <<<"$row"
  (failures=0 in_fresh_host "$sandbox/$name-host" pipeline_on "$name" "$distro" "$version" >"$sandbox/$name.report" 2>&1
    printf '%s\n' "$?" >"$sandbox/$name.status") &
done
wait
for row in "${cases[@]}"; do
  name=${row%%|*}
  if [[ $(cat "$sandbox/$name.status") != 0 ]]; then
    failures=$((failures + 1))
    printf '%s:\n%s\n' "$name" "$(cat "$sandbox/$name.report")"
  fi
done
exit $((failures > 0))
