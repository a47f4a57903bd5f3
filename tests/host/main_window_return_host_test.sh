#!/usr/bin/env bash
# The main window back from the notification-area icon, in the real window:
# the user moves it, closes it with the page's own close button (the pointer
# on that button, so it is hovered red), moves the pointer away and clicks the
# icon. The window comes back where the user left it, and its close button in
# its normal colour: the page's hover ended when the window was hidden.
#   main_window_return_host_test.sh <page_probe> <instance_test_helper> <folder for the screenshots>
# Keeps returned.png (the screen once the window is back) in that folder.
set -uo pipefail
probe=$1 helper=$2 shots=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
mkdir -p "$shots"

tmp=$(mktemp -d /tmp/vemora-main-return.XXXXXX)
watcher_pid="" PROBE_PID=""
cleanup() { end_host_test "$PROBE_PID" "$watcher_pid"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  import -window root "$shots/failure.png" 2>/dev/null && echo "the screen at the failure: $shots/failure.png"
  echo "program stderr: $(tail -20 "$tmp/app.err" 2>/dev/null)"
  exit 1
}
ok() { echo "ok: $*"; }
# Waits until `$@` succeeds, up to $limit tenths of a second (default 10 s).
wait_for() {
  local i
  for ((i = 0; i < ${limit:-100}; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A panel that shows the icon, or closing the main window would end the program.
: >"$tmp/items"
"$helper" watcher "$tmp/items" >"$tmp/watcher.out" 2>"$tmp/watcher.err" &
watcher_pid=$!
wait_for grep -q ready "$tmp/watcher.out" || fail "the stand-in panel did not start"

wait_no_instance
mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
window=$(probe_window)
[ -n "$window" ] || fail "no main window"
limit=300 wait_for test -s "$tmp/items" || fail "the icon did not register with the panel"
item=$(head -n1 "$tmp/items" | cut -d' ' -f1)
until_true 60 'return document.querySelector(".desktop-window-close") !== null;' || fail "the page never drew its title bar"

shown() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# "X Y" of the window on the screen.
position() { xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
at() { [ "$(position)" = "$1" ]; }
# The close button as the page has it once its colour transition is over:
# {"hover": bool, "background": "rgb(...)", "x", "y", "width", "height"}.
close_button() {
  page 'const b = document.querySelector(".desktop-window-close");
    await Promise.all(b.getAnimations().map((a) => a.finished.catch(() => null)));
    const r = b.getBoundingClientRect();
    return { hover: b.matches(":hover"), background: getComputedStyle(b).backgroundColor,
      x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };'
}
field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$1" "$2"; }
# The colour of one pixel of the screen, as ImageMagick names it.
pixel() {
  import -window root "$tmp/screen.png" || return 1
  convert "$tmp/screen.png" -crop "1x1+$1+$2" -format '%[pixel:p{0,0}]' info:
}

# The user puts the window somewhere of their own.
xdotool mousemove 5 5
xdotool windowmove "$window" 150 90
limit=100 wait_for at "150 90" || fail "the window manager did not move the window: at $(position)"
ok "the window is at 150 90"

normal=$(close_button) || fail "could not read the close button"
[ "$(field "$normal" hover)" = false ] || fail "the close button is hovered with the pointer away: $normal"
bx=$(field "$normal" x) by=$(field "$normal" y) bw=$(field "$normal" width) bh=$(field "$normal" height)
# A point of the button away from its icon, on the screen.
sx=$((150 + bx + 4)) sy=$((90 + by + 4))
normal_pixel=$(pixel "$sx" "$sy") || fail "screenshot failed"

# The pointer on the close button: it turns red.
xdotool mousemove --window "$window" $((bx + bw / 2)) $((by + bh / 2))
hovered_red() { [ "$(field "$(close_button)" hover)" = true ]; }
limit=100 wait_for hovered_red || fail "the close button never took the hover"
red=$(close_button)
[ "$(field "$red" background)" != "$(field "$normal" background)" ] ||
  fail "the hovered close button keeps its normal colour: $red"
ok "hovered, the close button is $(field "$red" background) (normally $(field "$normal" background))"

# Close with it, the pointer goes to the panel and clicks the icon.
xdotool click 1
limit=100 wait_for eval '! shown' || fail "the close button did not hide the main window"
ok "the close button hid the main window"
xdotool mousemove 5 5
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 5 5 >/dev/null || fail "the icon's click did not reach the program"
limit=100 wait_for shown || fail "the click on the icon did not bring the main window back"

limit=50 wait_for at "150 90" || fail "the main window came back at $(position), not where it was (150 90)"
ok "the main window came back at 150 90"

back=$(close_button) || fail "could not read the close button"
[ "$(field "$back" hover)" = false ] || fail "the close button is still hovered, the pointer away: $back"
[ "$(field "$back" background)" = "$(field "$normal" background)" ] ||
  fail "the close button is $(field "$back" background), not its normal $(field "$normal" background)"
# And on the screen, once the window has been painted again.
repainted() { [ "$(pixel "$sx" "$sy")" = "$normal_pixel" ]; }
limit=100 wait_for repainted || fail "on the screen the close button is $(pixel "$sx" "$sy"), normally $normal_pixel"
cp "$tmp/screen.png" "$shots/returned.png"
ok "the close button is in its normal colour (screenshot $shots/returned.png)"
