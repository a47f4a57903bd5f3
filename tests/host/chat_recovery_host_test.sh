#!/usr/bin/env bash
# A chat whose opening the service broke comes back by itself in the real
# window. For each step of opening a chat, the service is cut at that step (the
# request held, then the stand-in restarted with its state kept) or answers it
# with a 500, and keeps failing that step until the test lets it go:
#   - the first page after the read mark, and the page before the unread ones:
#     the pane says "加载消息失败，点击重试"; a message the user sends meanwhile
#     is accepted and shown as sent; once the service answers again the chat
#     loads by itself (no click on retry), the sent message shown once and
#     posted once;
#   - the read mark: posted once the service answers again (the badge goes);
#   - a group's members: the online count comes back.
# CHAT_RECOVERY_STEPS picks steps (names as in the table at the end).
#   chat_recovery_host_test.sh <page_probe> <service address the client was built with> [screenshot folder]
set -uo pipefail
exe=$1 api=$2
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
[ -n "$shots" ] && mkdir -p "$shots"

tmp=$(mktemp -d /tmp/vemora-recovery.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"

# field <name>: one field of the JSON on standard input.
field() { node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
  process.stdout.write(String(JSON.parse(t)[process.argv[1]] ?? "")));' "$1"; }
json() { node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }
# rules_left: how many fault rules the stand-in still holds.
rules_left() { ctl GET /rules | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
  process.stdout.write(String(JSON.parse(t).rules.length)));'; }
# answered <method> <path below /api/v1> <status>: how many such answers the request log holds.
answered() {
  requests | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () => {
    const [method, path, status] = process.argv.slice(1);
    process.stdout.write(String(JSON.parse(t).requests.filter((r) => r.method === method
      && r.path === "/api/v1" + path && String(r.status) === status).length)); });' "$1" "$2" "$3"
}

# cut_after_taken <rules before>: once the held request has arrived (its
# one-time stall rule used up), restarts the stand-in with its state kept,
# which cuts that request and every connection, and waits for it to listen again.
cut_after_taken() {
  local before=$1
  for _ in $(seq 1 150); do [ "$(rules_left)" -lt "$before" ] && break; sleep 0.2; done
  [ "$(rules_left)" -lt "$before" ] || die "the step to cut was never asked"
  local asked_at=$EPOCHREALTIME
  ctl POST /restart '{"downMs":1000}' >/dev/null || die "the restart was refused"
  for _ in $(seq 1 150); do listening "$port" || break; sleep 0.05; done
  for _ in $(seq 1 600); do
    if listening "$port"; then
      # For the record only (down for 1,000 ms plus the 50 ms before it goes down).
      echo "the stand-in listened again $(node -e 'process.stdout.write(String(Math.round((process.argv[2] - process.argv[1]) * 1000)))' \
        "$asked_at" "$EPOCHREALTIME") ms after the restart was asked (down for 1000 ms asked)"
      return 0
    fi
    sleep 0.1
  done
  die "the stand-in did not come back after its restart"
}

# fault <cut|500> <method> <path below /api/v1> <skip>: from the (skip+1)-th
# matching request on, the step fails until the rules are cleared; a cut holds
# that one request and restarts the stand-in under it.
fault() {
  local kind=$1 method=$2 path=$3 skip=$4
  if [ "$kind" = cut ]; then
    ctl POST /stall "{\"method\":\"$method\",\"path\":\"$path\",\"times\":1,\"skip\":$skip,\"delayMs\":600000}" >/dev/null
    ctl POST /fail "{\"method\":\"$method\",\"path\":\"$path\"}" >/dev/null
  else
    ctl POST /fail "{\"method\":\"$method\",\"path\":\"$path\",\"skip\":$skip}" >/dev/null
  fi
}

# new_peer <step>: a new contact of 10001 with three unread messages; sets
# `peer_name` and `conv`, and waits for its row in the list.
peer_index=0
new_peer() {
  peer_index=$((peer_index + 1))
  local number="2000$peer_index"
  peer_name="恢复$peer_index"
  ctl POST /users "{\"accountNumber\":\"$number\",\"password\":\"vemora-demo\",\"displayName\":\"$peer_name\"}" >/dev/null \
    || die "no user $number"
  conv=$(ctl POST /contacts "{\"a\":\"10001\",\"b\":\"$number\"}" | field conversationId)
  [ -n "$conv" ] || die "no conversation with $number"
  for k in 1 2 3; do
    ctl POST /post "{\"as\":\"$number\",\"conversationId\":\"$conv\",\"text\":\"${peer_name}的第${k}条\"}" >/dev/null \
      || die "the control post did not go through"
  done
  until_true 30 "return [...document.querySelectorAll('.conversation-row')].some((r) => r.textContent.includes('$peer_name'))" \
    || die "the list never showed $peer_name"
}

failed_text_js='return (document.querySelector(".message-history-header")?.textContent ?? "").includes("加载消息失败，点击重试")'
texts_js='return [...document.querySelectorAll(".message-list .message-text")].map((n) => n.textContent)'
# shown_count <text>: a page expression, how many message bubbles show exactly that text.
shown_count() { echo "[...document.querySelectorAll('.message-list .message-text')].filter((n) => n.textContent === $(json "$1")).length"; }

# send_text <text>: types it into the focused composer and sends it with Return.
send_text() {
  box=$(page 'const r = document.querySelector(".composer textarea").getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]') || die "no composer"
  xdotool mousemove --window "$window" "$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[0]))' "$box")" \
    "$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[1]))' "$box")" click 1
  until_true 30 'return document.activeElement === document.querySelector(".composer textarea")' \
    || die "the text area did not take the focus"
  type_text 30 "$1"
  until_true 30 "return document.querySelector('.composer textarea').value === $(json "$1")" \
    || die "the text area does not hold what was typed: $(page 'return document.querySelector(".composer textarea").value')"
  xdotool key Return
  until_true 30 "return document.querySelector('.composer textarea').value === ''" || die "the composer never cleared"
}

# A chat opened while its messages fail at request <skip+1>.
step_messages() {
  local kind=$1 skip=$2 name="$1 at messages request $(($2 + 1))"
  new_peer
  local path="/conversations/$conv/messages" text="sent while failing $peer_index"
  fault "$kind" GET "$path" "$skip"
  local rules
  rules=$(rules_left)
  open_conversation "$peer_name"
  [ "$kind" = cut ] && cut_after_taken "$rules"
  until_true 60 "$failed_text_js" || die "$name: the pane never said the load failed: $(page "$texts_js")"
  shot "$kind-$skip-failed"
  send_text "$text"
  if until_true 30 "return $(shown_count "$text") === 1"; then
    ok "$name: the message sent while the chat could not load is shown as sent"
  else
    fail "$name: the message the service accepted is not shown: $(page "$texts_js")"
  fi
  shot "$kind-$skip-sent"
  ctl DELETE /rules >/dev/null
  if until_true 60 "return !(document.querySelector('.message-history-header')?.textContent ?? '').includes('失败')
      && $(shown_count "${peer_name}的第1条") === 1 && $(shown_count "${peer_name}的第3条") === 1"; then
    ok "$name: once the service answers the chat loads by itself"
  else
    fail "$name: the chat did not load by itself: $(page "$texts_js"), header $(page 'return document.querySelector(".message-history-header")?.textContent')"
  fi
  shot "$kind-$skip-back"
  [ "$(page "return $(shown_count "$text")")" = 1 ] || fail "$name: the sent message is shown $(page "return $(shown_count "$text")") times"
  local posts
  posts=$(answered POST "$path" 201)
  [ "$posts" = 0 ] && posts=$(answered POST "$path" 200)
  [ "$posts" = 1 ] && ok "$name: the message was posted once" || fail "$name: the message was posted $posts times"
}

# A chat whose read mark is cut: the badge goes once the service answers.
step_read() {
  new_peer
  local badge_js="return !![...document.querySelectorAll('.conversation-row')].find((r) => r.textContent.includes('$peer_name'))?.querySelector('.unread-badge')"
  [ "$(page "$badge_js")" = true ] || die "read mark: $peer_name shows no unread badge"
  fault cut POST "/conversations/$conv/read" 0
  local rules
  rules=$(rules_left)
  open_conversation "$peer_name"
  cut_after_taken "$rules"
  until_true 60 "return $(shown_count "${peer_name}的第3条") === 1" || die "read mark: the chat did not load"
  ctl DELETE /rules >/dev/null
  if until_true 60 "return !$(echo "$badge_js" | sed 's/^return //')"; then
    ok "read mark: posted once the service answers again, the badge gone"
  else
    fail "read mark: the unread badge stays after the service came back"
  fi
}

# The group's members answered with a 500: the online count comes back.
step_members() {
  local group
  group=$(ctl GET /state | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
    process.stdout.write(JSON.parse(t).conversations.find((c) => c.kind === "GROUP" && c.name === "周末徒步")?.id ?? ""));')
  [ -n "$group" ] || die "no group 周末徒步"
  fault 500 GET "/conversations/$group/members" 0
  open_conversation 周末徒步
  local count_js='return document.querySelector(".conversation-member-count")?.textContent ?? ""'
  until_true 30 "return (document.querySelector('.conversation-member-count')?.textContent ?? '').startsWith('—')" \
    || die "members: the count was not left open while the members failed: $(page "$count_js")"
  ctl DELETE /rules >/dev/null
  if until_true 60 "return /^[0-9]+\\/3$/.test((document.querySelector('.conversation-member-count')?.textContent ?? '').trim())"; then
    ok "members: the online count came back ($(page "$count_js"))"
  else
    fail "members: the online count never came back: $(page "$count_js")"
  fi
}

mkdir -p "$tmp/home"
run_probe "$exe" "$tmp/home"
sign_in 10001

steps=${CHAT_RECOVERY_STEPS:-cut-after cut-before 500-after 500-before read members}
for step in $steps; do
  case $step in
    cut-after) step_messages cut 0 ;;
    cut-before) step_messages cut 1 ;;
    500-after) step_messages 500 0 ;;
    500-before) step_messages 500 1 ;;
    read) step_read ;;
    members) step_members ;;
    *) die "no step $step" ;;
  esac
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures checks failed"; exit 1; }
echo "ok: every chat broken at one step of its opening came back by itself"
