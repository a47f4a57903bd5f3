#!/usr/bin/env bash
# Runs a command inside a private desktop session: Xvfb, a D-Bus session bus,
# a window manager and an unlocked keyring, all ended when the command ends.
# Without a DISPLAY of our own nothing here touches the user's desktop.
set -euo pipefail

workdir=$(mktemp -d /tmp/vemora-session.XXXXXX)
cleanup() {
  for pid in ${pids:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT
pids=""

# A free display number.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$workdir/xvfb.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"

eval "$(dbus-launch --sh-syntax)"
pids="$pids $DBUS_SESSION_BUS_PID"

openbox >"$workdir/openbox.log" 2>&1 &
pids="$pids $!"

# An unlocked login keyring so the Secret Service answers. The daemon only
# creates the login collection for a non-empty password; this one guards a
# throw-away keyring of the private session.
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VEMORA_SESSION_KEYRING_HOME="$workdir/keyring-home"
mkdir -p "$VEMORA_SESSION_KEYRING_HOME"
eval "$(printf 'session' | HOME="$VEMORA_SESSION_KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(HOME="$VEMORA_SESSION_KEYRING_HOME" gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true

"$@"
