#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing: Debian
# packages (through `sudo -n` when not root) and the front end's npm packages
# from ui/package-lock.json. Safe to run again and again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  g++ cmake ninja-build pkg-config make
  libssh-dev libssl-dev nlohmann-json3-dev libcurl4-openssl-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libsoup-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # running the app; the front end brings its Latin font, Chinese comes from
  # Noto Sans CJK, which has the bold faces that headings need, and the
  # pictographs of the instance cards and the wizard from Noto Color Emoji
  xdg-utils fonts-noto-cjk fonts-noto-color-emoji
  # tests: window under Xvfb, SSH server, credential store, browser, fuzzing, oracles
  xvfb xauth openssh-server openssh-client gnome-keyring dbus dbus-x11
  chromium python3 python3-json5 clang libclang-rt-14-dev expect procps
  # tests: input made by the X server itself (the window's dialogs)
  libxtst-dev
  # tests: a locale with a decimal comma, compiled by localedef from its sources
  locales
  # tests: the shipped shell scripts
  shellcheck
  # benchmarks: a network namespace with only loopback up
  iproute2
  # tests: the install scripts under a Mac's login shell and on a real Debian 12 root
  zsh debootstrap
  # tests and `make package`: the Debian package, its desktop entry and its policy check
  dpkg-dev desktop-file-utils lintian
  # tests and `make format`, `make lint`: the C++ checkers
  clang-format clang-tidy
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == *"ok installed"* ]] || missing+=("$package")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo -n); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "setup: Node.js 20 or newer is needed for the front end (found $(node --version))" >&2
  exit 1
fi

# npm packages: reinstall from the lockfile only when it changed since the last install.
# ui/lint is the front end's ESLint with a TypeScript of its own (see its package.json).
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
for folder in ui ui/lint; do
  lock="$root/$folder/package-lock.json"
  stamp="$root/$folder/node_modules/.package-lock.json"
  if [[ -f $lock ]] && { [[ ! -f $stamp ]] || [[ $lock -nt $stamp ]]; }; then
    echo "setup: installing npm packages from $folder/package-lock.json"
    (cd "$root/$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
