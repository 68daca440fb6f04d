#!/usr/bin/env bash
# Quorvane installer for Linux, step 2: makes a Node.js new enough for the
# gateway, with npm, reachable for later commands. The package manager's
# Node.js is used where it is new enough (as root, or through sudo without a
# password); otherwise the official build that the shared file pins, checked
# against its SHA-256, goes under /usr/local (root) or ~/.local (any user).
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null
export DEBIAN_FRONTEND=noninteractive
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

# The distribution's Node.js, where it is new enough and this user may
# install packages.
install_system_node() {
  local manager candidate
  has_root && manager=$(package_manager) || return 1
  refresh_package_lists "$manager" || die "$manager could not refresh its package lists"
  if ! candidate=$(packaged_node_major "$manager") || ((candidate < NODE_MIN_MAJOR)); then
    say "$manager offers Node.js ${candidate:-(none)}, but $NODE_MIN_MAJOR or newer is needed; installing the official build $NODE_RELEASE_VERSION instead."
    return 1
  fi
  if install_packaged_node "$manager" && node_ready; then return 0; fi
  warn "$manager's Node.js did not install; installing the official build $NODE_RELEASE_VERSION instead"
  return 1
}

install_node
