#!/usr/bin/env bash
# Quorvane uninstaller (Linux and macOS): stops the gateway and removes its
# service, removes the npm package that the installer put in place, the
# launcher links and the startup-file block it wrote, and the gateway's data
# folder ~/.quorvane with its configuration and keys, except the backups in
# ~/.quorvane/backups, which stay so that a backup can still be restored;
# and the copies of that folder that restores left beside it
# (~/.quorvane_old_*), whose archives join the kept backups. Prints each thing
# it removes and what it keeps, and ends with both lists. Node.js stays:
# other programs may use it.
# Takes no arguments, never reads standard input, exits non-zero on failure,
# also when it did all it could but something (a read-only startup file, say)
# still holds what it was to remove.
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

# What this run removed and kept, for its closing lines; and what stays
# although the user asked for it to go, each with what the user can do. Any
# of those fails the run, at its end, once everything else is done.
removed=()
kept=()
left=()

# 1. The gateway: stopped, its service removed. Failures are not fatal: a
#    gateway that never ran has nothing to stop.
if command -v quorvane >/dev/null 2>&1; then
  say "Stopping the Quorvane gateway..."
  bounded 120 quorvane gateway stop >/dev/null 2>&1 || warn "the gateway did not stop cleanly (it may not have been running)"
  if bounded 120 quorvane gateway uninstall >/dev/null 2>&1; then
    say "Removed the gateway service"
    removed+=("the gateway service")
  fi
else
  say "quorvane is not on the search path; no gateway to stop."
fi

# 2. The npm package, wherever the installer put it. A copy in a folder this
#    user cannot change, with no sudo to do it, belongs to another user (an
#    administrator's installation for everyone): it stays, and is named.
removed_any=0
found_any=0
left_with=""
for prefix in "${prefixes[@]}"; do
  installed_in "$prefix" || continue
  found_any=1
  npm_flags=(--global --no-fund --no-audit --loglevel=warn)
  if [[ $prefix != "$global_prefix" ]]; then npm_flags+=(--prefix "$prefix"); fi
  if ! command -v npm >/dev/null 2>&1; then
    left+=("npm is missing, so the $package package in $prefix stays; install npm and run the uninstaller again")
    continue
  fi
  if [[ -w $prefix/lib/node_modules ]]; then
    uninstalled=(npm uninstall "${npm_flags[@]}" "$package")
  elif can_sudo; then
    uninstalled=(sudo -n npm uninstall "${npm_flags[@]}" "$package")
  else
    warn "the $package package in $prefix belongs to another user, and this user has no password-less sudo to remove it; it stays"
    left_with="$left_with $prefix"
    continue
  fi
  if ! "${uninstalled[@]}"; then
    left+=("npm could not remove the $package package from $prefix (see its messages above); run the uninstaller again")
    continue
  fi
  say "Removed the npm package $package from $prefix"
  removed+=("the npm package $package from $prefix")
  removed_any=1
done
if [[ -n $left_with && $removed_any == 0 ]]; then
  left+=("the $package package is installed in${left_with} by another user; ask that folder's owner to remove it, or run the uninstaller as root")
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
    rm -f "$link" || die "failed to remove the launcher $link"
  elif can_sudo; then
    sudo -n rm -f "$link" || die "failed to remove the launcher $link"
  else
    warn "cannot remove $link (no write access and no password-less sudo)"
    return 0
  fi
  say "Removed the launcher $link"
  removed+=("the launcher $link")
}
while IFS= read -r dir; do
  if [[ -n $dir ]]; then remove_link "$dir/quorvane"; fi
done <<EOF
$(gateway_tool_folders)
EOF

if ((found_any == 0)); then
  say "The $package npm package was not found; nothing else of it to remove."
fi

# 4. The block the installer wrote into the login shell's startup files. A
#    file that cannot be rewritten keeps it, and the run says so at its end.
remove_startup_blocks || true
while IFS= read -r file; do
  if [[ -n $file ]]; then removed+=("the Quorvane Assistant block in $file"); fi
done <<EOF
$STARTUP_BLOCKS_REMOVED
EOF
while IFS= read -r problem; do
  if [[ -n $problem ]]; then left+=("$problem"); fi
done <<EOF
$STARTUP_BLOCKS_LEFT
EOF

# 5. What restores left beside the data folder: the data folder that a
#    restore replaced (~/.quorvane_old_<time>, and the repair's
#    ~/.quorvane_old_XXXXXX), and the staging folder of a restore that was
#    cut short (~/.quorvane_restore.*). They hold the configuration and its
#    keys as well. The backup archives in them move into the backups folder
#    that stays, so that none of them is lost.
data=$HOME/.quorvane
backups=$data/backups

keep_archive() {  # keep_archive ARCHIVE COPY: moves ARCHIVE of COPY into the backups folder
  local archive=$1 copy=$2 name place
  name=${archive##*/}
  place=$backups/$name
  if [[ -e $place || -L $place ]]; then
    if cmp -s "$archive" "$place"; then return 0; fi
    place=$backups/${name%.tar.gz}_${copy##*/.}.tar.gz
    if [[ -e $place || -L $place ]]; then return 1; fi
  fi
  if [[ ! -d $backups ]] && ! (umask 077 && mkdir -p "$backups"); then return 1; fi
  mv "$archive" "$place" || return 1
  say "Moved the backup archive $name from $copy into $backups"
}

for copy in "$HOME"/.quorvane_old_* "$HOME"/.quorvane_restore.*; do
  [[ -e $copy || -L $copy ]] || continue
  case $copy in
    */.quorvane_old_*) what="the data folder that a restore replaced, $copy" ;;
    *) what="the unfinished restore $copy" ;;
  esac
  archives_kept=1
  if [[ -d $copy && ! -L $copy ]]; then
    for archive in "$copy"/backups/*.tar.gz "$copy"/.quorvane/backups/*.tar.gz; do
      if [[ -f $archive && ! -L $archive ]] && ! keep_archive "$archive" "$copy"; then archives_kept=0; fi
    done
  fi
  if ((!archives_kept)); then
    left+=("$copy holds backup archives that could not be moved into $backups; move them there yourself and remove $copy, which holds the configuration and keys of an earlier installation")
  elif rm -rf "$copy"; then
    say "Removed $what"
    removed+=("$what")
  else
    left+=("$copy, which holds the configuration and keys of an earlier installation, could not be removed; remove it yourself")
  fi
done

# 6. The data folder, but for its backups. A link in its place counts as the
#    folder it leads to.
if [[ -d $data ]]; then
  found_data=0
  data_left=0
  for entry in "$data"/* "$data"/.[!.]* "$data"/..?*; do
    [[ -e $entry || -L $entry ]] || continue
    [[ $entry == "$backups" ]] && continue
    found_data=1
    if ! rm -rf "$entry"; then
      data_left=1
      left+=("$entry could not be removed; remove it yourself")
    fi
  done
  if [[ -e $backups || -L $backups ]]; then
    if ((found_data && !data_left)); then
      say "Removed the Quorvane configuration, keys and data in $data"
      removed+=("the Quorvane configuration, keys and data in $data")
    fi
    archives=$(find "$backups/" -type f -name '*.tar.gz' 2>/dev/null | wc -l | tr -d ' ')
    if [[ $archives == 1 ]]; then archives="1 backup archive"; else archives="$archives backup archives"; fi
    say "Kept $backups ($archives), so that a backup can still be restored; remove that folder yourself to delete them."
    kept+=("$backups ($archives), so that a backup can still be restored")
  elif ((!data_left)); then
    if [[ -L $data ]]; then
      rmdir "$(link_target "$data")" 2>/dev/null || true
      rm -f "$data" || die "failed to remove the link $data"
    else
      rmdir "$data" || die "failed to remove $data"
    fi
    say "Removed $data (configuration, keys and data)"
    removed+=("$data (configuration, keys and data)")
  fi
elif [[ -e $data || -L $data ]]; then
  rm -f "$data" || die "failed to remove $data"
  say "Removed $data"
  removed+=("$data")
fi
kept+=("Node.js, which other programs may use")

# What went and what stayed, in two lines; then what could not go.
joined() {  # joined ITEM...: the items separated by semicolons
  local text=$1
  shift
  while (($#)); do
    text="$text; $1"
    shift
  done
  printf '%s\n' "$text"
}
if ((${#removed[@]})); then
  say "Removed: $(joined "${removed[@]}")."
else
  say "Removed: nothing; no part of Quorvane was found."
fi
say "Kept: $(joined "${kept[@]}")."
if ((${#left[@]})); then
  for problem in "${left[@]}"; do printf 'error: %s\n' "$problem" >&2; done
  exit 1
fi
say "Quorvane has been uninstalled."
