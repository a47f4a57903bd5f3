# Shared by the host-test scripts that start the real program (source it).
# The program is single-instance on the session bus: a launch hands over to a
# running instance, so a test first makes sure none runs.

# True while some program owns the instance name on the session bus.
instance_running() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.vemora.desktop 2>/dev/null | grep -q 'boolean true'
}

# Waits up to 10 s for the instance name to be free; ends the test otherwise.
wait_no_instance() {
  for _ in $(seq 1 100); do instance_running || return 0; sleep 0.1; done
  echo "FAIL: another instance of the program owns com.vemora.desktop on this bus"; exit 1
}

# Prints the X id of the program's visible 1280-wide main window, waiting up
# to 30 s for it; prints nothing when none shows.
main_window_id() {
  for _ in $(seq 1 150); do
    for id in $(xdotool search --onlyvisible --class vemora-desktop 2>/dev/null); do
      if xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 1280'; then echo "$id"; return 0; fi
    done
    sleep 0.2
  done
}
