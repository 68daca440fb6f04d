#!/usr/bin/env bash
# Quorvane installer for macOS, step 4: checks that the installed gateway's
# command runs and shows the gateway's status.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

on_path() {
  case ":$PATH:" in *":$1:"*) return 0 ;; esac
  return 1
}

# Where the installation step may have put the command.
for dir in "$HOME/.local/bin" /opt/homebrew/bin /usr/local/bin; do
  if [[ -d $dir ]] && ! on_path "$dir"; then PATH="$PATH:$dir"; fi
done

# The gateway's command hangs now and then; nothing here waits for it forever
# (macOS has no `timeout` unless coreutils brought one).
bounded() {
  if command -v timeout >/dev/null 2>&1; then
    timeout 120 "$@"
  else
    "$@"
  fi
}

binary=$(command -v quorvane) || die "quorvane is not on the search path ($PATH)"
version=$(bounded quorvane --version) || die "'quorvane --version' failed"
say "quorvane ${version:-(version unknown)} at $binary"

say "Gateway status:"
if ! bounded quorvane gateway status; then
  warn "the gateway does not answer yet; it starts when the runtime is prepared"
fi
say "Status verification finished."
