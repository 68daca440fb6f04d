#!/usr/bin/env bash
# throwaway_keyring.sh COMMAND [ARGS...]
#
# Runs COMMAND against a Secret Service of its own: a private session bus and
# a gnome-keyring-daemon whose login keyring lives in a temporary HOME and is
# unlocked with a random password that nobody sees. Both stop, and the folder
# goes, when COMMAND ends; its exit status is ours.
#
# The user's own bus, keyring and home stay out of reach: the bus address,
# HOME, TMPDIR and every XDG folder point into the temporary folder. The
# display variables are cleared as well, because an unlock prompt that found
# a screen would wait there for a click that never comes.
#
# COMMAND sees QA_THROWAWAY_KEYRING set to its HOME: the keyring tests run
# only where both agree, so they never write to a keyring that matters.
#
# throwaway_keyring.sh --restart locked|unlocked
#
# From inside COMMAND: stops the keyring daemon and starts it again on the
# same keyring files, as after a reboot. "locked" leaves the login keyring
# locked (no password given, and no screen for the unlock prompt);
# "unlocked" unlocks it with its password again.
#
# A test listing (--gtest_list_tests) runs as it is: it touches no keyring.
set -euo pipefail

secret_service_is_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# Starts the daemon in the background, its output in the log and its pid in
# the state folder, and waits until it owns the Secret Service name.
start_keyring() {
  local unlock=$1 state=$QA_THROWAWAY_KEYRING_STATE pid
  # Standard input and output never stay with the daemon: a caller that reads
  # our output to its end would wait for the daemon to exit.
  if [[ $unlock == unlocked ]]; then
    gnome-keyring-daemon --foreground --components=secrets --unlock <"$state/password" >>"$state/gnome-keyring.log" 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >>"$state/gnome-keyring.log" 2>&1 &
  fi
  pid=$!
  echo "$pid" >"$state/gnome-keyring.pid"
  for _ in $(seq 100); do
    secret_service_is_up && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  secret_service_is_up && return 0
  echo "throwaway_keyring.sh: gnome-keyring-daemon did not take the Secret Service name; its log:" >&2
  cat "$state/gnome-keyring.log" >&2
  return 1
}

stop_keyring() {
  local state=$QA_THROWAWAY_KEYRING_STATE pid
  pid=$(cat "$state/gnome-keyring.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  wait "$pid" 2>/dev/null || true
  # A daemon that a restart started is no child of ours; it has gone once its
  # name is free, since the name goes with its connection.
  for _ in $(seq 100); do
    secret_service_is_up || return 0
    sleep 0.05
  done
}

if [[ ${1:-} == --restart ]]; then
  if [[ -z ${QA_THROWAWAY_KEYRING_STATE:-} || $# -ne 2 || ! $2 =~ ^(locked|unlocked)$ ]]; then
    echo "usage, inside a throwaway keyring: throwaway_keyring.sh --restart locked|unlocked" >&2
    exit 2
  fi
  stop_keyring
  start_keyring "$2"
  exit 0
fi

for argument in "$@"; do
  if [[ $argument == --gtest_list_tests ]]; then exec "$@"; fi
done

if [[ ${QA_THROWAWAY_KEYRING_BUS:-} != started ]]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/qa-keyring-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p -m 700 "$root/home" "$root/run" "$root/tmp" "$root/state"
  export HOME="$root/home" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run" QA_THROWAWAY_KEYRING_STATE="$root/state"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '\n' >"$QA_THROWAWAY_KEYRING_STATE/password")
  # dbus-run-session stops the bus when its child ends; the child is this script once more.
  status=0
  QA_THROWAWAY_KEYRING_BUS=started dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
unset QA_THROWAWAY_KEYRING_BUS

trap stop_keyring EXIT
start_keyring unlocked

export QA_THROWAWAY_KEYRING="$HOME"
status=0
"$@" || status=$?
exit "$status"
