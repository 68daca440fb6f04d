#!/usr/bin/env bash
# Quorvane uninstaller for Linux: stops the gateway and removes its service,
# removes the npm package that the installer put in place and the launcher
# link it made, and prints each thing it removes. The gateway's data folder
# ~/.quorvane (configuration, credentials, sessions, backups) is kept unless
# QUORVANE_UNINSTALL_REMOVE_DATA=1 is set.
# Takes no arguments, never reads standard input, exits non-zero on failure.
set -euo pipefail
exec </dev/null

QUORVANE_NPM_PACKAGE="quorvane"

say() { printf '%s\n' "$*"; }
warn() { printf 'warning: %s\n' "$*" >&2; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

can_sudo() { command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; }

# The installer may have put Node.js and npm under ~/.local or /usr/local,
# which the search path of this command may lack.
for dir in "$HOME/.local/bin" /usr/local/bin; do
  case ":$PATH:" in *":$dir:"*) ;; *) if [[ -d $dir ]]; then PATH="$PATH:$dir"; fi ;; esac
done

# The folders npm may have installed the package into: its global prefix,
# and ~/.local, where the installer goes without write access to that prefix.
prefixes=()
if command -v npm >/dev/null 2>&1; then
  global_prefix=$(npm config get prefix 2>/dev/null || true)
  if [[ -n $global_prefix && $global_prefix == /* ]]; then prefixes+=("$global_prefix"); fi
fi
if [[ ${prefixes[0]:-} != "$HOME/.local" ]]; then prefixes+=("$HOME/.local"); fi

installed_in() { [[ -d $1/lib/node_modules/$QUORVANE_NPM_PACKAGE ]]; }

# 1. The gateway: stopped, its service removed. Failures are not fatal: a
#    gateway that never ran has nothing to stop.
if command -v quorvane >/dev/null 2>&1; then
  say "Stopping the Quorvane gateway..."
  quorvane gateway stop >/dev/null 2>&1 || warn "the gateway did not stop cleanly (it may not have been running)"
  if quorvane gateway uninstall >/dev/null 2>&1; then
    say "Removed the gateway service"
  fi
else
  say "quorvane is not on the search path; no gateway to stop."
fi

# 2. The npm package, wherever the installer put it.
removed_any=0
for prefix in "${prefixes[@]}"; do
  installed_in "$prefix" || continue
  npm_flags=(--global --no-fund --no-audit --loglevel=warn)
  if [[ $prefix == "$HOME/.local" && $prefix != "${global_prefix:-}" ]]; then npm_flags+=(--prefix "$prefix"); fi
  command -v npm >/dev/null 2>&1 || die "npm is missing; cannot remove the $QUORVANE_NPM_PACKAGE package from $prefix"
  if [[ -w $prefix/lib/node_modules || (! -e $prefix/lib/node_modules && -w $prefix) ]]; then
    npm uninstall "${npm_flags[@]}" "$QUORVANE_NPM_PACKAGE"
  elif can_sudo; then
    sudo -n npm uninstall "${npm_flags[@]}" "$QUORVANE_NPM_PACKAGE"
  else
    die "no write access to $prefix and no password-less sudo; cannot remove the $QUORVANE_NPM_PACKAGE package there"
  fi
  say "Removed the npm package $QUORVANE_NPM_PACKAGE from $prefix"
  removed_any=1
done

# 3. The launcher links the installer made. Only links that point at a
#    package binary are removed; a file of another origin is left alone.
remove_link() {
  local link=$1 target
  [[ -L $link ]] || return 0
  target=$(readlink "$link")
  local prefix match=0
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
remove_link "$HOME/.local/bin/quorvane"
remove_link /usr/local/bin/quorvane

if ((removed_any == 0)); then
  say "The $QUORVANE_NPM_PACKAGE npm package was not found; nothing else to remove."
fi

# 4. The data folder.
if [[ -e $HOME/.quorvane ]]; then
  if [[ ${QUORVANE_UNINSTALL_REMOVE_DATA:-} == 1 ]]; then
    rm -rf "$HOME/.quorvane"
    say "Removed $HOME/.quorvane"
  else
    say "Kept $HOME/.quorvane (configuration and data)."
  fi
fi
say "Quorvane has been uninstalled."
