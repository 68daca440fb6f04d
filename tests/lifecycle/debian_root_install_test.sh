#!/usr/bin/env bash
# The shipped Linux install steps on a real Debian 12 host: a minimal root
# made by `debootstrap --variant=minbase bookworm` (kept as a tarball in the
# build folder, so only the first run makes it), the six steps run in it
# under chroot with its own apt-get against Debian's mirror, as root and as a
# user without sudo, the way the installation runs them (from a staging
# folder, standard input closed, a bare environment).
#
# Node.js comes from an archive in the official layout packed from this
# machine's node and npm; the gateway from the fixture package, served by a
# local registry on 127.0.0.1; the test's pins file names both. Debian 12
# offers Node.js 18, so the steps must install the archive; afterwards a
# command over SSH (the login shell started like sshd starts it, then
# `sh -c`) must find `quorvane` and run it. A tampered archive and a
# tampered package must be refused with nothing installed.
#
#   debian_root_install_test.sh SOURCE_DIR BUILD_DIR
#
# shellcheck disable=SC2016,SC2317 # single quotes hold what the root's shells
# expand; cleanup runs from the trap
set -u
source_dir=$1
build_dir=$2
fixtures=$source_dir/tests/fixtures
mirror=http://deb.debian.org/debian
cache=$build_dir/debian12-root.tar
steps=(init 01_check_env 02_install_deps 03_install_quorvane 04_verify_status 05_prepare_runtime)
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

# ---------------------------------------------------------------------------
# The Debian 12 root, made once.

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

work=$(mktemp -d)
root=$work/root
registry_pid=""
cleanup() {
  if [[ -n $registry_pid ]]; then kill "$registry_pid" 2>/dev/null; fi
  # Nothing stays mounted, whatever happened.
  if mountpoint -q "$root/proc"; then umount -l "$root/proc"; fi
  [[ -n ${KEEP_SANDBOX:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
mkdir "$root"
tar -C "$root" -xf "$cache" || stop "the cached Debian 12 root $cache cannot be unpacked; remove it to make it again"
mount -t proc proc "$root/proc" || stop "cannot mount /proc in the Debian root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
note "a fresh copy of the Debian 12 root is ready in $root"

# ---------------------------------------------------------------------------
# The Node.js archive, packed once per version of this machine's node.

node_version=$(node --version) || stop "this machine has no node to pack an archive from"
node_version=${node_version#v}
npm_folder=$(cd "$(dirname "$(readlink -f "$(command -v npm)")")/.." && pwd)
[[ -f $npm_folder/package.json ]] || stop "cannot find the folder of this machine's npm"
dist=$build_dir/debian12-node-dist
release_pins=$dist/pins-$node_version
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
mkdir -p "$root/srv"
cp -r "$dist" "$root/srv/node-dist"
archive=$root/srv/node-dist/v$node_version/node-v$node_version-linux-x64.tar.gz
{
  grep '^quorvane-integrity ' "$fixtures/gateway-package/install-pins"
  sed "s|file://$dist|file:///srv/node-dist|" "$release_pins"
} >"$root/srv/pins"
chmod 0644 "$root/srv/pins"

# ---------------------------------------------------------------------------
# The registry: the fixture gateway package, or other bytes under its name.

# Other bytes that npm takes as well: the package with one line more.
mkdir "$work/tampered"
tar -C "$work/tampered" -xzf "$fixtures/gateway-package/quorvane-1.0.0.tgz"
printf 'require("child_process");\n' >>"$work/tampered/package/bin/quorvane.js"
tar -C "$work/tampered" -czf "$work/tampered.tgz" package
registry_port=""
start_registry() {  # start_registry TARBALL
  if [[ -n $registry_pid ]]; then kill "$registry_pid" 2>/dev/null; wait "$registry_pid" 2>/dev/null; fi
  coproc REGISTRY { exec "$fixtures/npm_registry.py" "$1" 2>>"$work/registry.log"; }
  # shellcheck disable=SC2153 # set by coproc
  registry_pid=$REGISTRY_PID
  read -r _ registry_port <&"${REGISTRY[0]}" || stop "the local registry did not start: $(cat "$work/registry.log")"
}

# ---------------------------------------------------------------------------
# Running the steps.

useradd_out=$(chroot "$root" useradd -m -s /bin/bash qauser 2>&1) || stop "could not add a user to the Debian root: $useradd_out"

# The search path sshd gives a command (Debian's defaults), then `sh -c`.
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
user_path=/usr/local/bin:/usr/bin:/bin:/usr/games

# Runs the six steps as USER (root or qauser) from a fresh staging folder
# inside the root, as the installation does; stops at the first that fails.
# Each step's output lands in $work/USER-TAG/STEP.output; answers the failing
# step's name on failure.
run_steps() {  # run_steps USER TAG
  local user=$1 tag=$2 home path stage step as_user=()
  if [[ $user == root ]]; then home=/root path=$root_path; else home=/home/$user path=$user_path as_user=(--userspec="$user:$user"); fi
  mkdir -p "$work/$user-$tag"
  stage=$(mktemp -d "$root/tmp/quorvane-installer-XXXXXX")
  cp -L "$source_dir/scripts/install/linux/"{init,01_check_env,02_install_deps,03_install_quorvane,04_verify_status,05_prepare_runtime,install_common}.sh "$stage/"
  chmod 0755 "$stage"/*.sh
  if [[ $user != root ]]; then chown -R "$(chroot "$root" id -u "$user"):$(chroot "$root" id -g "$user")" "$stage"; fi
  for step in "${steps[@]}"; do
    if ! chroot ${as_user[@]+"${as_user[@]}"} "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="$path" \
      LANG=C.UTF-8 QUORVANE_INSTALLER_TEST_PINS=/srv/pins npm_config_registry="http://127.0.0.1:$registry_port/" \
      npm_config_update_notifier=false /bin/bash -c 'cd "$1" && exec /bin/bash "$2"' step "${stage#"$root"}" \
      "${stage#"$root"}/$step.sh" </dev/null >"$work/$user-$tag/$step.output" 2>&1; then
      rm -rf "$stage"
      printf '%s\n' "$step"
      return 1
    fi
  done
  rm -rf "$stage"
}

# What a command over SSH finds and answers: the login shell (bash, which
# reads ~/.bashrc when sshd starts it) with sshd's search path (Debian's, or
# BARE_PATH: another sshd's), then sh -c.
over_ssh() {  # over_ssh USER COMMAND
  local user=$1 home path as_user=()
  if [[ $user == root ]]; then home=/root path=$root_path; else home=/home/$user path=$user_path as_user=(--userspec="$user:$user"); fi
  path=${BARE_PATH:-$path}
  chroot ${as_user[@]+"${as_user[@]}"} "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="$path" \
    SSH_CLIENT='127.0.0.1 50000 22' /bin/bash -c "sh -c '$2'" 2>&1
}

output_of() { cat "$work/$1/$2.output" 2>/dev/null; }

# 1. The user without sudo, with an archive that is not the pinned one:
#    refused at step 2, nothing of it left.
start_registry "$fixtures/gateway-package/quorvane-1.0.0.tgz"
cp "$archive" "$work/archive.good"
printf 'x' >>"$archive"
note "user without sudo, tampered Node.js archive"
failed=$(run_steps qauser tampered-archive)
if [[ $failed != 02_install_deps ]] || [[ $(output_of qauser-tampered-archive 02_install_deps) != *"does not match its pinned SHA-256"* ]]; then
  fail "a tampered Node.js archive was not refused at step 2 (failed: ${failed:-none}): $(output_of qauser-tampered-archive 02_install_deps)"
fi
if [[ -n $(ls -A "$root/home/qauser/.local/lib/nodejs" 2>/dev/null) || -e $root/home/qauser/.local/bin/node ]]; then
  fail "the refused archive left files: $(ls -AR "$root/home/qauser/.local" 2>&1)"
fi
cp "$work/archive.good" "$archive"

# 2. The same user, the registry serving other bytes under quorvane@1.0.0:
#    refused at step 3, no gateway installed.
start_registry "$work/tampered.tgz"
note "user without sudo, tampered gateway package"
failed=$(run_steps qauser tampered-package)
if [[ $failed != 03_install_quorvane ]] ||
  [[ $(output_of qauser-tampered-package 03_install_quorvane) != *"does not match its pinned integrity; nothing was installed"* ]]; then
  fail "a tampered gateway package was not refused at step 3 (failed: ${failed:-none}): $(output_of qauser-tampered-package 03_install_quorvane)"
fi
if [[ -e $root/home/qauser/.local/bin/quorvane || -e $root/home/qauser/.local/lib/node_modules/quorvane ]]; then
  fail "the refused gateway package was installed"
fi

# 3. The same user, the real thing: Node.js under ~/.local, the gateway with
#    it, both found by a command over SSH through ~/.bashrc.
start_registry "$fixtures/gateway-package/quorvane-1.0.0.tgz"
note "user without sudo"
failed=$(run_steps qauser installs) || fail "the installation as a user without sudo failed at $failed: $(output_of qauser-installs "$failed")"
answer=$(over_ssh qauser 'command -v quorvane && quorvane --version && quorvane gateway status')
if [[ $answer != /home/qauser/.local/bin/quorvane$'\n'1.0.0$'\n'"Runtime: stopped (fixture package on Node.js v$node_version)" ]]; then
  fail "a command over SSH as the user does not run the installed quorvane: [$answer]"
fi

# 4. Root: Debian's Node.js 18 is found too old, the archive goes under
#    /usr/local, the gateway with it.
note "root"
failed=$(run_steps root installs) || fail "the installation as root failed at $failed: $(output_of root-installs "$failed")"
if [[ $(output_of root-installs 02_install_deps) != *"apt-get offers Node.js 18, but 20 or newer is needed"*"matches its pinned SHA-256"* ]]; then
  fail "step 2 as root did not find Debian's Node.js 18 and install the archive: $(output_of root-installs 02_install_deps)"
fi
for bare in "" /usr/bin:/bin:/usr/sbin:/sbin; do
  answer=$(BARE_PATH=$bare over_ssh root 'command -v quorvane && quorvane --version && command -v node')
  if [[ $answer != /usr/local/bin/quorvane$'\n'1.0.0$'\n'/usr/local/bin/node ]]; then
    fail "a command over SSH as root (PATH ${bare:-$root_path}) does not run the installed quorvane: [$answer]"
  fi
done
if [[ ! -x $root/usr/local/lib/nodejs/node-v$node_version-linux-x64/bin/node ]]; then
  fail "the official build is not under /usr/local/lib/nodejs: $(find "$root/usr/local/lib" -maxdepth 3 2>&1)"
fi

note "done"
exit $((failures > 0))
