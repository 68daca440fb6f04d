#!/usr/bin/env bash
# Quorvane installer, step 0 (Linux and macOS): looks for an existing
# installation. Prints QUORVANE_ALREADY_INSTALLED when a working `quorvane` is
# on the search path, which makes the assistant skip the remaining steps.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

case $SYSTEM in
  Darwin) say "Quorvane installer for macOS" ;;
  *) say "Quorvane installer for Linux" ;;
esac
say "System: $SYSTEM $(uname -r) $MACHINE"
say "User: $(id -un) (home: $HOME)"

if command -v quorvane >/dev/null 2>&1; then
  if version=$(quorvane --version 2>/dev/null | head -n 1); then
    say "Found quorvane ${version:-(version unknown)} at $(command -v quorvane)."
    say "QUORVANE_ALREADY_INSTALLED"
    exit 0
  fi
  say "Found $(command -v quorvane), but it does not run; it will be installed again."
fi

# A copy that a previous run left off the search path is made reachable by the later steps.
for dir in "$HOME/.local/bin" "$HOME/.npm-global/bin" $HOMEBREW_PREFIXES; do
  [[ $dir == "$HOME"/* ]] || dir=$dir/bin
  if [[ -x $dir/quorvane ]]; then
    say "Found $dir/quorvane, which is not on the search path; it will be made reachable."
  fi
done
say "Quorvane is not installed yet; continuing with the installation."
