# shellcheck shell=bash disable=SC2154,SC2034 # source_dir and build_dir are the sourcing test's, which uses what this sets
# A fresh copy of a real Debian 12 host for a test, sourced by each test that
# runs in one after it has set source_dir and build_dir: a minimal root made by
# `debootstrap --variant=minbase bookworm` (kept as a tarball in the build
# folder, so only the first run of any such test makes it), unpacked into a
# temporary folder with /proc mounted; Node.js as an archive in the official
# layout packed from this machine's node and npm, named with its checksum in
# the root's test pins /srv/pins (Debian 12 offers Node.js 18, too old, so
# the steps must install it; a test puts the file beside its copy of the
# installer's shared file as install_pins.sh); and a local registry on 127.0.0.1 that
# publishes the fixture gateway package at 1.0.0 and 1.1.0, `latest` on 1.1.0
# (start_registry). Gives the test fail, stop and note, and $work (removed at
# the end with everything in it, nothing left mounted) and $root.
set -u
fixtures=$source_dir/tests/fixtures
mirror=http://deb.debian.org/debian
cache=$build_dir/debian12-root.tar
failures=0
started=$SECONDS

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
stop() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}
note() { printf '[%3ds] %s\n' $((SECONDS - started)) "$*"; }

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: a Debian root needs root (debootstrap, chroot, mounts)"
  exit 0
fi
command -v debootstrap >/dev/null 2>&1 || stop "debootstrap is missing; tools/setup.sh installs it"

# The Debian 12 root, made once; a test that comes while another makes it
# waits for that one.
exec {build_lock}>"$cache.lock"
flock "$build_lock"
if [[ ! -f $cache ]]; then
  curl -fsS -m 30 -o /dev/null "$mirror/dists/bookworm/InRelease" ||
    stop "Debian's mirror $mirror cannot be reached; this test makes a Debian 12 root from it"
  note "making the Debian 12 root with debootstrap (once; kept in $cache)"
  making=$(mktemp -d "$build_dir/debian12-root.making.XXXXXX")
  if ! debootstrap --variant=minbase bookworm "$making/root" "$mirror" >"$making/debootstrap.log" 2>&1; then
    tail -n 20 "$making/debootstrap.log"
    rm -rf "$making"
    stop "debootstrap could not make the Debian 12 root from $mirror"
  fi
  tar -C "$making/root" -cf "$making/root.tar" . && mv "$making/root.tar" "$cache"
  rm -rf "$making"
  note "the Debian 12 root is made"
fi

# The Node.js archive, packed once per version of this machine's node.
node_version=$(node --version) || stop "this machine has no node to pack an archive from"
node_version=${node_version#v}
npm_folder=$(cd "$(dirname "$(readlink -f "$(command -v npm)")")/.." && pwd)
[[ -f $npm_folder/package.json ]] || stop "cannot find the folder of this machine's npm"
dist=$build_dir/debian12-node-dist
release_pins=$dist/install_pins-$node_version.sh
if [[ ! -f $release_pins ]]; then
  note "packing Node.js $node_version in the official layout"
  rm -rf "$dist"
  mkdir -p "$dist"
  if ! "$fixtures/node-release/make_node_release.sh" "$dist" "$node_version" linux-x64 \
    "$(readlink -f "$(command -v node)")" "$npm_folder" >"$release_pins.partial"; then
    stop "could not pack Node.js $node_version"
  fi
  mv "$release_pins.partial" "$release_pins"
fi
flock -u "$build_lock"

work=$(mktemp -d)
root=$work/root
registry_pid=""
debian_root_cleanup() {
  if [[ -n $registry_pid ]]; then kill "$registry_pid" 2>/dev/null; fi
  # Nothing stays mounted, whatever happened.
  if mountpoint -q "$root/proc"; then umount -l "$root/proc"; fi
  [[ -n ${KEEP_SANDBOX:-} ]] || rm -rf "$work"
}
trap debian_root_cleanup EXIT
mkdir "$root"
tar -C "$root" -xf "$cache" || stop "the cached Debian 12 root $cache cannot be unpacked; remove it to make it again"
mount -t proc proc "$root/proc" || stop "cannot mount /proc in the Debian root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
note "a fresh copy of the Debian 12 root is ready in $root"

mkdir -p "$root/srv"
cp -r "$dist" "$root/srv/node-dist"
archive=$root/srv/node-dist/v$node_version/node-v$node_version-linux-x64.tar.gz
sed "s|file://$dist|file:///srv/node-dist|" "$release_pins" >"$root/srv/pins"
chmod 0644 "$root/srv/pins"

release_100=$fixtures/gateway-package/quorvane-1.0.0.tgz
release_110=$fixtures/gateway-package/quorvane-1.1.0.tgz
registry_port=""
start_registry() {  # start_registry [--serve VERSION=FILE]
  if [[ -n $registry_pid ]]; then kill "$registry_pid" 2>/dev/null; wait "$registry_pid" 2>/dev/null; fi
  coproc REGISTRY { exec "$fixtures/npm_registry.py" "$@" quorvane 1.0.0="$release_100" 1.1.0="$release_110" 2>>"$work/registry.log"; }
  # shellcheck disable=SC2153 # set by coproc
  registry_pid=$REGISTRY_PID
  read -r _ registry_port <&"${REGISTRY[0]}" || stop "the local registry did not start: $(cat "$work/registry.log")"
}

home_of() { chroot "$root" getent passwd "$1" | cut -d : -f 6; }
# Under the root: the home folder of USER.
root_home() { printf '%s\n' "$root$(home_of "$1")"; }
