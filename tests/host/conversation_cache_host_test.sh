#!/usr/bin/env bash
# The real program keeps the conversation engine's write-through: after a
# sign-in in the real window, a message the peer sends arrives over the
# realtime connection and lands in messages.sqlite3 with its exact sequence
# number, which lies above 2^53 (the stand-in starts its numbers there).
#   conversation_cache_host_test.sh <vemora-desktop> <service address the client was built with>
set -uo pipefail
exe=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
command -v sqlite3 >/dev/null || skip_host_test "sqlite3 is missing"
require_stand_in "$api"

tmp=$(mktemp -d /tmp/vemora-conversation-cache.XXXXXX)
service_pid="" app_pid=""
cleanup() { end_host_test "$app_pid"; }
trap cleanup EXIT

seq_base=9007199254740990
start_stand_in --seq-base "$seq_base" || { echo "FAIL: the stand-in did not start: $(cat "$tmp/service.log")"; exit 1; }
fetch() { # method url [json body]
  node -e '
    const [method, url, body] = process.argv.slice(1);
    fetch(url, { method, headers: body ? { "Content-Type": "application/json" } : {}, body: body || undefined })
      .then((r) => r.text()).then((t) => process.stdout.write(t), () => {});' "$@"
}

mkdir -p "$tmp/home"
data="$tmp/home/data"
exec_in_home "$tmp/home" "$exe" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$(main_window_id)
[ -n "$window" ] || { echo "FAIL: no main window: $(cat "$tmp/app.err")"; exit 1; }

wait_challenge
type_sign_in "$window" || { echo "FAIL: the sign-in was not typed"; exit 1; }

# Signed in once the page lists its conversations and its socket is authenticated
# (the engine reloads the list after the socket's authenticated frame).
ready=false
for _ in $(seq 1 150); do
  if requests | node -e '
      let text = ""; process.stdin.on("data", (c) => (text += c)).on("end", () => {
        const list = JSON.parse(text || "{}").requests ?? [];
        const gets = list.filter((r) => r.method === "GET" && r.path === "/api/v1/conversations" && r.status === 200);
        process.exit(gets.length >= 2 ? 0 : 1);
      });'; then ready=true; break; fi
  sleep 0.2
done
$ready || { echo "FAIL: the page never loaded its conversations: $(requests) $(tail -20 "$tmp/app.err")"; exit 1; }

conversation=$(fetch POST "$control/contacts" '{"a":"10001","b":"10002"}' | node -e '
  let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () => process.stdout.write(JSON.parse(t).conversationId));')
answer=$(fetch POST "$control/post" "{\"as\":\"10002\",\"conversationId\":\"$conversation\",\"text\":\"来自苏晴的消息\"}")
# The seq as the service wrote it, digits untouched.
id=$(sed -E -n 's/.*"id":"([^"]+)".*/\1/p' <<<"$answer" | head -n 1)
seq=$(sed -E -n 's/.*"seq":"([0-9]+)".*/\1/p' <<<"$answer" | head -n 1)
[ -n "$id" ] && [ -n "$seq" ] || { echo "FAIL: the peer's message was not sent: $answer"; exit 1; }
[ "${#seq}" -ge 16 ] || { echo "FAIL: seq $seq is not above 2^53"; exit 1; }

db="$data/com.vemora.desktop/messages.sqlite3"
row=""
for _ in $(seq 1 100); do
  row=$(sqlite3 -readonly "$db" "SELECT conversation_id || '|' || sender_user_id || '|' || seq || '|' || text FROM messages WHERE id='$id'" 2>/dev/null)
  [ -n "$row" ] && break
  sleep 0.2
done
peer=$(fetch GET "$control/state" | node -e '
  let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
    process.stdout.write(JSON.parse(t).users.find((u) => u.accountNumber === "10002").id));')
expected="$conversation|$peer|$seq|来自苏晴的消息"
if [ "$row" = "$expected" ]; then
  echo "ok: message $id cached with seq $seq"
else
  echo "FAIL: cached row '$row', expected '$expected'"
  echo "rows: $(sqlite3 -readonly "$db" 'SELECT id, seq FROM messages' 2>&1)"
  echo "program stderr: $(tail -20 "$tmp/app.err")"
  exit 1
fi
# The record kept beside it names the same seq as text.
json=$(sqlite3 -readonly "$db" "SELECT message_json FROM messages WHERE id='$id'")
grep -qF "\"seq\":\"$seq\"" <<<"$json" || { echo "FAIL: message_json lacks the seq: $json"; exit 1; }
