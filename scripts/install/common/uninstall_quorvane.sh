#!/usr/bin/env bash
# Quorvane uninstaller (Linux and macOS): stops the gateway and removes its
# service, removes the npm package that the installer put in place, the
# launcher links and the startup-file block it wrote, and the gateway's data
# folder ~/.quorvane with its configuration and keys, except the backups in
# ~/.quorvane/backups, which stay so that a backup can still be restored.
# Prints each thing it removes and what it keeps. Node.js stays: other
# programs may use it.
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null
# shellcheck source=SCRIPTDIR/install_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/install_common.sh"

package=$QUORVANE_NPM_PACKAGE

# What the installation left for later commands (the official Node.js build,
# the folders of the startup-file block), and first the folders the gateway's
# command is put in, as the application finds it.
use_installed_programs
PATH=$(gateway_tool_path "$PATH")
hash -r

# The folders npm may have installed the package into: its global prefix,
# and ~/.local, where the installer goes without write access to that prefix.
prefixes=()
global_prefix=""
if command -v npm >/dev/null 2>&1; then
  global_prefix=$(npm config get prefix 2>/dev/null || true)
  if [[ $global_prefix == /* ]]; then prefixes+=("$global_prefix"); else global_prefix=""; fi
fi
if [[ $global_prefix != "$HOME/.local" ]]; then prefixes+=("$HOME/.local"); fi

installed_in() { [[ -d $1/lib/node_modules/$package ]]; }

# 1. The gateway: stopped, its service removed. Failures are not fatal: a
#    gateway that never ran has nothing to stop.
if command -v quorvane >/dev/null 2>&1; then
  say "Stopping the Quorvane gateway..."
  bounded 120 quorvane gateway stop >/dev/null 2>&1 || warn "the gateway did not stop cleanly (it may not have been running)"
  if bounded 120 quorvane gateway uninstall >/dev/null 2>&1; then
    say "Removed the gateway service"
  fi
else
  say "quorvane is not on the search path; no gateway to stop."
fi

# 2. The npm package, wherever the installer put it. A copy in a folder this
#    user cannot change, with no sudo to do it, belongs to another user (an
#    administrator's installation for everyone): it stays, and is named.
removed_any=0
left_with=""
for prefix in "${prefixes[@]}"; do
  installed_in "$prefix" || continue
  npm_flags=(--global --no-fund --no-audit --loglevel=warn)
  if [[ $prefix != "$global_prefix" ]]; then npm_flags+=(--prefix "$prefix"); fi
  command -v npm >/dev/null 2>&1 || die "npm is missing; cannot remove the $package package from $prefix"
  if [[ -w $prefix/lib/node_modules ]]; then
    npm uninstall "${npm_flags[@]}" "$package"
  elif can_sudo; then
    sudo -n npm uninstall "${npm_flags[@]}" "$package"
  else
    warn "the $package package in $prefix belongs to another user, and this user has no password-less sudo to remove it; it stays"
    left_with="$left_with $prefix"
    continue
  fi
  say "Removed the npm package $package from $prefix"
  removed_any=1
done
if [[ -n $left_with && $removed_any == 0 ]]; then
  die "the $package package is installed in${left_with} by another user; ask that folder's owner to remove it, or run the uninstaller as root"
fi

# 3. The launcher links the installer made. Only links that point at a
#    package binary are removed; a file of another origin is left alone.
remove_link() {
  local link=$1 target prefix match=0
  [[ -L $link ]] || return 0
  target=$(readlink "$link")
  for prefix in "${prefixes[@]}"; do
    if [[ $target == "$prefix/bin/quorvane" ]]; then match=1; fi
  done
  ((match)) || return 0
  if [[ -w $(dirname "$link") ]]; then
    rm -f "$link"
  elif can_sudo; then
    sudo -n rm -f "$link"
  else
    warn "cannot remove $link (no write access and no password-less sudo)"
    return 0
  fi
  say "Removed the launcher $link"
}
while IFS= read -r dir; do
  if [[ -n $dir ]]; then remove_link "$dir/quorvane"; fi
done <<EOF
$(gateway_tool_folders)
EOF

if ((removed_any == 0)); then
  say "The $package npm package was not found; nothing else of it to remove."
fi

# 4. The block the installer wrote into the login shell's startup files.
remove_startup_blocks

# 5. The data folder, but for its backups. A link in its place counts as the
#    folder it leads to.
data=$HOME/.quorvane
if [[ -d $data ]]; then
  removed_data=0
  for entry in "$data"/* "$data"/.[!.]* "$data"/..?*; do
    [[ -e $entry || -L $entry ]] || continue
    [[ $entry == "$data/backups" ]] && continue
    rm -rf "$entry" || die "failed to remove $entry"
    removed_data=1
  done
  if [[ -e $data/backups || -L $data/backups ]]; then
    archives=$(find "$data/backups/" -type f -name '*.tar.gz' 2>/dev/null | wc -l | tr -d ' ')
    if [[ $archives == 1 ]]; then archives="1 backup archive"; else archives="$archives backup archives"; fi
    if ((removed_data)); then say "Removed the Quorvane configuration, keys and data in $data"; fi
    say "Kept $data/backups ($archives), so that a backup can still be restored; remove that folder yourself to delete them."
  else
    if [[ -L $data ]]; then
      rmdir "$(link_target "$data")" 2>/dev/null || true
      rm -f "$data" || die "failed to remove the link $data"
    else
      rmdir "$data" || die "failed to remove $data"
    fi
    say "Removed $data (configuration, keys and data)"
  fi
elif [[ -e $data || -L $data ]]; then
  rm -f "$data" || die "failed to remove $data"
  say "Removed $data"
fi
say "Quorvane has been uninstalled."
