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

exit $((failures > 0))
