#!/usr/bin/env bash
# The scale benchmark (bench/scale_bench.mjs) in the real program, through the
# page probe of the host tests (the program with a script channel into its
# page): the stand-in seeded by bench/scaleSeed.mjs, the steps of
# web/e2e/fixtures/scaleFrames.ts run in the program's page. Run inside the
# test session, with the service address the client was built with (a free
# loopback port):
#   bash scripts/with-session.sh bash bench/scale_host_bench.sh build/tests/host/page_probe <service address>
# SCALE_NO_BLUR=1 takes the blur off the dialogs' layer (what it costs WebKit's drawing).
set -uo pipefail
probe=${1:?usage: $0 <page_probe> <service address>} api=${2:?usage: $0 <page_probe> <service address>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/host/host_lib.sh"
stand_in_port "$api" || { echo "the client was built for $api, not a loopback stand-in"; exit 1; }
listening "$port" && { echo "something already listens on 127.0.0.1:$port"; exit 1; }

tmp=$(mktemp -d /tmp/vemora-scale-bench.XXXXXX)
service_pid="" PROBE_PID=""
cleanup() { end_host_test "${PROBE_PID:-}"; }
trap cleanup EXIT
die() { echo "FAIL: $*"; [ -f "$tmp/app.err" ] && tail -20 "$tmp/app.err"; exit 1; }

start_stand_in || die "the stand-in did not start: $(cat "$tmp/service.log")"
start=$SECONDS
node "$root/bench/scaleSeed.mjs" "$control" || die "seeding failed"
echo "seeded in $((SECONDS - start)) s"
node "$root/bench/pageScriptBundle.mjs" e2e/fixtures/scaleFrames.ts vemoraScaleBundle >"$tmp/scale.js" || die "the scale script did not build"

page_timeout=60
fill_js='const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
  el.dispatchEvent(new Event("input", { bubbles: true })); };
  const [number, password] = document.querySelectorAll(".login-page form input");
  set(number, "30000"); set(password, "bench-pass-1");
  document.querySelector(".login-page form button[type=submit]").click(); return true'
row_js='return document.querySelector(".conversation-panel nav .conversation-row") !== null'
# Each step leaves its figures in window.framesResult.
step() {
  page "window.vemoraScale.$1.catch(() => {}); return true" >/dev/null || die "step $1 did not start"
  until_true 300 'return window.framesResult !== undefined' || die "step $1 did not end"
  page 'return window.framesResult'
}
mkdir -p "$tmp/home"
coproc PROBE { exec_in_home "$tmp/home" "$probe" 2>"$tmp/app.err"; }
probe_in=${PROBE[1]} probe_out=${PROBE[0]}
until_true 120 "$pow_solved_js" || die "the proof of work never finished"
page "$fill_js" >/dev/null || die "could not sign in"
until_true 60 "$row_js" || die "the conversations never showed in the list"
# What the sign-in starts (catching up on every conversation) ends before the steps:
# no request at the service but the list's poll for 5 s.
quiet_start=$SECONDS last="" still=$SECONDS
while [ $((SECONDS - still)) -lt 5 ]; do
  now=$(curl -s "$control/requests?since=0" | node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
    const asked = JSON.parse(s).requests.filter((r) => !(r.method === "GET" && r.path === "/api/v1/conversations"));
    process.stdout.write(String(asked.length)); })')
  [ "$now" != "$last" ] && { last=$now; still=$SECONDS; }
  sleep 0.5
done
echo "the page's $last requests after sign-in ended in $((still - quiet_start)) s"
page "$(cat "$tmp/scale.js"); return true" >/dev/null || die "the scale script did not run"
# SCALE_NO_BLUR=1: the dialogs' layer without its blur of the window behind, to show what the blur costs.
if [ "${SCALE_NO_BLUR:-0}" = 1 ]; then
  page 'const s = document.createElement("style"); s.textContent = ".desktop-modal-layer { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }"; document.head.append(s); return true' >/dev/null ||
    die "the style did not apply"
  echo "the dialogs' layer without its blur"
fi
scrolled=$(step 'scrollList()')
composed=$(step 'composerKeys("联系人0002")')
mentioned=$(step 'mention("千人群")')
info=$(step 'groupInfo()')
created=$(step 'createGroup()')
searched=$(step 'contactSearch()')
node "$root/bench/scaleFrames.mjs" "real host" "[[\"scroll the conversation list, first pass\", $scrolled],
  [\"keys in a direct conversation's composer\", $composed], [\"\\\"@\\\" in the group, then keys\", $mentioned],
  [\"the group-info dialog, then its member search\", $info], [\"the create-group dialog, ticks, then its search\", $created],
  [\"keys in the sidebar's search\", $searched]]"
