#!/usr/bin/env bash
# Installs the packages that bring a program a skill needs, by the
# installer's rules: on Linux with the system's package manager (apt-get, dnf,
# yum, pacman or apk, the first found) where this user may act as root, else
# with Homebrew where it is on the search path; on macOS with Homebrew.
#
#   install_skill_dependency.sh [--lock-wait SECONDS] BREW APT_GET DNF_YUM PACMAN APK
#
# Each of the five arguments names that manager's packages, separated by
# blanks ("nodejs npm"). --lock-wait bounds the wait for another package
# manager run to let go of the package database (without it, the installer's
# bound). Never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
export DEBIAN_FRONTEND=noninteractive HOMEBREW_NO_AUTO_UPDATE=1 HOMEBREW_NO_ENV_HINTS=1 NONINTERACTIVE=1
# shellcheck source=SCRIPTDIR/package_managers.sh
. "$(dirname "${BASH_SOURCE[0]}")/package_managers.sh"

usage="usage: install_skill_dependency.sh [--lock-wait SECONDS] BREW APT_GET DNF_YUM PACMAN APK"
if [[ ${1:-} == --lock-wait ]]; then
  [[ ${2:-} =~ ^[0-9]+$ ]] || die "$usage"
  PACKAGE_LOCK_WAIT_SECONDS=$2
  shift 2
fi
(($# == 5)) || die "$usage"

# The packages of one argument as words. Each must read as a package name, so
# that none can pass for an option of the package manager.
PACKAGES=()
packages_of() {  # packages_of TEXT
  local word words=()
  read -r -a words <<<"$1"
  PACKAGES=()
  for word in ${words[@]+"${words[@]}"}; do
    [[ $word =~ ^[A-Za-z0-9][A-Za-z0-9+._@-]*$ ]] || die "'$word' is no package name"
    PACKAGES+=("$word")
  done
  ((${#PACKAGES[@]} > 0)) || die "$usage"
}

with_homebrew() {  # with_homebrew BREW TEXT
  packages_of "$2"
  say "Installing ${PACKAGES[*]} with Homebrew..."
  "$1" install "${PACKAGES[@]}" || die "Homebrew could not install ${PACKAGES[*]}"
}

with_system_manager() {  # with_system_manager MANAGER TEXT
  packages_of "$2"
  say "Installing ${PACKAGES[*]} with $1..."
  require_root
  refresh_package_lists "$1" || die "$1 could not refresh its package lists"
  install_packages "$1" "${PACKAGES[@]}" || die "$1 could not install ${PACKAGES[*]}"
}

brew_packages=$1 apt_packages=$2 dnf_packages=$3 pacman_packages=$4 apk_packages=$5
system_packages() {  # system_packages MANAGER
  case $1 in
    apt-get) printf '%s\n' "$apt_packages" ;;
    dnf | yum) printf '%s\n' "$dnf_packages" ;;
    pacman) printf '%s\n' "$pacman_packages" ;;
    apk) printf '%s\n' "$apk_packages" ;;
  esac
}

manager=""
if [[ $(uname -s) == Darwin ]]; then
  brew=$(find_brew) || die "no supported package manager found"
  with_homebrew "$brew" "$brew_packages"
elif manager=$(package_manager) && has_root; then
  with_system_manager "$manager" "$(system_packages "$manager")"
# Linuxbrew only where the user put it on the search path: Homebrew's
# prefixes are a Mac's, and on Linux /usr/local is another program's place.
elif brew=$(command -v brew 2>/dev/null); then
  with_homebrew "$brew" "$brew_packages"
elif [[ -n $manager ]]; then
  with_system_manager "$manager" "$(system_packages "$manager")"
else
  die "no supported package manager found"
fi
