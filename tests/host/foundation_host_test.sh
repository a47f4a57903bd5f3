#!/usr/bin/env bash
# The real program under the test session's X server: start-up failures end
# with exit 101 and their one line; the main window opens at 1280 x 800 without
# system decorations; its page on the asset origin is a secure context whose
# storage persists to the next start.
#   foundation_host_test.sh <vemora-desktop> <foundation_probe>
set -uo pipefail
exe=$1 probe=$2
# Launches hand over to a running instance on the same bus: make sure none runs.
source "$(dirname "$0")/program_instance.sh"
wait_no_instance
tmp=$(mktemp -d /tmp/vemora-foundation.XXXXXX)  # no blanks in it: home_vars relies on that
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# Runs a command with a private HOME and XDG folders under $tmp/<name>.
home_vars() {
  mkdir -p "$tmp/$1"
  echo "HOME=$tmp/$1 XDG_DATA_HOME=$tmp/$1/data XDG_CACHE_HOME=$tmp/$1/cache XDG_CONFIG_HOME=$tmp/$1/config"
}
in_home() {
  local name=$1; shift
  env $(home_vars "$name") "$@"
}
# The lines of a file that are not the graphics stack's own warnings.
our_lines() { grep -v -E '^(\(|Gtk-|Gdk-|GLib-|dbus|libEGL|MESA|Fontconfig|\*\*)' "$1" || true; }

# 1. A regular file where the data folder belongs.
mkdir -p "$tmp/file/data" && echo "not a folder" > "$tmp/file/data/com.vemora.desktop"
in_home file timeout 60 "$exe" >"$tmp/file.out" 2>"$tmp/file.err"
rc=$?
lines=$(our_lines "$tmp/file.err")
if [ $rc -eq 101 ] && [ "$(printf '%s\n' "$lines" | grep -c .)" -eq 1 ] && grep -q -i 'directory\|exists' <<<"$lines" \
   && [ "$(cat "$tmp/file/data/com.vemora.desktop")" = "not a folder" ]; then
  ok "file in place of the data folder: exit 101, '$lines'"
else
  fail "file in place of the data folder: exit $rc, stderr: $(cat "$tmp/file.err")"
fi

# 2. No icon: setup fails before anything of its own is made.
in_home noicon timeout 60 "$probe" no-icon >"$tmp/noicon.out" 2>"$tmp/noicon.err"
rc=$?
lines=$(our_lines "$tmp/noicon.err")
if [ $rc -eq 101 ] && [ "$lines" = "未配置应用托盘图标" ] && [ ! -e "$tmp/noicon/data/com.vemora.desktop/messages.sqlite3" ]; then
  ok "no icon: exit 101, '$lines'"
else
  fail "no icon: exit $rc, stderr: $(cat "$tmp/noicon.err")"
fi

# 2b. No display: the application cannot be built.
in_home nodisplay env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$exe" >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
rc=$?
lines=$(our_lines "$tmp/nodisplay.err")
if [ $rc -eq 101 ] && [ "$(printf '%s\n' "$lines" | grep -c .)" -eq 1 ] && [[ "$lines" == "failed to run Vemora: "?* ]]; then
  ok "no display: exit 101, '$lines'"
else
  fail "no display: exit $rc, stderr: $(cat "$tmp/nodisplay.err")"
fi

# 3. The main window: size, minimum size, no system decorations.
env $(home_vars win) "$exe" >"$tmp/win.out" 2>"$tmp/win.err" &
pid=$!
window=$(main_window_id)
if [ -z "$window" ]; then
  fail "no visible 1280-wide window of the program: $(xwininfo -root -tree | grep -i vemora)"
else
  info=$(xwininfo -id "$window")
  grep -q 'Height: 800' <<<"$info" && ok "main window 1280 x 800" || fail "main window size: $info"
  [ "$(xprop -id "$window" WM_NAME _NET_WM_NAME | grep -c '言舟 · Vemora')" -ge 1 ] && ok "title" \
    || fail "title: $(xprop -id "$window" _NET_WM_NAME)"
  motif=$(xprop -id "$window" _MOTIF_WM_HINTS)
  # flags (bit 2: decorations given), functions, decorations = 0
  if grep -q -E '= 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0' <<<"$motif"; then ok "no system decorations"
  else fail "decorations: $motif"; fi
  xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 400 by 600' && ok "minimum size 400 x 600" \
    || fail "minimum size: $(xprop -id "$window" WM_NORMAL_HINTS)"
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
wait_no_instance

# 3b. Without a session bus the program still starts, on its own.
env $(home_vars nobus) DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vemora-test-bus "$exe" \
  >"$tmp/nobus.out" 2>"$tmp/nobus.err" &
pid=$!
window=""
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] && ok "starts without a session bus" || fail "without a session bus: $(cat "$tmp/nobus.err")"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""

# 4. The page, twice in the same home: the second start sees what the first stored.
in_home page timeout 90 "$probe" page >"$tmp/page1.out" 2>"$tmp/page1.err"
rc1=$?
wait_no_instance
in_home page timeout 90 "$probe" page >"$tmp/page2.out" 2>"$tmp/page2.err"
rc2=$?
first=$(grep '^{' "$tmp/page1.out" | head -1) second=$(grep '^{' "$tmp/page2.out" | head -1)
echo "first start: $first"
echo "second start: $second"
# key<TAB>value lines of a run's JSON
fields() { node -e 'const d = JSON.parse(process.argv[1] || "{}");
  for (const [k, v] of Object.entries(d)) console.log(`${k}\t${v === null ? "None" : v === true ? "True" : v === false ? "False" : v}`)' "$1" 2>/dev/null; }
first=$(fields "$first") second=$(fields "$second")
check() {  # check <run fields> <key> <expected> <what>
  local got
  got=$(awk -F '\t' -v k="$2" '$1 == k { print $2 }' <<<"$1")
  [ "$got" = "$3" ] && ok "$4" || fail "$4: $2 is '$got', wanted '$3'"
}
[ $rc1 -eq 0 ] && [ $rc2 -eq 0 ] || fail "page probe exits: $rc1 $rc2; $(cat "$tmp/page1.err" "$tmp/page2.err" | tail -5)"
check "$first" secure True "secure context"
check "$first" origin "vemora://app" "asset origin"
check "$first" digest ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad "crypto.subtle digest"
check "$first" evalBlocked True "the page policy is applied (eval refused)"
check "$first" opfs True "origin-private file system available"
check "$first" before None "fresh local storage"
check "$first" stayed "vemora://app" "navigation away from the asset origin is refused"
check "$first" popup refused "the page opens no window"
check "$second" before kept "local storage persists to the next start"
check "$second" idbBefore stored "IndexedDB persists to the next start"
check "$second" opfsBefore "written by the probe" "origin-private files persist to the next start"
[ -d "$tmp/page/data/com.vemora.desktop/webview" ] && ok "web storage under the application data folder" \
  || fail "no web storage folder under $tmp/page/data/com.vemora.desktop"

[ $failures -eq 0 ] && echo "all foundation host checks passed" || echo "$failures foundation host checks failed"
[ $failures -eq 0 ]
