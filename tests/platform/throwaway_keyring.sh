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
set -euo pipefail

if [[ ${QA_THROWAWAY_KEYRING_BUS:-} != started ]]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/qa-keyring-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p -m 700 "$root/home" "$root/run" "$root/tmp"
  export HOME="$root/home" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  # dbus-run-session stops the bus when its child ends; the child is this script once more.
  status=0
  QA_THROWAWAY_KEYRING_BUS=started dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
unset QA_THROWAWAY_KEYRING_BUS

log="$TMPDIR/gnome-keyring.log"
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  gnome-keyring-daemon --foreground --components=secrets --unlock >"$log" 2>&1 &
keyring_pid=$!
stop_keyring() {
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
}
trap stop_keyring EXIT

secret_service_is_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
  secret_service_is_up && break
  if ! kill -0 "$keyring_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! secret_service_is_up; then
  echo "throwaway_keyring.sh: gnome-keyring-daemon did not take the Secret Service name; its log:" >&2
  cat "$log" >&2
  exit 1
fi

export QA_THROWAWAY_KEYRING="$HOME"
status=0
"$@" || status=$?
exit "$status"
