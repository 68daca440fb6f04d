#!/usr/bin/env bash
# Quorvane installer for Linux, step 3: installs the gateway, the npm package
# below at its pinned version, and makes `quorvane` reachable on the search
# path that a non-login `sh -c` gets.
# Takes no arguments, never reads standard input, exits non-zero on failure.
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

can_sudo() { command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; }

on_path() {
  case ":$PATH:" in *":$1:"*) return 0 ;; esac
  return 1
}

# Whether `dir` may take a link named `name`: it is on the search path and
# is not where `target` itself lies (a link there would replace the program
# with a link to itself).
takes_link() {
  local dir=$1 name=$2 target=$3
  on_path "$dir" && ! [[ $dir/$name -ef $target ]]
}

# Links `target` as `name` into the first folder of the search path that
# takes it: the user's own ~/.local/bin, else /usr/local/bin (as root or
# through sudo without a password).
make_reachable() {
  local name=$1 target=$2 found
  found=$(command -v "$name" 2>/dev/null || true)
  if [[ $found == "$target" ]]; then
    return 0
  fi
  if takes_link "$HOME/.local/bin" "$name" "$target"; then
    mkdir -p "$HOME/.local/bin"
    ln -sf "$target" "$HOME/.local/bin/$name"
    say "Linked $HOME/.local/bin/$name -> $target"
    return 0
  fi
  if takes_link /usr/local/bin "$name" "$target"; then
    if [[ -w /usr/local/bin ]]; then
      ln -sf "$target" "/usr/local/bin/$name"
      say "Linked /usr/local/bin/$name -> $target"
      return 0
    fi
    if can_sudo; then
      sudo -n ln -sf "$target" "/usr/local/bin/$name"
      say "Linked /usr/local/bin/$name -> $target"
      return 0
    fi
  fi
  if [[ -n $found ]] && on_path "$(dirname "$target")"; then
    die "$found comes before $target on the search path; remove it and run the installer again"
  fi
  return 1
}

command -v npm >/dev/null 2>&1 || die "npm is missing; the dependency step should have installed it"
command -v node >/dev/null 2>&1 || die "Node.js is missing; the dependency step should have installed it"

package="${QUORVANE_NPM_PACKAGE}@${QUORVANE_VERSION}"
prefix=$(npm config get prefix)
[[ -n $prefix ]] || die "npm does not report its global prefix"
npm_flags=(--global --no-fund --no-audit --loglevel=warn)

if [[ -w $prefix/lib/node_modules || (! -e $prefix/lib/node_modules && -w $prefix) ]]; then
  say "Installing $package into $prefix..."
  npm install "${npm_flags[@]}" "$package"
elif can_sudo; then
  say "Installing $package into $prefix (through sudo)..."
  sudo -n npm install "${npm_flags[@]}" "$package"
else
  prefix="$HOME/.local"
  say "No write access to npm's global folder; installing $package into $prefix..."
  npm install "${npm_flags[@]}" --prefix "$prefix" "$package"
fi

binary="$prefix/bin/quorvane"
[[ -x $binary ]] || die "npm finished, but $binary is missing"
say "Installed $binary"

make_reachable quorvane "$binary" || die "quorvane is not on the search path ($PATH), and no folder of it takes a link; add $prefix/bin to PATH"
hash -r
say "quorvane is reachable at $(command -v quorvane)."
