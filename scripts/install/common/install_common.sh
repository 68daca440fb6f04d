# shellcheck shell=bash
# What the installer's steps share on Linux and macOS. Each step sources this
# file from its own folder, where the installation stages it beside the six
# steps, together with gateway_tool_path.sh, which this file sources. Written
# for the bash 3.2 that macOS ships: no associative arrays, no case conversion
# in expansions, and no expansion of an empty array under `set -u`.

# The folders the gateway's command is put in: the one list that the
# application shares (gateway_tool_folders, gateway_tool_path).
# shellcheck source=SCRIPTDIR/gateway_tool_path.sh
. "$(dirname "${BASH_SOURCE[0]}")/gateway_tool_path.sh"

# ---------------------------------------------------------------------------
# What this installer installs, pinned here and nowhere else.

# The oldest Node.js major version the gateway runs on.
NODE_MIN_MAJOR=20

# The official Node.js build installed where the system offers none new enough.
NODE_RELEASE_VERSION=22.20.0
NODE_RELEASE_BASE=https://nodejs.org/dist
# The SHA-256 of each archive, one line each as the release's SHASUMS256.txt
# lists it (https://nodejs.org/dist/v22.20.0/SHASUMS256.txt). An archive
# without a line here is never downloaded.
NODE_RELEASE_SHA256S="
cc04a76a09f79290194c0646f48fec40354d88969bec467789a5d55dd097f949  node-v22.20.0-darwin-arm64.tar.gz
00df9c5df3e4ec6848c26b70fb47bf96492f342f4bed6b17f12d99b3a45eeecc  node-v22.20.0-darwin-x64.tar.gz
4181609e03dcb9880e7e5bf956061ecc0503c77a480c6631d868cb1f65a2c7dd  node-v22.20.0-linux-arm64.tar.gz
eeaccb0378b79406f2208e8b37a62479c70595e20be6b659125eb77dd1ab2a29  node-v22.20.0-linux-x64.tar.gz
"

# The gateway's npm package. Without a pin, the installation takes the
# release the registry tags `latest`, at that exact version, and its tarball
# is checked against the integrity the registry published for it. A release
# of this installer may pin a version instead (and with it the integrity value
# the registry published for that version, `npm view
# quorvane@VERSION dist.integrity`), which the tarball must then match. Empty
# means not pinned.
QUORVANE_NPM_PACKAGE=quorvane
QUORVANE_VERSION=""
QUORVANE_INTEGRITY=""

# ---------------------------------------------------------------------------
# This system.

read -r SYSTEM MACHINE <<EOF
$(uname -sm)
EOF

# ---------------------------------------------------------------------------
# Output, root and the package managers: the rules the installation of a
# skill's programs shares with these steps.

# shellcheck source=SCRIPTDIR/package_managers.sh
. "$(dirname "${BASH_SOURCE[0]}")/package_managers.sh"

# The gateway's command hangs now and then; nothing here waits for it forever
# (macOS has no `timeout` unless coreutils brought one).
bounded() {  # bounded SECONDS COMMAND...
  local seconds=$1
  shift
  if command -v timeout >/dev/null 2>&1; then
    timeout "$seconds" "$@"
  else
    "$@"
  fi
}

# ---------------------------------------------------------------------------
# Test pins. The installer's own tests have no network: they copy these
# scripts and put an install_pins.sh beside this file that names a local
# Node.js build with its checksums, or a gateway release to pin (assignments
# of the values above). No release holds one, and nothing of the environment
# can stand in for it: whoever may write beside this file may write this file.

if [[ -f "$(dirname "${BASH_SOURCE[0]}")/install_pins.sh" ]]; then
  # shellcheck source=/dev/null
  . "$(dirname "${BASH_SOURCE[0]}")/install_pins.sh"
fi

# ---------------------------------------------------------------------------
# Node.js.

node_major_of() {  # node_major_of PROGRAM: the major version it reports
  local version
  version=$("$1" --version 2>/dev/null) || return 1
  version=${version#v}
  version=${version%%.*}
  [[ $version =~ ^[0-9]+$ ]] || return 1
  printf '%s\n' "$version"
}

node_ready() {
  local major
  major=$(node_major_of node) && ((major >= NODE_MIN_MAJOR)) && command -v npm >/dev/null 2>&1
}

# The major number of a package version: 18 of "1:18.20.4+dfsg-1~deb12u1".
version_major() {
  local version=${1#*:}
  version=${version%%[!0-9]*}
  [[ -n $version ]] || return 1
  printf '%s\n' "$version"
}

# The official build's name for this system ("linux-x64", "darwin-arm64"),
# or nothing where no official build runs.
node_release_platform() {
  local os arch
  case $SYSTEM in
    Linux) os=linux ;;
    Darwin) os=darwin ;;
    *) return 1 ;;
  esac
  case $MACHINE in
    x86_64 | amd64) arch=x64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) return 1 ;;
  esac
  printf '%s-%s\n' "$os" "$arch"
}

# The official Linux builds need the GNU C library; Alpine has musl.
uses_musl() {
  [[ $SYSTEM == Linux ]] || return 1
  # musl's ldd answers --version with an error status.
  { ldd --version 2>&1 || true; } | grep -qi musl && return 0
  ls /lib/ld-musl-* >/dev/null 2>&1
}

node_release_archive() { printf 'node-v%s-%s.tar.gz\n' "$NODE_RELEASE_VERSION" "$1"; }

pinned_sha256() {  # pinned_sha256 ARCHIVE
  local sum name
  while read -r sum name; do
    if [[ $name == "$1" && $sum =~ ^[0-9a-f]{64}$ ]]; then
      printf '%s\n' "$sum"
      return 0
    fi
  done <<EOF
$NODE_RELEASE_SHA256S
EOF
  return 1
}

# Why the official build cannot be installed here, or nothing when it can.
node_release_obstacle() {
  local platform archive
  if uses_musl; then
    printf '%s\n' "the official Node.js builds need the GNU C library, and this system uses musl"
    return 0
  fi
  if ! platform=$(node_release_platform); then
    printf '%s\n' "no official Node.js build is pinned for $SYSTEM on $MACHINE"
    return 0
  fi
  archive=$(node_release_archive "$platform")
  if ! pinned_sha256 "$archive" >/dev/null; then
    printf '%s\n' "this installer carries no pinned SHA-256 for $archive"
    return 0
  fi
  if [[ $NODE_RELEASE_BASE == https://* ]] && ! command -v curl >/dev/null 2>&1 &&
    ! command -v wget >/dev/null 2>&1 && ! has_root; then
    printf '%s\n' "neither curl nor wget is here to download Node.js, and installing one needs root"
    return 0
  fi
  return 1
}

# Where the official build goes: under /usr/local as root (or through sudo),
# else under the user's own ~/.local, without asking.
node_release_prefix() {
  if has_root; then printf '%s\n' /usr/local; else printf '%s\n' "$HOME/.local"; fi
}

in_prefix() {  # in_prefix PREFIX COMMAND...: as root for /usr/local
  local prefix=$1
  shift
  if [[ $prefix == "$HOME"/* ]]; then "$@"; else as_root "$@"; fi
}

# The hexadecimal SHA-2 digest of FILE with BITS (256 or 512), with what
# this system has: coreutils, macOS's shasum, or openssl.
sha_of() {  # sha_of BITS FILE
  if command -v "sha$1sum" >/dev/null 2>&1; then
    "sha$1sum" "$2" | cut -d ' ' -f 1
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a "$1" "$2" | cut -d ' ' -f 1
  else
    openssl dgst "-sha$1" -r "$2" | cut -d ' ' -f 1
  fi
}

# Installs curl where neither curl nor wget is here (a minimal Debian, say).
ensure_downloader() {
  local manager
  command -v curl >/dev/null 2>&1 && return 0
  command -v wget >/dev/null 2>&1 && return 0
  has_root || die "neither curl nor wget is here to download Node.js; install one and run the installer again"
  manager=$(package_manager) || die "neither curl nor wget is here to download Node.js, and no package manager to install one"
  say "Installing curl to download Node.js..."
  install_packages "$manager" curl ca-certificates || die "$manager could not install curl to download Node.js"
  hash -r
}

download() {  # download URL FILE
  local url=$1 file=$2
  case $url in
    file://*) cp "${url#file://}" "$file" ;;
    https://*)
      if command -v curl >/dev/null 2>&1; then
        curl -fsSL --proto '=https' --proto-redir '=https' --retry 3 -o "$file" "$url"
      else
        wget -q --https-only -O "$file" "$url"
      fi
      ;;
    *) die "refusing to download $url: only https is used" ;;
  esac
}

# Why the archive ARCHIVE may not be unpacked, or nothing when every member
# lies in its one folder NAME: no absolute name and no `..` (which tar would
# strip and unpack elsewhere, or refuse halfway through).
archive_member_obstacle() {  # archive_member_obstacle ARCHIVE NAME LISTING_FILE
  local member
  tar -tzf "$1" >"$3" 2>/dev/null || {
    printf '%s\n' "its members cannot be listed"
    return 0
  }
  while IFS= read -r member || [[ -n $member ]]; do
    case /$member/ in
      *"/../"*)
        printf '%s\n' "its member '$member' climbs out of its folder"
        return 0
        ;;
    esac
    if [[ $member != "$2" && $member != "$2/"* ]]; then
      printf '%s\n' "its member '$member' lies outside its folder $2"
      return 0
    fi
  done <"$3"
  return 1
}

# The first symbolic link under TREE that leads out of it, or nothing. A
# link's text is judged on its own (no absolute target, no `..` above TREE),
# and where it leads now is judged too, through the links it passes.
link_leading_out() {  # link_leading_out TREE
  local tree=$1 real_tree link target rest part depth place
  real_tree=$(cd -P "$tree" && pwd -P) || return 1
  while IFS= read -r link; do
    [[ -n $link ]] || continue
    target=$(readlink "$link") || target=/
    if [[ $target == /* ]]; then
      printf '%s\n' "$link"
      return 0
    fi
    rest=${link#"$tree"/}
    if [[ $rest == */* ]]; then rest=${rest%/*}/$target; else rest=$target; fi
    depth=0
    while [[ -n $rest ]]; do
      part=${rest%%/*}
      if [[ $rest == */* ]]; then rest=${rest#*/}; else rest=""; fi
      case $part in
        '' | .) ;;
        ..) depth=$((depth - 1)) ;;
        *) depth=$((depth + 1)) ;;
      esac
      if ((depth < 0)); then
        printf '%s\n' "$link"
        return 0
      fi
    done
    if [[ -d $link ]]; then
      place=$(cd "$(dirname "$link")" 2>/dev/null && cd -P "$target" 2>/dev/null && pwd -P) || continue
    else
      place=$(cd "$(dirname "$link")" 2>/dev/null && cd -P "$(dirname "$target")" 2>/dev/null && pwd -P) || continue
    fi
    if [[ $place != "$real_tree" && $place != "$real_tree"/* ]]; then
      printf '%s\n' "$link"
      return 0
    fi
  done <<EOF
$(find "$tree" -type l)
EOF
  return 1
}

NODE_RELEASE_WORK=""
NODE_RELEASE_PARTIAL=""
NODE_RELEASE_PARTIAL_PREFIX=""
discard_node_release_download() {
  if [[ -n $NODE_RELEASE_PARTIAL ]]; then
    in_prefix "$NODE_RELEASE_PARTIAL_PREFIX" rm -rf "$NODE_RELEASE_PARTIAL" || true
    # The folder of Node.js builds goes too when this one would have been its first.
    in_prefix "$NODE_RELEASE_PARTIAL_PREFIX" rmdir "$NODE_RELEASE_PARTIAL_PREFIX/lib/nodejs" 2>/dev/null || true
  fi
  if [[ -n $NODE_RELEASE_WORK ]]; then rm -rf "$NODE_RELEASE_WORK"; fi
}

# Installs the pinned official Node.js build: downloaded, checked against its
# pinned SHA-256 before anything is unpacked, unpacked beside its final place
# and tried there, then moved into place in one rename and linked into the
# prefix's bin folder. npm's global prefix becomes that prefix, so packages
# installed with `npm -g` outlive the next Node.js version.
install_node_release() {
  local obstacle platform archive expected prefix name tree url got tool
  if obstacle=$(node_release_obstacle); then
    die "$obstacle; install Node.js $NODE_MIN_MAJOR or newer yourself and run the installer again"
  fi
  platform=$(node_release_platform)
  archive=$(node_release_archive "$platform")
  expected=$(pinned_sha256 "$archive")
  prefix=$(node_release_prefix)
  name=node-v$NODE_RELEASE_VERSION-$platform
  tree=$prefix/lib/nodejs/$name

  if [[ $("$tree/bin/node" --version 2>/dev/null || true) == "v$NODE_RELEASE_VERSION" ]]; then
    say "Node.js $NODE_RELEASE_VERSION is already unpacked in $tree."
  else
    trap discard_node_release_download EXIT
    if [[ $NODE_RELEASE_BASE == https://* ]]; then ensure_downloader; fi
    NODE_RELEASE_WORK=$(mktemp -d) || die "failed to create a temporary folder"
    url=$NODE_RELEASE_BASE/v$NODE_RELEASE_VERSION/$archive
    say "Downloading $url..."
    download "$url" "$NODE_RELEASE_WORK/$archive" ||
      die "failed to download $url; install Node.js $NODE_MIN_MAJOR or newer yourself, or let this host reach ${NODE_RELEASE_BASE%/dist}, and run the installer again"
    got=$(sha_of 256 "$NODE_RELEASE_WORK/$archive")
    if [[ $got != "$expected" ]]; then
      die "$archive does not match its pinned SHA-256 (expected $expected, got $got); nothing was installed"
    fi
    say "$archive matches its pinned SHA-256."

    if obstacle=$(archive_member_obstacle "$NODE_RELEASE_WORK/$archive" "$name" "$NODE_RELEASE_WORK/members"); then
      die "$archive is not unpacked: $obstacle; nothing was installed"
    fi

    in_prefix "$prefix" mkdir -p "$prefix/lib/nodejs" || die "failed to create $prefix/lib/nodejs"
    NODE_RELEASE_PARTIAL_PREFIX=$prefix
    NODE_RELEASE_PARTIAL=$(in_prefix "$prefix" mktemp -d "$prefix/lib/nodejs/.partial.XXXXXX") ||
      die "failed to create a folder in $prefix/lib/nodejs"
    # Readable by this user, who checks what was unpacked (through sudo, root owns it).
    in_prefix "$prefix" chmod 755 "$NODE_RELEASE_PARTIAL" || die "failed to open $NODE_RELEASE_PARTIAL"
    in_prefix "$prefix" tar -xzf "$NODE_RELEASE_WORK/$archive" --no-same-owner -C "$NODE_RELEASE_PARTIAL" ||
      die "failed to unpack $archive"
    if got=$(link_leading_out "$NODE_RELEASE_PARTIAL/$name"); then
      die "$archive is not installed: its link ${got#"$NODE_RELEASE_PARTIAL"/} -> $(readlink "$got") leads out of its folder; nothing was installed"
    fi
    got=$(in_prefix "$prefix" "$NODE_RELEASE_PARTIAL/$name/bin/node" --version 2>&1) || got="not runnable: $got"
    if [[ $got != "v$NODE_RELEASE_VERSION" ]]; then
      die "the official Node.js $NODE_RELEASE_VERSION build does not run on this system ($got); install Node.js $NODE_MIN_MAJOR or newer yourself"
    fi
    # A new file, never through whatever the archive put in its place.
    in_prefix "$prefix" rm -rf "$NODE_RELEASE_PARTIAL/$name/lib/node_modules/npm/npmrc" || die "failed to set npm's global prefix"
    printf 'prefix=%s\n' "$prefix" | in_prefix "$prefix" tee "$NODE_RELEASE_PARTIAL/$name/lib/node_modules/npm/npmrc" >/dev/null ||
      die "failed to set npm's global prefix"
    if [[ -e $tree ]]; then in_prefix "$prefix" rm -rf "$tree" || die "failed to remove the broken $tree"; fi
    in_prefix "$prefix" mv "$NODE_RELEASE_PARTIAL/$name" "$tree" || die "failed to move Node.js into $tree"
    in_prefix "$prefix" rm -rf "$NODE_RELEASE_PARTIAL" || true
    NODE_RELEASE_PARTIAL=""
    discard_node_release_download
    trap - EXIT
    say "Installed Node.js $NODE_RELEASE_VERSION in $tree."
  fi

  in_prefix "$prefix" mkdir -p "$prefix/bin" || die "failed to create $prefix/bin"
  for tool in "$tree"/bin/*; do
    in_prefix "$prefix" ln -sfn "$tool" "$prefix/bin/${tool##*/}" || die "failed to link $prefix/bin/${tool##*/}"
  done
  say "Linked the programs of $tree/bin into $prefix/bin."
  PATH="$prefix/bin:$PATH"
  hash -r
}

# The bin folders of the official build where an earlier step installed it;
# steps put them first on their own search path.
node_release_bins() {
  local prefix platform bins=""
  platform=$(node_release_platform) || return 0
  for prefix in "$HOME/.local" /usr/local; do
    if [[ -x $prefix/lib/nodejs/node-v$NODE_RELEASE_VERSION-$platform/bin/node ]]; then bins="$bins$prefix/bin:"; fi
  done
  printf '%s\n' "$bins"
}

# ---------------------------------------------------------------------------
# The gateway's package.

# Whether TEXT is a release version as npm writes one (1.2.3, 2.0.0-beta.1):
# what the registry answers goes into commands and the log only in this form.
is_release_version() {
  local form='^[0-9]+[.][0-9]+[.][0-9]+(-[0-9A-Za-z.-]+)?([+][0-9A-Za-z.-]+)?$'
  [[ $1 =~ $form ]]
}

# The SHA-512 of an integrity value ("sha512-<base64>", among others an
# integrity may list), as the hexadecimal digest that sha_of prints.
integrity_sha512() {  # integrity_sha512 INTEGRITY
  local entry digest hex
  for entry in $1; do
    digest=${entry#sha512-}
    [[ $entry == sha512-* && $digest =~ ^[A-Za-z0-9+/]{86}==$ ]] || continue
    hex=$({ printf '%s' "$digest" | base64 -d 2>/dev/null || printf '%s' "$digest" | base64 -D; } | od -An -v -tx1 | tr -d ' \n')
    [[ ${#hex} -eq 128 ]] || continue
    printf '%s\n' "$hex"
    return 0
  done
  return 1
}

# The gateway release to install: the pinned version, else the one the
# registry tags `latest`, asked once; the installation then uses exactly this
# version. Sets GATEWAY_VERSION, and GATEWAY_INTEGRITY to the integrity the
# registry published for it, which a pinned integrity must equal. npm speaks
# to the registry the user's npm configuration names.
GATEWAY_VERSION=""
GATEWAY_INTEGRITY=""
# shellcheck disable=SC2034 # the two results are read by the step
resolve_gateway_release() {
  local package=$QUORVANE_NPM_PACKAGE version integrity
  if [[ -n $QUORVANE_VERSION ]]; then
    is_release_version "$QUORVANE_VERSION" || die "the pinned version of $package, '$QUORVANE_VERSION', is no release version"
    version=$QUORVANE_VERSION
    say "This installer pins $package $version."
  else
    [[ -z $QUORVANE_INTEGRITY ]] || die "an integrity value for $package is pinned without the version it belongs to"
    say "Asking the registry for the newest release of $package..."
    version=$(npm view --loglevel=error "$package" dist-tags.latest | head -n 1) ||
      die "npm could not ask the registry for the newest release of $package; let this host reach the npm registry and run the installer again"
    is_release_version "$version" || die "the registry names '$version' as the newest release of $package, which is no release version"
    say "The newest release of $package is $version."
  fi
  integrity=$(npm view --loglevel=error "$package@$version" dist.integrity | head -n 1) ||
    die "npm could not read the integrity the registry published for $package@$version"
  integrity_sha512 "$integrity" >/dev/null ||
    die "the registry publishes no SHA-512 integrity value for $package@$version ('$integrity'); nothing was installed"
  if [[ -n $QUORVANE_INTEGRITY ]]; then
    integrity_sha512 "$QUORVANE_INTEGRITY" >/dev/null ||
      die "the pinned integrity of $package@$version, '$QUORVANE_INTEGRITY', is no SHA-512 integrity value"
    if [[ $(integrity_sha512 "$QUORVANE_INTEGRITY") != "$(integrity_sha512 "$integrity")" ]]; then
      die "the registry publishes the integrity $integrity for $package@$version, but this installer pins $QUORVANE_INTEGRITY; nothing was installed"
    fi
  fi
  GATEWAY_VERSION=$version
  GATEWAY_INTEGRITY=$integrity
}

# ---------------------------------------------------------------------------
# Node.js from the package managers.

# The major version of the nodejs package that MANAGER would install, or
# nothing when it has none.
packaged_node_major() {
  local manager=$1 version="" line major best=""
  case $manager in
    apt-get)
      version=$(LC_ALL=C apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p')
      [[ $version == "(none)" ]] && version=""
      ;;
    dnf | yum)
      while read -r line; do
        major=$(version_major "$line") || continue
        if [[ -z $best ]] || ((major > best)); then best=$major; fi
      done <<EOF
$(LC_ALL=C "$manager" -q info nodejs 2>/dev/null | sed -n 's/^Version *: *//p')
EOF
      version=$best
      ;;
    pacman) version=$(LC_ALL=C pacman -Si nodejs 2>/dev/null | sed -n 's/^Version *: *//p' | head -n 1) ;;
    apk) version=$(apk search -x nodejs 2>/dev/null | sed -n 's/^nodejs-//p' | head -n 1) ;;
  esac
  version_major "$version"
}

# Installs the nodejs package, and npm beside it only where the distribution
# keeps npm apart (Debian, Arch, Alpine; Fedora and NodeSource bundle it).
# Answers non-zero when the package manager failed.
install_packaged_node() {
  local manager=$1
  say "Installing Node.js with $manager..."
  install_packages "$manager" nodejs || return 1
  hash -r
  command -v npm >/dev/null 2>&1 && return 0
  say "Installing npm with $manager..."
  install_packages "$manager" npm || return 1
  hash -r
}

# The major version of Homebrew's node formula.
brew_node_major() {
  local stable
  stable=$(HOMEBREW_NO_AUTO_UPDATE=1 "$1" info --json=v2 --formula node 2>/dev/null |
    grep -o '"stable" *: *"[0-9][^"]*"' | head -n 1 | sed 's/.*"\([0-9][^"]*\)"/\1/')
  version_major "$stable"
}

# ---------------------------------------------------------------------------
# The search path of later commands.
#
# The assistant runs the gateway's command later through a non-login shell:
# over SSH, sshd starts the user's login shell with `-c` and a bare PATH,
# which that shell's startup files for non-login shells may extend (zsh's
# ~/.zshenv; the ~/.bashrc that bash reads when sshd starts it). Whether a
# program is reachable is decided with that search path, never with the one a
# step built for itself.

# The bare search path: OpenSSH's own default, which macOS's sshd and cron
# keep. Some distributions build their sshd with /usr/local/bin on it, others
# do not, so nothing counts on it.
bare_path() { printf '%s\n' /usr/bin:/bin:/usr/sbin:/sbin; }

login_shell() {
  local user shell=""
  user=$(id -un)
  if command -v dscl >/dev/null 2>&1; then
    shell=$(dscl . -read "/Users/$user" UserShell 2>/dev/null | sed -n 's/^UserShell: *//p')
  fi
  if [[ -z $shell ]] && command -v getent >/dev/null 2>&1; then
    shell=$(getent passwd "$user" | cut -d : -f 7)
  fi
  [[ -n $shell && -x $shell ]] || shell=${SHELL:-/bin/sh}
  [[ -x $shell ]] || shell=/bin/sh
  printf '%s\n' "$shell"
}

# The search path a later non-login command gets, as the login shell's
# startup files leave it.
later_path() {
  local shell user script path
  shell=$(login_shell)
  user=$(id -un)
  # Expanded by the login shell; bash also reads what it reads when sshd
  # starts it with a command.
  # shellcheck disable=SC2016
  script='printf "%s\n" "$PATH"'
  # shellcheck disable=SC2016
  case ${shell##*/} in
    bash) script='[ -r /etc/bash.bashrc ] && . /etc/bash.bashrc; [ -r "$HOME/.bashrc" ] && . "$HOME/.bashrc"; '$script ;;
  esac
  path=$(bounded 30 env -i HOME="$HOME" USER="$user" LOGNAME="$user" SHELL="$shell" LANG=C PATH="$(bare_path)" \
    "$shell" -c "$script" </dev/null 2>/dev/null | tail -n 1) || true
  [[ -n $path ]] || path=$(bare_path)
  printf '%s\n' "$path"
}

# Where a fresh `sh -c` with search path LATER finds NAME.
found_later() {  # found_later NAME LATER
  # shellcheck disable=SC2016 # expanded by that sh
  env -i PATH="$2" /bin/sh -c 'command -v "$1"' sh "$1" 2>/dev/null
}

# The file whose lines a later non-login command of the login shell runs
# first, or nothing for shells that read none.
later_startup_file() {
  case $(basename "$(login_shell)") in
    zsh) printf '%s\n' "$HOME/.zshenv" ;;
    bash) printf '%s\n' "$HOME/.bashrc" ;;
    *) return 1 ;;
  esac
}

# ---------------------------------------------------------------------------
# What the installer writes into the login shell's startup file: one block
# between these two lines, rewritten in place by a later installation and
# removed by the uninstaller. Each folder in it is one single-quoted word, so
# no character of a path (a quote, `$(...)`, a backtick, a blank) runs as code.
# Its lines are read without a carriage return at their end: an editor that
# saved the file with Windows line ends leaves one there, and the block must
# still be found.

STARTUP_BLOCK_BEGIN="# >>> Quorvane Assistant >>>"
STARTUP_BLOCK_END="# <<< Quorvane Assistant <<<"
STARTUP_BLOCK_NOTE="# Written by the Quorvane Assistant installer, which puts these folders first"
STARTUP_BLOCK_NOTE_END="# on the search path; its uninstaller removes this block."
# The files later_startup_file names, relative to the home folder: every file
# a block may have been written to.
STARTUP_BLOCK_FILES=".bashrc .zshenv"

# TEXT as one single-quoted shell word: each ' becomes '\''.
shell_quoted() {
  printf "'%s'\n" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# The line of the block that puts DIR first on PATH, and back.
startup_block_line() {
  # shellcheck disable=SC2016 # the startup file's shell expands $PATH
  printf 'PATH=%s:"$PATH"\n' "$(shell_quoted "$1")"
}
startup_block_folder() {  # startup_block_folder LINE: its folder, or non-zero for another line
  # shellcheck disable=SC2016 # the line's own text
  local word suffix=':"$PATH"'
  [[ $1 == "PATH='"*"'$suffix" ]] || return 1
  word=${1#PATH=\'}
  word=${word%"'$suffix"}
  printf '%s\n' "$word" | sed "s/'\\\\''/'/g"
}

# Whether LINE (its carriage return taken off) is one the installer writes
# between the markers; any other line there is the user's.
installer_block_line() {  # installer_block_line LINE
  case $1 in
    "$STARTUP_BLOCK_NOTE" | "$STARTUP_BLOCK_NOTE_END" | "export PATH" | "PATH='"*"':\"\$PATH\"") return 0 ;;
  esac
  return 1
}

# The file FILE's link leads to, followed to its end, so that a startup file
# kept in a folder of dotfiles is rewritten there and stays linked.
link_target() {  # link_target FILE
  local path=$1 link hops=0
  while [[ -L $path ]]; do
    link=$(readlink "$path") || break
    case $link in
      /*) path=$link ;;
      *) path=$(dirname "$path")/$link ;;
    esac
    hops=$((hops + 1))
    ((hops < 40)) || die "$1 is a loop of links"
  done
  printf '%s\n' "$path"
}

# The folders of FILE's block, in the order its lines name them (the last one
# comes first on PATH). Fails when FILE has a begin line without its end, so
# that none of the user's own lines is ever taken for the block.
startup_block_folders() {  # startup_block_folders FILE
  local file=$1 line inside=0 folder
  [[ -f $file ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%$'\r'}
    if ((inside)); then
      if [[ $line == "$STARTUP_BLOCK_END" ]]; then
        inside=0
      elif folder=$(startup_block_folder "$line"); then
        printf '%s\n' "$folder"
      fi
    elif [[ $line == "$STARTUP_BLOCK_BEGIN" ]]; then
      inside=1
    fi
  done <"$file"
  ((inside == 0))
}

has_startup_block() { [[ -f $1 ]] && grep -qxF -e "$STARTUP_BLOCK_BEGIN" -e "$STARTUP_BLOCK_BEGIN"$'\r' "$1"; }

unfinished_block_text() {  # unfinished_block_text FILE
  printf '%s\n' "$1 has the line '$STARTUP_BLOCK_BEGIN' without '$STARTUP_BLOCK_END' after it; remove that line"
}

# Whether this user can rewrite the startup file TARGET (a link's end): the
# new text is written beside it and renamed over it. A file the user cannot
# write (made read-only, or another user's) is never replaced, although its
# folder would allow the rename: that would undo the user's choice. Sets
# STARTUP_FILE_PROBLEM and STARTUP_FILE_FIX (what the user can do) when not.
STARTUP_FILE_PROBLEM=""
STARTUP_FILE_FIX=""
startup_file_writable() {  # startup_file_writable TARGET
  local target=$1 dir user
  dir=$(dirname "$target")
  user=$(id -un 2>/dev/null || id -u)
  STARTUP_FILE_PROBLEM=""
  STARTUP_FILE_FIX=""
  if [[ -e $target && ! -f $target ]]; then
    STARTUP_FILE_PROBLEM="it is not a regular file"
    STARTUP_FILE_FIX="put a regular file in its place"
  elif [[ -f $target && ! -r $target ]]; then
    STARTUP_FILE_PROBLEM="$user cannot read it"
    STARTUP_FILE_FIX="make it readable and writable for $user (chmod u+rw $(shell_quoted "$target"))"
  elif [[ -f $target && ! -w $target && -O $target ]]; then
    STARTUP_FILE_PROBLEM="it is read-only"
    STARTUP_FILE_FIX="make it writable (chmod u+w $(shell_quoted "$target"))"
  elif [[ -f $target && ! -w $target ]]; then
    STARTUP_FILE_PROBLEM="it belongs to another user, and $user cannot write it"
    STARTUP_FILE_FIX="give it back to $user (sudo chown $user $(shell_quoted "$target"))"
  elif [[ ! -d $dir || ! -w $dir ]]; then
    STARTUP_FILE_PROBLEM="$user cannot write its folder $dir"
    STARTUP_FILE_FIX="make that folder writable for $user"
  else
    return 0
  fi
  return 1
}

# Rewrites FILE with its block holding the FOLDERs, in this order, where the
# block stood; a new block goes first in a ~/.bashrc (whose Debian and Ubuntu
# form returns at once in a shell that is not interactive) and last anywhere
# else. Without a FOLDER the block goes, and a file left empty goes with it.
# Lines inside the block that the installer does not write are the user's:
# they are kept, just after the block (or where it stood), and named in the
# log. The new text is written beside the file and renamed over it, so that
# an interrupted write never leaves half a startup file. Answers non-zero,
# with STARTUP_FILE_PROBLEM and STARTUP_FILE_FIX set, when the file could not
# be rewritten; it is then as it was.
rewrite_startup_block() {  # rewrite_startup_block FILE [FOLDER...]
  local file=$1 target block="" folder line bare inside=0 placed=0 work text="" kept="" kept_lines=0 where
  shift
  if (($#)); then
    block=$STARTUP_BLOCK_BEGIN$'\n'$STARTUP_BLOCK_NOTE$'\n'$STARTUP_BLOCK_NOTE_END$'\n'
    for folder in "$@"; do block=$block$(startup_block_line "$folder")$'\n'; done
    block=$block"export PATH"$'\n'$STARTUP_BLOCK_END$'\n'
  fi
  target=$(link_target "$file")
  startup_file_writable "$target" || return 1
  if ! startup_block_folders "$target" >/dev/null; then
    STARTUP_FILE_PROBLEM="it has the line '$STARTUP_BLOCK_BEGIN' without '$STARTUP_BLOCK_END' after it"
    STARTUP_FILE_FIX="remove that line"
    return 1
  fi
  if [[ -n $block ]] && ! has_startup_block "$target" && [[ ! -s $target || $file == */.bashrc ]]; then
    text=$block
    placed=1
  fi
  if [[ -f $target ]]; then
    while IFS= read -r line || [[ -n $line ]]; do
      bare=${line%$'\r'}
      if ((inside)); then
        if [[ $bare == "$STARTUP_BLOCK_END" ]]; then
          inside=0
          text=$text$kept
          kept=""
        elif ! installer_block_line "$bare"; then
          kept=$kept$line$'\n'
          kept_lines=$((kept_lines + 1))
        fi
      elif [[ $bare == "$STARTUP_BLOCK_BEGIN" ]]; then
        inside=1
        if ((!placed)); then text=$text$block; fi
        placed=1
      else
        text=$text$line$'\n'
      fi
    done <"$target"
  fi
  if ((!placed)); then text=$text$block; fi

  STARTUP_FILE_PROBLEM="writing it failed (see the message above)"
  STARTUP_FILE_FIX="mend what that message names (a full disk, say)"
  # A file that held nothing but the block goes; one that a link leads to
  # stays, empty, so that the link does not dangle.
  if [[ -z $text && ! -L $file ]]; then
    rm -f "$target" || return 1
  else
    work=$(mktemp "$(dirname "$target")/.quorvane-startup.XXXXXX") || return 1
    # The copy keeps the file's mode; its text is replaced below. The text
    # goes out through a simple command: after `!`, bash takes a compound
    # command whose redirection failed (`! { ...; } >file`) for a success.
    if [[ -f $target ]] && ! { cp -p "$target" "$work" && chmod u+w "$work"; }; then
      rm -f "$work"
      return 1
    fi
    if ! printf '%s' "$text" >"$work" || ! mv -f "$work" "$target"; then
      rm -f "$work"
      return 1
    fi
  fi
  STARTUP_FILE_PROBLEM=""
  STARTUP_FILE_FIX=""
  if ((kept_lines)); then
    where="they now follow the block"
    [[ -n $block ]] || where="they stay where the block stood"
    say "Kept $kept_lines line(s) inside the Quorvane Assistant block of $target that the installer did not write; $where."
  fi
  return 0
}

# Puts DIR first on the search path of later commands, in the block of the
# login shell's startup file. The block keeps the folders of earlier calls
# behind it: the folder named last comes first, whichever order the lines
# were first written in. A file that cannot be rewritten stops the step, with
# what the user can do.
add_to_later_path() {  # add_to_later_path DIR
  local dir=$1 file target listed folder folders=()
  case $dir in
    *:* | *$'\n'*) die "the folder '$dir' has a colon or a line break, which no search path can hold" ;;
  esac
  file=$(later_startup_file) || return 1
  target=$(link_target "$file")
  listed=$(startup_block_folders "$target") || die "$(unfinished_block_text "$target")"
  while IFS= read -r folder; do
    if [[ -n $folder && $folder != "$dir" ]]; then folders+=("$folder"); fi
  done <<EOF
$listed
EOF
  if ! rewrite_startup_block "$file" ${folders[@]+"${folders[@]}"} "$dir"; then
    die "cannot put $dir first on the search path in $target: $STARTUP_FILE_PROBLEM; $STARTUP_FILE_FIX and run the installer again, or add $dir to PATH there yourself"
  fi
  say "Put $dir first on the search path in $file"
}

# Removes the block from every startup file it may have been written to. Each
# file it went from is a line of STARTUP_BLOCKS_REMOVED; each file that still
# holds it, with why and what the user can do, a line of STARTUP_BLOCKS_LEFT,
# and then the answer is non-zero.
STARTUP_BLOCKS_REMOVED=""
STARTUP_BLOCKS_LEFT=""
remove_startup_blocks() {
  local name file target
  STARTUP_BLOCKS_REMOVED=""
  STARTUP_BLOCKS_LEFT=""
  for name in $STARTUP_BLOCK_FILES; do
    file=$HOME/$name
    target=$(link_target "$file")
    if [[ -f $target && ! -r $target ]]; then
      STARTUP_BLOCKS_LEFT="$STARTUP_BLOCKS_LEFT$target cannot be read, so it may still hold the Quorvane Assistant block; make it readable (chmod u+r $(shell_quoted "$target")) and run the uninstaller again"$'\n'
      continue
    fi
    has_startup_block "$target" || continue
    if ! startup_block_folders "$target" >/dev/null; then
      STARTUP_BLOCKS_LEFT="$STARTUP_BLOCKS_LEFT$(unfinished_block_text "$target"), and run the uninstaller again"$'\n'
    elif rewrite_startup_block "$file"; then
      say "Removed the Quorvane Assistant block from $file"
      STARTUP_BLOCKS_REMOVED="$STARTUP_BLOCKS_REMOVED$file"$'\n'
    else
      STARTUP_BLOCKS_LEFT="$STARTUP_BLOCKS_LEFT$target still holds the Quorvane Assistant block: $STARTUP_FILE_PROBLEM; $STARTUP_FILE_FIX and run the uninstaller again, or delete its lines from '$STARTUP_BLOCK_BEGIN' to '$STARTUP_BLOCK_END' yourself"$'\n'
    fi
  done
  [[ -z $STARTUP_BLOCKS_LEFT ]]
}

# Whether a link to TARGET may go into DIR: a folder of the gateway's
# command (gateway_tool_folders: the user's own bin folders, Homebrew's on a
# Mac) takes any, but /usr/local/bin (left to the administrator) only a
# program outside the user's home, so that no command of another user, root
# among them, runs a file this user can change. Other folders belong to other
# tools.
may_link_into() {  # may_link_into DIR TARGET
  local dir=$1 target=$2 folder
  if [[ $dir == /usr/local/bin ]]; then
    [[ $target != "$HOME"/* ]]
    return
  fi
  while IFS= read -r folder; do
    [[ -n $folder && $dir == "$folder" ]] && return 0
  done <<EOF
$(gateway_tool_folders)
EOF
  return 1
}

# Links TARGET as DIR/NAME where this user may; answers non-zero where it may
# not. A link that cannot be made stops the step.
link_into() {  # link_into DIR NAME TARGET
  local dir=$1 name=$2 target=$3
  if [[ $dir == "$HOME"/* && ! -d $dir ]]; then mkdir -p "$dir" || die "failed to create $dir"; fi
  if [[ -d $dir && -w $dir ]]; then
    ln -sfn "$target" "$dir/$name" || die "failed to link $dir/$name"
  elif [[ $dir == /usr/local/bin ]] && can_sudo; then
    sudo -n ln -sfn "$target" "$dir/$name" || die "failed to link $dir/$name"
  else
    return 1
  fi
  say "Linked $dir/$name -> $target"
}

# Makes TARGET the NAME that later commands find: a link in a folder of their
# search path before any other NAME, else TARGET's folder first on that
# search path through the login shell's startup file. Answers non-zero when
# neither works; a link or a file that cannot be written stops the step.
make_reachable() {  # make_reachable NAME TARGET
  local name=$1 target=$2 later found rest dir
  later=$(later_path)
  found=$(found_later "$name" "$later") || found=""
  if [[ -n $found && $found -ef $target ]]; then return 0; fi
  rest=$later
  while [[ -n $rest ]]; do
    dir=${rest%%:*}
    if [[ $rest == *:* ]]; then rest=${rest#*:}; else rest=""; fi
    [[ -n $dir ]] || continue
    # A link behind another program of that name would change nothing.
    [[ -n $found && $found == "$dir/$name" ]] && break
    may_link_into "$dir" "$target" || continue
    if link_into "$dir" "$name" "$target"; then break; fi
  done
  found=$(found_later "$name" "$(later_path)") || found=""
  if [[ -n $found && $found -ef $target ]]; then return 0; fi
  add_to_later_path "$(dirname "$target")" || return 1
  found=$(found_later "$name" "$(later_path)") || found=""
  [[ -n $found && $found -ef $target ]]
}

# What the environment check says about Node.js, and whether the dependency
# step can install it: through the system's own way (WAY, a sentence; empty
# where there is none), else the official build.
check_node() {  # check_node WAY
  local obstacle
  if node_ready; then
    say "Node.js: $(node --version), npm: $(npm --version 2>/dev/null || echo 'version unknown')"
    return 0
  fi
  if node_major_of node >/dev/null; then
    say "Node.js: $(node --version); $NODE_MIN_MAJOR or newer is needed, so it will be installed."
  else
    say "Node.js: not found; it will be installed."
  fi
  if [[ -n $1 ]]; then
    say "$1"
  elif obstacle=$(node_release_obstacle); then
    die "Node.js $NODE_MIN_MAJOR+ is needed: $obstacle, and the system offers no way to install it here; install Node.js yourself and run the installer again"
  else
    say "Node.js: the official build $NODE_RELEASE_VERSION will be installed under $(node_release_prefix)."
  fi
}

# The dependency step: a Node.js new enough, with npm, from the system's own
# way (the function `install_system_node` of the step, which answers
# non-zero when it did not install one) or else the official build, and
# reachable for later commands.
install_node() {
  if node_ready; then
    say "Node.js $(node --version) and npm $(npm --version) are present; nothing to install."
  else
    if ! install_system_node; then install_node_release; fi
    node_ready || die "Node.js $(node --version 2>/dev/null || echo '(none)') with npm is still not what the gateway needs ($NODE_MIN_MAJOR or newer)"
    say "Node.js $(node --version) and npm $(npm --version) are installed."
  fi
  make_node_reachable
}

# Makes sure that the node a later command finds is new enough, since the
# gateway's command runs with the first `node` of that search path.
make_node_reachable() {
  local later found major
  later=$(later_path)
  found=$(found_later node "$later") || found=""
  if [[ -n $found ]] && major=$(node_major_of "$found") && ((major >= NODE_MIN_MAJOR)); then
    say "Later commands find Node.js $("$found" --version) at $found."
    return 0
  fi
  make_reachable node "$(command -v node)" || die "Node.js $(node --version) at $(command -v node) is not on the search path of later commands (${found:-no node} comes first) and no startup file of the login shell $(login_shell) can put it there"
  make_reachable npm "$(command -v npm)" || true
  say "Later commands find Node.js $(node --version) at $(found_later node "$(later_path)")."
}

# The search path a step uses to run what the earlier steps installed: its own,
# with the official Node.js build first where it was installed, and after it
# the folders of later commands and those the gateway's command is put in
# (Homebrew's on a Mac among them).
use_installed_programs() {
  local folder tool_bins=""
  while IFS= read -r folder; do
    if [[ -n $folder && -d $folder ]]; then tool_bins="$tool_bins:$folder"; fi
  done <<EOF
$(gateway_tool_folders)
EOF
  PATH="$(node_release_bins)$PATH:$(later_path)$tool_bins"
  hash -r
}
