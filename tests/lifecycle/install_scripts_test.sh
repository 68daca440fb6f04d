#!/usr/bin/env bash
# The shipped install scripts, as the installation runs them: no arguments,
# exit status 0 for success, and never waiting for input. The system's tools
# are fakes (tests/fixtures) that answer like the hosts people run: the
# package managers offer what their distribution ships, node reports the
# version a test chooses, the official Node.js build comes from a local
# archive, the gateway's package from the fixture tarball. HOME is a fresh
# folder; the hosts that install as root are fresh hosts of their own
# (in_fresh_host), so nothing outside the sandbox changes.
#
#   install_scripts_test.sh SOURCE_DIR
#
# shellcheck disable=SC2016,SC2317 # single quotes hold the texts of fakes and
# of later shells; the host cases run as exported functions in fresh hosts
set -u
source_dir=$1
steps=(init 01_check_env 02_install_deps 03_install_quorvane 04_verify_status 05_prepare_runtime)
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

# Runs one install script of OS (a Mac through the fake uname); prints its
# output; answers its exit status.
run_step() {  # run_step HOME OS STEP [VAR=VALUE...]
  local system=()
  if [[ $2 == macos ]]; then system=(QA_FAKE_UNAME="Darwin 23.1.0 arm64"); fi
  run_script "$1" "install/$2/$3.sh" ${system[@]+"${system[@]}"} "${@:4}"
}

# What a command over SSH finds: the login shell SHELL started by sshd, with
# sshd's bare search path and nothing else of this test's environment, runs
# `sh -c COMMAND`. (Debian's bash reads ~/.bashrc when SSH_CLIENT is set.)
later_sh() {  # later_sh HOME SHELL BARE_PATH COMMAND
  env -i HOME="$1" PATH="$3" SSH_CLIENT='127.0.0.1 50000 22' "$2" -c "sh -c '$4'" 2>&1
}
linux_bare=/usr/local/bin:/usr/bin:/bin:/usr/games
# OpenSSH's own, which sshd builds without a distribution's path keep (and cron).
openssh_bare=/usr/bin:/bin:/usr/sbin:/sbin
macos_bare=/usr/bin:/bin:/usr/sbin:/sbin

tools=(sudo apt-get apt-cache brew node npm uname)

# Each script alone, in an empty folder: it finishes, whatever it answers
# (the runs go on side by side).
for os in linux macos; do
  for step in "${steps[@]}"; do
    home=$(new_home "$os-alone-$step" "${tools[@]}")
    (run_step "$home" "$os" "$step" >"$home/output" 2>&1; printf '%s\n' "$?" >"$home/status") &
  done
done
wait
for os in linux macos; do
  for step in "${steps[@]}"; do
    home=$sandbox/$os-alone-$step
    if [[ $(cat "$home/status") == 124 ]]; then fail "$os/$step.sh did not finish: $(tail -n 3 "$home/output")"; fi
    if [[ -n $(ls -A "$home/work") ]]; then fail "$os/$step.sh left files in its working folder"; fi
  done
done

# The whole pipeline, one script after another in one home, Node.js 20
# already there: every step succeeds, the gateway's package is the release
# the registry tags `latest` (LATEST; the fake's own tag when empty, 1.0.0
# with 1.1.0 out), checked against its published integrity and named with it,
# and a command over SSH finds it. A second installation leaves one block in
# the startup file.
pipeline() {  # pipeline OS VERSION [LATEST]
  local os=$1 version=$2 home step round integrity
  home=$(new_home "$os-pipeline" "${tools[@]}")
  integrity=$(integrity_of "$fixtures/gateway-package/quorvane-$version.tgz")
  for round in 1 2; do
    for step in "${steps[@]}"; do
      if ! run_step "$home" "$os" "$step" ${3:+QA_FAKE_NPM_LATEST=$3} >"$home/$step.output" 2>&1; then
        fail "$os pipeline (installation $round): $step.sh failed: $(tail -n 5 "$home/$step.output")"
        break 2
      fi
    done
    if ((round == 1)) && grep -q QUORVANE_ALREADY_INSTALLED "$home/init.output" 2>/dev/null; then
      fail "$os pipeline: init announced an installation that is not there"
    fi
  done
  if ! grep -q '"view", "--loglevel=error", "quorvane", "dist-tags.latest"' "$home/log/npm.log" 2>/dev/null ||
    ! grep -q "\"pack\", .*\"https://registry.npmjs.org/quorvane/-/quorvane-$version.tgz\"" "$home/log/npm.log" ||
    ! grep -q "\"install\", \"--global\".*\"/.*/quorvane-$version.tgz\"" "$home/log/npm.log"; then
    fail "$os pipeline: the gateway was not installed from the checked tarball of its newest release $version: $(cat "$home/log/npm.log" 2>/dev/null)"
  fi
  if ! grep -qF "Installed quorvane $version (integrity $integrity) as $home/npm-global/bin/quorvane" "$home/03_install_quorvane.output"; then
    fail "$os pipeline: step 3 did not name the version and integrity it installed: $(cat "$home/03_install_quorvane.output")"
  fi
  if [[ $(later_sh "$home" /bin/bash "$([[ $os == linux ]] && echo "$linux_bare" || echo "$macos_bare")" \
    'command -v quorvane') != "$home/npm-global/bin/quorvane" ]]; then
    fail "$os pipeline: a command over SSH does not find quorvane: $(cat "$home/03_install_quorvane.output")"
  fi
  if [[ $(grep -cxF '# >>> Quorvane Assistant >>>' "$home/.bashrc") != 1 ]]; then
    fail "$os pipeline: two installations left other than one block: $(cat "$home/.bashrc")"
  fi
  if [[ $(stat -c %a "$home/.quorvane" 2>/dev/null) != 700 || $(stat -c %a "$home/.quorvane/quorvane.json" 2>/dev/null) != 600 ]]; then
    fail "$os pipeline: the runtime folder and file are not private"
  fi

  # With a working quorvane on PATH, init prints the marker and nothing else needs doing.
  home=$(new_home "$os-installed" "${tools[@]}" quorvane)
  if ! run_step "$home" "$os" init >"$home/output" 2>&1 || ! grep -qx QUORVANE_ALREADY_INSTALLED "$home/output"; then
    fail "$os/init.sh did not announce the installed quorvane: $(cat "$home/output")"
  fi
  return $((failures > 0))
}
(pipeline linux 1.1.0 1.1.0 >"$sandbox/linux-pipeline.report" 2>&1; printf '%s\n' "$?" >"$sandbox/linux-pipeline.status") &
(pipeline macos 1.0.0 >"$sandbox/macos-pipeline.report" 2>&1; printf '%s\n' "$?" >"$sandbox/macos-pipeline.status") &

# npm installs into ~/.local itself (so the new command lies in a folder of
# the search path), but an older quorvane comes first for later commands: the
# step must say so and leave the new program whole, never link it over itself.
home=$(new_home linux-older-first "${tools[@]}")
write_fake "$home" quorvane 'echo 0.9.0'
printf 'PATH="%s:$PATH"\n' "$home/bin:$home/.local/bin" >"$home/.bashrc"
output=$(run_script "$home" install/linux/03_install_quorvane.sh QA_FAKE_NPM_PREFIX="$home/.local")
status=$?
if ((status == 0)) || [[ $output != *"$home/bin/quorvane comes before $home/.local/bin/quorvane"* ]]; then
  fail "linux/03_install_quorvane.sh did not name the older quorvane first on the search path: $output"
fi
if [[ ! -x $home/.local/bin/quorvane || -L $home/.local/bin/quorvane && $(readlink "$home/.local/bin/quorvane") == */.local/bin/quorvane ]]; then
  fail "linux/03_install_quorvane.sh broke the installed quorvane"
fi

# A folder of the later search path that cannot take the link (a dangling
# link in its place) stops the step with the reason, instead of a "Linked"
# line over nothing.
home=$(new_home linux-link-fails "${tools[@]}")
rm -r "$home/.local/bin"
ln -s "$home/gone" "$home/.local/bin"
printf 'PATH="%s:$PATH"\n' "$home/.local/bin" >"$home/.bashrc"
output=$(run_script "$home" install/linux/03_install_quorvane.sh)
status=$?
if ((status == 0)) || [[ $output != *"failed to create $home/.local/bin"* ]]; then
  fail "linux/03_install_quorvane.sh hid a link it could not make (exit $status): $output"
fi

# What the registry answers decides nothing on its own: bytes other than the
# published ones, a pinned integrity the registry's differs from, a `latest`
# tag that is no version, a registry out of reach, and an integrity pinned
# without its version install nothing, each with its reason as the step's
# last line. A pinned version with its integrity installs that version,
# whatever `latest` is.
pinned() {  # pinned HOME [VERSION [INTEGRITY]]: HOME's own copy of the scripts, pinning these
  { [[ -z ${2:-} ]] || printf 'QUORVANE_VERSION=%q\n' "$2"; [[ -z ${3:-} ]] || printf 'QUORVANE_INTEGRITY=%q\n' "$3"; } >"$1/pins"
  pinned_scripts "$1"
}
integrity_100=$(integrity_of "$fixtures/gateway-package/quorvane-1.0.0.tgz")
integrity_110=$(integrity_of "$fixtures/gateway-package/quorvane-1.1.0.tgz")
# Each case prepares HOME and prints the setting step 3 runs with.
other_bytes() {  # the registry serves other bytes than it published
  cp "$fixtures/gateway-package/quorvane-1.0.0.tgz" "$1/served.tgz"
  printf 'x' >>"$1/served.tgz"
  echo "QA_FAKE_NPM_PACK_FROM=$1/served.tgz"
}
pinned_other_integrity() { pinned "$1" 1.0.0 "$integrity_110" && echo "QA_FAKE_NPM_LATEST=1.0.0"; }
integrity_without_version() { pinned "$1" "" "$integrity_100" && echo "QA_FAKE_NPM_LATEST=1.0.0"; }
latest_no_version() {
  printf '[{"prefix":["view","--loglevel=error","quorvane","dist-tags.latest"],"stdout":"<html>\\n"}]\n' >"$1/scenario/npm.json"
  echo "QA_FAKE_NPM_LATEST=1.0.0"
}
registry_unreachable() {
  printf '[{"prefix":["view"],"stderr":"npm error code ECONNREFUSED\\n","exit":1}]\n' >"$1/scenario/npm.json"
  echo "QA_FAKE_NPM_LATEST=1.0.0"
}
# PREPARE|TEXT|NPM CALL THAT MUST NOT HAPPEN
refused_packages=(
  "other_bytes|the quorvane@1.0.0 that the registry served does not match its integrity $integrity_100; nothing was installed|\"install\""
  "pinned_other_integrity|the registry publishes the integrity $integrity_100 for quorvane@1.0.0, but this installer pins $integrity_110; nothing was installed|\"pack\""
  "integrity_without_version|an integrity value for quorvane is pinned without the version it belongs to|\"view\""
  "latest_no_version|the registry names '<html>' as the newest release of quorvane, which is no release version|\"pack\""
  "registry_unreachable|npm could not ask the registry for the newest release of quorvane; let this host reach the npm registry|\"pack\""
)
for row in "${refused_packages[@]}"; do
  IFS='|' read -r prepare text forbidden <<<"$row"
  home=$(new_home "refused-$prepare" "${tools[@]}")
  setting=$("$prepare" "$home")
  tree=$source_dir
  if [[ -d $home/scripts ]]; then tree=$home; fi
  output=$(source_dir=$tree run_script "$home" install/linux/03_install_quorvane.sh "$setting")
  status=$?
  if ((status == 0)) || [[ $(tail -n 1 <<<"$output") != *"$text"* ]] || grep -qsF "$forbidden" "$home/log/npm.log" || [[ -e $home/npm-global/bin/quorvane ]]; then
    fail "$prepare: the gateway package was not refused with its reason last (exit $status): $output $(cat "$home/log/npm.log" 2>/dev/null)"
  fi
done
home=$(new_home pinned-release "${tools[@]}")
pinned "$home" 1.0.0 "$integrity_100"
output=$(source_dir=$home run_script "$home" install/linux/03_install_quorvane.sh QA_FAKE_NPM_LATEST=1.1.0)
if [[ $output != *"This installer pins quorvane 1.0.0."*"Installed quorvane 1.0.0 (integrity $integrity_100)"* ]] ||
  grep -q '"dist-tags.latest"' "$home/log/npm.log" || ! grep -q '"install", "--global".*"/.*/quorvane-1.0.0.tgz"' "$home/log/npm.log"; then
  fail "a pinned release was not the one installed: $output $(cat "$home/log/npm.log")"
fi

# This machine's own npm against a registry on 127.0.0.1 (npm_registry.py)
# that the user's ~/.npmrc names, `latest` on 1.1.0: where the registry
# serves other bytes for it than it published, step 3 asks for the tarball
# once and ends at once, its own line last and nothing installed (npm, asked
# for the package by name, fetched the same bytes six times over two minutes
# and ended with its own EINTEGRITY words); the published bytes install,
# fetched once as well.
real_npm_case() {  # real_npm_case tampered|published
  local served=$1 home registry_pid port output status gets
  home=$(new_home "real-npm-$served")
  local serve=()
  if [[ $served == tampered ]]; then serve=(--serve 1.1.0="$sandbox/tampered.tgz"); fi
  coproc REGISTRY { exec "$fixtures/npm_registry.py" ${serve[@]+"${serve[@]}"} quorvane \
    1.0.0="$fixtures/gateway-package/quorvane-1.0.0.tgz" 1.1.0="$fixtures/gateway-package/quorvane-1.1.0.tgz" \
    2>"$home/registry.log"; }
  # shellcheck disable=SC2153 # set by coproc
  registry_pid=$REGISTRY_PID
  read -r _ port <&"${REGISTRY[0]}"
  printf 'registry=http://127.0.0.1:%s/\nprefix=%s\nupdate-notifier=false\nfund=false\n' "$port" "$home/npm-global" >"$home/.npmrc"
  output=$(run_script "$home" install/linux/03_install_quorvane.sh)
  status=$?
  kill "$registry_pid"
  wait "$registry_pid" 2>/dev/null
  gets=$(grep -c '"GET /quorvane/-/quorvane-1.1.0.tgz ' "$home/registry.log")
  if [[ $gets != 1 ]]; then fail "real npm, $served tarball: the registry was asked $gets times for it: $(cat "$home/registry.log")"; fi
  if [[ $served == tampered ]]; then
    if ((status == 0)) || [[ $(tail -n 1 <<<"$output") != "error: the quorvane@1.1.0 that the registry served does not match its integrity $integrity_110; nothing was installed" ]] ||
      [[ -e $home/npm-global/lib/node_modules/quorvane ]]; then
      fail "real npm, tampered tarball: step 3 did not end at once with its own line (exit $status): $output"
    fi
  elif ((status != 0)) || [[ $output != *"Installed quorvane 1.1.0 (integrity $integrity_110) as $home/npm-global/bin/quorvane"* ]] ||
    [[ $("$home/npm-global/bin/quorvane" --version 2>&1) != 1.1.0 ]]; then
    fail "real npm, published tarball: step 3 did not install it (exit $status): $output"
  fi
}
if command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1; then
  mkdir "$sandbox/tampered"
  tar -C "$sandbox/tampered" -xzf "$fixtures/gateway-package/quorvane-1.1.0.tgz"
  printf 'require("child_process");\n' >>"$sandbox/tampered/package/bin/quorvane.js"
  tar -C "$sandbox/tampered" -czf "$sandbox/tampered.tgz" package
  real_npm_case tampered
  real_npm_case published
else
  echo "SKIP: this machine has no npm of its own to fetch from a registry"
fi

# The block in a startup file: each folder one quoted word, so a home folder
# with quotes, a command substitution, backticks and blanks runs no code; the
# folder put there last comes first when the file is read; a second call
# rewrites the block where it stands.
odd_home_name='h"$(touch INJECTED)"x '"'"'q'"'"' `touch INJECTED` s'
home=$(new_home "$odd_home_name")
printf 'export EDITOR=vi\n' >"$home/.bashrc"
(cd "$home/work" && env -i HOME="$home" PATH=/usr/bin:/bin bash -c '
  . "$1"
  later_startup_file() { printf "%s\n" "$HOME/.bashrc"; }
  add_to_later_path /usr/local/bin && printf "alias ll=\"ls -l\"\n" >>"$HOME/.bashrc" &&
    add_to_later_path "$HOME/.local/bin" && add_to_later_path /opt/tools/bin && add_to_later_path "$HOME/.local/bin"' \
  block "$source_dir/scripts/install/common/install_common.sh" >"$home/block.output" 2>&1) || fail "the block could not be written: $(cat "$home/block.output")"
read_path=$(cd "$home/work" && env -i HOME="$home" PATH=/usr/bin:/bin bash -c '. "$HOME/.bashrc"; printf "%s\n" "$PATH"')
if [[ $read_path != "$home/.local/bin:/opt/tools/bin:/usr/local/bin:/usr/bin:/bin" ]]; then
  fail "the block does not put the folder named last first: [$read_path] $(cat "$home/.bashrc")"
fi
if [[ $(grep -cxF '# >>> Quorvane Assistant >>>' "$home/.bashrc") != 1 || $(head -n 1 "$home/.bashrc") != '# >>> Quorvane Assistant >>>' ||
  $(tail -n 2 "$home/.bashrc") != $'export EDITOR=vi\nalias ll="ls -l"' ]]; then
  fail "the block was not rewritten where it stood: $(cat "$home/.bashrc")"
fi
if [[ -n $(find "$sandbox" -name INJECTED) ]]; then fail "a home folder's name ran as code: $(find "$sandbox" -name INJECTED)"; fi

# A block whose lines an editor turned CRLF, with a line of the user's own
# inside it: a later installation finds it and rewrites it in place, the
# installer's lines alone in the block, the user's line just after it, the
# other lines as they were; and it says what it kept.
home=$(new_home edited-block)
printf 'export EDITOR=vi\n' >"$home/.bashrc"
add_later() {  # add_later HOME DIR: add_to_later_path of the shared file, with ~/.bashrc
  (cd "$1/work" && env -i HOME="$1" PATH=/usr/bin:/bin bash -c '
    . "$1"
    later_startup_file() { printf "%s\n" "$HOME/.bashrc"; }
    add_to_later_path "$2"' add-later "$source_dir/scripts/install/common/install_common.sh" "$2" 2>&1)
}
add_later "$home" /usr/local/bin >/dev/null
sed -i -e 's/^export PATH$/export PATH\nexport FOO=1/' -e 's/$/\r/' "$home/.bashrc"
output=$(add_later "$home" "$home/.local/bin")
rewritten() {
  printf '%s\n' '# >>> Quorvane Assistant >>>' \
    '# Written by the Quorvane Assistant installer, which puts these folders first' \
    '# on the search path; its uninstaller removes this block.' \
    "PATH='/usr/local/bin':\"\$PATH\"" "PATH='$home/.local/bin':\"\$PATH\"" 'export PATH' '# <<< Quorvane Assistant <<<'
  printf 'export FOO=1\r\nexport EDITOR=vi\r\n'
}
if ! cmp -s "$home/.bashrc" <(rewritten) ||
  [[ $output != *"Kept 1 line(s) inside the Quorvane Assistant block of $home/.bashrc that the installer did not write; they now follow the block."* ]]; then
  fail "an edited block was not rewritten in place with the user's line after it: $output $(cat -A "$home/.bashrc")"
fi

# The installer takes pins from its own folder alone: a pins file named in
# the environment (as its tests once named theirs) changes nothing, and a
# test's copy takes the install_pins.sh beside its shared file, in each
# system's folder.
home=$(new_home linux-pins-files)
printf 'node-release 22.23.3 file:///elsewhere\n' >"$home/environment-pins"
printf 'NODE_RELEASE_BASE=file:///elsewhere\n' >"$home/pins"
pinned_scripts "$home"
base_from() {  # base_from ROOT OS [VAR=VALUE...]: the download base the installer of ROOT takes
  local root=$1 os=$2
  shift 2
  env -i PATH=/usr/bin:/bin "$@" bash -c '. "$1"; echo "$NODE_RELEASE_BASE"' base "$root/scripts/install/$os/install_common.sh" 2>&1
}
for os in linux macos; do
  base=$(base_from "$source_dir" "$os" QUORVANE_INSTALLER_TEST_PINS="$home/environment-pins")
  if [[ $base != https://nodejs.org/dist ]]; then fail "the shipped $os installer took pins from the environment: $base"; fi
  base=$(base_from "$home" "$os")
  if [[ $base != file:///elsewhere ]]; then fail "the $os installer of a test's copy did not take its install_pins.sh: $base"; fi
done

# The shipped table pins the official build of every system it names, from
# nodejs.org over https.
shipped=$(env -i PATH=/usr/bin:/bin bash -c '. "$1"; for platform in linux-x64 linux-arm64 darwin-x64 darwin-arm64; do
    archive=$(node_release_archive "$platform"); echo "$archive $(pinned_sha256 "$archive" || echo none)"; done
    echo "$NODE_RELEASE_BASE"' shipped "$source_dir/scripts/install/common/install_common.sh" 2>&1)
if [[ $(grep -cE '^node-v[0-9]+\.[0-9]+\.[0-9]+-(linux|darwin)-(x64|arm64)\.tar\.gz [0-9a-f]{64}$' <<<"$shipped") != 4 ||
  $(tail -n 1 <<<"$shipped") != https://nodejs.org/dist ]]; then
  fail "the shipped Node.js table does not pin every archive: $shipped"
fi

wait
for os in linux macos; do
  if [[ $(cat "$sandbox/$os-pipeline.status") != 0 ]]; then
    failures=$((failures + 1))
    cat "$sandbox/$os-pipeline.report"
  fi
done

# ---------------------------------------------------------------------------
# The hosts people run, each a fresh host: the steps as root, through sudo, or
# as a user without either; Node.js missing, or the distribution's own, old
# or new enough; Homebrew or none on a Mac.

# Inside a fresh host: the six steps of OS (or the steps named in STEPS) in
# HOME's work folder, with the search path HOST_PATH (a root shell's, behind
# the home's fakes), as RUN_AS where set (host_user), up to the first that
# fails, from HOME's copy of the scripts (pinned_scripts) with the pins of
# HOME/pins, written first where a case has not (a Node.js 22.23.3 archive
# for PLATFORM). Each step's output goes to
# HOME/STEP.output; the failing step's name to HOME/failed-step, and its exit
# status (124: it did not finish in time) to the end of its output. A step
# that runs a few dozen fakes may take minutes on a machine busy with others.
host_pipeline() {  # host_pipeline HOME OS PLATFORM [VAR=VALUE...]
  local home=$1 os=$2 platform=$3 step status as_user=()
  shift 3
  if [[ ! -e $home/pins ]]; then
    "$fixtures/node-release/make_node_release.sh" "$home/node-dist" 22.23.3 "$platform" --fake >"$home/pins"
  fi
  pinned_scripts "$home"
  if [[ -n ${RUN_AS:-} ]]; then as_user=(setpriv --reuid="$RUN_AS" --regid="$RUN_AS" --clear-groups); fi
  for step in ${STEPS:-${steps_list}}; do
    (cd "$home/work" && ${as_user[@]+"${as_user[@]}"} env -i HOME="$home" PATH="$home/bin:${HOST_PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}" \
      QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" \
      LANG=C.UTF-8 "$@" timeout 400 /bin/bash "$home/scripts/install/$os/$step.sh" >"$home/$step.output" 2>&1)
    status=$?
    if ((status != 0)); then
      printf '%s\n' "$step" >"$home/failed-step"
      printf '(exit status %s)\n' "$status" >>"$home/$step.output"
      return 1
    fi
  done
}

# The ~/.bashrc of a new Debian user: it returns at once unless interactive.
debian_bashrc() {
  printf '# ~/.bashrc: executed by bash(1) for non-login shells.\n\ncase $- in\n    *i*) ;;\n      *) return;;\nesac\n\nHISTCONTROL=ignoreboth\n' >"$1"
}

failed_step_text() {  # the output of HOME's failed step
  local step
  step=$(cat "$1/failed-step")
  printf '%s failed: %s' "$step" "$(tail -n 5 "$1/$step.output")"
}

# One Linux host, inside its fresh host: the distribution's packages
# (MANAGERS: the package manager's fakes, and `musl` for a system on musl),
# Node.js before the run, the identity, and what must come out: the official
# build under PREFIX, the distribution's Node.js with npm's global prefix
# NPM_PREFIX, or a failure with TEXT. CALLS as for check_calls. A case may
# name a function in PREPARE that gets HOME before the run.
linux_host() {  # linux_host NAME DISTRO missing|packaged WHO MANAGERS OUTCOME CALLS...
  local name=$1 distro=$2 before=$3 who=$4 managers=$5 outcome=$6 home manager later strict prefix
  local expected=() settings=()
  shift 6
  # shellcheck disable=SC2086 # a list of fakes
  home=$(new_home "${HOME_NAME:-$name}" uname ${managers/musl/})
  rmdir "$home/.local/bin"
  as_identity "$home" "$who"
  if [[ $who == user ]]; then debian_bashrc "$home/.bashrc"; fi
  # Alpine's ldd is musl's, which answers --version with an error.
  if [[ $managers == *musl* ]]; then write_fake "$home" ldd 'echo "musl libc (x86_64)" >&2; exit 1'; fi
  manager=${managers%% *}
  if [[ $before == packaged ]]; then
    QA_FAKE_PACKAGE_BIN=/usr/bin QA_FAKE_DISTRO=$distro "$fixtures/bin/$manager" install nodejs npm >/dev/null
  fi
  if [[ -n ${PREPARE:-} ]]; then "$PREPARE" "$home"; fi
  read -r -a expected <<<"$outcome"
  # The npm of the distribution installs into its own global prefix.
  if [[ ${expected[0]} == packaged ]]; then settings=(QA_FAKE_NPM_PREFIX="${expected[2]}"); fi
  host_pipeline "$home" linux linux-x64 QA_FAKE_DISTRO="$distro" QA_FAKE_PACKAGE_BIN=/usr/bin ${settings[@]+"${settings[@]}"}
  later=$(later_sh "$home" /bin/bash "$linux_bare" 'command -v quorvane && command -v node && node --version')
  if [[ ${expected[0]} != fails && -e $home/failed-step ]]; then fail "$name: $(failed_step_text "$home")"; fi
  strict=$(later_sh "$home" /bin/bash "$openssh_bare" 'command -v quorvane && command -v node && node --version')
  if [[ ${expected[0]} != fails && $strict != "$later" ]]; then
    fail "$name: with OpenSSH's own search path a command over SSH finds [$strict], not [$later]"
  fi
  case ${expected[0]} in
    release)
      prefix=${expected[1]/#\~/$home}
      if [[ $later != "$prefix/bin/quorvane"$'\n'"$prefix/bin/node"$'\n'v22.23.3 ]]; then
        fail "$name: a command over SSH finds [$later], not quorvane and Node.js 22.23.3 in $prefix/bin"
      fi
      if [[ ! -x $prefix/lib/nodejs/node-v22.23.3-linux-x64/bin/node ]]; then
        fail "$name: the official build is not in $prefix/lib/nodejs: $(cat "$home/02_install_deps.output")"
      fi
      ;;
    packaged)
      if [[ $later != "${expected[2]}/bin/quorvane"$'\n'/usr/bin/node$'\n'v${expected[1]} ]]; then
        fail "$name: a command over SSH finds [$later], not quorvane and the distribution's Node.js ${expected[1]}"
      fi
      if [[ -n $(ls -A /usr/local/lib/nodejs "$home/.local/lib/nodejs" 2>/dev/null) ]]; then
        fail "$name: the official build was installed although the distribution's Node.js is new enough"
      fi
      ;;
    fails)
      if ! grep -qF "${outcome#fails }" "$home"/*.output; then
        fail "$name: the run did not fail with '${outcome#fails }': $(cat "$home"/0*.output)"
      fi
      if [[ -n $(ls -A /usr/local/lib/nodejs "$home/.local/lib/nodejs" 2>/dev/null) || -e /usr/local/bin/node ]]; then
        fail "$name: a refused Node.js left files: $(ls -AR /usr/local/lib/nodejs /usr/local/bin 2>&1)"
      fi
      ;;
  esac
  check_calls "$name" "$home" "$@"
  if [[ -n ${CHECK:-} ]]; then "$CHECK" "$name" "$home"; fi
  exit $((failures > 0))
}

# One Mac, inside its fresh host (Homebrew, where there is one, in
# /opt/homebrew): zsh is the login shell, sshd's search path is bare, and the
# steps run with nothing but that behind the home's fakes. With STEPS=03 only
# step 3 runs, after Homebrew installed Node.js. A command over SSH must then
# find quorvane and Node.js in FOLDER.
macos_host() {  # macos_host NAME homebrew|none WHO FOLDER NODE_VERSION
  local name=$1 brew=$2 who=$3 folder=$4 version=$5 home later
  home=$(new_home "$name" uname)
  rmdir "$home/.local/bin"
  folder=${folder/#\~/$home}
  write_fake "$home" dscl 'echo "UserShell: /bin/zsh"'
  as_identity "$home" "$who"
  if [[ $brew == homebrew ]]; then
    mkdir -p /opt/homebrew/bin
    ln -s "$fixtures/bin/brew" /opt/homebrew/bin/brew
    if [[ ${STEPS:-} == 03_install_quorvane ]]; then
      QA_FAKE_PACKAGE_BIN=/opt/homebrew/bin /opt/homebrew/bin/brew install node >/dev/null
    fi
  fi
  HOST_PATH=$macos_bare host_pipeline "$home" macos darwin-arm64 QA_FAKE_UNAME="Darwin 23.1.0 arm64" \
    QA_FAKE_PACKAGE_BIN=/opt/homebrew/bin
  if [[ -e $home/failed-step ]]; then fail "$name: $(failed_step_text "$home")"; fi
  later=$(later_sh "$home" /bin/zsh "$macos_bare" 'command -v quorvane && command -v node && node --version')
  if [[ $later != "$folder/quorvane"$'\n'"$folder/node"$'\n'"v$version" ]]; then
    fail "$name: a command over SSH finds [$later], not quorvane and Node.js $version in $folder: $(cat "$home"/0*.output)"
  fi
  exit $((failures > 0))
}

# The installation preparation with a broken /usr/local/bin/quorvane first on
# the search path (an administrator's, left from an earlier installation):
# it says one thing about each program it finds, and looks at Homebrew's
# prefixes on a Mac only, where it names a copy off the search path.
init_host() {  # init_host NAME OS
  local name=$1 os=$2 home expected
  home=$(new_home "$name" uname)
  printf '#!/bin/sh\nexit 1\n' >/usr/local/bin/quorvane
  chmod 755 /usr/local/bin/quorvane
  ln -s /usr/local/bin/quorvane "$home/.local/bin/quorvane"
  mkdir -p /opt/homebrew/bin
  printf '#!/bin/sh\necho 0.9.0\n' >/opt/homebrew/bin/quorvane
  chmod 755 /opt/homebrew/bin/quorvane
  expected="Found /usr/local/bin/quorvane, but it does not run; it will be installed again."
  if [[ $os == macos ]]; then
    expected+=$'\n'"Found /opt/homebrew/bin/quorvane, which is not on the search path; it will be made reachable."
    STEPS=init host_pipeline "$home" macos darwin-arm64 QA_FAKE_UNAME="Darwin 23.1.0 arm64"
  else
    STEPS=init host_pipeline "$home" linux linux-x64
  fi
  if [[ -e $home/failed-step || $(grep '^Found ' "$home/init.output") != "$expected" ]]; then
    fail "$name: init did not name each program once: $(cat "$home/init.output")"
  fi
  exit $((failures > 0))
}

# A user who is not root (root writes any file) and made ~/.bashrc
# read-only, on Debian 12 with its Node.js 18: step 2 installs the official
# build under ~/.local and cannot put ~/.local/bin on the search path there.
# It fails naming the file and what to do, says nothing of a folder put
# first, and leaves the file as it was.
read_only_bashrc_host() {  # read_only_bashrc_host NAME
  local name=$1 home before expected
  home=$(new_home "$name" uname apt-get apt-cache)
  rmdir "$home/.local/bin"
  debian_bashrc "$home/.bashrc"
  chmod 0444 "$home/.bashrc"
  before=$(cat "$home/.bashrc")
  QA_FAKE_PACKAGE_BIN=/usr/bin QA_FAKE_DISTRO=debian12 "$fixtures/bin/apt-get" install nodejs npm >/dev/null
  "$fixtures/node-release/make_node_release.sh" "$home/node-dist" 22.23.3 linux-x64 --fake >"$home/pins"
  RUN_AS=$(host_user "$home") || fail "$name: no user of the host's own"
  RUN_AS=$RUN_AS host_pipeline "$home" linux linux-x64 QA_FAKE_DISTRO=debian12 QA_FAKE_PACKAGE_BIN=/usr/bin
  expected="error: cannot put $home/.local/bin first on the search path in $home/.bashrc: it is read-only; make it writable (chmod u+w '$home/.bashrc') and run the installer again, or add $home/.local/bin to PATH there yourself"
  if [[ $(cat "$home/failed-step" 2>/dev/null) != 02_install_deps ]] ||
    [[ $(tail -n 2 "$home/02_install_deps.output" | head -n 1) != "$expected" ]] || grep -q '^Put ' "$home/02_install_deps.output"; then
    fail "$name: the step did not fail naming the read-only ~/.bashrc: $(cat "$home"/0*.output)"
  fi
  if [[ $(cat "$home/.bashrc") != "$before" || $(stat -c %a "$home/.bashrc") != 444 ]]; then
    fail "$name: the read-only ~/.bashrc was changed: $(ls -l "$home/.bashrc"; cat "$home/.bashrc")"
  fi
  exit $((failures > 0))
}

# Failure cases of a Debian 12 root host, set up by PREPARE.
tampered_archive() {  # the archive served is not the one pinned
  "$fixtures/node-release/make_node_release.sh" "$1/node-dist" 22.23.3 linux-x64 --fake >"$1/pins"
  printf 'x' >>"$1/node-dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz"
}
other_platform_pins() {  # a release whose table pins only another system's archive
  "$fixtures/node-release/make_node_release.sh" "$1/node-dist" 22.23.3 darwin-arm64 --fake >"$1/pins"
}
locked_package_database() {  # an automatic update holds apt's lock at first
  printf '[{"prefix":["-o","DPkg::Lock::Timeout=600","update"],"times":1,"exit":100,"stderr":"E: Could not get lock /var/lib/apt/lists/lock. It is held by process 812 (apt-get)\\nE: Unable to lock directory /var/lib/apt/lists/\\n"}]\n' \
    >"$1/scenario/apt-get.json"
  write_fake "$1" sleep 'echo "$@" >>"$HOME/log/sleep.log"'
}
waited_for_the_lock() {  # check: it waited and tried again
  if [[ $(grep -c '"update"' "$2/log/apt-get.log") != 2 || $(cat "$2/log/sleep.log" 2>/dev/null) != 5 ]] ||
    ! grep -q 'waiting for it' "$2/02_install_deps.output"; then
    fail "$1: the locked package database was not waited for: $(cat "$2/02_install_deps.output")"
  fi
}
linked_bashrc() {  # the user's ~/.bashrc is a link into a folder of dotfiles
  mkdir -p "$1/dotfiles"
  mv "$1/.bashrc" "$1/dotfiles/bashrc"
  ln -s dotfiles/bashrc "$1/.bashrc"
}
bashrc_still_linked() {  # check: the block went first into the linked file
  if [[ ! -L $2/.bashrc || $(head -n 1 "$2/dotfiles/bashrc") != "# >>> Quorvane Assistant >>>" ]] ||
    ! grep -qxF "PATH='$2/.local/bin':\"\$PATH\"" "$2/dotfiles/bashrc" ||
    ! grep -q '^HISTCONTROL=ignoreboth$' "$2/dotfiles/bashrc"; then
    fail "$1: the linked ~/.bashrc was not kept: $(ls -l "$2/.bashrc"; cat "$2/dotfiles/bashrc")"
  fi
}

# An archive that is pinned, but whose members would land outside its
# folder (KIND: absolute, dotdot, link-out, link-up).
doctored_archive() {  # doctored_archive HOME KIND
  local archive=$1/node-dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz
  "$fixtures/node-release/make_node_release.sh" "$1/node-dist" 22.23.3 linux-x64 --fake >/dev/null
  python3 - "$archive" "$2" "$1/outside-npmrc" <<'EOF'
import io, sys, tarfile
path, kind, outside = sys.argv[1:]
with tarfile.open(path) as source:
    members = [(m, source.extractfile(m).read() if m.isfile() else None) for m in source.getmembers()]
top = members[0][0].name.split("/")[0]
with tarfile.open(path, "w:gz") as target:
    for member, data in members:
        target.addfile(member, io.BytesIO(data) if data is not None else None)
    extra = tarfile.TarInfo({"absolute": "/usr/local/evil-absolute", "dotdot": top + "/../evil-dotdot"}.get(
        kind, top + "/lib/node_modules/npm/npmrc"))
    if kind.startswith("link"):
        extra.type = tarfile.SYMTYPE
        extra.linkname = outside if kind == "link-out" else "../../../../outside-npmrc"
        target.addfile(extra)
    else:
        target.addfile(extra, io.BytesIO(b""))
EOF
  { printf 'NODE_RELEASE_VERSION=22.23.3\nNODE_RELEASE_BASE=%q\n' "file://$1/node-dist"
    printf 'NODE_RELEASE_SHA256S=%q\n' "$(sha256sum "$archive" | cut -d ' ' -f 1)  node-v22.23.3-linux-x64.tar.gz"; } >"$1/pins"
}
absolute_member() { doctored_archive "$1" absolute; }
dotdot_member() { doctored_archive "$1" dotdot; }
link_out_member() { doctored_archive "$1" link-out; }
link_up_member() { doctored_archive "$1" link-up; }
nothing_written_outside() {  # check: no member reached a place outside the tree
  if [[ -e $2/outside-npmrc || -e /usr/local/evil-absolute || -e /usr/local/lib/evil-dotdot || -e /usr/local/lib/outside-npmrc ]]; then
    fail "$1: the archive wrote outside its folder: $(ls -A "$2" /usr/local /usr/local/lib)"
  fi
}
missing_archive() {  # the download fails
  "$fixtures/node-release/make_node_release.sh" "$1/node-dist" 22.23.3 linux-x64 --fake >"$1/pins"
  rm "$1/node-dist/v22.23.3/node-v22.23.3-linux-x64.tar.gz"
}
ran_no_code() {  # check: no part of the home folder's name ran
  if [[ -e /INJECTED || -n $(find "$sandbox" "$PWD" -name INJECTED 2>/dev/null) ]]; then
    fail "$1: a part of the home folder's name ran as code"
  fi
  if [[ $(grep -cxF '# >>> Quorvane Assistant >>>' "$2/.bashrc") != 1 ]]; then fail "$1: not one block in ~/.bashrc: $(cat "$2/.bashrc")"; fi
}

apt="apt-get apt-cache"
apt_update='+apt-get:"DPkg::Lock::Timeout=600", "update"'
no_apt_node='-apt-get:"nodejs"'
# NAME|DISTRO|NODE BEFORE|WHO|PACKAGE MANAGERS|OUTCOME|CALLS...
linux_hosts=(
  # Debian 12 offers Node.js 18: the official build, and no package tree of Debian's npm.
  "debian12-root|debian12|missing|root|$apt|release /usr/local|$apt_update|$no_apt_node"
  # Ubuntu 22.04 with its Node.js 12 installed: the official build comes first.
  "ubuntu2204-root|ubuntu2204|packaged|root|$apt|release /usr/local|$apt_update|$no_apt_node"
  # Ubuntu 24.04 with Node.js 18, a user whose sudo needs no password: under /usr/local through sudo.
  "ubuntu2404-sudo|ubuntu2404|packaged|sudo|$apt|release /usr/local|+sudo:\"-n\", \"tar\"|$no_apt_node"
  # Debian 12 with Node.js 18, a user without root: under ~/.local, found through ~/.bashrc.
  "debian12-user|debian12|packaged|user|$apt|release ~/.local|-apt-get:\"update\""
  # Debian 13 offers Node.js 20: Debian's, and npm apart as Debian keeps it.
  "debian13-root|debian13|missing|root|$apt|packaged 20.19.2 /usr/local|+apt-get:\"nodejs\"|+apt-get:\"npm\""
  # NodeSource's Node.js 22 brings its npm: no package named npm.
  "nodesource-root|nodesource22|missing|root|$apt|packaged 22.12.0 /usr|+apt-get:\"nodejs\"|-apt-get:\"npm\""
  "fedora40-root|fedora40|missing|root|dnf|packaged 20.12.2 /usr|+dnf:\"install\", \"-y\", \"nodejs\"|-dnf:\"npm\""
  # RHEL 9's default stream is Node.js 16; CentOS 7's yum offers 16 too.
  "rhel9-root|rhel9|missing|root|dnf|release /usr/local|-dnf:\"install\""
  "centos7-root|centos7|missing|root|yum|release /usr/local|-yum:\"install\""
  # Arch: never a partial upgrade (-Sy), npm apart.
  "arch-root|arch|missing|root|pacman|packaged 22.12.0 /usr|+pacman:\"-S\", \"--needed\", \"--noconfirm\", \"npm\"|-pacman:\"-Sy"
  "alpine320-root|alpine320|missing|root|apk|packaged 20.15.1 /usr/local|+apk:\"add\", \"--no-cache\", \"nodejs\"|+apk:\"npm\""
  # Alpine 3.18 offers Node.js 18, and the official builds need glibc.
  "alpine318-root|alpine318|missing|root|apk musl|fails the official Node.js builds need the GNU C library, and this system uses musl|-apk:\"add\""
  # An archive that is not the pinned one, and one with no pinned value, install nothing.
  "tampered-archive|debian12|missing|root|$apt|fails node-v22.23.3-linux-x64.tar.gz does not match its pinned SHA-256|PREPARE=tampered_archive"
  "unpinned-archive|debian12|missing|root|$apt|fails this installer carries no pinned SHA-256 for node-v22.23.3-linux-x64.tar.gz|PREPARE=other_platform_pins|-apt-get:\"install\""
  # At first boot, automatic updates hold the package database for a while.
  "locked-apt|debian12|missing|root|$apt|release /usr/local|PREPARE=locked_package_database|CHECK=waited_for_the_lock"
  # A user whose ~/.bashrc is a link (a dotfiles folder): the link stays.
  "linked-bashrc|debian12|packaged|user|$apt|release ~/.local|PREPARE=linked_bashrc|CHECK=bashrc_still_linked"
  # A home folder whose name holds quotes, a command substitution, backticks and blanks.
  "odd-home|debian12|packaged|user|$apt|release ~/.local|HOME_NAME=$odd_home_name|CHECK=ran_no_code"
  # The download fails: the step says what the user can do.
  "download-fails|debian12|missing|root|$apt|fails install Node.js 20 or newer yourself, or let this host reach|PREPARE=missing_archive"
  # Pinned archives whose members would land outside their folder: refused before anything lands, no partial folder left.
  "absolute-member|debian12|missing|root|$apt|fails its member '/usr/local/evil-absolute' lies outside its folder node-v22.23.3-linux-x64|PREPARE=absolute_member|CHECK=nothing_written_outside"
  "dotdot-member|debian12|missing|root|$apt|fails its member 'node-v22.23.3-linux-x64/../evil-dotdot' climbs out of its folder|PREPARE=dotdot_member|CHECK=nothing_written_outside"
  "link-out-member|debian12|missing|root|$apt|fails leads out of its folder; nothing was installed|PREPARE=link_out_member|CHECK=nothing_written_outside"
  "link-up-member|debian12|missing|root|$apt|fails lib/node_modules/npm/npmrc -> ../../../../outside-npmrc leads out of its folder|PREPARE=link_up_member|CHECK=nothing_written_outside"
)
# NAME|HOMEBREW|WHO|FOLDER LATER COMMANDS FIND|NODE VERSION|STEPS
macos_hosts=(
  # Step 3 alone under a bare PATH, Node.js from Homebrew: quorvane through ~/.zshenv.
  "macos-homebrew-step3|homebrew|user|/opt/homebrew/bin|23.6.0|03_install_quorvane"
  "macos-homebrew|homebrew|user|/opt/homebrew/bin|23.6.0|"
  # No Homebrew: the official build under ~/.local.
  "macos-plain-user|none|user|~/.local/bin|22.23.3|"
)

# Runs each case in a fresh host of its own, four at a time; their reports
# follow one another.
host_case() {  # host_case NAME FUNCTION ARGS... (VAR=VALUE words among ARGS set VAR for the case)
  local name=$1 args=() word settings=()
  shift
  for word in "$@"; do
    if [[ $word =~ ^[A-Z_]+= ]]; then settings+=("$word"); else args+=("$word"); fi
  done
  while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  (env failures=0 ${settings[@]+"${settings[@]}"} bash -c 'in_fresh_host "$@"' host-case \
    "$sandbox/$name-host" "${args[@]}" >"$sandbox/$name.report" 2>&1
    printf '%s\n' "$?" >"$sandbox/$name.status") &
}

if can_make_fresh_hosts; then
  export -f in_fresh_host host_pipeline pinned_scripts as_identity debian_bashrc failed_step_text check_calls linux_host macos_host \
    later_sh new_home write_fake fail tampered_archive other_platform_pins locked_package_database waited_for_the_lock \
    linked_bashrc bashrc_still_linked doctored_archive absolute_member dotdot_member link_out_member link_up_member \
    nothing_written_outside missing_archive ran_no_code init_host read_only_bashrc_host host_user
  export source_dir fixtures sandbox linux_bare openssh_bare macos_bare
  export steps_list="${steps[*]}"
  names=()
  for row in "${linux_hosts[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    names+=("${fields[0]}")
    host_case "${fields[0]}" linux_host "${fields[@]}"
  done
  for row in "${macos_hosts[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    names+=("${fields[0]}")
    host_case "${fields[0]}" macos_host "${fields[@]:0:5}" ${fields[5]:+STEPS=${fields[5]}}
  done
  for os in linux macos; do
    names+=("$os-init-once")
    host_case "$os-init-once" init_host "$os-init-once" "$os"
  done
  names+=(read-only-bashrc)
  host_case read-only-bashrc read_only_bashrc_host read-only-bashrc
  wait
  report_host_cases "${names[@]}"
else
  echo "SKIP: the hosts people run need fresh hosts of their own (root and mount namespaces)"
fi

exit $((failures > 0))
