# shellcheck shell=bash
# The installer's rules for the system's package managers, and the output and
# root access they rest on: shared by the installer's steps (through
# install_common.sh) and by the installation of the programs a skill needs.
# Sourced from the folder of the script that uses it, where the application
# stages it beside that script. Written for the bash 3.2 that macOS ships.

# Homebrew's prefixes on Apple silicon and on Intel Macs.
HOMEBREW_PREFIXES="/opt/homebrew /usr/local"

# How long a package installation waits for another one (an automatic update
# at first boot, say) to let go of the package database.
PACKAGE_LOCK_WAIT_SECONDS=600
PACKAGE_LOCK_RETRY_PAUSE=5

# ---------------------------------------------------------------------------
# Output.

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# ---------------------------------------------------------------------------
# Root.

is_root() { [[ $(id -u) -eq 0 ]]; }
# Asked once: whether sudo works without a password does not change while a
# step runs.
SUDO_WORKS=""
can_sudo() {
  if [[ -z $SUDO_WORKS ]]; then
    SUDO_WORKS=no
    if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then SUDO_WORKS=yes; fi
  fi
  [[ $SUDO_WORKS == yes ]]
}
has_root() { is_root || can_sudo; }
require_root() { has_root || die "this needs root: run as root, or allow sudo without a password"; }

# Runs a command as root: directly, or through sudo without a password prompt.
as_root() {
  require_root
  if is_root; then
    "$@"
  else
    sudo -n "$@"
  fi
}

# ---------------------------------------------------------------------------
# Package managers.

package_manager() {
  local manager
  for manager in apt-get dnf yum pacman apk; do
    if command -v "$manager" >/dev/null 2>&1; then
      printf '%s\n' "$manager"
      return 0
    fi
  done
  return 1
}

# Runs apt-get as root. Another package manager run (the automatic updates of
# a server's first boot, say) may hold the package database: apt-get waits
# for its dpkg lock itself, and the lists lock of `update` is waited for here.
apt_get() {
  local log status pause deadline=$((SECONDS + PACKAGE_LOCK_WAIT_SECONDS))
  log=$(mktemp) || die "failed to create a temporary file"
  while :; do
    set +e
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$PACKAGE_LOCK_WAIT_SECONDS" "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    if ((status == 0)) || ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire' "$log"; then
      break
    fi
    if ((SECONDS >= deadline)); then
      warn "another program has held the package database for more than $PACKAGE_LOCK_WAIT_SECONDS s; try again once it has finished"
      break
    fi
    say "Another program is using the package database; waiting for it..."
    # The last try comes at the bound, not a pause after it.
    pause=$((deadline - SECONDS))
    if ((pause > PACKAGE_LOCK_RETRY_PAUSE)); then pause=$PACKAGE_LOCK_RETRY_PAUSE; fi
    sleep "$pause"
  done
  rm -f "$log"
  return "$status"
}

# Brings the package lists up to date where the package manager does not do
# that itself on install (never `pacman -Sy`, see below).
refresh_package_lists() {
  case $1 in
    apt-get) apt_get update -q ;;
    apk) as_root apk update -q ;;
  esac
}

# Installs PACKAGEs with MANAGER as root, without questions.
install_packages() {  # install_packages MANAGER PACKAGE...
  local manager=$1
  shift
  case $manager in
    apt-get) apt_get install -y -q --no-install-recommends "$@" ;;
    dnf | yum) as_root "$manager" install -y "$@" ;;
    # No `-Sy`: refreshing the package lists without upgrading the system is
    # a partial upgrade, which Arch does not support.
    pacman) as_root pacman -S --needed --noconfirm "$@" ;;
    apk) as_root apk add --no-cache "$@" ;;
    *) return 1 ;;
  esac
}

find_brew() {
  local prefix found
  found=$(command -v brew 2>/dev/null || true)
  if [[ -n $found && -x $found ]]; then
    printf '%s\n' "$found"
    return 0
  fi
  for prefix in $HOMEBREW_PREFIXES; do
    if [[ -x $prefix/bin/brew ]]; then
      printf '%s\n' "$prefix/bin/brew"
      return 0
    fi
  done
  return 1
}
