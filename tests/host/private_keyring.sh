# A private session bus that starts no service by itself, and a keyring
# daemon on it that the test starts and stops (the session's keyring is never
# touched). Source it after setting $tmp; start_private_bus sets bus and
# bus_pid.

# start_private_bus: the bus in $tmp, and a runtime folder of its own (the
# keyring daemon's control socket lives there, so the session's daemon is
# never reached).
start_private_bus() {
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
  dbus-daemon --config-file="$tmp/bus.conf" --nofork 2>"$tmp/bus.err" &
  bus_pid=$!
  bus="unix:path=$tmp/bus"
  for _ in $(seq 1 200); do [ -S "$tmp/bus" ] && break; sleep 0.05; done
  mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
}
stop_private_bus() {
  [ -n "${bus_pid:-}" ] || return 0
  kill "$bus_pid" 2>/dev/null
  wait "$bus_pid" 2>/dev/null
  bus_pid=""
}
on_bus() { env -u GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus" XDG_RUNTIME_DIR="$tmp/runtime" "$@"; }

# The keyring service's pid, as the bus knows the owner of the Secret Service name.
keyring_pid() {
  on_bus gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null \
    | grep -o '[0-9]\+' | tail -1
}
stop_keyring() {
  local pid
  pid=$(keyring_pid)
  [ -n "$pid" ] || return 0
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}
# start_keyring <keyring home> <password|"">: the daemon on that keyring
# file, unlocked with the password, or locked (as after a login that did not
# unlock it) without one.
start_keyring() {
  if [ -n "$2" ]; then
    printf '%s' "$2" | on_bus env HOME="$1" gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
  else
    on_bus env HOME="$1" gnome-keyring-daemon --daemonize --components=secrets >/dev/null 2>&1
  fi
  for _ in $(seq 1 200); do [ -n "$(keyring_pid)" ] && return 0; sleep 0.05; done
  return 1
}
