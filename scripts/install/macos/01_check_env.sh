#!/usr/bin/env bash
# Quorvane installer for macOS, step 1: checks that this Mac can take the
# installation (macOS, a writable home, Node.js and npm or Homebrew to install them).
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null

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

system=$(uname -s)
[[ $system == Darwin ]] || die "this installer is for macOS, but this system is $system"
if command -v sw_vers >/dev/null 2>&1; then
  say "macOS $(sw_vers -productVersion) on $(uname -m)"
else
  say "macOS on $(uname -m)"
fi

[[ -n ${HOME:-} && -d $HOME && -w $HOME ]] || die "the home folder '${HOME:-}' is missing or not writable"
say "Home folder: $HOME"

if brew=$(find_brew); then
  say "Homebrew: $brew"
else
  brew=""
  say "Homebrew: not found"
fi

needs_node=0
if major=$(node_major); then
  say "Node.js: $(node --version)"
  if ((major < MIN_NODE_MAJOR)); then
    say "Node.js $MIN_NODE_MAJOR or newer is needed; it will be installed."
    needs_node=1
  fi
else
  say "Node.js: not found; it will be installed."
  needs_node=1
fi
if command -v npm >/dev/null 2>&1; then
  say "npm: $(npm --version 2>/dev/null || echo 'version unknown')"
else
  say "npm: not found; it will be installed."
  needs_node=1
fi

if ((needs_node)); then
  [[ -n $brew ]] || die "Node.js $MIN_NODE_MAJOR+ and npm are needed; install Homebrew (https://brew.sh) or Node.js yourself and run the installer again"
  [[ $(id -u) -ne 0 ]] || die "Homebrew does not run as root; run the installer as your own user"
fi
say "Environment check passed."
