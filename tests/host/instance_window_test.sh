#!/usr/bin/env bash
# The real program in the private X session: closing the main window hides it
# and the program keeps running while a panel or tray shows the icon, and ends
# the program with 0 while none does; a second launch (or a click on the
# icon) brings it back and ends at once with 0, and both normal exits (the
# icon menu's quit item, the main window destroyed) end the program with 0.
#
# usage: instance_window_test.sh <vemora-desktop> <instance_test_helper>
# Runs on an X screen and a D-Bus session bus of its own, so no other test's
# instance is found and no other test's window covers the icon.
set -euo pipefail

if [ -z "${VEMORA_INSTANCE_TEST_WORK:-}" ]; then
  work=$(mktemp -d /tmp/vemora-instance-test.XXXXXX)
  export VEMORA_INSTANCE_TEST_WORK="$work"
  desktop_pids=()
  end_desktop() {
    for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # The web view's helper processes may still be writing their caches.
    for _ in $(seq 1 50); do rm -rf "$work" 2>/dev/null && break; sleep 0.1; done
  }
  trap end_desktop EXIT

  # A screen and a window manager of its own: pointer clicks and windows of
  # tests running beside this one cannot get in the way.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done

  # Services the bus starts for this run (portals, a keyring) get a runtime
  # folder of their own and do not meet the session's keyring.
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  # Private folders for the program and for everything the bus starts.
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  # The bus daemon reports every service it starts: keep that for failures.
  rc=0
  dbus-run-session -- bash "$0" "$@" 2>"$work/bus.log" || rc=$?
  [ "$rc" = 0 ] || cat "$work/bus.log" >&2
  exit "$rc"
fi

exe=$(readlink -f "$1")
helper=$(readlink -f "$2")
work=$VEMORA_INSTANCE_TEST_WORK
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.err; do if [ -s "$f" ]; then echo "--- $f"; cat "$f"; fi; done
  exit 1
}

# Visible top-level windows of a process, docked tray icons left out.
visible_windows() {
  xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -v -x -F -f "$work/icons" || true
}
# The main window is on the screen.
shown() { xwininfo -id "$main_window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
hidden() { ! shown; }

# Waits until `$@` succeeds, up to $wait_limit tenths of a second.
wait_for() {
  local i
  for ((i = 0; i < ${wait_limit:-600}; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# Sets main_window to the program's shown window, from the look that saw it:
# a second look may find it between two states (under load that gave no id).
main_window_seen() {
  main_window=$(visible_windows "$app" | head -n1)
  [ -n "$main_window" ]
}
# A process that ended but was not waited for yet counts as ended.
alive() { kill -0 "$1" 2>/dev/null && ! ps -o stat= -p "$1" | grep -q '^Z'; }
dead() { ! alive "$1"; }

step() { echo "[$(date +%T)] $*"; }
: >"$work/icons"

start_app() {
  step "start ($1)"
  "$exe" >"$work/$1.out" 2>"$work/$1.err" &
  app=$!
  pids+=("$app")
  wait_for main_window_seen || fail "$1: the main window did not appear"
}

# The window manager's active window is the main window.
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$main_window" ]; }
# The main window's last user time (_NET_WM_USER_TIME, on the window itself
# or on its user-time window), the later of the two.
user_time() {
  local holder
  holder=$(xprop -id "$main_window" _NET_WM_USER_TIME_WINDOW 2>/dev/null | sed -n 's/.*window id # //p')
  for w in "$main_window" $holder; do xprop -id "$w" _NET_WM_USER_TIME 2>/dev/null | sed -n 's/.* = //p'; done |
    sort -n | tail -n1
}
# Brought forward with the time of this action, not an older one: later than
# the user's last click in the other program. A window manager with stricter
# focus-stealing prevention than openbox leaves a window behind otherwise.
presented_now() {
  local shown_at clicked_at
  shown_at=$(user_time)
  clicked_at=$(tail -n1 "$work/clicks")
  [ -n "$shown_at" ] && [ "$shown_at" -ge "$clicked_at" ]
}
# The user clicks into another program's window (below the main window's
# place), so bringing the main window forward must win over focus-stealing
# prevention.
work_elsewhere() {
  xdotool mousemove --window "$other" 150 75 click 1
  wait_limit=50 wait_for sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $other ]" ||
    fail "$1: the other program's window did not take the focus"
}
# Shown again within a few seconds, in front and focused, the only window of
# the program, which runs on.
comes_back() {
  wait_limit=200 wait_for shown || fail "$1: the main window did not come back"
  wait_limit=50 wait_for active || fail "$1: the main window came back but is not the active window"
  presented_now || fail "$1: the main window was presented with an old time ($(user_time), last click elsewhere $(tail -n1 "$work/clicks"))"
  [ "$(visible_windows "$app")" = "$main_window" ] || fail "$1: another window than the main window is shown"
  alive "$app" || fail "$1: the program ended"
}
# Still hidden a moment later, and the program runs on.
stays_hidden() {
  sleep 0.7
  hidden || fail "$1: the main window was shown"
  alive "$app" || fail "$1: the program ended"
}

close_hides() {
  step "close ($1)"
  wmctrl -i -c "$main_window"
  wait_limit=200 wait_for hidden || fail "$1: closing did not hide the main window"
  stays_hidden "$1"
  work_elsewhere "$1"
}

# The program ends by itself within a few seconds, with 0 ($1: what ended it).
ends_with_0() {
  wait_limit=200 wait_for dead "$app" || fail "$1 did not end the program"
  local rc=0
  wait "$app" || rc=$?
  [ "$rc" = 0 ] || fail "$1 ended with $rc"
}

second_launch_shows() {
  step "second launch ($1)"
  local rc=0
  timeout 30 "$exe" >"$work/$1-second.out" 2>"$work/$1-second.err" || rc=$?
  [ "$rc" = 0 ] || fail "$1: the second launch ended with $rc"
  comes_back "$1: second launch"
}

"$helper" other-window 900 850 "$work/clicks" >"$work/other.out" 2>"$work/other.err" &
pids+=("$!")
wait_limit=100 wait_for test -s "$work/other.out" || fail "the other program's window did not open"
other=$(head -n1 "$work/other.out")

# --- A window manager alone (no panel, no tray): nothing shows the icon, so
# nothing could bring a hidden window back: a close ends the program.
start_app bare
step "close (bare)"
wmctrl -i -c "$main_window"
ends_with_0 "bare: closing the main window with no icon shown"

# --- A desktop with a StatusNotifier panel that starts after the program (a
# panel late at login): the icon becomes an item on the bus, and a close hides
# from then on.
start_app panel
: >"$work/items"
"$helper" watcher "$work/items" >"$work/watcher.out" 2>"$work/watcher.err" &
watcher=$!
pids+=("$watcher")
wait_limit=100 wait_for grep -q ready "$work/watcher.out" || fail "the stand-in panel did not start"
wait_limit=100 wait_for test -s "$work/items" || fail "panel: the icon did not register with the watcher"
item=$(head -n1 "$work/items" | cut -d' ' -f1)

close_hides panel
second_launch_shows panel
close_hides panel-again

step "icon click (panel)"
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
comes_back "panel: left click"

close_hides panel-menu
step "menu open (panel)"
gdbus call --session --dest "$item" --object-path /MenuBar \
  --method com.canonical.dbusmenu.Event 1 clicked "<''>" 0 >/dev/null
comes_back "panel: 打开 from the menu"

# Quit from the icon's menu while the window is hidden.
close_hides panel-before-quit
step "menu quit (panel)"
label=$(gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetProperty 2 label)
[ "$label" = "(<'退出'>,)" ] || fail "panel: the second menu item is $label"
gdbus call --session --dest "$item" --object-path /MenuBar \
  --method com.canonical.dbusmenu.Event 2 clicked "<''>" 0 >/dev/null 2>&1 || true
ends_with_0 "panel: quitting from the menu"

# --- An XEmbed system tray (no watcher): the icon is a GTK status icon.
kill "$watcher" 2>/dev/null || true
wait_limit=100 wait_for sh -c "! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true" ||
  fail "the stand-in panel did not go away"
"$helper" xembed-tray "$work/icons" >"$work/tray.out" 2>"$work/tray.err" &
pids+=("$!")
wait_limit=100 wait_for grep -q ready "$work/tray.out" || fail "the stand-in tray did not start"

start_app xembed
# The icon docks (GTK may dock a fresh window once more as it settles): take
# the newest one that is on the screen.
icon_docked() {
  icon=$(tail -n1 "$work/icons")
  [ -n "$icon" ] && xwininfo -id "$icon" 2>/dev/null | grep -q 'Map State: IsViewable'
}
wait_limit=100 wait_for icon_docked || fail "xembed: the icon did not dock in the tray"
sleep 0.5
icon_docked || fail "xembed: the docked icon went away"

close_hides xembed
second_launch_shows xembed

# A launcher hands the time of the click that started the launch over in the
# startup id: the window comes forward with exactly that time.
close_hides xembed-startup-id
launched_at=$(( $(tail -n1 "$work/clicks") + 7 ))
DESKTOP_STARTUP_ID="test-launcher-1_TIME$launched_at" second_launch_shows xembed-startup-id
[ "$(user_time)" = "$launched_at" ] || fail "xembed-startup-id: presented at $(user_time), launched at $launched_at"

close_hides xembed-press
step "left press, then release (xembed)"
xdotool mousemove --window "$icon" 8 8 mousedown 1
stays_hidden "xembed: left button held"
xdotool mouseup 1
comes_back "xembed: left click"

close_hides xembed-double
step "left double click (xembed)"
xdotool mousemove --window "$icon" 8 8 click --repeat 2 --delay 60 1
comes_back "xembed: double click"

close_hides xembed-menu
step "right click, then the menu's first item (xembed)"
xdotool mousemove --window "$icon" 8 8 click 3
stays_hidden "xembed: right click"
menu_open() { [ -n "$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -v -x -F -f "$work/icons")" ]; }
wait_limit=50 wait_for menu_open || fail "xembed: a right click opened no menu"
xdotool key Down Return
comes_back "xembed: 打开 from the menu"

# Destroying the main window ends the program with 0.
step "destroy (xembed)"
"$helper" destroy "$main_window"
ends_with_0 "xembed: destroying the main window"

# --- No session bus at all: the program still runs on its own.
step "start without a session bus"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$exe" >"$work/nobus.out" 2>"$work/nobus.err" &
app=$!
pids+=("$app")
wait_for main_window_seen || fail "no bus: the main window did not appear"
close_hides no-bus
"$helper" destroy "$main_window"
ends_with_0 "no bus: destroying the main window"

echo "instance and window life cycle: ok"
