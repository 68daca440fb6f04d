#!/usr/bin/env bash
# Quorvane installer for Linux, step 1: checks that this system can take the
# installation (Linux, a writable home, Node.js and npm or a way to install them).
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null

MIN_NODE_MAJOR=20

say() { printf '%s\n' "$*"; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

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

has_root() {
  [[ $(id -u) -eq 0 ]] || { command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; }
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
[[ $system == Linux ]] || die "this installer is for Linux, but this system is $system"
say "Architecture: $(uname -m)"
if [[ -r /etc/os-release ]]; then
  distribution=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"')
  say "Distribution: ${distribution:-unknown}"
fi

[[ -n ${HOME:-} && -d $HOME && -w $HOME ]] || die "the home folder '${HOME:-}' is missing or not writable"
say "Home folder: $HOME"

if [[ $(id -u) -eq 0 ]]; then
  say "Running as root."
elif has_root; then
  say "sudo works without a password."
else
  say "No root access (not root, and sudo needs a password or is missing)."
fi

if manager=$(package_manager); then
  say "Package manager: $manager"
else
  manager=""
  say "Package manager: none of apt-get, dnf, yum, pacman or apk found"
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
  [[ -n $manager ]] || die "Node.js $MIN_NODE_MAJOR+ and npm are needed and no supported package manager was found; install them and run the installer again"
  has_root || die "Node.js $MIN_NODE_MAJOR+ and npm are needed; installing them needs root (run as root, or allow sudo without a password) or install them yourself and run the installer again"
fi
say "Environment check passed."
