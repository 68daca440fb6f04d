#!/usr/bin/env bash
# The shipped install scripts, as the installation runs them: no arguments,
# exit status 0 for success, and never waiting for input. The system's tools
# are fakes (tests/fixtures: sudo, apt-get, brew, node, npm, uname, quorvane),
# HOME is a fresh folder, and nothing outside the sandbox is touched.
#
#   install_scripts_test.sh SOURCE_DIR
set -u
source_dir=$1
steps=(init 01_check_env 02_install_deps 03_install_quorvane 04_verify_status 05_prepare_runtime)
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

# Runs one install script of OS; prints its output; answers its exit status.
run_step() {  # run_step HOME OS STEP
  run_script "$1" "install/$2/$3.sh"
}

darwin() {  # makes the fake uname of HOME answer as a Mac
  printf '[{"args":["-s"],"stdout":"Darwin\\n"},{"args":["-r"],"stdout":"23.1.0\\n"},{"args":["-m"],"stdout":"arm64\\n"}]\n' \
    >"$1/scenario/uname.json"
}

tools=(sudo apt-get brew node npm uname)

for os in linux macos; do
  # Each script alone, in an empty folder: it finishes, whatever it answers.
  for step in "${steps[@]}"; do
    home=$(new_home "$os-alone-$step" "${tools[@]}")
    [[ $os == macos ]] && darwin "$home"
    run_step "$home" "$os" "$step" >"$home/output" 2>&1
    status=$?
    if ((status == 124)); then fail "$os/$step.sh did not finish: $(tail -n 3 "$home/output")"; fi
    if [[ -n $(ls -A "$home/work") ]]; then fail "$os/$step.sh left files in its working folder"; fi
  done

  # The whole pipeline, one script after another in one home: every step succeeds.
  home=$(new_home "$os-pipeline" "${tools[@]}")
  [[ $os == macos ]] && darwin "$home"
  for step in "${steps[@]}"; do
    if ! run_step "$home" "$os" "$step" >"$home/$step.output" 2>&1; then
      fail "$os pipeline: $step.sh failed: $(tail -n 5 "$home/$step.output")"
      break
    fi
  done
  if grep -q QUORVANE_ALREADY_INSTALLED "$home/init.output" 2>/dev/null; then
    fail "$os pipeline: init announced an installation that is not there"
  fi
  if ! grep -q '"install", "--global".*"quorvane@' "$home/log/npm.log" 2>/dev/null; then
    fail "$os pipeline: the gateway was not installed with npm at a pinned version: $(cat "$home/log/npm.log" 2>/dev/null)"
  fi
  if [[ ! -x $home/.local/bin/quorvane ]]; then fail "$os pipeline: quorvane was not made reachable"; fi
  if [[ $(stat -c %a "$home/.quorvane" 2>/dev/null) != 700 || $(stat -c %a "$home/.quorvane/quorvane.json" 2>/dev/null) != 600 ]]; then
    fail "$os pipeline: the runtime folder and file are not private"
  fi

  # With a working quorvane on PATH, init prints the marker and nothing else needs doing.
  home=$(new_home "$os-installed" "${tools[@]}" quorvane)
  [[ $os == macos ]] && darwin "$home"
  if ! run_step "$home" "$os" init >"$home/output" 2>&1 || ! grep -qx QUORVANE_ALREADY_INSTALLED "$home/output"; then
    fail "$os/init.sh did not announce the installed quorvane: $(cat "$home/output")"
  fi
done

# npm installs into ~/.local itself (so the new command lies in a folder of
# the search path), but an older quorvane comes first: the step must say so
# and leave the new program whole, never link it over itself.
home=$(new_home linux-older-first "${tools[@]}")
printf '#!/bin/sh\necho 0.9.0\n' >"$home/bin/quorvane"
chmod +x "$home/bin/quorvane"
output=$(run_script "$home" install/linux/03_install_quorvane.sh QA_FAKE_NPM_PREFIX="$home/.local")
status=$?
if ((status == 0)) || [[ $output != *"$home/bin/quorvane comes before $home/.local/bin/quorvane"* ]]; then
  fail "linux/03_install_quorvane.sh did not name the older quorvane first on the search path: $output"
fi
if [[ ! -x $home/.local/bin/quorvane ]]; then fail "linux/03_install_quorvane.sh broke the installed quorvane"; fi

# Node.js missing on Linux, as a user who is not root: the dependency step
# installs it through sudo -n and apt-get. The system's own node and npm are
# hidden from this run.
home=$(new_home linux-no-node sudo apt-get uname)
mkdir -p "$home/packages" "$home/system"
for program in /usr/bin/*; do
  case ${program##*/} in node | nodejs | npm | npx | corepack | id) continue ;; esac
  ln -s "$program" "$home/system/"
done
printf '#!/bin/sh\nif [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi\n' >"$home/bin/id"
chmod +x "$home/bin/id"
if ! (cd "$home/work" && env -i HOME="$home" PATH="$home/bin:$home/packages:$home/system" QA_FAKE_PACKAGE_BIN="$home/packages" \
  QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" \
  timeout 20 /bin/bash "$source_dir/scripts/install/linux/02_install_deps.sh" <&3 >"$home/output" 2>&1); then
  fail "linux/02_install_deps.sh did not install Node.js: $(cat "$home/output")"
fi
if ! grep -q '"-n", "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y"' "$home/log/sudo.log" 2>/dev/null; then
  fail "apt-get did not run through sudo -n without a prompt: $(cat "$home/log/sudo.log" 2>/dev/null)"
fi

exit $((failures > 0))
