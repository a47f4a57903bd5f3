#!/usr/bin/env bash
# Runs a command inside a private desktop session: an X server (Xvfb), a D-Bus
# session bus, a window manager (openbox) and an unlocked keyring answering the
# Secret Service, all ended when the command ends. Nothing here touches the
# user's own desktop. The command's exit status is returned.
#   with-session.sh <command> [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-session.sh <command> [args...]" >&2; exit 2; }
for tool in Xvfb dbus-daemon openbox gnome-keyring-daemon xprop; do
  command -v "$tool" >/dev/null || { echo "with-session: $tool is missing: run 'bash scripts/setup.sh'" >&2; exit 1; }
done

workdir=$(mktemp -d /tmp/vemora-session.XXXXXX)
# Every process of the session inherits this mark; the teardown ends exactly
# those (D-Bus-activated services and daemons that left their parent included).
export VEMORA_SESSION_ID=$workdir

# (The scan itself runs without the mark, so it does not find itself.)
session_pids() {
  env -u VEMORA_SESSION_ID grep -l -z -x -F "VEMORA_SESSION_ID=$workdir" /proc/[0-9]*/environ 2>/dev/null |
    env -u VEMORA_SESSION_ID sed -e 's|^/proc/||' -e 's|/environ$||' || true
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local left
  left=$(session_pids)
  [ -n "$left" ] && kill $left 2>/dev/null || true
  for _ in $(seq 1 30); do
    left=$(session_pids)
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -n "$left" ] && kill -9 $left 2>/dev/null || true
  rm -rf "$workdir"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A display number no other session holds. Sessions run in network namespaces
# of their own do not see each other's X servers, and this Xvfb leaves no lock
# file: left to pick, each would take :0 and with it the socket file
# /tmp/.X11-unix/X0, by which a program in a further namespace (the direct-
# transfer test) reaches the X server; the file would be the last session's,
# or gone with it. So the number is claimed with a lock kept while we run.
display=""
for n in $(seq 1 199); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  exec {display_lock}>"/tmp/.vemora-session-display-$n.lock"
  if flock -n "$display_lock"; then display=$n; break; fi
  exec {display_lock}>&-
done
[ -n "$display" ] || { echo "with-session: no free X display number" >&2; exit 1; }
Xvfb ":$display" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$workdir/display" \
  {display_lock}>&- >"$workdir/xvfb.log" 2>&1 &
for _ in $(seq 1 100); do [ -s "$workdir/display" ] && break; sleep 0.05; done
[ -s "$workdir/display" ] || { echo "with-session: Xvfb did not start: $(cat "$workdir/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$workdir/display")"

# A session bus of our own.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile | {
  read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address' VEMORA_SESSION_BUS_PID=$pid"; })"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "with-session: no D-Bus session bus" >&2; exit 1; }

export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# An unlocked keyring answering the Secret Service. The daemon only makes the
# login collection for a non-empty password; this one guards a throw-away
# keyring of this session.
export VEMORA_SESSION_KEYRING_HOME="$workdir/keyring-home"
mkdir -p "$VEMORA_SESSION_KEYRING_HOME"
eval "$(printf 'session' | HOME="$VEMORA_SESSION_KEYRING_HOME" gnome-keyring-daemon --daemonize --unlock \
  --components=secrets 2>/dev/null)" || true
eval "$(HOME="$VEMORA_SESSION_KEYRING_HOME" gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

set +e
"$@"
