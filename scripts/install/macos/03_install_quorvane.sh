#!/usr/bin/env bash
# Quorvane installer for macOS, step 3: installs the gateway, the npm package
# below at its pinned version, and makes `quorvane` reachable for the shells
# that run it later (the search path, or ~/.zshenv, which every zsh reads).
# Takes no arguments, never reads standard input, exits non-zero on failure.
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
exec </dev/null

# The gateway release this installer installs; npm checks the package's
# integrity against the registry's record of that version.
QUORVANE_NPM_PACKAGE="quorvane"
QUORVANE_VERSION="1.0.0"

say() { printf '%s\n' "$*"; }
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

on_path() {
  case ":$PATH:" in *":$1:"*) return 0 ;; esac
  return 1
}

# Homebrew's folders are missing from the search path of a non-login shell.
for dir in /opt/homebrew/bin /usr/local/bin; do
  if [[ -d $dir ]] && ! on_path "$dir"; then PATH="$PATH:$dir"; fi
done

# Links `target` as `name` into a folder of the search path that takes it;
# failing that, puts the target's folder on the search path of every zsh
# (the login shell of macOS, also for commands run over SSH).
make_reachable() {
  local name=$1 target=$2 dir zshenv line
  if [[ "$(command -v "$name" 2>/dev/null || true)" == "$target" ]]; then
    return 0
  fi
  for dir in "$HOME/.local/bin" /usr/local/bin /opt/homebrew/bin; do
    # Not the program's own folder: a link there would replace it with a link to itself.
    [[ $dir/$name -ef $target ]] && continue
    if on_path "$dir" && { [[ -w $dir ]] || { [[ $dir == "$HOME/.local/bin" ]] && mkdir -p "$dir"; }; }; then
      ln -sf "$target" "$dir/$name"
      say "Linked $dir/$name -> $target"
      return 0
    fi
  done
  zshenv="$HOME/.zshenv"
  line="export PATH=\"$(dirname "$target"):\$PATH\"  # added by the Quorvane installer"
  if ! grep -qxF "$line" "$zshenv" 2>/dev/null; then
    printf '%s\n' "$line" >>"$zshenv"
  fi
  say "Added $(dirname "$target") to the search path in $zshenv"
}

command -v npm >/dev/null 2>&1 || die "npm is missing; the dependency step should have installed it"
command -v node >/dev/null 2>&1 || die "Node.js is missing; the dependency step should have installed it"

package="${QUORVANE_NPM_PACKAGE}@${QUORVANE_VERSION}"
prefix=$(npm config get prefix)
[[ -n $prefix ]] || die "npm does not report its global prefix"

if [[ -w $prefix/lib/node_modules || (! -e $prefix/lib/node_modules && -w $prefix) ]]; then
  say "Installing $package into $prefix..."
  npm install --global --no-fund --no-audit --loglevel=warn "$package"
else
  prefix="$HOME/.local"
  say "No write access to npm's global folder; installing $package into $prefix..."
  npm install --global --no-fund --no-audit --loglevel=warn --prefix "$prefix" "$package"
fi

binary="$prefix/bin/quorvane"
[[ -x $binary ]] || die "npm finished, but $binary is missing"
say "Installed $binary"
make_reachable quorvane "$binary"
say "quorvane is installed at $binary."
