#!/usr/bin/env bash
# Oversized message texts in the real program, through the page probe of the
# host tests: 苏晴 (played through the stand-in's control routes) sends texts
# of 1,000,000, 4,000,000 and 8,000,000 characters into the chat 林舟 has
# open; each is timed as it arrives live and again when the chat is opened
# after a new sign-in (the text then comes with the list and the history).
# The figure is the page's longest stall: how late a timer due every 20 ms
# came while the text arrived and was drawn, beside the same figure over 5 s
# of an idle chat (the machine's own noise). Goal: below 200 ms each.
# Run inside the test session:
#   bash scripts/with-session.sh bash bench/long_text_host_bench.sh build/tests/host/page_probe <service address>
# The service address is the one the client was built with (a free loopback port).
set -uo pipefail
probe=${1:?usage: $0 <page_probe> <service address>} api=${2:?usage: $0 <page_probe> <service address>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/host/host_lib.sh"
stand_in_port "$api" || { echo "the client was built for $api, not a loopback stand-in"; exit 1; }
listening "$port" && { echo "something already listens on 127.0.0.1:$port"; exit 1; }

tmp=$(mktemp -d /tmp/vemora-long-text-bench.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; [ -f "$tmp/app.err" ] && tail -20 "$tmp/app.err"; exit 1; }

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
direct=$(direct_conversation 10001 10002)
[ -n "$direct" ] || die "no direct conversation between 10001 and 10002"
post_as_peer() {
  node -e '
    const [url, conversationId, length] = process.argv.slice(1);
    fetch(url, { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ as: "10002", conversationId, text: "长".repeat(Number(length) - 1) + "尾" }) })
      .then(async (r) => { if (!r.ok) { console.error(await r.text()); process.exit(1); } }, (e) => { console.error(String(e)); process.exit(1); });' \
    "$control/post" "$direct" "$1"
}

page_timeout=120
stall_js='window.__stall = { max: 0, last: performance.now() };
  window.__stallTimer = setInterval(() => { const now = performance.now();
    window.__stall.max = Math.max(window.__stall.max, now - window.__stall.last); window.__stall.last = now; }, 20);
  return true'
stall_end_js='clearInterval(window.__stallTimer); return Math.round(window.__stall.max)'
# The newest bubble holds the text of that length (drawn whole or cut).
drawn_js() {
  echo "const texts = [...document.querySelectorAll('.message-list .message-text')];
    const last = texts[texts.length - 1]?.textContent ?? '';
    return last.endsWith('尾') && last.length === $1 || last.endsWith('…') && last.length <= 16385 && last.length > 16000"
}

listed_js="return [...document.querySelectorAll('.conversation-row')].some((r) => r.textContent.includes('苏晴'))"
mkdir -p "$tmp/home"
run_probe "$probe" "$tmp/home"
sign_in 10001
open_conversation 苏晴
printf '%-12s %-10s %s\n' characters path "longest stall (ms)"
# The yardstick: the same timer over 5 s of an idle chat on this machine as loaded now.
page "$stall_js" >/dev/null
sleep 5
printf '%-12s %-10s %s\n' 0 idle "$(page "$stall_end_js")"
for length in 1000000 4000000 8000000; do
  page "$stall_js" >/dev/null
  post_as_peer "$length" || die "the control post of $length characters failed"
  until_true 300 "$(drawn_js "$length")" || die "the text of $length characters was never drawn"
  printf '%-12s %-10s %s\n' "$length" live "$(page "$stall_end_js")"
  sign_out
  sign_in 10001
  until_true 120 "$listed_js" || die "the list never showed 苏晴 again"
  page "$stall_js" >/dev/null
  open_conversation 苏晴
  until_true 300 "$(drawn_js "$length")" || die "the text of $length characters never came with the history"
  printf '%-12s %-10s %s\n' "$length" history "$(page "$stall_end_js")"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
