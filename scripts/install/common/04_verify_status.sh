#!/usr/bin/env bash
# Quorvane installer, step 4 (Linux and macOS): checks that the gateway's
# command runs as later commands find it, and shows the gateway's status.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

later=$(later_path)
binary=$(found_later quorvane "$later") || die "quorvane is not on the search path of later commands ($later)"
PATH="$later:$PATH"
hash -r
version=$(bounded 120 quorvane --version) || die "'quorvane --version' failed"
say "quorvane ${version:-(version unknown)} at $binary"

say "Gateway status:"
if ! bounded 120 quorvane gateway status; then
  warn "the gateway does not answer yet; it starts when the runtime is prepared"
fi
say "Status verification finished."
