#!/usr/bin/env bash
# Quorvane installer for macOS, step 2: makes a Node.js new enough for the
# gateway, with npm, reachable for later commands. Homebrew's Node.js is used
# where it is new enough (Homebrew does not run as root); otherwise the
# official build that the shared file pins, checked against its SHA-256, goes
# under /usr/local (root) or ~/.local (any user).
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
export HOMEBREW_NO_AUTO_UPDATE=1 HOMEBREW_NO_ENV_HINTS=1 NONINTERACTIVE=1
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

# Homebrew's Node.js, where it is new enough (Homebrew does not run as root).
install_system_node() {
  local brew candidate
  ! is_root && brew=$(find_brew) || return 1
  if ! candidate=$(brew_node_major "$brew") || ((candidate < NODE_MIN_MAJOR)); then
    say "Homebrew offers Node.js ${candidate:-(none)}, but $NODE_MIN_MAJOR or newer is needed; installing the official build $NODE_RELEASE_VERSION instead."
    return 1
  fi
  say "Installing Node.js with Homebrew..."
  if "$brew" install node; then
    PATH="$(dirname "$brew"):$PATH"
    hash -r
    if node_ready; then return 0; fi
  fi
  warn "Homebrew's Node.js did not install; installing the official build $NODE_RELEASE_VERSION instead"
  return 1
}

install_node
