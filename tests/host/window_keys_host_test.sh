#!/usr/bin/env bash
# The main window from the keyboard, in the real window with real keys and
# pointer (XTEST):
#   1. brought back from the notification-area icon, and from a new-message
#      card onto another conversation, after its close button was clicked:
#      the keys typed next go into the conversation's text area and the
#      window stays;
#   2. the message menu: the item ArrowDown moves to is drawn as the focused
#      one; Shift+Tab reaches a message, whose menu the Menu key and
#      Shift+F10 open, and Escape gives the focus back to the message;
#   3. the "@" list of a group of 130 members under the mouse wheel: rows
#      are drawn in view at every depth;
#   4. signed in with no conversation open, the keys go into the list's
#      search field, not to the page.
#   window_keys_host_test.sh <page_probe> <instance_test_helper> <service address the client was built with> <folder for the screenshots>
# Keeps card.png (the new-message card as a screen without a compositor shows it),
# menu-arrowdown.png, menu-key.png and mention-<depth>.png in that folder.
set -uo pipefail
probe=$1 helper=$2 api=$3 shots=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
mkdir -p "$shots"
rm -f "$shots"/*.png

tmp=$(mktemp -d "${TMPDIR:-/tmp}/window-keys-i.XXXXXX")
watcher_pid="" PROBE_PID="" service_pid=""
cleanup() { end_host_test "$PROBE_PID" "$watcher_pid"; }
trap cleanup EXIT
die() {
  echo "FAIL: $*"
  import -window root "$shots/failure.png" 2>/dev/null && echo "the screen at the failure: $shots/failure.png"
  echo "program stderr: $(tail -20 "$tmp/app.err" 2>/dev/null)"
  exit 1
}
# Waits until `$@` succeeds, up to $limit tenths of a second (default 10 s).
wait_for() {
  local i end=$((SECONDS + (${limit:-100} + 9) / 10))
  for ((i = 0; i < ${limit:-100} || SECONDS < end; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# A peer with a conversation of its own, and the demo group grown to 130
# members (成员001 to 成员127 besides the demo's three).
conversation=$(node --input-type=module -e '
  const { signInPeer } = await import(process.argv[1]);
  const [, control, origin] = process.argv.slice(1);
  const call = async (method, path, body) => {
    const r = await fetch(control + path, { method, headers: { "Content-Type": "application/json" },
      body: body ? JSON.stringify(body) : undefined });
    const t = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${t}`);
    return t ? JSON.parse(t) : null;
  };
  await call("POST", "/users", { accountNumber: "20001", password: "vemora-demo", displayName: "周同事" });
  const { conversationId } = await call("POST", "/contacts", { a: "10001", b: "20001" });
  const numbers = Array.from({ length: 127 }, (_, i) => `3${String(i + 1).padStart(4, "0")}`);
  for (const [i, n] of numbers.entries()) {
    await call("POST", "/users", { accountNumber: n, password: "vemora-demo", displayName: `成员${String(i + 1).padStart(3, "0")}` });
    await call("POST", "/contacts", { a: "10001", b: n });
  }
  const state = await call("GET", "/state");
  const ids = numbers.map((n) => state.users.find((u) => u.accountNumber === n).id);
  const group = state.conversations.find((c) => c.name === "周末徒步");
  const owner = await signInPeer(origin, "10001");
  await owner.request("POST", `/conversations/${group.id}/members`, { userIds: ids });
  process.stdout.write(`${conversationId} ${group.id}`);' "$host_root/web/e2e/peers.mjs" "$control" "http://127.0.0.1:$port") ||
  die "could not set up the peer and the group"
read -r conversation group <<<"$conversation"
peer_says() { ctl POST /post "{\"as\":\"20001\",\"conversationId\":\"$conversation\",\"text\":\"$1\"}" >/dev/null; }

# A panel that shows the icon, or closing the main window would end the program.
: >"$tmp/items"
"$helper" watcher "$tmp/items" >"$tmp/watcher.out" 2>"$tmp/watcher.err" &
watcher_pid=$!
wait_for grep -qs ready "$tmp/watcher.out" || die "the stand-in panel did not start"

mkdir -p "$tmp/home"
run_probe "$probe" "$tmp/home"
limit=300 wait_for test -s "$tmp/items" || die "the icon did not register with the panel"
item=$(head -n1 "$tmp/items" | cut -d' ' -f1)
sign_in 10001

shown() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# "X Y W H" (rounded, in the window) of the first element matching the selector.
# (The probe's channel is not open in a pipeline's parts: no page call in a pipe.)
rect_of() {
  local r
  r=$(page "const r = document.querySelector('$1').getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map(Math.round).join(' ');") || return 1
  echo "${r//\"/}"
}
# click_at <selector> [button]: the real pointer clicks the middle of that element.
click_at() {
  local x y w h
  read -r x y w h <<<"$(rect_of "$1")" || return 1
  [ -n "$h" ] || return 1
  xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click "${2:-1}"
}
# What has the keyboard focus in the page, in words.
focus_js='const a = document.activeElement; if (!a || a === document.body) return "the page itself";
  return (a.getAttribute("aria-label") || a.className || a.tagName) + (a.dataset.conversation ? " of " + a.dataset.conversation : "");'
focused() { page "$focus_js" 2>/dev/null; }
composer_value() { page 'return document.querySelector(".composer textarea").value'; }
hide_by_close_button() {
  click_at .desktop-window-close || die "no close button"
  limit=100 wait_for eval '! shown' || die "the close button did not hide the main window"
  xdotool mousemove 5 5
}
# back_keys <how>: once the window is back and has the focus, the keys typed go into the
# text area of $1 (a conversation id) and the window stays shown.
typed_into_composer() {
  local how=$1 want=$2
  limit=300 wait_for shown || die "$how did not bring the main window back"
  until_true 30 'return document.hasFocus()' || die "$how: the page did not get the focus"
  if ! until_true 10 "const a = document.activeElement; return a?.matches('.composer textarea') && a.dataset.conversation === '$want'"; then
    fail "$how: the keys would go to $(focused), not the conversation's text area"
    return
  fi
  xdotool type --delay 40 "ok see you"
  if ! until_true 15 'return document.querySelector(".composer textarea")?.value === "ok see you"'; then
    shown || fail "$how: typing 'ok see you' hid the main window again"
    fail "$how: the text area holds '$(composer_value)' after typing 'ok see you'"
    return
  fi
  shown || { fail "$how: the window went while typing"; return; }
  ok "$how: 'ok see you' went into the conversation's text area and the window stayed"
  xdotool key ctrl+a BackSpace
  until_true 10 'return document.querySelector(".composer textarea")?.value === ""' || die "$how: could not empty the text area"
}

# ----- 4. Signed in with no conversation open, the keys are in the search.
search_js='document.querySelector(".search-row input[type=search]")'
if until_true 10 "return document.activeElement === $search_js"; then
  xdotool type --delay 40 "2000"
  if until_true 15 "return $search_js.value === '2000'"; then
    ok "signed in with no conversation open: '2000' typed went into the search field"
  else
    fail "signed in with no conversation open: the search field holds '$(page "return $search_js.value")' after typing '2000'"
  fi
  xdotool key ctrl+a BackSpace
  until_true 10 "return $search_js.value === ''" || die "could not empty the search field"
else
  fail "signed in with no conversation open: the keys would go to $(focused), not the search field"
fi

# ----- 1. The window comes back with the keys in the conversation.
peer_says "周五见"
open_conversation 周同事
hide_by_close_button
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 5 5 >/dev/null || die "the icon's click did not reach the program"
typed_into_composer "a left click on the icon" "$conversation"

# From a card, onto another conversation than the one shown.
open_conversation 成员127
hide_by_close_button
popup_id() { xdotool search --onlyvisible --name '^言舟 · 新消息$' 2>/dev/null | head -n1; }
peer_says "明天几点？"
limit=300 wait_for eval '[ -n "$(popup_id)" ]' || die "no card for the peer's message"
read -r px py pw <<<"$(xwininfo -id "$(popup_id)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /^ *Width:/ {w=$2} END {print x, y, w}')"
# The card paints some time after its window maps: click once the page holds a card.
xdotool mousemove $((px + pw / 2)) $((py + 64))
limit=300 wait_for eval '[ "$(import -window "$(popup_id)" -format "%[fx:standard_deviation>0.02]" info: 2>/dev/null)" = 1 ]' ||
  die "the card was never painted"
# The card as the screen shows it (the session has no compositor).
import -window root -crop "${pw}x$(xwininfo -id "$(popup_id)" | awk '/^ *Height:/ {print $2}')+$px+$py" "$shots/card.png" 2>/dev/null
xdotool click 1
until_true 30 "return document.querySelector('.conversation-header')?.textContent.includes('周同事')" ||
  die "the card did not open its conversation"
typed_into_composer "a click on a new-message card" "$conversation"

# ----- 2. The message menu by keys.
xdotool windowactivate --sync "$window" 2>/dev/null || true
until_true 30 'return document.querySelectorAll(".message-row .message-bubble").length >= 2' || die "the messages are not shown"
click_at '.message-row:last-of-type .message-bubble' 3 || die "no message to right-click"
until_true 15 'return document.activeElement?.matches(".message-context-menu-item")' || die "the right click opened no menu with the focus in it"
xdotool mousemove 5 5
items=$(page 'return [...document.querySelectorAll(".message-context-menu-item")].map((b) => b.textContent).join(",")')
xdotool key Down
until_true 10 'const items = [...document.querySelectorAll(".message-context-menu-item")];
  return items.length >= 3 && document.activeElement === items[1]' || die "ArrowDown did not move the focus to the second item ($items)"
# One pixel inside each item, off its text: the focused second item against the third.
pixel_at() { convert "$tmp/menu.png" -crop "1x1+$1+$2" -format '%[pixel:p{0,0}]' info:; }
read -r x2 y2 _ h2 <<<"$(rect_of '.message-context-menu-item:nth-of-type(2)')"
read -r x3 y3 _ h3 <<<"$(rect_of '.message-context-menu-item:nth-of-type(3)')"
drawn_apart() {
  import -window "$window" "$tmp/menu.png" 2>/dev/null || return 1
  [ "$(pixel_at $((x2 + 5)) $((y2 + h2 / 2)))" != "$(pixel_at $((x3 + 5)) $((y3 + h3 / 2)))" ]
}
if wait_for drawn_apart; then
  ok "the item ArrowDown moved to is drawn apart from the others"
else
  fail "after ArrowDown the focused item ($(focused)) is drawn like the others: $(pixel_at $((x2 + 5)) $((y2 + h2 / 2))) and $(pixel_at $((x3 + 5)) $((y3 + h3 / 2)))"
fi
cp "$tmp/menu.png" "$shots/menu-arrowdown.png"
xdotool key Escape
until_true 10 'return !document.querySelector(".message-context-menu")' || die "Escape did not close the menu"

# The keys reach a message: Shift+Tab back from the text area.
click_at '.composer textarea' || die "no text area"
until_true 10 'return document.activeElement?.matches(".composer textarea")' || die "the click did not focus the text area"
reached=""
for _ in $(seq 1 25); do
  before=$(focused)
  xdotool key shift+Tab
  until_true 10 "return (() => { $focus_js })() !== $(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "${before//\"/}")" || break
  [ "$(page 'return !!document.activeElement?.matches(".message-bubble, .message-recall-notice")')" = true ] && { reached=yes; break; }
done
if [ -z "$reached" ]; then
  fail "Shift+Tab from the text area never reached a message (the focus went to $(focused))"
else
  ok "Shift+Tab reached a message"
  for key in Menu shift+F10; do
    xdotool key "$key"
    if until_true 10 'return document.activeElement?.matches(".message-context-menu-item")'; then
      ok "$key on the focused message opened its menu with the focus on its first item"
      [ "$key" = Menu ] && import -window "$window" "$shots/menu-key.png" 2>/dev/null
      xdotool key Escape
      until_true 10 'return !document.querySelector(".message-context-menu") && document.activeElement?.matches(".message-bubble, .message-recall-notice")' ||
        fail "after Escape the focus is on $(focused), not back on the message"
    else
      fail "$key on the focused message opened no menu (the focus is on $(focused))"
    fi
  done
fi

# ----- 3. The "@" list of a group of 130 members under the wheel.
# The group is found by the list's search among its 130 conversations.
page 'const input = document.querySelector(".conversation-search input");
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "周末徒步");
  input.dispatchEvent(new Event("input", { bubbles: true })); return true' >/dev/null || die "no conversation search"
until_true 30 "return [...document.querySelectorAll('.conversation-row')].some((r) => r.textContent.includes('周末徒步'))" ||
  die "the group's row is not shown"
open_conversation 周末徒步
click_at '.composer textarea' || die "no text area in the group"
until_true 10 'return document.activeElement?.matches(".composer textarea")' || die "the click did not focus the group's text area"
xdotool type "@"
until_true 30 'return document.querySelectorAll(".mention-picker-option").length > 0 && !!document.querySelector(".mention-picker-list")' ||
  die "typing @ opened no member list"
read -r lx ly lw lh <<<"$(rect_of .mention-picker-list)"
xdotool mousemove --window "$window" $((lx + lw / 2)) $((ly + lh / 2))
scrolled() { page 'return Math.round(document.querySelector(".mention-picker-list").scrollTop)' 2>/dev/null; }
# A row is drawn at the middle of the list's box.
row_in_view_js="const e = document.elementFromPoint($((lx + lw / 2)), $((ly + lh / 2)));
  return !!e?.closest('.mention-picker-option')"
for depth in 688 1376 2064; do
  for _ in $(seq 1 200); do
    [ "$(scrolled)" -ge "$depth" ] && break
    at=$(scrolled)
    xdotool click 5
    until_true 10 "return Math.round(document.querySelector('.mention-picker-list').scrollTop) !== $at" || break
  done
  top=$(scrolled)
  [ "$top" -ge "$depth" ] || die "the wheel did not scroll the list to $depth px (it stands at $top px)"
  if until_true 10 "$row_in_view_js"; then
    ok "at $top px down the list shows its rows"
  else
    fail "at $top px down no row is drawn in the list's box (drawn: $(page 'return [...document.querySelectorAll(".mention-picker-name")].map((n) => n.textContent).slice(0, 3).join(",") + "…"'))"
  fi
  import -window "$window" "$shots/mention-$depth.png" 2>/dev/null
done
xdotool key Escape

[ "$failures" -eq 0 ] || exit 1
echo "all checks passed (screenshots in $shots)"
