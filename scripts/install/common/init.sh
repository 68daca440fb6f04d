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

found=""
if found=$(command -v quorvane 2>/dev/null); then
  if version=$(quorvane --version 2>/dev/null | head -n 1); then
    say "Found quorvane ${version:-(version unknown)} at $found."
    say "QUORVANE_ALREADY_INSTALLED"
    exit 0
  fi
  say "Found $found, but it does not run; it will be installed again."
fi

# A copy that a previous run left off the search path, in a folder the
# gateway's command is put in, is made reachable by the later steps. Each
# program is named once: a link to the one found above is that one.
named=()
if [[ -n $found ]]; then named+=("$found"); fi
while IFS= read -r dir; do
  [[ -n $dir && -f $dir/quorvane && -x $dir/quorvane ]] || continue
  seen=0
  for program in ${named[@]+"${named[@]}"}; do
    if [[ $dir/quorvane -ef $program ]]; then seen=1; fi
  done
  ((seen == 0)) || continue
  named+=("$dir/quorvane")
  case ":$PATH:" in
    *":$dir:"*) say "Found $dir/quorvane, behind $found on the search path; it will be made reachable." ;;
    *) say "Found $dir/quorvane, which is not on the search path; it will be made reachable." ;;
  esac
done <<EOF
$(gateway_tool_folders)
EOF
say "Quorvane is not installed yet; continuing with the installation."
