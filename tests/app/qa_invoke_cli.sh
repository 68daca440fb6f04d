#!/usr/bin/env bash
# qa-invoke as a user of it sees it: output lines and exit status.
set -u
qa_invoke=$1
failures=0

expect() {  # expect STATUS LINE -- ARGS...
  local status=$1 line=$2; shift 3
  local out rc
  out=$("$qa_invoke" "$@" 2>/dev/null); rc=$?
  if [[ $out != "$line" || $rc != "$status" ]]; then
    printf 'FAIL: qa-invoke %s\n  expected [%s] exit %s\n  got      [%s] exit %s\n' "$*" "$line" "$status" "$out" "$rc"
    failures=$((failures + 1))
  fi
}

expect 1 'REJECT "invalid args `request` for command `start_install`: command start_install missing required key request"' -- start_install '{}'
expect 1 'REJECT "Command start_Install not found"' -- start_Install
expect 1 'REJECT "list_quorvane_backups is not available in this build yet"' -- list_quorvane_backups
expect 1 'REJECT "list_quorvane_backups is not available in this build yet"' -- list_quorvane_backups '{"request":null}'
expect 2 '' -- 
expect 2 '' -- start_install '{not json'
expect 2 '' -- start_install '{}' extra

out=$("$qa_invoke" get_local_system_info); rc=$?
if [[ $rc != 0 || $out != 'RESOLVE {"computerName":'* ]]; then
  printf 'FAIL: get_local_system_info gave [%s] exit %s\n' "$out" "$rc"; failures=$((failures + 1))
fi

# Runtime and installation, in a sandbox: a temporary HOME and the fake gateway tool first on PATH.
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/scenario" "$sandbox/log"
export HOME=$sandbox/home QA_FAKE_SCENARIO=$sandbox/scenario QA_FAKE_LOG_DIR=$sandbox/log PATH="$fixtures/bin:$PATH"

expect 0 'RESOLVE {"runtimeReady":true,"gatewayReady":false,"message":"Quorvane runtime is ready."}' -- \
  prepare_quorvane_runtime '{"request":{"ensureGateway":false}}'
if [[ -n $(ls -A "$HOME") || -e $QA_FAKE_LOG_DIR/quorvane.log ]]; then
  printf 'FAIL: prepare_quorvane_runtime without the gateway touched something\n'; failures=$((failures + 1))
fi
printf '[{"args":["status","--all","--json"],"stdout":"{\\"gateway\\":{\\"reachable\\":true}}"}]' >"$QA_FAKE_SCENARIO/quorvane.json"
expect 0 'RESOLVE {"runtimeReady":true,"gatewayReady":true,"message":"Quorvane runtime and gateway are ready."}' -- \
  prepare_quorvane_runtime '{"request":{"ensureGateway":true}}'
if [[ $(stat -c %a "$HOME/.quorvane") != 700 || $(stat -c %a "$HOME/.quorvane/quorvane.json") != 600 ]]; then
  printf 'FAIL: the runtime folder and document are not private\n'; failures=$((failures + 1))
fi
expect 1 'REJECT "real mode only supports host-matched target currently (host=linux, target=macos)"' -- \
  --events start_install '{"request":{"targetOs":"macOS","mode":"real"}}'

exit $((failures > 0))
