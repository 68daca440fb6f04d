#!/usr/bin/env bash
# Quorvane installer for macOS, step 1: checks that this Mac can take the
# installation (macOS, a writable home, Node.js and npm, or Homebrew or the
# official Node.js build to install them).
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

[[ $SYSTEM == Darwin ]] || die "this installer is for macOS, but this system is $SYSTEM"
if command -v sw_vers >/dev/null 2>&1; then
  say "macOS $(sw_vers -productVersion) on $MACHINE"
else
  say "macOS on $MACHINE"
fi

[[ -n ${HOME:-} && -d $HOME && -w $HOME ]] || die "the home folder '${HOME:-}' is missing or not writable"
say "Home folder: $HOME"

if brew=$(find_brew); then
  say "Homebrew: $brew"
else
  brew=""
  say "Homebrew: not found"
fi
say "Login shell: $(login_shell)"

if [[ -n $brew ]] && ! is_root; then
  way="Node.js will come from Homebrew where it offers $NODE_MIN_MAJOR or newer, else from the official build $NODE_RELEASE_VERSION."
fi
check_node "${way:-}"
say "Environment check passed."
