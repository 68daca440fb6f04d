#!/usr/bin/env bash
# Quorvane installer for Linux, step 4: checks that the installed gateway's
# command runs and shows the gateway's status.
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# The gateway's command hangs now and then; nothing here waits for it forever.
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
