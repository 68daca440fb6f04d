#!/usr/bin/env bash
# Quorvane installer, step 5 (Linux and macOS): prepares the gateway's data
# folder (~/.quorvane, private) and its configuration file, and lets the
# gateway repair its own setup. The assistant starts the gateway afterwards.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

# The configuration holds API keys and tokens: nothing here is readable by others.
umask 077
data="$HOME/.quorvane"
config="$data/quorvane.json"

later=$(later_path)
found_later quorvane "$later" >/dev/null || die "quorvane is not on the search path of later commands ($later)"
PATH="$later:$PATH"
hash -r
mkdir -p "$data" || die "failed to create $data; make $HOME writable for $(id -un) and run the installer again"
chmod 700 "$data" || die "failed to make $data private to $(id -un); it must belong to $(id -un)"
if [[ ! -e $config ]]; then
  printf '{}\n' >"$config" || die "failed to write $config; make $data writable for $(id -un) and run the installer again"
  say "Created $config"
fi
chmod 600 "$config" || die "failed to make $config private to $(id -un); it must belong to $(id -un)"
say "Runtime folder: $data"

if ! bounded 300 quorvane doctor --repair --non-interactive --yes; then
  warn "the gateway's self-check reported problems; the assistant repairs them when it starts the gateway"
fi
say "Quorvane runtime prepared."
