#!/usr/bin/env bash
# The conversation screens in the real program: 林舟 (10001) signs in in the
# real window, 苏晴 (10002) is played through the stand-in's control routes.
# With real pointer and key events the user opens the conversation, quotes
# 苏晴's message from its context menu, answers, sends another message and
# recalls it; 苏晴's messages arrive live. The service sees every step from
# the asset origin.
#   conversation_host_test.sh <vemora-desktop> <service address the client was built with>
# With CONVERSATION_SCREENSHOTS=<folder> it leaves screenshots there: the list
# and the conversation, the menu open, the quote and the recall notice, at
# 1280 × 800 and at 600 px wide.
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-conversation.XXXXXX)
shots="${CONVERSATION_SCREENSHOTS:-}"
[ -n "$shots" ] && mkdir -p "$shots"
service_pid="" app_pid=""
cleanup() { end_host_test "$app_pid"; }
trap cleanup EXIT

start_stand_in || { echo "FAIL: the stand-in did not start: $(cat "$tmp/service.log")"; exit 1; }

# True when the request log holds a request from the asset origin matching method, a path pattern and status.
seen() {
  ctl GET /requests | node -e '
    const [method, pattern, status] = process.argv.slice(1);
    let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
      const { requests } = JSON.parse(text || "{}");
      const re = new RegExp(pattern);
      const ok = (requests ?? []).some((r) => r.method === method && re.test(r.path)
        && r.status === Number(status) && r.origin === "vemora://app");
      process.exit(ok ? 0 : 1);
    });' "$@"
}
wait_seen() {
  for _ in $(seq 1 100); do seen "$@" && return 0; sleep 0.2; done
  return 1
}
# settle: the window has painted the last step and holds still; shot NAME
# also keeps that picture when screenshots are asked for.
settle() { window_still "$window" || fail "the window never held still"; }
shot() { window_still "$window" ${shots:+"$shots/$1.png"} || fail "the window never held still"; }
fail() { echo "FAIL: $*"; echo "requests: $(ctl GET /requests | tail -c 1500)"; echo "program stderr: $(tail -20 "$tmp/app.err")"; exit 1; }

# 苏晴's side: the direct conversation and a first message, so it is the newest.
direct=$(direct_conversation 10001 10002)
[ -n "$direct" ] || fail "no direct conversation between 10001 and 10002"
ctl POST /post "{\"as\":\"10002\",\"conversationId\":\"$direct\",\"text\":\"在吗？这条请引用一下\"}" >/dev/null \
  || fail "the control post did not go through"

mkdir -p "$tmp/home"
exec_in_home "$tmp/home" "$exe" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$(main_window_id)
[ -n "$window" ] || fail "no main window"

wait_seen POST '^/api/v1/auth/pow/challenge$' 200 || fail "the page never asked for a challenge"
type_sign_in "$window" || fail "the sign-in was not typed"
wait_seen POST '^/api/v1/auth/login$' 200 || fail "no successful sign-in"
wait_seen GET '^/api/v1/conversations$' 200 || fail "the conversation list was never loaded"
settle

# The list: the contact request of 王一帆 first, then 苏晴 (newest message).
shot list-1280
xdotool mousemove --window "$window" 150 281 click 1
wait_seen GET "^/api/v1/conversations/$direct/messages" 200 || fail "opening the conversation loaded no messages"
# The messages in view are read after resting there; the unread divider goes
# 2 s after that, and the rows move up to where they stay.
wait_seen POST "^/api/v1/conversations/$direct/read$" 200 || fail "no read mark was posted for the messages in view"
sleep 2 # the divider's own delay; then its rows move
shot conversation-1280

# Where things stand in the window (1280 × 800, the list fits, so rows stack
# from the top): the seeded three messages, then 苏晴's new one, its bubble
# centred near (455, 406). A menu opens at the pointer with items 34 px high
# after 5 px of padding; one opened near the right edge is moved left so that
# it ends 8 px inside the window (left edge 1064).
xdotool mousemove --window "$window" 455 406 click 3
shot menu-1280
xdotool mousemove --window "$window" 555 462 click 1
settle
# The keys go once the composer shows the focus, and the reply is sent once
# the composer holds it.
click_to_focus "$window" 700 760 || fail "the composer never showed the focus"
type_text 40 "收到 这是引用的回复"
field_copy_is "收到 这是引用的回复" || fail "the composer holds '$(xclip -o -selection clipboard 2>/dev/null)', not the reply"
xdotool key Return
wait_seen POST "^/api/v1/conversations/$direct/messages$" 200 || fail "the quoted reply was not sent"
settle

# Another message below the reply and its quote (bubble centred near
# (1160, 548)), recalled from its own menu: 撤回 is the third item.
type_text 40 "这条马上撤回"
field_copy_is "这条马上撤回" || fail "the composer holds '$(xclip -o -selection clipboard 2>/dev/null)', not the message to recall"
xdotool key Return
sent_count() { ctl GET /requests | grep -o "\"method\":\"POST\",\"path\":\"/api/v1/conversations/$direct/messages\"" | wc -l; }
for _ in $(seq 1 150); do [ "$(sent_count)" -ge 2 ] && break; sleep 0.2; done
[ "$(sent_count)" -ge 2 ] || fail "the message to recall was not sent"
settle
xdotool mousemove --window "$window" 1160 548 click 3
shot own-menu-1280
xdotool mousemove --window "$window" 1164 638 click 1
wait_seen POST "^/api/v1/conversations/$direct/recall$" 200 || fail "the recall was not posted"
ctl POST /post "{\"as\":\"10002\",\"conversationId\":\"$direct\",\"text\":\"看到你撤回了\"}" >/dev/null
shot quote-and-recall-1280

# The narrow layout: one pane at a time.
xdotool windowsize --sync "$window" 600 800
shot conversation-600
xdotool mousemove --window "$window" 30 72 click 1
shot list-600

echo "ok: opened, quoted, sent and recalled in the real window (messages and recall posted from vemora://app)"
