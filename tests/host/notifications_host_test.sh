#!/usr/bin/env bash
# New-message popups end to end in the real program against the stand-in
# service: a peer's message while the main window is hidden raises a card at
# the bottom-right corner of the work area; a click on it shows the main
# window on that conversation and the card goes; while the main window shows
# that conversation with the focus no card appears; with hidden content the
# card reads the count text and none of the message.
#   notifications_host_test.sh <vemora-desktop> <page_probe> <instance_test_helper> \
#                              <service address the client was built with> <folder for the screenshots>
# The screenshots stay in that folder: popup.png and popup-text.png (cards of
# messages), popup-hidden.png (a card with hidden content) and
# main-opened.png (the main window after the click).
set -uo pipefail
exe=$1 probe=$2 helper=$3 api=$4 shots=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
mkdir -p "$shots"
rm -f "$shots/failure.png"

tmp=$(mktemp -d /tmp/vemora-notifications.XXXXXX)
service_pid="" app_pid="" watcher_pid=""
cleanup() { end_host_test "$app_pid" "$watcher_pid"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  import -window root "$shots/failure.png" 2>/dev/null && echo "the screen at the failure: $shots/failure.png"
  echo "program stderr: $(tail -20 "$tmp"/app*.err 2>/dev/null)"
  exit 1
}
ok() { echo "ok: $*"; }
# Waits until `$@` succeeds, up to $limit tenths of a second (default 10 s) of
# time, asking at least $limit times (a busy machine makes each ask slower).
wait_for() {
  local i end=$((SECONDS + (${limit:-100} + 9) / 10))
  for ((i = 0; i < ${limit:-100} || SECONDS < end; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

start_stand_in || fail "the stand-in did not start: $(cat "$tmp/service.log")"

# control METHOD PATH [JSON] [EXPRESSION]: the answer of a control route, or
# the value of EXPRESSION over it (`a` is the parsed answer).
control() {
  node -e '
    const [url, method, body, expression] = process.argv.slice(1);
    fetch(url, { method, headers: { "content-type": "application/json" }, body: body || undefined })
      .then(async (r) => {
        const text = await r.text();
        if (!r.ok) { process.stderr.write(`${r.status} ${text}\n`); process.exit(1); }
        const a = text ? JSON.parse(text) : null;
        const out = expression ? new Function("a", `return (${expression});`)(a) : a;
        process.stdout.write(typeof out === "string" ? out : JSON.stringify(out));
      }, (e) => { process.stderr.write(String(e) + "\n"); process.exit(1); });' \
    "$control$2" "$1" "${3:-}" "${4:-}"
}
# How many logged requests match METHOD and PATH with STATUS, from log index SINCE on.
count_requests() {
  control GET "/requests?since=$4" "" "a.requests.filter((r) => r.method === '$1' && r.path === '$2' && r.status === $3 && r.origin === 'vemora://app').length"
}
log_end() { control GET "/requests" "" "a.requests.length ? a.requests[a.requests.length - 1].index + 1 : 0"; }

# A peer of our own with a fresh conversation, so the first card counts one unread message.
control POST /users '{"accountNumber":"20001","password":"vemora-demo","displayName":"周同事"}' >/dev/null \
  || fail "could not add the peer"
conversation=$(control POST /contacts '{"a":"10001","b":"20001"}' "a.conversationId") || fail "no conversation"
user=$(control GET /state "" "a.users.find((u) => u.accountNumber === '10001').id") || fail "no user 10001"
peer_says() { control POST /post "{\"as\":\"20001\",\"conversationId\":\"$conversation\",\"text\":\"$1\"}" >/dev/null; }
# 10002 in the direct conversation of the demo data.
other_conversation=$(control GET /state "" "(() => { const id = (n) => a.users.find((u) => u.accountNumber === n).id;
  return a.conversations.find((c) => c.kind === 'DIRECT' && c.members.includes(id('10001')) && c.members.includes(id('10002'))).id; })()") \
  || fail "no direct conversation between 10001 and 10002"
other_says() { control POST /post "{\"as\":\"10002\",\"conversationId\":\"$other_conversation\",\"text\":\"$1\"}" >/dev/null; }
hide_key="vemora-hide-notification-content:$user"

# The notification-area icon needs a panel, or closing the main window ends the program.
"$helper" watcher "$tmp/items" >"$tmp/watcher.out" 2>"$tmp/watcher.err" &
watcher_pid=$!
wait_for grep -q ready "$tmp/watcher.out" || fail "the stand-in panel did not start"

home=(env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache"
  XDG_CONFIG_HOME="$tmp/home/config")
mkdir -p "$tmp/home"

# set_hidden true|false: the stored hide-content switch of user 10001, as an
# earlier session left it, written in the page of the page probe (the program
# with a script channel into its main window), which then ends.
set_hidden() {
  wait_no_instance
  coproc PROBE { exec "${home[@]}" "$probe" 2>"$tmp/probe.err"; }
  local probe_in=${PROBE[1]} probe_out=${PROBE[0]} probe_pid=$PROBE_PID line="" i
  local script="localStorage.setItem('$hide_key', '$1'); return localStorage.getItem('$hide_key');"
  # The page may still be loading: ask again until it answers.
  for i in $(seq 1 30); do
    printf '%s\n' "$script" >&"$probe_in" || break
    while IFS= read -r -t 10 line <&"$probe_out"; do
      case $line in "PROBE "*) break ;; esac
    done
    [ "$line" = "PROBE {\"ok\":\"$1\"}" ] && break
    sleep 0.5
  done
  # The web view writes local storage to its database some time later: the
  # probe ends once the switch is in that database, not before.
  local stored=false
  if [ "$line" = "PROBE {\"ok\":\"$1\"}" ]; then
    for i in $(seq 1 300); do
      stored_item_is "$hide_key" "$1" && { stored=true; break; }
      sleep 0.2
    done
  fi
  kill "$probe_pid" 2>/dev/null
  wait "$probe_pid" 2>/dev/null
  [ "$line" = "PROBE {\"ok\":\"$1\"}" ] || fail "could not store $hide_key=$1: $line $(tail -5 "$tmp/probe.err")"
  $stored || fail "$hide_key=$1 never reached the web view's storage on disk"
}
# stored_item_is KEY VALUE: the main page's local storage as the web view
# keeps it on disk (UTF-16 text in an SQLite table) holds VALUE for KEY.
stored_item_is() {
  local db="$tmp/home/data/com.vemora.desktop/webview/localstorage/vemora_app_0.localstorage" want
  [ -f "$db" ] || return 1
  want=$(printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F)
  [ "$(sqlite3 "file:$db?mode=ro" "SELECT hex(value) FROM ItemTable WHERE key = '$1'" 2>/dev/null)" = "$want" ]
}

# start_signed_in NAME: starts the program and signs in as 10001 with real key and pointer events.
start_signed_in() {
  local since
  since=$(log_end)
  "${home[@]}" "$exe" >"$tmp/app-$1.out" 2>"$tmp/app-$1.err" &
  app_pid=$!
  window=$(main_window_id)
  [ -n "$window" ] || fail "$1: no main window"
  challenge() { [ "$(count_requests POST /api/v1/auth/pow/challenge 200 "$since")" -ge 1 ]; }
  limit=300 wait_for challenge || fail "$1: the page never asked for a challenge"
  type_sign_in "$window" || fail "$1: the sign-in was not typed"
  signed_in() { [ "$(count_requests POST /api/v1/auth/login 200 "$since")" -ge 1 ]; }
  limit=200 wait_for signed_in || fail "$1: no sign-in"
  # Contact requests are loaded at the start and again once the realtime
  # connection has authenticated (the 5 s poll reads only the list): live
  # messages reach the page from then on.
  online() { [ "$(count_requests GET /api/v1/contact-requests 200 "$since")" -ge 2 ]; }
  limit=300 wait_for online || fail "$1: the realtime connection did not come up"
}

main_shown() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
hide_main() {
  wmctrl -i -c "$window"
  limit=100 wait_for eval '! main_shown' || fail "closing did not hide the main window"
}
stop_program() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
}

popup_id() { xdotool search --onlyvisible --name '^言舟 · 新消息$' 2>/dev/null | head -n1; }
popup_shown() { [ -n "$(popup_id)" ]; }
# "W H X Y" of the popup on the screen.
popup_geometry() {
  xwininfo -id "$(popup_id)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h, x, y}'
}
# "W H X Y" where one card must be: 360 x 128, 12 px from the work area's right and bottom edges.
expected_geometry() {
  xprop -root _NET_WORKAREA | sed -E 's/.*= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+).*/\1 \2 \3 \4/' |
    awk '{print 360, 128, $1 + $3 - 372, $2 + $4 - 140}'
}
# take_card FILE: the screen once the card has been painted and holds still
# (the page draws the card some time after the host maps the window, then
# fades it in); card_crop names the card alone in it (344 x 112 inside the
# 8 px frame). The pointer rests on the card meanwhile, which holds its
# timer (a card goes 6 s after it came, sooner than a busy machine may paint
# it), and stays there for a click; it moves by a pixel on each look, so the
# page sees it over the card once it has loaded. Cards are always taken
# under the pointer, so they compare alike.
take_card() {
  read -r _ _ x y <<<"$(popup_geometry)"
  card_crop="344x112+$((x + 8))+$((y + 8))"
  local i spread end=$((SECONDS + 60))
  xdotool mousemove $((x + 180)) $((y + 64))
  import -window root "$1.previous.png" || fail "screenshot failed"
  for ((i = 0; SECONDS < end; i++)); do
    popup_shown || fail "the card went before it was painted and still (see $1.previous.png)"
    xdotool mousemove $((x + 180 + i % 2)) $((y + 64))
    import -window root "$1" || fail "screenshot failed"
    spread=$(identify -format '%[fx:standard_deviation]' "$1[$card_crop]")
    if [ "$(card_difference "$1.previous.png" "$1")" = "0" ] && awk "BEGIN {exit !($spread > 0.02)}"; then
      xdotool mousemove $((x + 180)) $((y + 64))
      return 0
    fi
    mv "$1" "$1.previous.png"
  done
  fail "the card was never painted and still (see $1)"
}
# window_still FILE: a picture of the main window once two looks in a row are alike (it has painted).
window_still() {
  local end=$((SECONDS + 30))
  import -window "$window" "$1.previous.png" 2>/dev/null || return 1
  while [ $SECONDS -lt $end ]; do
    import -window "$window" "$1" 2>/dev/null || return 1
    [ "$(compare -metric AE "$1.previous.png" "$1" null: 2>&1)" = "0" ] && { rm -f "$1.previous.png"; return 0; }
    mv "$1" "$1.previous.png"
  done
  rm -f "$1.previous.png"
  return 1
}
# The main window has the input focus.
main_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
# card_difference A B: how many pixels differ between the cards of screenshots A and B (same place on both).
card_difference() { compare -metric AE "$1[$card_crop]" "$2[$card_crop]" null: 2>&1; }

# --- 1. Hidden content: the card of a secret message reads only the count.
set_hidden true
start_signed_in hidden
hide_main
xdotool mousemove 10 10
peer_says "今晚七点老地方见，这段话不该出现在通知里"
limit=150 wait_for popup_shown || fail "hidden content: no popup for the peer's message"
read -r want <<<"$(expected_geometry)"
placed() { got=$(popup_geometry); [ "$got" = "$want" ]; }
limit=30 wait_for placed && ok "one card at the bottom-right corner of the work area: $got" \
  || fail "popup at $got, want $want (W H X Y)"
take_card "$tmp/popup-hidden.png"
cp "$tmp/popup-hidden.png" "$shots/popup-hidden.png"

# A click on the card shows the main window on that conversation and the card goes.
read -r w h x y <<<"$got"
since=$(log_end)
xdotool mousemove $((x + 180)) $((y + 64)) click 1
limit=300 wait_for main_shown || fail "the click did not show the main window"
ok "the click showed the main window"
limit=100 wait_for eval '! popup_shown' || fail "the card stayed after the click"
ok "the card went"
opened() { [ "$(count_requests POST "/api/v1/conversations/$conversation/read" 200 "$since")" -ge 1 ]; }
limit=100 wait_for opened || fail "the main window did not open the card's conversation (no read mark for it)"
ok "the main window opened the card's conversation"
window_still "$shots/main-opened.png" || echo "note: the main window did not hold still for its picture"

# In view with the focus: the peer's next message raises no card (and is read at once).
activate_window "$window" || fail "the main window did not get the focus"
since=$(log_end)
peer_says "第二条：你在看这个会话"
read_now() { [ "$(count_requests POST "/api/v1/conversations/$conversation/read" 200 "$since")" -ge 1 ]; }
limit=100 wait_for read_now || fail "the message in view was never read"
# A message of another conversation after it raises a card of its own, and
# the popup shows that one card alone: a card for the message in view would
# have come before it.
other_says "这条来自另一个会话"
limit=150 wait_for popup_shown || fail "no card for a message of another conversation"
one_card() { [ "$(popup_geometry | cut -d' ' -f1,2)" = "360 128" ]; }
limit=30 wait_for one_card || fail "the popup holds more than that card: $(popup_geometry) (W H X Y)"
ok "no card for the conversation in view in the focused main window"
stop_program

# --- 2. Content shown: a message whose text is the count text looks exactly like the hidden card.
set_hidden false
start_signed_in shown
hide_main
xdotool mousemove 10 10
peer_says "收到了1条消息"
limit=150 wait_for popup_shown || fail "content shown: no popup for the peer's message"
limit=30 wait_for placed || fail "popup at $got, want $want (W H X Y)"
take_card "$tmp/popup.png"
cp "$tmp/popup.png" "$shots/popup.png"
xdotool mousemove 10 10
differ=$(card_difference "$tmp/popup-hidden.png" "$tmp/popup.png")
[ "$differ" = "0" ] && ok "with hidden content the card reads 收到了1条消息 and no message text" \
  || fail "the hidden card differs from the card of the text 收到了1条消息 in $differ pixels (see $shots)"
# And a plain message's card is not that picture: the comparison sees text.
limit=300 wait_for eval '! popup_shown' || fail "the card did not go once the pointer left it"
ok "the card went by itself"
peer_says "周六一起去爬山吗"
limit=150 wait_for popup_shown || fail "no popup for the second message"
take_card "$tmp/popup-text.png"
cp "$tmp/popup-text.png" "$shots/popup-text.png"
differ=$(card_difference "$tmp/popup-hidden.png" "$tmp/popup-text.png")
[ "$differ" != "0" ] || fail "a card with other text looks the same as the count text"
ok "a message's text shows on its card (screenshots in $shots)"
stop_program
