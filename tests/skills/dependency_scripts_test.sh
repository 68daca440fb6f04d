#!/usr/bin/env bash
# The package script that installs the programs a skill misses
# (scripts/install/<system>/install_skill_dependency.sh) on the hosts people
# run, each a fresh host of its own, so that no package manager of this
# machine is there: the installer's rules choose the manager and its flags.
# The fakes (tests/fixtures) answer like those hosts' package managers.
#
#   dependency_scripts_test.sh SOURCE_DIR
#
# shellcheck disable=SC2317 # the host cases run as exported functions in fresh hosts
set -u
source_dir=$1
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$source_dir/tests/lifecycle/script_sandbox.sh"

# Inside a fresh host: HOME with the FAKES in its bin folder (brew@/opt/homebrew:
# Homebrew there, off the search path, as a Mac's zsh login leaves it), as
# WHO, on OS (macos: the fake uname says Darwin); the script installs PROGRAM's
# packages, as the skill table names them. OUTCOME: "installs" (the program
# is there afterwards), "succeeds", or "fails TEXT". CALLS as for check_calls.
dependency_host() {  # dependency_host NAME OS WHO FAKES PROGRAM OUTCOME CALLS...
  local name=$1 os=$2 who=$3 fakes=$4 program=$5 outcome=$6 home fake output status packages=() system=()
  shift 6
  home=$(new_home "$name" uname)
  as_identity "$home" "$who"
  for fake in $fakes; do
    case $fake in
      *@*)
        mkdir -p "${fake#*@}/bin"
        ln -s "$fixtures/bin/${fake%@*}" "${fake#*@}/bin/${fake%@*}"
        ;;
      *) ln -s "$fixtures/bin/$fake" "$home/bin/$fake" ;;
    esac
  done
  case $program in
    rg) packages=(ripgrep ripgrep ripgrep ripgrep ripgrep) ;;
    node) packages=(node "nodejs npm" "nodejs npm" "nodejs npm" "nodejs npm") ;;
    python3) packages=(python python3 python3 python python3) ;;
  esac
  if [[ $os == macos ]]; then system=(QA_FAKE_UNAME="Darwin 23.1.0 arm64"); fi
  printf '[{"prefix": ["install"], "env_to": "%s/brew.env", "then_default": true}]\n' "$home" >"$home/scenario/brew.json"
  output=$(cd "$home/work" && env -i HOME="$home" PATH="$home/bin:/usr/bin:/bin" QA_FAKE_LOG_DIR="$home/log" \
    QA_FAKE_SCENARIO="$home/scenario" QA_FAKE_PACKAGE_BIN="$home/packages" LANG=C.UTF-8 ${system[@]+"${system[@]}"} \
    timeout 120 /bin/bash "$source_dir/scripts/install/$os/install_skill_dependency.sh" "${packages[@]}" 2>&1)
  status=$?
  case $outcome in
    installs | succeeds)
      if ((status != 0)); then fail "$name: the script failed (exit $status): $output"; fi
      if [[ $outcome == installs && ! -x $home/packages/$program ]]; then fail "$name: $program was not installed: $output"; fi
      ;;
    fails\ *)
      if ((status == 0)) || [[ $output != *"${outcome#fails }"* ]]; then
        fail "$name: the script did not fail with '${outcome#fails }' (exit $status): $output"
      fi
      ;;
  esac
  if [[ -e $home/brew.env ]] && ! grep -qF '"HOMEBREW_NO_AUTO_UPDATE": "1"' "$home/brew.env"; then
    fail "$name: Homebrew ran with its self-update: $(cat "$home/brew.env")"
  fi
  check_calls "$name" "$home" "$@"
  exit $((failures > 0))
}

apt_update='"apt-get", "-o", "DPkg::Lock::Timeout=600", "update", "-q"'
apt_install='"-o", "DPkg::Lock::Timeout=600", "install", "-y", "-q", "--no-install-recommends"'
# NAME|OS|WHO|FAKES|PROGRAM|OUTCOME|CALLS...
hosts=(
  # Debian with a Linuxbrew also on the search path: the system's apt-get,
  # its lists refreshed first, and Homebrew left alone.
  "debian-root-linuxbrew|linux|root|apt-get brew|rg|installs|+apt-get:$apt_update|+apt-get:$apt_install, \"ripgrep\"|-brew:\"install\""
  # Debian without Homebrew, a user whose sudo asks for no password; two packages for one program.
  "debian-sudo|linux|sudo|apt-get|node|installs|+sudo:\"-n\", \"env\", \"DEBIAN_FRONTEND=noninteractive\", $apt_update|+apt-get:$apt_install, \"nodejs\", \"npm\"]"
  # A user without root has only the Linuxbrew in their own home.
  "debian-user-linuxbrew|linux|user|apt-get brew|rg|installs|+brew:\"install\", \"ripgrep\"|-apt-get:\"install\""
  "debian-user|linux|user|apt-get|rg|fails error: this needs root: run as root, or allow sudo without a password|-apt-get:\"update\""
  # Arch: never a partial upgrade (-Sy); its python package is python.
  "arch-sudo|linux|sudo|pacman brew|python3|succeeds|+pacman:\"-S\", \"--needed\", \"--noconfirm\", \"python\"]|-pacman:\"-Sy|-brew:\"install\""
  "fedora-root|linux|root|dnf|rg|installs|+dnf:\"install\", \"-y\", \"ripgrep\"]"
  "alpine-root|linux|root|apk|rg|installs|+apk:\"update\", \"-q\"]|+apk:\"add\", \"--no-cache\", \"ripgrep\"]"
  "bare-linux|linux|root||rg|fails error: no supported package manager found|"
  # A Mac: Homebrew (never its self-update), on the search path or in its prefix.
  "macos-homebrew|macos|user|brew|python3|succeeds|+brew:\"install\", \"python\"]"
  "macos-homebrew-off-path|macos|user|brew@/opt/homebrew|rg|installs|+brew:\"install\", \"ripgrep\"]"
  "macos-without-homebrew|macos|user||rg|fails error: no supported package manager found|"
)

if can_make_fresh_hosts; then
  export -f dependency_host in_fresh_host new_home as_identity write_fake check_calls fail
  export source_dir fixtures sandbox
  names=()
  for row in "${hosts[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    names+=("${fields[0]}")
    (env failures=0 bash -c 'in_fresh_host "$@"' host-case "$sandbox/${fields[0]}-host" dependency_host "${fields[@]}" \
      >"$sandbox/${fields[0]}.report" 2>&1
      printf '%s\n' "$?" >"$sandbox/${fields[0]}.status") &
    while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  done
  wait
  report_host_cases "${names[@]}"
else
  echo "SKIP: the hosts people run need fresh hosts of their own (root and mount namespaces)"
fi

exit $((failures > 0))
