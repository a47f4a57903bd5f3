#!/usr/bin/env bash
# Start-up and memory of the program against a bare WebKitGTK window (one
# GTK 3 window, one WebKitGTK 4.1 view, a small page from a custom scheme),
# measured from outside by bench_first_paint. Run inside the test session:
#   bash scripts/with-session.sh bash bench/startup_bench.sh [build dir]
#     RUNS (10) runs of each, alternately, after one warm-up of each; prints
#     each run, the medians with their spread and the ratios. COMPARE=<program>
#     (another build of the program, e.g. the one before a change) joins the
#     rotation as a third, so before and after are measured side by side.
#   bash scripts/with-session.sh bash bench/startup_bench.sh [build dir] --signed-in
#     the host tests' page probe (the program with a script channel into its page) signed in against
#     the stand-in holding 20 conversations of 500 messages: PSS after IDLE
#     seconds (600) and again GROWTH seconds (3600) later, beside the bare window.
set -uo pipefail
source "$(dirname "$0")/../scripts/env.sh"  # the Node.js of the stand-in
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/host/host_lib.sh"
build=$(cd "${1:-$root/build}" && pwd)
mode=${2:-startup}
runs=${RUNS:-10} settle=${SETTLE:-8}
probe_tool=$build/bench/bench_first_paint bare=$build/bench/bench_bare_window program=$build/vemora-desktop
for f in "$probe_tool" "$bare" "$program"; do [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }; done
[ -n "${DISPLAY:-}" ] || { echo "run inside scripts/with-session.sh"; exit 1; }

tmp=$(mktemp -d /tmp/vemora-startup-bench.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; exit 1; }

# Each program keeps its own home over the runs (a warm start, as a user's is).
in_home() {
  local home=$tmp/home-$1; shift
  mkdir -p "$home"
  (exec_in_home "$home" "$@")
}
measure() {  # measure <name> <program>: one JSON line
  in_home "$1" "$probe_tool" --settle "$settle" -- "$2" 2>"$tmp/$1.err" || { cat "$tmp/$1.err"; return 1; }
}
summary() {  # summary <label> <file of JSON lines for the bare window> <file for ours> <field> <unit> <scale> <goal> [<names of the two>]
  node -e '
    const fs = require("fs");
    const [label, bareFile, oursFile, field, unit, scale, goal, bareName = "bare", oursName = "ours"] = process.argv.slice(1);
    const read = (f) => fs.readFileSync(f, "utf8").trim().split("\n").map((l) => JSON.parse(l)[field] / Number(scale));
    const median = (v) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1;
      return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
    const show = (v) => `median ${median(v).toFixed(1)} ${unit} (${Math.min(...v).toFixed(1)}–${Math.max(...v).toFixed(1)}, ${v.length} runs)`;
    const bare = read(bareFile), ours = read(oursFile);
    const ratio = median(ours) / median(bare);
    console.log(`${label}: ${bareName} ${show(bare)}; ${oursName} ${show(ours)}; ratio ${ratio.toFixed(2)} (goal ≤ ${goal})`);
  ' "$@"
}

bench_stand_in() {  # bench_stand_in <proof-of-work difficulty>: on the port the client was built for
  local api
  api=$(sed -n 's/^VITE_VEMORA_API_BASE=//p' "$build/generated/web-settings.txt")
  stand_in_port "$api" || die "the client was built for $api, not a loopback stand-in"
  listening "$port" && die "something already listens on 127.0.0.1:$port"
  start_stand_in --pow-difficulty "$1" || die "the stand-in did not start: $(cat "$tmp/service.log")"
}

if [ "$mode" = startup ]; then
  # The sign-in page asks the service for its challenge and solves it while it
  # first draws: the stand-in answers, at the difficulty POW_DIFFICULTY (16).
  bench_stand_in "${POW_DIFFICULTY:-16}"
  compare=${COMPARE:-}
  [ -z "$compare" ] || [ -x "$compare" ] || die "COMPARE=$compare is not a program"
  echo "warm-up: bare $(measure bare "$bare" | cut -c1-40)…; ours $(measure ours "$program" | cut -c1-40)…"
  [ -z "$compare" ] || echo "warm-up: compared $(measure compared "$compare" | cut -c1-40)…"
  : >"$tmp/bare.jsonl"; : >"$tmp/ours.jsonl"; : >"$tmp/compared.jsonl"
  for run in $(seq 1 "$runs"); do
    b=$(measure bare "$bare") || die "the bare window failed"
    o=$(measure ours "$program") || die "the program failed"
    c='{}'
    if [ -n "$compare" ]; then c=$(measure compared "$compare") || die "the compared program failed"; echo "$c" >>"$tmp/compared.jsonl"; fi
    echo "$b" >>"$tmp/bare.jsonl"; echo "$o" >>"$tmp/ours.jsonl"
    node -e 'const [b, o, c] = process.argv.slice(1).map((l) => JSON.parse(l));
      const procs = (r) => r.processes.map((p) => `${p.name} ${(p.pssKiB / 1024).toFixed(0)}`).join(", ");
      console.log(`run ${process.argv[4]}: bare ${b.firstPaintMs} ms ${(b.pssKiB / 1024).toFixed(0)} MiB [${procs(b)}]; ` +
        `ours ${o.firstPaintMs} ms ${(o.pssKiB / 1024).toFixed(0)} MiB [${procs(o)}]` +
        (c.firstPaintMs === undefined ? "" : `; compared ${c.firstPaintMs} ms ${(c.pssKiB / 1024).toFixed(0)} MiB`));' "$b" "$o" "$c" "$run"
  done
  summary "first paint" "$tmp/bare.jsonl" "$tmp/ours.jsonl" firstPaintMs ms 1 1.1
  summary "PSS after ${settle} s" "$tmp/bare.jsonl" "$tmp/ours.jsonl" pssKiB MiB 1024 1.3
  if [ -n "$compare" ]; then
    summary "first paint, compared program" "$tmp/bare.jsonl" "$tmp/compared.jsonl" firstPaintMs ms 1 1.1 bare compared
    summary "first paint, ours against the compared program" "$tmp/compared.jsonl" "$tmp/ours.jsonl" firstPaintMs ms 1 1 compared ours
  fi
  exit 0
fi

[ "$mode" = --signed-in ] || die "unknown mode $mode"
idle=${IDLE:-600} growth=${GROWTH:-3600}
page_probe=$build/tests/host/page_probe
[ -x "$page_probe" ] || die "missing $page_probe: build the host tests"
bench_stand_in 8
start=$SECONDS
SEED_MODULE=$root/bench/conversationSeed.mjs node --input-type=module -e '
  const { controlAt, benchPassword } = await import(process.env.SEED_MODULE);
  const control = controlAt(process.argv[1]);
  await control("POST", "/users", { accountNumber: "20001", password: benchPassword, displayName: "甲" });
  for (let c = 0; c < 20; c++) {
    const peer = String(20002 + c);
    await control("POST", "/users", { accountNumber: peer, password: benchPassword, displayName: `联系人 ${c + 1}` });
    const { conversationId } = await control("POST", "/contacts", { a: "20001", b: peer });
    let next = 0;
    const worker = async () => { while (next < 500) { const n = next++;
      await control("POST", "/post", { as: peer, conversationId, text: `第 ${n + 1} 条消息` }); } };
    await Promise.all(Array.from({ length: 16 }, worker));
  }' "$control" || die "seeding failed"
echo "seeded 20 conversations of 500 messages in $((SECONDS - start)) s"

page_timeout=60
home=$tmp/home-signed-in && mkdir -p "$home"
coproc PROBE { exec_in_home "$home" "$page_probe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
until_true 30 'return document.body.textContent.includes("已通过安全验证")' || die "the proof of work never finished"
page 'const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
  el.dispatchEvent(new Event("input", { bubbles: true })); };
  const [number, password] = document.querySelectorAll(".login-page form input");
  set(number, "20001"); set(password, "bench-pass-1");
  document.querySelector(".login-page form button[type=submit]").click(); return true' >/dev/null || die "could not sign in"
until_true 60 'return document.querySelectorAll(".conversation-panel nav .conversation-row").length >= 20' ||
  die "the 20 conversations never showed in the list"
# Open each conversation once, as a user looking through them would, then idle.
for c in $(seq 1 20); do
  page "[...document.querySelectorAll('.conversation-panel nav .conversation-row')].find((r) => r.textContent.includes('联系人 $c'))?.click(); return true" >/dev/null
  until_true 20 'return document.querySelector(".message-list [data-message-seq]") !== null' || die "conversation $c never drew"
done
echo "signed in, 20 conversations opened; idle for $idle s"
sleep "$idle"
first=$("$probe_tool" --pss "$PROBE_PID")
echo "after $idle s idle: $(node -e 'const r = JSON.parse(process.argv[1]); console.log(`${(r.pssKiB / 1024).toFixed(1)} MiB [` +
  r.processes.map((p) => `${p.name} ${(p.pssKiB / 1024).toFixed(0)}`).join(", ") + "]")' "$first")"
sleep "$growth"
second=$("$probe_tool" --pss "$PROBE_PID")
bare_run=$(measure bare "$bare") || die "the bare window failed"
node -e 'const [a, b, bare] = process.argv.slice(1).map((l) => JSON.parse(l));
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(`after ${process.argv[4]} s more: ${mib(b.pssKiB)} MiB; growth ${(100 * (b.pssKiB - a.pssKiB) / a.pssKiB).toFixed(1)} % (goal < 5 %)`);
  console.log(`bare window ${mib(bare.pssKiB)} MiB; signed in and idle / bare ${(a.pssKiB / bare.pssKiB).toFixed(2)} (goal ≤ 1.3)`);' \
  "$first" "$second" "$bare_run" "$growth"
