#!/usr/bin/env bash
# Quorvane installer for Linux, step 2: installs Node.js and npm through the
# system's package manager when they are missing or too old.
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null
export DEBIAN_FRONTEND=noninteractive

MIN_NODE_MAJOR=20

say() { printf '%s\n' "$*"; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

node_major() {
  local version
  version=$(node --version 2>/dev/null) || return 1
  version=${version#v}
  version=${version%%.*}
  [[ $version =~ ^[0-9]+$ ]] || return 1
  printf '%s\n' "$version"
}

node_ready() {
  local major
  major=$(node_major) && ((major >= MIN_NODE_MAJOR)) && command -v npm >/dev/null 2>&1
}

# Runs a command as root: directly, or through sudo without a password prompt.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    sudo -n "$@"
  else
    die "installing packages needs root: run as root, or allow sudo without a password"
  fi
}

if node_ready; then
  say "Node.js $(node --version) and npm $(npm --version) are present; nothing to install."
  exit 0
fi

if command -v apt-get >/dev/null 2>&1; then
  say "Installing Node.js and npm with apt-get..."
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
elif command -v dnf >/dev/null 2>&1; then
  say "Installing Node.js and npm with dnf..."
  as_root dnf install -y nodejs npm
elif command -v yum >/dev/null 2>&1; then
  say "Installing Node.js and npm with yum..."
  as_root yum install -y nodejs npm
elif command -v pacman >/dev/null 2>&1; then
  say "Installing Node.js and npm with pacman..."
  as_root pacman -Sy --noconfirm --needed nodejs npm
elif command -v apk >/dev/null 2>&1; then
  say "Installing Node.js and npm with apk..."
  as_root apk add --no-cache nodejs npm
else
  die "no supported package manager (apt-get, dnf, yum, pacman, apk) found; install Node.js $MIN_NODE_MAJOR+ and npm yourself"
fi
hash -r

command -v node >/dev/null 2>&1 || die "Node.js is still missing after the package installation"
command -v npm >/dev/null 2>&1 || die "npm is still missing after the package installation"
node_ready || die "the system's Node.js is $(node --version), but $MIN_NODE_MAJOR or newer is needed; install a newer Node.js and run the installer again"
say "Node.js $(node --version) and npm $(npm --version) are installed."
