#!/usr/bin/env bash
# The conversation benchmark in the real program, through the page probe of
# the host tests (the program with a script channel into its page): the first
# page of a 10,000-message conversation from the click to the drawn frame, and
# the merge of a live message into a loaded window of 10,000 (the script of
# web/e2e/fixtures/mergeBench.tsx run in the program's page); then the frames
# of that conversation (read) opened, scrolled up to 2,000 loaded messages and
# searched, and of a group of 2,000 rows left idle for 30 s
# (web/e2e/fixtures/conversationFrames.ts). Run inside the test session:
#   bash scripts/with-session.sh bash bench/conversation_host_bench.sh build/tests/host/page_probe <service address>
# The service address is the one the client was built with (a free loopback port).
# RUNS (5) sign-ins time the first page; FRAMES=0 leaves the frames out.
set -uo pipefail
probe=${1:?usage: $0 <page_probe> <service address>} api=${2:?usage: $0 <page_probe> <service address>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/host/host_lib.sh"
stand_in_port "$api" || { echo "the client was built for $api, not a loopback stand-in"; exit 1; }
runs=${RUNS:-5}
listening "$port" && { echo "something already listens on 127.0.0.1:$port"; exit 1; }

tmp=$(mktemp -d /tmp/vemora-conversation-bench.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; [ -f "$tmp/app.err" ] && tail -20 "$tmp/app.err"; exit 1; }

start_stand_in --seq-base 9007199254740990 || die "the stand-in did not start: $(cat "$tmp/service.log")"
start=$SECONDS
with_frames=${FRAMES:-1}
node "$root/bench/conversationSeed.mjs" "$control" 10000 "$([ "$with_frames" = 1 ] && echo 2000 || echo 0)" >/dev/null || die "seeding failed"
echo "seeded the conversations in $((SECONDS - start)) s"
node "$root/bench/pageScriptBundle.mjs" e2e/fixtures/mergeBench.tsx vemoraMergeBench >"$tmp/merge.js" || die "the merge script did not build"
node "$root/bench/pageScriptBundle.mjs" e2e/fixtures/conversationFrames.ts vemoraFramesBundle >"$tmp/frames.js" || die "the frames script did not build"

page_timeout=60
fill_js='const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
  el.dispatchEvent(new Event("input", { bubbles: true })); };
  const [number, password] = document.querySelectorAll(".login-page form input");
  set(number, "20001"); set(password, "bench-pass-1");
  document.querySelector(".login-page form button[type=submit]").click(); return true'
row_js='return [...document.querySelectorAll(".conversation-panel nav .conversation-row")].some((r) => r.textContent.includes("乙"))'
open_js='return await new Promise((resolve) => {
  const drawn = () => document.querySelector(".message-list [data-message-seq]");
  let start = 0;
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    observer.disconnect();
    drawn().getBoundingClientRect();
    const dom = performance.now() - start;
    let frame = 0;
    requestAnimationFrame(() => { frame = performance.now() - start; requestAnimationFrame(() => {
      const requests = performance.getEntriesByType("resource").filter((e) => /\/messages\?/.test(e.name));
      resolve({ ms: performance.now() - start, dom, frame, rows: document.querySelectorAll(".message-list [data-message-seq]").length,
        requests: requests.map((e) => Math.round(e.duration)) });
    }); });
  });
  observer.observe(document.body, { childList: true, subtree: true });
  start = performance.now();
  [...document.querySelectorAll(".conversation-panel nav .conversation-row")].find((r) => r.textContent.includes("乙")).click();
})'

times=() laid=() frames=()
for run in $(seq 1 "$runs"); do
  rm -rf "$tmp/home" && mkdir -p "$tmp/home"
  coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
  probe_in=${PROBE[1]} probe_out=${PROBE[0]}
  until_true 30 'return document.body.textContent.includes("已通过安全验证")' || die "the proof of work never finished"
  page "$fill_js" >/dev/null || die "could not sign in"
  until_true 30 "$row_js" || die "the conversation never showed in the list"
  result=$(page "$open_js") || die "the first page never drew"
  echo "run $run: $result"
  times+=("$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1]).ms))' "$result")")
  laid+=("$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1]).dom))' "$result")")
  frames+=("$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1]).frame))' "$result")")
  if [ "$run" -eq "$runs" ]; then
    page "$(cat "$tmp/merge.js"); return true" >/dev/null || die "the merge script did not run"
    until_true 120 'return window.benchResult !== undefined' || die "the merge benchmark did not end"
    merge=$(page 'return window.benchResult')
  fi
  kill "$PROBE_PID" 2>/dev/null
  wait "$PROBE_PID" 2>/dev/null
  PROBE_PID=""
done
if [ "$runs" -gt 0 ]; then
  node -e '
    const median = (text) => { const v = text.split(" ").map(Number).sort((a, b) => a - b); return v[v.length >> 1].toFixed(1); };
    const merge = JSON.parse(process.argv[4]);
    console.log(`real host, first page of a 10000-message conversation, median over ${process.argv[1].split(" ").length} sign-ins: ` +
      `rows laid out ${median(process.argv[2])} ms, first frame ${median(process.argv[3])} ms, ` +
      `the frame after it ${median(process.argv[1])} ms (goal < 100 ms)`);
    if (merge.error) throw new Error(merge.error);
    console.log(`real host, merge of a live message into a window of ${merge.held}: mean ${merge.meanMs.toFixed(3)} ms, ` +
      `max ${merge.maxMs.toFixed(3)} ms over 200 merges; in order: ${merge.inOrder} (goal < 2 ms)`);
  ' "${times[*]}" "${laid[*]}" "${frames[*]}" "$merge"
fi

[ "$with_frames" = 1 ] || exit 0
# Read conversations, as one comes back to them: each opens at its newest messages and is scrolled up into its history.
node "$root/bench/conversationSeed.mjs" --read "$control" || die "marking read failed"
# One sign-in drives every step; each step leaves its figures in window.framesResult.
step() {
  page "window.vemoraFrames.$1.catch(() => {}); return true" >/dev/null || die "step $1 did not start"
  until_true 300 'return window.framesResult !== undefined' || die "step $1 did not end"
  page 'return window.framesResult'
}
rm -rf "$tmp/home" && mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
until_true 30 'return document.body.textContent.includes("已通过安全验证")' || die "the proof of work never finished"
page "$fill_js" >/dev/null || die "could not sign in"
until_true 30 "$row_js" || die "the conversation never showed in the list"
page "$(cat "$tmp/frames.js"); return true" >/dev/null || die "the frames script did not run"
opened=$(step 'open("乙")')
scrolled=$(step 'scrollTo(2000)')
searched=$(step 'search("第 7777 条")')
step 'open("读书会")' >/dev/null
step 'scrollTo(2000)' >/dev/null
idled=$(step 'idle(30000)')
node "$root/bench/conversationFrames.mjs" "real host" "[[\"open a 10000-message conversation\", $opened],
  [\"scroll it to 2000 loaded messages\", $scrolled], [\"search with it in the cache\", $searched],
  [\"an idle group of 2000 rows, 30 s\", $idled]]"
