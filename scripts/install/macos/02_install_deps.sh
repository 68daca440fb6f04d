#!/usr/bin/env bash
# Quorvane installer for macOS, step 2: installs Node.js (with npm) through
# Homebrew when it is missing or too old.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
export HOMEBREW_NO_AUTO_UPDATE=1 HOMEBREW_NO_ENV_HINTS=1 NONINTERACTIVE=1

MIN_NODE_MAJOR=20

say() { printf '%s\n' "$*"; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

find_brew() {
  local candidate
  for candidate in "$(command -v brew 2>/dev/null || true)" /opt/homebrew/bin/brew /usr/local/bin/brew; do
    if [[ -n $candidate && -x $candidate ]]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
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

if node_ready; then
  say "Node.js $(node --version) and npm $(npm --version) are present; nothing to install."
  exit 0
fi

brew=$(find_brew) || die "Homebrew is needed to install Node.js; install it (https://brew.sh) or Node.js $MIN_NODE_MAJOR+ yourself"
[[ $(id -u) -ne 0 ]] || die "Homebrew does not run as root; run the installer as your own user"
say "Installing Node.js with Homebrew..."
"$brew" install node
PATH="$(dirname "$brew"):$PATH"
hash -r

command -v node >/dev/null 2>&1 || die "Node.js is still missing after the Homebrew installation"
command -v npm >/dev/null 2>&1 || die "npm is still missing after the Homebrew installation"
node_ready || die "Homebrew's Node.js is $(node --version), but $MIN_NODE_MAJOR or newer is needed"
say "Node.js $(node --version) and npm $(npm --version) are installed."
