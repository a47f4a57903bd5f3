#!/usr/bin/env bash
# The conversation list's 5-second poll at scale in the real program, through
# the page probe of the host tests: POLL_CONVERSATIONS direct conversations
# (default 10,000) of POLL_PER messages (default 1), all read
# (bench/searchSeed.mjs); once the list shows and the sign-in's catch-up is
# over, the page is left idle for POLL_IDLE_S seconds (default 30: six polls)
# and every frame is timed (web/e2e/fixtures/conversationFrames.ts, step
# "idle"), with the frames right after each poll answer apart, and each poll's
# longest frame in the second after its answer (its own watch). Goal: no frame
# over 100 ms from a poll. Run inside the test session, in a network
# namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bash scripts/with-session.sh bash bench/poll_host_bench.sh build/tests/host/page_probe <service address>'
# The service address is the one the client was built with (a free loopback port).
set -uo pipefail
probe=${1:?usage: $0 <page_probe> <service address>} api=${2:?usage: $0 <page_probe> <service address>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/seeded_host.sh"
conversations=${POLL_CONVERSATIONS:-10000} per=${POLL_PER:-1} idle_s=${POLL_IDLE_S:-30}

seeded_start poll "$conversations" "$per"
seeded_sign_in 'performance.setResourceTimingBufferSize(1000000);'
until_true 300 "return document.querySelectorAll('.conversation-panel nav .conversation-row').length > 0" ||
  die "the conversations never showed in the list"
page "$(cat "$tmp/frames.js"); return true" >/dev/null || die "the frames script did not run"
# The sign-in's recall catch-up asks every conversation once: wait until only
# the list's poll is left (no other request for 5 s).
page 'window.quietSince = performance.now(); window.quietSeen = 0;
  window.quietTimer = setInterval(() => {
    const entries = performance.getEntriesByType("resource").filter((e) => !/\/conversations$/.test(new URL(e.name).pathname));
    if (entries.length !== window.quietSeen) { window.quietSeen = entries.length; window.quietSince = performance.now(); }
  }, 250); return true' >/dev/null || die "the quiet watch did not start"
until_true 900 'return performance.now() - window.quietSince > 5000' || die "the sign-in's catch-up never ended"
# The page's work at a poll may come a while after its answer (the answer is
# read off the page's thread first): every frame is also kept here, to give
# each poll the longest frame of the second after its answer, and each long
# frame the time since the last answer before it.
page 'window.pollFrames = []; window.pollFramesOn = true; let last = performance.now();
  const tick = () => { if (!window.pollFramesOn) return; const now = performance.now();
    window.pollFrames.push([now - last, now]); last = now; requestAnimationFrame(tick); };
  requestAnimationFrame(tick); return true' >/dev/null || die "the frame watch did not start"
page "clearInterval(window.quietTimer); window.vemoraFrames.idle($((idle_s * 1000))).catch(() => {}); return true" >/dev/null ||
  die "the idle step did not start"
until_true $((idle_s + 120)) 'return window.framesResult !== undefined' || die "the idle step did not end"
idled=$(page 'return window.framesResult')
watched=$(page 'window.pollFramesOn = false; const frames = window.pollFrames;
  const answers = performance.getEntriesByType("resource")
    .filter((e) => /\/conversations$/.test(new URL(e.name).pathname) && e.responseEnd > frames[0][1])
    .map((e) => e.responseEnd);
  const perPoll = answers.map((at) => Math.round(Math.max(0, ...frames.filter(([, end]) => end > at && end <= at + 1000).map(([ms]) => ms))));
  const long = frames.filter(([ms]) => ms > 50).map(([ms, end]) => {
    const before = answers.filter((at) => at <= end).at(-1);
    return `${Math.round(ms)} ms${before === undefined ? "" : ` (${Math.round(end - before)} ms after an answer)`}`;
  });
  return `each poll, the longest frame of the second after its answer: ${perPoll.join(", ")} ms\n    frames over 50 ms: ${long.join(", ") || "none"}`') ||
  die "the frame watch did not answer"
node -e 'console.log("    " + JSON.parse(process.argv[1]))' "$watched"
SEARCH_FRAMES=$root/bench/conversationFrames.mjs node --input-type=module -e '
  const { printFrames } = await import(process.env.SEARCH_FRAMES);
  const r = JSON.parse(process.argv[1]);
  printFrames("real host", [[`idle with ${process.argv[2]} conversations listed`, r]]);
  console.log("goal: no frame over 100 ms from a poll");' "$idled" "$conversations"
