#!/usr/bin/env bash
# Quorvane installer, step 3 (Linux and macOS): installs the gateway, the npm
# package at the release the registry tags `latest` (or the version the
# shared file pins), its tarball checked against the integrity the registry
# published for that version (and the pinned one) before npm installs it,
# and makes `quorvane` reachable for later commands (a non-login `sh -c`, as
# over SSH).
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

use_installed_programs
command -v npm >/dev/null 2>&1 || die "npm is missing; the dependency step should have installed it"
command -v node >/dev/null 2>&1 || die "Node.js is missing; the dependency step should have installed it"

resolve_gateway_release
package=$QUORVANE_NPM_PACKAGE@$GATEWAY_VERSION
expected=$(integrity_sha512 "$GATEWAY_INTEGRITY")

url=$(npm view --loglevel=error "$package" dist.tarball | head -n 1) ||
  die "npm could not read where the registry keeps $package; nothing was installed"
[[ $url =~ ^https?://[^[:space:]]+$ ]] ||
  die "the registry names '$url' as the tarball of $package, which is no http or https address; nothing was installed"

work=$(mktemp -d) || die "failed to create a temporary folder"
trap 'rm -rf "$work"' EXIT
say "Fetching $package..."
# npm fetches the tarball from where the registry keeps it, with the user's
# registry settings, and this step checks its bytes against the integrity
# the registry published. Asked for $package by name, npm would check them
# itself and, on a mismatch, fetch the same bytes again and again for
# minutes (its retries of a transfer that failed) and end with its own
# words. Its cache is this run's own, empty: nothing that an earlier run
# fetched stands in for the tarball, and the tarball is fetched once.
(cd "$work" && npm pack --ignore-scripts --loglevel=warn --prefer-offline --cache="$work/npm-cache" --logs-max=0 "$url") ||
  die "npm could not fetch $package from $url; nothing was installed"
tarballs=("$work"/*.tgz)
[[ ${#tarballs[@]} -eq 1 && -f ${tarballs[0]} ]] || die "npm pack of $package left no single tarball; nothing was installed"
tarball=${tarballs[0]}
if [[ $(sha_of 512 "$tarball") != "$expected" ]]; then
  die "the $package that the registry served does not match its integrity $GATEWAY_INTEGRITY; nothing was installed"
fi
say "$package matches its integrity $GATEWAY_INTEGRITY."

# Whether this user may write PATH, or create it in its nearest existing folder.
may_write() {
  local path=$1
  while [[ ! -e $path && $path == /?* ]]; do path=$(dirname "$path"); done
  [[ -w $path ]]
}

prefix=$(npm config get prefix)
[[ -n $prefix ]] || die "npm does not report its global prefix"
npm_flags=(--global --no-fund --no-audit --loglevel=warn)
if may_write "$prefix/lib/node_modules"; then
  say "Installing $package into $prefix..."
  npm install "${npm_flags[@]}" "$tarball" || die "npm could not install $package into $prefix"
elif can_sudo; then
  say "Installing $package into $prefix (through sudo)..."
  sudo -n npm install "${npm_flags[@]}" "$tarball" || die "npm could not install $package into $prefix"
else
  prefix="$HOME/.local"
  say "No write access to npm's global folder; installing $package into $prefix..."
  npm install "${npm_flags[@]}" --prefix "$prefix" "$tarball" || die "npm could not install $package into $prefix"
fi

binary="$prefix/bin/quorvane"
[[ -x $binary ]] || die "npm finished, but $binary is missing"
say "Installed $QUORVANE_NPM_PACKAGE $GATEWAY_VERSION (integrity $GATEWAY_INTEGRITY) as $binary"

if ! make_reachable quorvane "$binary"; then
  other=$(found_later quorvane "$(later_path)" || true)
  if [[ -n $other ]]; then
    die "$other comes before $binary on the search path of later commands; remove it and run the installer again"
  fi
  die "$binary is not on the search path of later commands ($(later_path)), and no startup file of the login shell $(login_shell) can put it there; add $(dirname "$binary") to PATH"
fi
say "quorvane is reachable for later commands at $(found_later quorvane "$(later_path)")."
