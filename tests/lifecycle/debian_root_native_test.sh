#!/usr/bin/env bash
# The application on a real Debian 12 host (tests/lifecycle/debian_root.sh),
# for users without sudo: one process of the native side, started in the
# user's session before the installation, installs the gateway locally with
# the shipped steps (Node.js and the gateway land in ~/.local/bin, a folder
# that did not exist when the session began, so its search path lacks it),
# and then, in the same process and with no new login, the dashboard's
# service status finds the gateway that was installed and the runtime
# preparation starts it. A second user has an older, broken `quorvane` of
# root's earlier on that search path; the process runs the newly installed
# one, as a new terminal would.
#
# The process is the test-only loopback server (the real dispatcher, with
# qa-invoke's rules for the environment), laid out in the root as an
# installed copy is: its program in bin/, the scripts of this tree in
# share/quorvane-assistant/scripts, found through the resource folder (with
# the test's Node.js pins beside the installer's shared file), and
# the libraries it loads that a minimal root lacks, copied from this machine
# (Debian 12 as well). It runs in the environment a desktop session gives a
# user, with the local registry and a closed release endpoint besides: nothing of it names a folder of the gateway's.
#
#   debian_root_native_test.sh SOURCE_DIR BUILD_DIR LOOPBACK_SERVER
#
# shellcheck disable=SC2016 # single quotes hold what the root's shells expand
set -u
source_dir=$1
build_dir=$2
server=$3
# shellcheck source=tests/lifecycle/debian_root.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_root.sh"
call=$(dirname "${BASH_SOURCE[0]}")/loopback_call.py

# ---------------------------------------------------------------------------
# The native side in the root.

prefix=/opt/quorvane-assistant
mkdir -p "$root$prefix/bin" "$root$prefix/share/quorvane-assistant"
cp "$server" "$root$prefix/bin/"
cp -a "$source_dir/scripts" "$root$prefix/share/quorvane-assistant/scripts"
cp "$root/srv/pins" "$root$prefix/share/quorvane-assistant/scripts/install/linux/install_pins.sh"
while read -r library; do
  if [[ ! -e $root$library ]]; then
    mkdir -p "$(dirname "$root$library")"
    cp -L "$library" "$root$library"
  fi
done < <(ldd "$server" | sed -n 's|.* => \(/[^ ]*\) (0x.*|\1|p')
chroot "$root" ldconfig || stop "ldconfig failed in the Debian root"
# shellcheck disable=SC2119 # the registry as it publishes, no other bytes
start_registry

# The search path of a user's desktop session on Debian 12, as ~/.profile
# left it at login, without ~/.local/bin, which did not exist then.
session_path=/usr/local/bin:/usr/bin:/bin:/usr/games

server_pid=""
native_in=""
native_out=""
stop_server() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; fi
  if [[ -n $native_in ]]; then exec {native_in}>&-; fi
  if [[ -n $native_out ]]; then exec {native_out}<&-; fi
  server_pid="" native_in="" native_out=""
}
trap 'stop_server; debian_root_cleanup' EXIT

# Starts the native side as USER in the root and sets base_url and token.
# Its standard input is a pipe that this test holds open: it ends when the
# test does.
start_native() {  # start_native USER
  local user=$1 home line
  home=$(home_of "$user")
  mkfifo "$work/$user-native.in" "$work/$user-native.out"
  chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" \
    SHELL=/bin/bash PATH="$session_path" LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent" \
    QUORVANE_ASSISTANT_RELEASE_API_URL=https://127.0.0.1:1 \
    npm_config_registry="http://127.0.0.1:$registry_port/" npm_config_update_notifier=false \
    npm_config_fetch_retry_mintimeout=200 npm_config_fetch_retry_maxtimeout=1000 \
    "$prefix/bin/${server##*/}" --short-pauses <"$work/$user-native.in" >"$work/$user-native.out" \
    2>>"$work/$user-native.log" &
  server_pid=$!
  exec {native_in}>"$work/$user-native.in" {native_out}<"$work/$user-native.out"
  read -r line <&"$native_out" || stop "the native side did not start as $user: $(cat "$work/$user-native.log")"
  read -r _ base_url token <<<"$line"
  [[ $line == "LISTENING "* && -n $token ]] || stop "the native side as $user said [$line]: $(cat "$work/$user-native.log")"
}

invoke() { python3 "$call" "$base_url" "$token" "$@"; }

# One user's road: the session starts, the installation runs in it, and the
# same process asks for the gateway's status, prepares the runtime, and asks
# again.
install_and_start() {  # install_and_start USER
  local user=$1 home out
  home=$(root_home "$user")
  start_native "$user"
  [[ ! -e $home/.local/bin ]] || fail "$user's ~/.local/bin exists before the installation"

  note "$user installs through the native side"
  out=$(invoke start_install '{"request":{"targetOs":"linux","mode":"real"}}' --until install:done 2>&1)
  printf '%s\n' "$out" >"$work/$user-install.events"
  if [[ $out != *'EVENT install:done {"runId":"run-'*'","success":true,"exitCode":0}' ]]; then
    fail "the installation as $user did not succeed: $(tail -n 30 "$work/$user-install.events")"
    return
  fi
  # Links whose targets lie inside the root.
  [[ -L $home/.local/bin/quorvane && -L $home/.local/bin/node ]] ||
    fail "the installation as $user did not put quorvane and node in ~/.local/bin: $(ls -la "$home/.local/bin" 2>&1)"

  stopped="stopped (fixture package on Node.js v$node_version)"
  out=$(invoke load_quorvane_dashboard_service_status 2>&1)
  if [[ $out != 'RESOLVE {"serviceStatus":"stopped","serviceRunning":false,"serviceDetail":"'"$stopped"'",'* ]]; then
    fail "the same process as $user does not find the gateway it installed: $out"
  fi
  out=$(invoke prepare_quorvane_runtime 2>&1)
  if [[ $out != 'RESOLVE {"runtimeReady":true,"gatewayReady":true,"message":"Quorvane runtime and gateway are ready."}' ]]; then
    fail "the same process as $user does not start the gateway it installed: $out"
  fi
  out=$(invoke load_quorvane_dashboard_service_status 2>&1)
  if [[ $out != 'RESOLVE {"serviceStatus":"running","serviceRunning":true,"serviceDetail":"running (fixture package on Node.js v'"$node_version"')",'* ]]; then
    fail "the gateway the same process started as $user does not run: $out"
  fi
  stop_server
}

# Users without sudo. Their ids lie above those that useradd hands out on this
# machine (and apart from the other Debian root test's), where the SSH tests
# make users of their own and end every process of such a user's id.
uid=64111
for user in qanative qanative2; do
  useradd_out=$(chroot "$root" useradd -m -u "$uid" -s /bin/bash "$user" 2>&1) ||
    stop "could not add the user $user to the Debian root: $useradd_out"
  uid=$((uid + 1))
done

# 1. A user without sudo, with nothing of the gateway's before.
install_and_start qanative

# 2. An older installation of root's left a `quorvane` that no longer runs
#    (its package is gone) in /usr/local/bin, before /usr/bin on the session's
#    search path; the user cannot remove it.
printf '#!/bin/sh\necho "Error: Cannot find module '\''/usr/local/lib/node_modules/quorvane/dist/entry.js'\''" >&2\nexit 1\n' \
  >"$root/usr/local/bin/quorvane"
chmod 755 "$root/usr/local/bin/quorvane"
install_and_start qanative2
# A new terminal of that user (an interactive bash with the session's search
# path) runs the same one.
answer=$(chroot --userspec=qanative2:qanative2 "$root" /usr/bin/env -i HOME=/home/qanative2 USER=qanative2 \
  PATH="$session_path" /bin/bash -ic 'command -v quorvane && quorvane gateway status' 2>/dev/null)
if [[ $answer != /home/qanative2/.local/bin/quorvane$'\n'"Runtime: running (fixture package on Node.js v$node_version)" ]]; then
  fail "a new terminal of the user beside root's broken quorvane runs another one: [$answer]"
fi

note "done"
exit $((failures > 0))
