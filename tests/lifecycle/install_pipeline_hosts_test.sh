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
# One more Debian 12 host gets the real thing in place of the fake Node.js and
# npm: this machine's node and npm packed as the official build, and a local
# registry on 127.0.0.1 that publishes the fixture gateway at 1.0.0 and 1.1.0,
# `latest` on 1.1.0, with nothing pinned. Its run must name the release it
# installed, and `qa-invoke uninstall_quorvane_local` must then leave the host
# as it was found, but for the gateway's backups.
#
#   install_pipeline_hosts_test.sh SOURCE_DIR QA_INVOKE
#
# shellcheck disable=SC2317 # the cases run as exported functions in fresh hosts
set -u
source_dir=$1
qa_invoke=$2
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

# Runs qa-invoke in HOME with the environment of a run (the home's fakes
# first on PATH, the distribution, VAR=VALUE words besides).
invoke_in() {  # invoke_in HOME DISTRO ARGUMENT... [-- VAR=VALUE...]
  local home=$1 distro=$2 arguments=() extra=()
  shift 2
  while (($#)) && [[ $1 != -- ]]; do arguments+=("$1"); shift; done
  if (($#)); then shift; extra=("$@"); fi
  # A sanitizer build's options (its report folder, its suppressions) pass
  # the clean environment, so what qa-invoke reports is not lost.
  local sanitizer=() variable
  for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    if [[ -n ${!variable:-} ]]; then sanitizer+=("$variable=${!variable}"); fi
  done
  (cd "$home/work" && env -i HOME="$home" TMPDIR="$home/tmp" PATH="$home/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" QA_FAKE_DISTRO="$distro" QA_FAKE_PACKAGE_BIN=/usr/bin \
    QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR=1 LANG=C.UTF-8 \
    ${sanitizer[@]+"${sanitizer[@]}"} ${extra[@]+"${extra[@]}"} timeout 600 "$qa_invoke" "${arguments[@]}" <&3 2>&1)
}

# Inside a fresh host: DISTRO's nodejs and npm installed, then the whole
# local installation as root; its events in HOME/events. With a REGISTRY
# port, the official build is the one packed in $sandbox/real-node (this
# machine's node and npm) and npm asks that registry. qa-invoke runs the
# scripts of its development tree: in this host, that folder is HOME's copy
# with the run's pins (pinned_scripts), mounted over it.
pipeline_on() {  # pipeline_on NAME DISTRO NODE_VERSION [REGISTRY]
  local name=$1 distro=$2 node_version=$3 registry=${4:-} home ending later bare expected_node=v22.23.3 extra=()
  home=$(new_home "$name" uname apt-get apt-cache)
  QA_FAKE_PACKAGE_BIN=/usr/bin QA_FAKE_DISTRO=$distro "$fixtures/bin/apt-get" install nodejs npm >/dev/null
  if [[ $(/usr/bin/node --version) != "$node_version" ]]; then
    fail "$name: the host's Node.js before the run is $(/usr/bin/node --version), not $node_version"
  fi
  if [[ -n $registry ]]; then
    cp "$sandbox/real-node/pins" "$home/pins"
    expected_node=v$(sed -n 's/^NODE_RELEASE_VERSION=//p' "$sandbox/real-node/pins")
    extra=(npm_config_registry="http://127.0.0.1:$registry/" npm_config_update_notifier=false)
  else
    "$fixtures/node-release/make_node_release.sh" "$home/node-dist" 22.23.3 linux-x64 --fake >"$home/pins"
  fi
  pinned_scripts "$home"
  mount --bind "$home/scripts" "$source_dir/scripts" || fail "$name: could not put the pinned scripts in the tree's place"
  mkdir -p "$home/tmp"
  invoke_in "$home" "$distro" --events start_install '{"request":{"targetOs":"linux"}}' -- ${extra[@]+"${extra[@]}"} >"$home/events"
  ending=$(grep '^EVENT install:done ' "$home/events")
  if [[ $ending != *'"success":true,"exitCode":0}' ]]; then
    fail "$name: the installation did not succeed: $(grep -E '^EVENT install:(log|error|done) ' "$home/events" | tail -n 25)"
  fi
  # sshd's search path as Debian builds it, and OpenSSH's own.
  for bare in /usr/local/bin:/usr/bin:/bin:/usr/games /usr/bin:/bin:/usr/sbin:/sbin; do
    later=$(env -i HOME="$home" PATH="$bare" SSH_CLIENT='127.0.0.1 50000 22' \
      /bin/bash -c "sh -c 'command -v quorvane && node --version'" 2>&1)
    if [[ $later != /usr/local/bin/quorvane$'\n'"$expected_node" ]]; then
      fail "$name: a command over SSH (PATH $bare) finds [$later] after the installation"
    fi
  done
  [[ -n $registry ]] || exit $((failures > 0))

  # The release the registry tags latest, named with its integrity.
  local integrity
  integrity=$(integrity_of "$fixtures/gateway-package/quorvane-1.1.0.tgz")
  if ! grep -qF "\"line\":\"Installed quorvane 1.1.0 (integrity $integrity) as /usr/local/bin/quorvane\"" "$home/events"; then
    fail "$name: the run did not name the release it installed: $(grep -F 'install:log' "$home/events" | grep -F '"stdout"' | tail -n 12)"
  fi
  # The uninstall: no block in any startup file, of ~/.quorvane only the
  # backups, and no quorvane for a command over SSH.
  mkdir -p "$home/.quorvane/backups"
  printf 'archive' >"$home/.quorvane/backups/quorvane_full_backup_20250101_120000.tar.gz"
  local answer
  answer=$(invoke_in "$home" "$distro" uninstall_quorvane_local -- ${extra[@]+"${extra[@]}"})
  if [[ $answer != 'RESOLVE {"success":true,"message":"Quorvane uninstalled successfully.",'* ]]; then
    fail "$name: the uninstall failed: $answer"
  fi
  if grep -qsxF '# >>> Quorvane Assistant >>>' "$home/.bashrc" "$home/.zshenv" || [[ $(ls -A "$home/.quorvane") != backups ]] ||
    [[ -e /usr/local/lib/node_modules/quorvane ]]; then
    fail "$name: the uninstall left more than the backups: $(ls -A "$home" "$home/.quorvane" /usr/local/lib/node_modules) $answer"
  fi
  later=$(env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin:/usr/games SSH_CLIENT='127.0.0.1 50000 22' \
    /bin/bash -c "sh -c 'command -v quorvane || echo none'" 2>&1)
  if [[ $later != none ]]; then fail "$name: after the uninstall a command over SSH finds [$later]"; fi
  exit $((failures > 0))
}

if ! can_make_fresh_hosts; then
  echo "SKIP: the hosts need fresh hosts of their own (root and mount namespaces)"
  exit 0
fi
# This machine's node and npm, packed as an official build, and the registry.
node_version=$(node --version) || { echo "FAIL: this machine has no node to pack an archive from"; exit 1; }
node_version=${node_version#v}
npm_folder=$(cd "$(dirname "$(readlink -f "$(command -v npm)")")/.." && pwd)
mkdir -p "$sandbox/real-node"
"$fixtures/node-release/make_node_release.sh" "$sandbox/real-node" "$node_version" linux-x64 \
  "$(readlink -f "$(command -v node)")" "$npm_folder" >"$sandbox/real-node/pins.partial" ||
  { echo "FAIL: could not pack Node.js $node_version"; exit 1; }
mv "$sandbox/real-node/pins.partial" "$sandbox/real-node/pins"
coproc REGISTRY { exec "$fixtures/npm_registry.py" quorvane 1.0.0="$fixtures/gateway-package/quorvane-1.0.0.tgz" \
  1.1.0="$fixtures/gateway-package/quorvane-1.1.0.tgz" 2>"$sandbox/registry.log"; }
read -r _ registry_port <&"${REGISTRY[0]}" || { echo "FAIL: the local registry did not start: $(cat "$sandbox/registry.log")"; exit 1; }

export -f in_fresh_host pipeline_on invoke_in new_home pinned_scripts fail integrity_of
export source_dir fixtures sandbox qa_invoke
cases=("debian12|debian12|v18.20.4" "ubuntu2404|ubuntu2404|v18.19.1" "ubuntu2204|ubuntu2204|v12.22.9"
  "debian12-registry|debian12|v18.20.4|$registry_port")
runs=()
for row in "${cases[@]}"; do
  IFS='|' read -r name distro version registry <<<"$row"
  (failures=0 in_fresh_host "$sandbox/$name-host" pipeline_on "$name" "$distro" "$version" "$registry" >"$sandbox/$name.report" 2>&1
    printf '%s\n' "$?" >"$sandbox/$name.status") &
  runs+=("$!")
done
# Not a bare `wait`: the registry runs until its input closes.
wait "${runs[@]}"
for row in "${cases[@]}"; do
  name=${row%%|*}
  if [[ $(cat "$sandbox/$name.status") != 0 ]]; then
    failures=$((failures + 1))
    printf '%s:\n%s\n' "$name" "$(cat "$sandbox/$name.report")"
  fi
done
kill "$REGISTRY_PID" 2>/dev/null
exit $((failures > 0))
