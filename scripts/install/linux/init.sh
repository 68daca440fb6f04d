#!/usr/bin/env bash
# Quorvane installer for Linux, step 0: looks for an existing installation.
# Prints QUORVANE_ALREADY_INSTALLED when a working `quorvane` is on the search
# path, which makes the assistant skip the remaining steps.
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null

say() { printf '%s\n' "$*"; }

say "Quorvane installer for Linux"
say "System: $(uname -s) $(uname -r) $(uname -m)"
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
for dir in "$HOME/.local/bin" "$HOME/.npm-global/bin"; do
  if [[ -x $dir/quorvane ]]; then
    say "Found $dir/quorvane, which is not on the search path; it will be made reachable."
  fi
done
say "Quorvane is not installed yet; continuing with the installation."
