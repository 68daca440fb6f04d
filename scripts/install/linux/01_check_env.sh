#!/usr/bin/env bash
# Quorvane installer for Linux, step 1: checks that this system can take the
# installation (Linux, a writable home, Node.js and npm or a way to install
# them: the package manager as root, or the official Node.js build).
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

[[ $SYSTEM == Linux ]] || die "this installer is for Linux, but this system is $SYSTEM"
say "Architecture: $MACHINE"
if [[ -r /etc/os-release ]]; then
  distribution=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"')
  say "Distribution: ${distribution:-unknown}"
fi

[[ -n ${HOME:-} && -d $HOME && -w $HOME ]] || die "the home folder '${HOME:-}' is missing or not writable"
say "Home folder: $HOME"

if is_root; then
  say "Running as root."
elif can_sudo; then
  say "sudo works without a password."
else
  say "No root access (not root, and sudo needs a password or is missing)."
fi

if manager=$(package_manager); then
  say "Package manager: $manager"
else
  manager=""
  say "Package manager: none of apt-get, dnf, yum, pacman or apk found"
fi
say "Login shell: $(login_shell)"

if [[ -n $manager ]] && has_root; then
  way="Node.js will come from $manager where it offers $NODE_MIN_MAJOR or newer, else from the official build $NODE_RELEASE_VERSION."
fi
check_node "${way:-}"
say "Environment check passed."
