# shellcheck shell=bash
# The sandbox the shipped-script tests run in, sourced by each of them after
# it has set source_dir: a fresh temporary folder (kept and named when
# KEEP_SANDBOX is set), a standard input that never closes, homes whose bin
# folder holds the chosen fakes, and the failure count the test exits with.
fixtures=$source_dir/tests/fixtures
failures=0

sandbox=$(mktemp -d)
[[ -n ${KEEP_SANDBOX:-} ]] && echo "sandbox: $sandbox"
trap 'exec 3>&-; [[ -n ${KEEP_SANDBOX:-} ]] || rm -rf "$sandbox"' EXIT
# A standard input that never closes and never has data: a script that reads
# it would wait for ever (and the bound in run_script would catch it).
mkfifo "$sandbox/never-closes"
exec 3<>"$sandbox/never-closes"

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# A fresh home with a bin folder of the chosen fakes, first on PATH; ~/.local/bin
# is on PATH too, so an installer links into the sandbox, never into /usr/local/bin.
new_home() {  # new_home NAME FAKE...
  local home=$sandbox/$1
  shift
  mkdir -p "$home/bin" "$home/.local/bin" "$home/log" "$home/scenario" "$home/work"
  local fake
  for fake in "$@"; do
    if [[ -e $fixtures/bin/$fake ]]; then
      ln -s "$fixtures/bin/$fake" "$home/bin/$fake"
    else
      ln -s "$fixtures/install-bin/$fake" "$home/bin/$fake"
    fi
  done
  printf '%s\n' "$home"
}

# Runs scripts/SCRIPT in the home's empty work folder with only the given
# variables besides the home's own; prints its output; answers its exit
# status (124 when it did not finish in time).
run_script() {  # run_script HOME SCRIPT [VAR=VALUE...]
  local home=$1 script=$2
  shift 2
  (cd "$home/work" && env -i HOME="$home" PATH="$home/bin:$home/.local/bin:/usr/bin:/bin" \
    QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" LANG=C.UTF-8 "$@" \
    timeout 20 /bin/bash "$source_dir/scripts/$script" <&3 2>&1)
}
