#!/usr/bin/env bash
# A broken service never blanks the real window. A proxy in front of the
# stand-in (answer_proxy.mjs, on the port the client was built with; the
# stand-in one port above) changes one field of otherwise normal answers:
#   - a peer's displayName that is an object in GET /conversations: the list
#     is drawn with its fallback name, and with the real name again once the
#     service answers well;
#   - message texts that are objects and a "FILE" message without its mime in
#     GET .../messages: the chat opens, the bubbles draw their fallbacks, and
#     a new choice of the chat brings the real texts back;
#   - GET /conversations answered 200 with an HTML page, {} and
#     {"conversations":"garbage"}: the list and the open chat stay as they were;
#   - a 4,000,000-character text pushed live into the open chat, and then
#     loaded with the history: drawn cut to 16,384 characters and "…", the
#     page never stalling.
# Throughout, the title bar with its three window buttons stays drawn. The
# page's longest stall (a 20 ms timer coming late) is printed and must stay
# below SERVICE_FAULTS_STALL_LIMIT_MS (1000: a frozen page, not a speed goal;
# bench/long_text_host_bench.sh measures). SERVICE_FAULTS_STEPS picks steps
# (names messages polls long). The page is looked at through the page probe.
#   service_faults_host_test.sh <page_probe> <service address the client was built with> [screenshot folder]
set -uo pipefail
exe=$1 api=$2
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/host_lib.sh"
require_stand_in "$api"
client_port=$port
port=$((client_port + 1))
if listening "$port"; then skip_host_test "something already listens on 127.0.0.1:$port (the stand-in's place behind the proxy)"; fi
[ -n "$shots" ] && mkdir -p "$shots"

tmp=$(mktemp -d /tmp/vemora-faults.XXXXXX)
service_pid="" PROBE_PID="" proxy_pid=""
cleanup() { end_host_test "${PROBE_PID:-}" "$proxy_pid"; }
trap cleanup EXIT

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
node "$here/answer_proxy.mjs" "$client_port" "$port" >"$tmp/proxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 1 150); do listening "$client_port" && break; sleep 0.2; done
listening "$client_port" || die "the proxy did not start: $(cat "$tmp/proxy.log")"

# proxy_ctl <method> <route> [JSON body]: the proxy's own routes.
proxy_ctl() {
  node -e '
    const [url, method, body] = process.argv.slice(1);
    fetch(url, { method, headers: body ? { "Content-Type": "application/json" } : {}, body: body || undefined })
      .then(async (r) => { const t = await r.text(); if (!r.ok) { console.error(t); process.exit(1); } process.stdout.write(t); },
            (e) => { console.error(String(e)); process.exit(1); });' "http://127.0.0.1:$client_port/__proxy$2" "$1" "${3:-}"
}
# hits <rule id>: how many answers that rule has changed so far.
hits() { proxy_ctl GET /hits | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
  process.stdout.write(String(JSON.parse(t)[process.argv[1]] ?? 0)));' "$1"; }
# wait_hits <rule id> <count>: waits up to 60 s for that many changed answers.
wait_hits() {
  for _ in $(seq 1 300); do [ "$(hits "$1")" -ge "$2" ] && return 0; sleep 0.2; done
  return 1
}
rule() { proxy_ctl POST /rules "$1" | node -e 'let t = ""; process.stdin.on("data", (c) => (t += c)).on("end", () =>
  process.stdout.write(String(JSON.parse(t).id)));'; }

# post_as_peer <text expression>: 苏晴 (10002) sends the text the node expression makes into the direct conversation.
post_as_peer() {
  node -e '
    const [url, conversationId, expression] = process.argv.slice(1);
    const text = eval(expression);
    fetch(url, { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ as: "10002", conversationId, text }) })
      .then(async (r) => { if (!r.ok) { console.error(await r.text()); process.exit(1); } }, (e) => { console.error(String(e)); process.exit(1); });' \
    "$control/post" "$direct" "$1"
}

direct=$(direct_conversation 10001 10002)
[ -n "$direct" ] || die "no direct conversation between 10001 and 10002"
post_as_peer '"一切正常的一条消息"' || die "the control post did not go through"

frame_js='return document.querySelectorAll(".desktop-titlebar .desktop-window-controls .desktop-window-button").length === 3'
# frame_held <what>: the title bar with its window buttons is drawn.
frame_held() {
  [ "$(page "$frame_js")" = "true" ] || die "the window lost its frame ($1): $(page 'return document.body.innerHTML.length')"
}
rows_js='return [...document.querySelectorAll(".conversation-row:not(.request-row) .conversation-name-text")].map((n) => n.textContent)'
welcome_gone_js='return !document.body.textContent.includes("选择一位联系人开始聊天")'
header_expr='(document.querySelector(".conversation-header")?.textContent ?? "")'
header_js="return $header_expr"

mkdir -p "$tmp/home"
page_console=${SERVICE_FAULTS_CONSOLE:-}
run_probe "$exe" "$tmp/home" ${page_console:+VEMORA_WEBVIEW_CONSOLE=1}

# 1. A peer's name that is an object in the conversation list.
step_names() {
  name_rule=$(rule '{"method":"GET","path":"^/conversations$","patch":[{"at":"conversations.*.otherUser.displayName","value":{"evil":"object"}}]}')
  sign_in 10001
  frame_held "object names in the list"
  until_true 30 'return [...document.querySelectorAll(".conversation-row .conversation-name-text")].some((n) => n.textContent === "联系人")' \
    || die "the list never drew the fallback name: $(page "$rows_js")"
  [[ "$(page "$rows_js")" == *苏晴* ]] && die "a peer's name was drawn although every answer broke it"
  ok "object names: the list is drawn with \"联系人\" in the framed window ($(page "$rows_js"))"
  shot names-broken
  proxy_ctl DELETE /rules >/dev/null
  until_true 30 "$rows_js.includes('苏晴')" || die "the list never came back to the real names"
  frame_held "the list back"
  ok "the service answering well again brings the real names back without a restart"
}

# 2. Message texts that are objects and a file message without its type.
step_messages() {
  rows_before=$(page "$rows_js")
  messages_rule=$(rule "{\"method\":\"GET\",\"path\":\"^/conversations/$direct/messages$\",\"patch\":[
    {\"at\":\"messages.*.text\",\"value\":{\"evil\":[1,2]}},
    {\"at\":\"messages.0.payloadKind\",\"value\":\"FILE\"},
    {\"at\":\"messages.0.file\",\"value\":{\"id\":\"broken-file\",\"filename\":\"无类型.bin\",\"size\":\"10\",\"chunkSize\":4194304,\"chunkCount\":1}}]}")
  open_conversation 苏晴
  wait_hits "$messages_rule" 1 || die "the chat's messages never passed the proxy"
  frame_held "object texts in the chat"
  until_true 30 'return [...document.querySelectorAll(".message-list .message-text")].some((n) => n.textContent === "[加密消息]")
    && !!document.querySelector(".message-list .file-card")' \
    || die "the chat never drew its fallbacks: $(page 'return document.querySelector(".message-list")?.textContent ?? "no list"')"
  ok "object texts and a file without its type: the chat opens with \"[加密消息]\" and a file card"
  shot messages-broken
  proxy_ctl DELETE /rules >/dev/null
  # The chat goes on working: what the peer sends now is drawn as sent.
  post_as_peer '"服务恢复后的新消息"' || die "the control post did not go through"
  until_true 30 'return [...document.querySelectorAll(".message-list .message-text")].some((n) => n.textContent === "服务恢复后的新消息")' \
    || die "the chat never drew the peer's next message"
  frame_held "the chat back"
  ok "the chat goes on: the peer's next message is drawn as sent"
}

# 3. A list answer that is no list: the list and the open chat stay.
step_polls() {
  open_conversation 苏晴
  rows_before=$(page "$rows_js")
  for body in '<!doctype html><html><body>502 Bad Gateway</body></html>' '{}' '{"conversations":"garbage"}'; do
    case $body in "<"*) type="text/html; charset=utf-8" ;; *) type="application/json" ;; esac
    id=$(rule "$(node -e 'process.stdout.write(JSON.stringify({ method: "GET", path: "^/conversations$", body: process.argv[1], contentType: process.argv[2] }))' "$body" "$type")")
    # Two polls answered so: the second one finds what the first one left.
    wait_hits "$id" 2 || die "the poll never met the broken answer $body"
    frame_held "list answer $body"
    [ "$(page "$rows_js")" = "$rows_before" ] || die "the list changed on the answer $body: $(page "$rows_js")"
    [ "$(page "$welcome_gone_js")" = "true" ] && [[ "$(page "$header_js")" == *苏晴* ]] \
      || die "the open chat closed on the answer $body"
    proxy_ctl DELETE /rules >/dev/null
    ok "list answer $body: the list and the open chat stayed"
  done
}

# 4. A 4,000,000-character text into the open chat, then through the history.
step_long() {
  open_conversation 苏晴
  # The page notes its longest stall: a timer due every 20 ms that comes late.
  stall_js='window.__stall = { max: 0, last: performance.now() };
    window.__stallTimer = setInterval(() => { const now = performance.now();
      window.__stall.max = Math.max(window.__stall.max, now - window.__stall.last); window.__stall.last = now; }, 20);
    return true'
  cut_js='return [...document.querySelectorAll(".message-list .message-text")].some((n) =>
    n.textContent.length === 16385 && n.textContent.endsWith("…"))'
  longest_js='return Math.max(0, ...[...document.querySelectorAll(".message-text, .conversation-preview")].map((n) => n.textContent.length))'
  stall_limit_ms=${SERVICE_FAULTS_STALL_LIMIT_MS:-1000}
  check_stall() {
    local stall
    stall=$(page 'clearInterval(window.__stallTimer); return Math.round(window.__stall.max)')
    echo "longest stall of the page $1: ${stall} ms"
    [ "$stall" -lt "$stall_limit_ms" ] || die "the page stalled ${stall} ms $1"
  }
  page "$stall_js" >/dev/null
  post_as_peer '"长".repeat(3_999_999) + "尾"' || die "the long text was not sent"
  until_true 60 "$cut_js" || die "the long text was never drawn cut: longest drawn text $(page "$longest_js")"
  frame_held "the long text"
  [ "$(page "$longest_js")" = "16385" ] || die "a text longer than 16,385 characters was drawn: $(page "$longest_js")"
  check_stall "while the live text arrived"
  ok "a 4,000,000-character live text is drawn cut to 16,384 characters and \"…\""
  shot long-text

  # Signed in anew, the list's preview and the history hold the whole text.
  sign_out
  sign_in 10001
  until_true 60 "return [...document.querySelectorAll('.conversation-row')].some((r) => r.textContent.includes('苏晴'))" \
    || die "the list never showed 苏晴 again"
  page "$stall_js" >/dev/null
  open_conversation 苏晴
  until_true 60 "$cut_js" || die "the long text from the history was never drawn cut"
  [ "$(page "$longest_js")" = "16385" ] || die "a text longer than 16,385 characters was drawn: $(page "$longest_js")"
  check_stall "while the history with it loaded"
  frame_held "the long text from the history"
  ok "the same text through the history is drawn cut as well"
}

# SERVICE_FAULTS_STEPS picks steps (all of them unless set); the sign-in comes with "names" or alone.
steps=${SERVICE_FAULTS_STEPS:-names messages polls long}
[[ " $steps " == *" names "* ]] || sign_in 10001
for step in $steps; do "step_$step"; done
echo "ok: the window kept its frame and answered through every broken answer"
