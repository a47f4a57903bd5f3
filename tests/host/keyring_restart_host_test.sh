#!/usr/bin/env bash
# The identity-key file across a restart of the keyring service, on a private
# session bus with a keyring of its own (the session's keyring is not touched):
# runs the KeyringRestarted tests, which ask this script to restart the
# service, unlocked or locked, on the same keyring file.
#   keyring_restart_host_test.sh <keyring_protection_test>
set -uo pipefail
test_exe=$1
for tool in dbus-daemon gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
tmp=$(mktemp -d /tmp/vemora-keyring-restart.XXXXXX)
# A bus that starts nothing by itself: the service runs only when this script starts it.
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-pid >"$tmp/bus.pid" 2>"$tmp/bus.err" &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus"
for _ in $(seq 1 100); do [ -S "$tmp/bus" ] && break; sleep 0.05; done
mkdir -p "$tmp/home"
# A runtime folder of its own: the keyring daemon's control socket lives
# there, so the session's daemon is never reached.
mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The service's pid, as the bus knows the owner of the Secret Service name.
service_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null | grep -o '[0-9]\+' | tail -1
}
stop_service() {
  local pid
  pid=$(service_pid)
  [ -n "$pid" ] || return 0
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}
# start_service unlocked|locked: the daemon on the same keyring file; unlocked
# with the keyring's password, locked as after a login that did not unlock it.
start_service() {
  if [ "$1" = unlocked ]; then
    printf 'restart' | HOME="$tmp/home" gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
  else
    HOME="$tmp/home" gnome-keyring-daemon --daemonize --components=secrets >/dev/null 2>&1
  fi
  for _ in $(seq 1 200); do [ -n "$(service_pid)" ] && return 0; sleep 0.05; done
  echo "the keyring service did not start" >&2
  return 1
}
cat >"$tmp/restart" <<SCRIPT
#!/usr/bin/env bash
set -e
source "$tmp/functions"
stop_service
start_service "\$1"
SCRIPT
{ declare -p tmp; declare -f service_pid stop_service start_service; } >"$tmp/functions"
chmod +x "$tmp/restart"

cleanup() {
  stop_service
  kill "$bus_pid" 2>/dev/null
  wait "$bus_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
start_service unlocked || exit 1
VEMORA_KEYRING_RESTART="$tmp/restart" "$test_exe" --gtest_filter='KeyringRestarted.*'
