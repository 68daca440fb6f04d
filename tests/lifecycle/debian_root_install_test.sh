#!/usr/bin/env bash
# The shipped Linux install and uninstall steps on a real Debian 12 host: a
# minimal root made by `debootstrap --variant=minbase bookworm` (kept as a
# tarball in the build folder, so only the first run makes it), the steps run
# in it under chroot with its own apt-get against Debian's mirror, as root and
# as users without sudo, the way the installation runs them (from a staging
# folder, standard input closed, a bare environment).
#
# Node.js comes from an archive in the official layout packed from this
# machine's node and npm, named with its checksum in the test's pins file;
# the gateway from a local registry on 127.0.0.1 that publishes the fixture
# package at 1.0.0 and 1.1.0, `latest` on 1.1.0, which nothing pins. Debian
# 12 offers Node.js 18, so the steps must install the archive; afterwards a
# command over SSH (the login shell started like sshd starts it, then
# `sh -c`) must find `quorvane` 1.1.0 and run it. A tampered archive, a
# mirror serving other bytes than the registry published (fetched once, the
# step's own line last), and a pinned release whose integrity the registry
# does not publish install nothing. A
# user without sudo installs beside a broken `quorvane` of root's that comes
# first, and a user whose home folder's name holds shell syntax installs
# without running it. The uninstaller then leaves each home as it was found
# but for the gateway's backups; beside a read-only ~/.bashrc it fails,
# naming the file. A skill's program waits for apt's lock that an automatic
# update holds.
#
#   debian_root_install_test.sh SOURCE_DIR BUILD_DIR
#
# shellcheck disable=SC2016,SC2317 # single quotes hold what the root's shells
# expand; cleanup runs from the trap
set -u
source_dir=$1
build_dir=$2
steps=(init 01_check_env 02_install_deps 03_install_quorvane 04_verify_status 05_prepare_runtime)
# shellcheck source=tests/lifecycle/debian_root.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_root.sh"

# ---------------------------------------------------------------------------
# The registry: the fixture gateway package at two releases, `latest` on the
# newer; or a mirror that serves other bytes for it than the registry published.

integrity_of() { printf 'sha512-%s\n' "$(openssl dgst -sha512 -binary "$1" | base64 -w 0)"; }
# Other bytes that npm takes as well: the package with one line more.
mkdir "$work/tampered"
tar -C "$work/tampered" -xzf "$release_110"
printf 'require("child_process");\n' >>"$work/tampered/package/bin/quorvane.js"
tar -C "$work/tampered" -czf "$work/tampered.tgz" package

# ---------------------------------------------------------------------------
# Running the steps.

# Users without sudo: one plain, one that comes after root's installation,
# one whose home folder's name holds quotes, a command substitution,
# backticks and blanks. Their ids lie above those that useradd hands out on
# this machine, where the SSH tests make users of their own and end every
# process of such a user's id when they are done.
odd_home='/home/h"$(touch INJECTED)"x '"'"'q'"'"' `touch INJECTED` s'
uid=64101
for user in qauser qauser2 qauser3; do
  home_option=()
  if [[ $user == qauser3 ]]; then home_option=(-d "$odd_home"); fi
  useradd_out=$(chroot "$root" useradd -m -u "$uid" ${home_option[@]+"${home_option[@]}"} -s /bin/bash "$user" 2>&1) ||
    stop "could not add the user $user to the Debian root: $useradd_out"
  uid=$((uid + 1))
done

# The search path sshd gives a command (Debian's defaults), then `sh -c`.
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
user_path=/usr/local/bin:/usr/bin:/bin:/usr/games

# Runs the six steps (or the SCRIPTS named) as USER from a fresh staging
# folder inside the root, beside the files they share, as the application
# does; stops at the first that fails. Each script's output lands in
# $work/USER-TAG/SCRIPT.output; answers the failing script's name on
# failure. PINS names the root's test pins file (/srv/pins by default).
run_steps() {  # run_steps USER TAG
  local user=$1 tag=$2 home path stage step as_user=() scripts
  read -r -a scripts <<<"${SCRIPTS:-${steps[*]}}"
  home=$(home_of "$user")
  if [[ $user == root ]]; then path=$root_path; else path=$user_path as_user=(--userspec="$user:$user"); fi
  mkdir -p "$work/$user-$tag"
  stage=$(mktemp -d "$root/tmp/quorvane-installer-XXXXXX")
  for step in "${scripts[@]}" install_common package_managers gateway_tool_path; do cp -L "$source_dir/scripts/install/linux/$step.sh" "$stage/"; done
  cp "$root${PINS:-/srv/pins}" "$stage/install_pins.sh"
  chmod 0755 "$stage"/*.sh
  if [[ $user != root ]]; then chown -R "$(chroot "$root" id -u "$user"):$(chroot "$root" id -g "$user")" "$stage"; fi
  for step in "${scripts[@]}"; do
    if ! chroot ${as_user[@]+"${as_user[@]}"} "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="$path" \
      LANG=C.UTF-8 npm_config_registry="http://127.0.0.1:$registry_port/" \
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
  home=$(home_of "$user")
  if [[ $user == root ]]; then path=$root_path; else path=$user_path as_user=(--userspec="$user:$user"); fi
  path=${BARE_PATH:-$path}
  chroot ${as_user[@]+"${as_user[@]}"} "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="$path" \
    SSH_CLIENT='127.0.0.1 50000 22' /bin/bash -c "sh -c '$2'" 2>&1
}

output_of() { cat "$work/$1/$2.output" 2>/dev/null; }
blocks_in() {  # the number of blocks in USER's startup files
  cat "$(root_home "$1")/.bashrc" "$(root_home "$1")/.zshenv" 2>/dev/null | grep -cxF '# >>> Quorvane Assistant >>>'
}
gateway_of() { cat "$(root_home "$1")/.local/lib/node_modules/quorvane/package.json" 2>/dev/null; }

# 1. The user without sudo, with an archive that is not the pinned one:
#    refused at step 2, nothing of it left.
start_registry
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

# 2. The same user, a mirror serving other bytes for quorvane@1.1.0 than the
#    registry published: step 3 fetches them once and refuses them at once,
#    its own line last, no gateway installed.
start_registry --serve 1.1.0="$work/tampered.tgz"
note "user without sudo, a mirror serving other bytes"
asked_before=$(grep -c 'GET /quorvane/-/quorvane-1.1.0.tgz ' "$work/registry.log")
failed=$(run_steps qauser tampered-package)
refused="error: the quorvane@1.1.0 that the registry served does not match its integrity $(integrity_of "$release_110"); nothing was installed"
if [[ $failed != 03_install_quorvane ]] || [[ $(output_of qauser-tampered-package 03_install_quorvane | tail -n 1) != "$refused" ]]; then
  fail "other bytes for the newest release were not refused at step 3 with its own line last (failed: ${failed:-none}): $(output_of qauser-tampered-package 03_install_quorvane)"
fi
asked=$(($(grep -c 'GET /quorvane/-/quorvane-1.1.0.tgz ' "$work/registry.log") - asked_before))
if [[ $asked != 1 ]]; then fail "the tarball that did not match was asked for $asked times, not once"; fi
if [[ -e $root/home/qauser/.local/bin/quorvane || -n $(gateway_of qauser) ]]; then
  fail "the refused gateway package was installed"
fi

# 3. The same user, a release that pins quorvane 1.0.0 with an integrity
#    the registry does not publish for it: nothing installed.
start_registry
{ cat "$root/srv/pins"; echo "QUORVANE_VERSION=1.0.0"; echo "QUORVANE_INTEGRITY=$(integrity_of "$release_110")"; } >"$root/srv/pins-other-integrity"
note "user without sudo, a pinned release whose integrity does not match"
failed=$(PINS=/srv/pins-other-integrity run_steps qauser pinned-other-integrity)
if [[ $failed != 03_install_quorvane ]] ||
  [[ $(output_of qauser-pinned-other-integrity 03_install_quorvane) != *"the registry publishes the integrity $(integrity_of "$release_100") for quorvane@1.0.0, but this installer pins $(integrity_of "$release_110"); nothing was installed"* ]]; then
  fail "a pinned release with another integrity was not refused at step 3 (failed: ${failed:-none}): $(output_of qauser-pinned-other-integrity 03_install_quorvane)"
fi
if [[ -e $root/home/qauser/.local/bin/quorvane || -n $(gateway_of qauser) ]]; then
  fail "the pinned release with another integrity was installed"
fi

# 4. The same user, nothing pinned: the newest release, Node.js under
#    ~/.local, the gateway with it, both found by a command over SSH through
#    the block in ~/.bashrc; the log names the release and its integrity.
note "user without sudo"
failed=$(run_steps qauser installs) || fail "the installation as a user without sudo failed at $failed: $(output_of qauser-installs "$failed")"
if [[ $(output_of qauser-installs 03_install_quorvane) != *"The newest release of quorvane is 1.1.0."*"Installed quorvane 1.1.0 (integrity $(integrity_of "$release_110"))"* ]]; then
  fail "step 3 did not name the newest release and its integrity: $(output_of qauser-installs 03_install_quorvane)"
fi
answer=$(over_ssh qauser 'command -v quorvane && quorvane --version && quorvane gateway status')
if [[ $answer != /home/qauser/.local/bin/quorvane$'\n'1.1.0$'\n'"Runtime: stopped (fixture package on Node.js v$node_version)" ]]; then
  fail "a command over SSH as the user does not run the installed quorvane: [$answer]"
fi

# 5. Root: Debian's Node.js 18 is found too old, the archive goes under
#    /usr/local, the gateway with it.
note "root"
failed=$(run_steps root installs) || fail "the installation as root failed at $failed: $(output_of root-installs "$failed")"
if [[ $(output_of root-installs 02_install_deps) != *"apt-get offers Node.js 18, but 20 or newer is needed"*"matches its pinned SHA-256"* ]]; then
  fail "step 2 as root did not find Debian's Node.js 18 and install the archive: $(output_of root-installs 02_install_deps)"
fi
for bare in "" /usr/bin:/bin:/usr/sbin:/sbin; do
  answer=$(BARE_PATH=$bare over_ssh root 'command -v quorvane && quorvane --version && command -v node')
  if [[ $answer != /usr/local/bin/quorvane$'\n'1.1.0$'\n'/usr/local/bin/node ]]; then
    fail "a command over SSH as root (PATH ${bare:-$root_path}) does not run the installed quorvane: [$answer]"
  fi
done
if [[ ! -x $root/usr/local/lib/nodejs/node-v$node_version-linux-x64/bin/node ]]; then
  fail "the official build is not under /usr/local/lib/nodejs: $(find "$root/usr/local/lib" -maxdepth 3 2>&1)"
fi

# 6. Root's quorvane breaks (a script that fails, which only root can
#    remove), and a user without sudo installs: step 2 puts /usr/local/bin
#    (root's Node.js) on the user's search path, step 3 the user's own
#    ~/.local/bin before it, and a command over SSH runs the user's copy.
rm -f "$root/usr/local/bin/quorvane"
printf '#!/bin/sh\nexit 1\n' >"$root/usr/local/bin/quorvane"
chmod 755 "$root/usr/local/bin/quorvane"
note "user without sudo, root's broken quorvane first"
failed=$(run_steps qauser2 installs) || fail "the installation beside root's broken quorvane failed at $failed: $(output_of qauser2-installs "$failed")"
if [[ $(output_of qauser2-installs init | grep -c '^Found ') != 1 ]]; then
  fail "init did not say one thing about root's broken quorvane: $(output_of qauser2-installs init)"
fi
for bare in "" /usr/bin:/bin:/usr/sbin:/sbin; do
  answer=$(BARE_PATH=$bare over_ssh qauser2 'command -v quorvane && quorvane --version && command -v node')
  if [[ $answer != /home/qauser2/.local/bin/quorvane$'\n'1.1.0$'\n'/usr/local/bin/node ]]; then
    fail "a command over SSH as the user beside root's broken quorvane (PATH ${bare:-$user_path}) finds [$answer]: $(cat "$(root_home qauser2)/.bashrc")"
  fi
done

# 7. A user whose home folder's name holds shell syntax: it installs, runs
#    none of it, and a command over SSH finds quorvane. A second
#    installation leaves one block.
note "user without sudo, a home folder named with shell syntax"
for round in 1 2; do
  failed=$(run_steps qauser3 "installs-$round") || fail "installation $round in the home folder $odd_home failed at $failed: $(output_of "qauser3-installs-$round" "$failed")"
done
answer=$(over_ssh qauser3 'command -v quorvane && quorvane --version')
if [[ $answer != "$odd_home/.local/bin/quorvane"$'\n'1.1.0 ]]; then
  fail "a command over SSH as the user with the odd home folder finds [$answer]"
fi
if [[ -n $(find "$root" -xdev -name INJECTED 2>/dev/null) ]]; then
  fail "a part of the home folder's name ran as code: $(find "$root" -xdev -name INJECTED)"
fi
if [[ $(blocks_in qauser3) != 1 ]]; then
  fail "two installations left other than one block: $(cat "$(root_home qauser3)/.bashrc")"
fi

# 8. The first user made ~/.bashrc read-only: the uninstaller removes the
#    rest and fails naming the file, which keeps its block; writable again,
#    the file loses the block in the uninstall below.
bashrc=$(root_home qauser)/.bashrc
chmod 0444 "$bashrc"
note "uninstall as qauser beside its read-only ~/.bashrc"
failed=$(SCRIPTS=uninstall_quorvane run_steps qauser read-only-bashrc)
if [[ $failed != uninstall_quorvane || $(blocks_in qauser) != 1 || -n $(gateway_of qauser) ]] ||
  [[ $(output_of qauser-read-only-bashrc uninstall_quorvane | tail -n 1) != "error: /home/qauser/.bashrc still holds the Quorvane Assistant block: it is read-only; make it writable (chmod u+w '/home/qauser/.bashrc') and run the uninstaller again, or delete its lines from '# >>> Quorvane Assistant >>>' to '# <<< Quorvane Assistant <<<' yourself" ]]; then
  fail "the uninstall beside a read-only ~/.bashrc did not remove the rest and fail naming it: $(output_of qauser-read-only-bashrc uninstall_quorvane)"
fi
chmod 0644 "$bashrc"

# 9. The uninstaller, as each of them, with a backup in one home: no block in
#    any startup file, of ~/.quorvane only the backups, no quorvane for a
#    command over SSH but root's broken one, which the user could not remove.
mkdir -p "$root/home/qauser/.quorvane/backups"
printf 'archive' >"$root/home/qauser/.quorvane/backups/quorvane_full_backup_20250101_120000.tar.gz"
chroot "$root" chown -R qauser:qauser /home/qauser/.quorvane
for user in qauser qauser3 qauser2 root; do
  note "uninstall as $user"
  failed=$(SCRIPTS=uninstall_quorvane run_steps "$user" uninstalls) ||
    fail "the uninstall as $user failed: $(output_of "$user-uninstalls" uninstall_quorvane)"
  if [[ $(blocks_in "$user") != 0 ]]; then
    fail "the uninstall as $user left its block: $(cat "$(root_home "$user")/.bashrc")"
  fi
  kept=$(ls -A "$(root_home "$user")/.quorvane" 2>/dev/null)
  if [[ $user == qauser && $kept != backups || $user != qauser && -n $kept ]]; then
    fail "the uninstall as $user left of ~/.quorvane [$kept]: $(output_of "$user-uninstalls" uninstall_quorvane)"
  fi
  answer=$(BARE_PATH=/usr/bin:/bin:/usr/sbin:/sbin over_ssh "$user" 'command -v quorvane || echo none')
  if [[ $answer != none ]]; then fail "after the uninstall as $user a command over SSH finds [$answer]"; fi
  # The search path above no longer leads to the user's own installation: look at it directly.
  if [[ $user != root ]]; then
    launcher=$(root_home "$user")/.local/bin/quorvane
    if [[ -n $(gateway_of "$user") || -e $launcher || -L $launcher ]]; then
      fail "the uninstall as $user left the gateway in ~/.local: $(output_of "$user-uninstalls" uninstall_quorvane)"
    fi
  fi
done
if [[ $(output_of qauser-uninstalls uninstall_quorvane) != *"Kept /home/qauser/.quorvane/backups (1 backup archive)"* ]]; then
  fail "the uninstall did not name the backups it kept: $(output_of qauser-uninstalls uninstall_quorvane)"
fi
if [[ $(output_of qauser2-uninstalls uninstall_quorvane) != *"the quorvane package in /usr/local belongs to another user"* ]]; then
  fail "the uninstall beside root's installation did not say it left that one: $(output_of qauser2-uninstalls uninstall_quorvane)"
fi
if [[ -e $root/usr/local/lib/node_modules/quorvane ]]; then fail "the uninstall as root left the package under /usr/local"; fi

# 9. A program a skill needs, installed by the package script as root while
#    another process (an automatic update) holds apt's lists lock as apt
#    takes it (an fcntl lock): held past a short bound, the script fails
#    saying so and installs nothing; held for 20 s, it waits, then Debian's
#    apt-get installs the program.
skill_dependency() {  # skill_dependency [--lock-wait SECONDS]: jq's packages, from a staging folder
  local stage status
  stage=$(mktemp -d "$root/tmp/quorvane-skill-XXXXXX")
  for script in install_skill_dependency package_managers; do cp -L "$source_dir/scripts/install/linux/$script.sh" "$stage/"; done
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root PATH="$root_path" LANG=C.UTF-8 \
    /bin/bash "${stage#"$root"}/install_skill_dependency.sh" "$@" jq jq jq jq jq </dev/null 2>&1
  status=$?
  rm -rf "$stage"
  return "$status"
}
hold_lists_lock() {  # hold_lists_lock SECONDS: in the background, once the lock is held; its pid in $holder
  rm -f "$work/lock-held"
  python3 -c 'import fcntl, sys, time
with open(sys.argv[1], "a") as lock:
    fcntl.lockf(lock, fcntl.LOCK_EX)
    open(sys.argv[2], "w").close()
    time.sleep(float(sys.argv[3]))' "$root/var/lib/apt/lists/lock" "$work/lock-held" "$1" &
  holder=$!
  while [[ ! -e $work/lock-held ]] && kill -0 "$holder" 2>/dev/null; do sleep 0.1; done
  [[ -e $work/lock-held ]] || stop "could not hold apt's lists lock"
}
note "a skill's program while apt's lists lock is held past the bound"
hold_lists_lock 600
output=$(skill_dependency --lock-wait 2) && fail "the package script installed while apt's lists lock was held: $output"
if [[ $output != *"E: Could not get lock /var/lib/apt/lists/lock. It is held by process $holder (python3)"* ||
  $output != *"another program has held the package database for more than 2 s"*"apt-get could not refresh its package lists"* ||
  -e $root/usr/bin/jq ]]; then
  fail "a lock held past the bound did not end the package script saying so: $output"
fi
kill "$holder"
wait "$holder" 2>/dev/null
note "a skill's program while apt's lists lock is held for 20 s"
hold_lists_lock 20
output=$(skill_dependency) || fail "the package script failed once apt's lists lock was released: $output"
if kill -0 "$holder" 2>/dev/null || [[ $output != *"waiting for it..."* || ! -x $root/usr/bin/jq ]]; then
  fail "the package script did not wait for apt's lists lock and then install jq: $output"
fi
wait "$holder" 2>/dev/null

note "done"
exit $((failures > 0))
