#!/usr/bin/env bash
# Quorvane installer for Linux, step 5: prepares the gateway's data folder
# (~/.quorvane, private) and its configuration file, and lets the gateway
# repair its own setup. The assistant starts the gateway afterwards.
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

bounded() {
  if command -v timeout >/dev/null 2>&1; then
    timeout 300 "$@"
  else
    "$@"
  fi
}

# The configuration holds API keys and tokens: nothing here is readable by others.
umask 077
data="$HOME/.quorvane"
config="$data/quorvane.json"

command -v quorvane >/dev/null 2>&1 || die "quorvane is not on the search path ($PATH)"
mkdir -p "$data"
chmod 700 "$data"
if [[ ! -e $config ]]; then
  printf '{}\n' >"$config"
  say "Created $config"
fi
chmod 600 "$config"
say "Runtime folder: $data"

if ! bounded quorvane doctor --repair --non-interactive --yes; then
  warn "the gateway's self-check reported problems; the assistant repairs them when it starts the gateway"
fi
say "Quorvane runtime prepared."
