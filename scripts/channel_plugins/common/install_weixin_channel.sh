#!/usr/bin/env bash
# Installs the gateway's Weixin channel plugin through the gateway's own tool:
# the plugin package at its newest release, or at the version a release of
# this script pins below (updated when the gateway has it already), enabled,
# and the gateway restarted so it loads it.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Sources gateway_tool_path.sh from its own folder, where it is staged beside
# it. The same script on Linux and macOS; written for the bash 3.2 that macOS
# ships.
set -euo pipefail
exec </dev/null

# The plugin, and the version a release may pin (empty: its newest release).
# The gateway's tool fetches the package through npm, which checks its
# integrity against the registry's record of that version.
QUORVANE_WEIXIN_PLUGIN_ID="quorvane-weixin"
QUORVANE_WEIXIN_PLUGIN_VERSION=""

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# The gateway's tool as a new terminal finds it, also where the search path
# of a non-login shell (a command over SSH) does not lead to it: the folders
# the installer puts it in come first.
# shellcheck source=SCRIPTDIR/gateway_tool_path.sh
. "$(dirname "${BASH_SOURCE[0]}")/gateway_tool_path.sh"
PATH=$(gateway_tool_path "${PATH:-}")

command -v quorvane >/dev/null 2>&1 || die "quorvane is not installed (not found on $PATH)"

if [[ -n $QUORVANE_WEIXIN_PLUGIN_VERSION ]]; then
  package="${QUORVANE_WEIXIN_PLUGIN_ID}@${QUORVANE_WEIXIN_PLUGIN_VERSION}"
  say "Installing the Weixin channel plugin $package..."
else
  package=$QUORVANE_WEIXIN_PLUGIN_ID
  say "Installing the newest release of the Weixin channel plugin $package..."
fi
if output=$(quorvane plugins install "$package" 2>&1); then
  if [[ -n $output ]]; then say "$output"; fi
else
  status=$?
  lowered=$(printf '%s' "$output" | tr '[:upper:]' '[:lower:]')
  case $lowered in
    *"already exists"* | *"already installed"* | *"is already present"*)
      say "The plugin is installed already; updating it..."
      quorvane plugins update "$QUORVANE_WEIXIN_PLUGIN_ID" || warn "the plugin update failed; keeping the installed version"
      ;;
    *)
      if [[ -n $output ]]; then printf '%s\n' "$output" >&2; fi
      die "quorvane plugins install $package failed (exit code: $status)"
      ;;
  esac
fi

say "Enabling $QUORVANE_WEIXIN_PLUGIN_ID..."
quorvane plugins enable "$QUORVANE_WEIXIN_PLUGIN_ID" || die "quorvane plugins enable $QUORVANE_WEIXIN_PLUGIN_ID failed"

say "Restarting the gateway..."
if ! quorvane gateway restart >/dev/null 2>&1 && ! quorvane gateway start >/dev/null 2>&1; then
  warn "the gateway did not restart; it loads the plugin when it next starts"
fi
say "The Weixin channel plugin is installed and enabled."
