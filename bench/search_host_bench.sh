#!/usr/bin/env bash
# The list search through a long history in the real program, through the page
# probe of the host tests (the program with a script channel into its page):
# 1,000 conversations of 100 messages (SEARCH_CONVERSATIONS, SEARCH_PER), all
# read; a word that is nowhere is typed into the list search and the frames are
# timed until "未找到匹配内容" shows (web/e2e/fixtures/conversationFrames.ts),
# against the same pages fetched over plain HTTP with two requests at a time
# (bench/searchSeed.mjs). Goals: within 2 × the fetches, no frame over 100 ms.
# Run inside the test session, in a network namespace of its own:
#   bash scripts/with-session.sh bash bench/search_host_bench.sh build/tests/host/page_probe <service address>
# The service address is the one the client was built with (a free loopback port).
set -uo pipefail
probe=${1:?usage: $0 <page_probe> <service address>} api=${2:?usage: $0 <page_probe> <service address>}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/seeded_host.sh"
conversations=${SEARCH_CONVERSATIONS:-1000} per=${SEARCH_PER:-100}

seeded_start search "$conversations" "$per"
fetched=$(node "$root/bench/searchSeed.mjs" --fetch "$control") || die "the plain fetches failed"
echo "the backfill's pages over plain HTTP: $fetched"
seeded_sign_in
until_true 120 "return [...document.querySelectorAll('.conversation-panel nav .conversation-row')].some((r) => r.textContent.includes('好友 $conversations'))" ||
  die "the conversations never showed in the list"
page "$(cat "$tmp/frames.js"); return true" >/dev/null || die "the frames script did not run"
token=$(node "$root/bench/searchSeed.mjs" --token "$control") || die "no token for the page's own fetches"
page "window.vemoraFrames.fetchHistory('$api', '$token').catch((e) => { window.fetchResult = { error: String(e) }; }); return true" >/dev/null ||
  die "the page's own fetches did not start"
until_true 600 'return window.fetchResult !== undefined' || die "the page's own fetches did not end"
in_page=$(page 'return window.fetchResult')
echo "the same pages fetched by the page itself: $in_page"
page "window.vemoraFrames.fetchWithoutPreflight('$api', '$token').catch((e) => { window.simpleFetchResult = { error: String(e) }; }); return true" >/dev/null ||
  die "the fetches without a preflight did not start"
until_true 600 'return window.simpleFetchResult !== undefined' || die "the fetches without a preflight did not end"
echo "each conversation's first page again, without the token (no preflight; answered 401): $(page 'return window.simpleFetchResult')"
page 'window.vemoraFrames.searchHistory("无此词语", "未找到匹配内容").catch(() => {}); return true' >/dev/null ||
  die "the search did not start"
until_true 900 'return window.framesResult !== undefined' || die "the search did not end"
searched=$(page 'return window.framesResult')
SEARCH_FRAMES=$root/bench/conversationFrames.mjs node --input-type=module -e '
  const { printFrames } = await import(process.env.SEARCH_FRAMES);
  const [r, f, p] = process.argv.slice(1, 4).map((t) => JSON.parse(t));
  printFrames("real host", [[`search through ${process.argv[4]} messages for a word that is nowhere`, r]]);
  if (r.history) console.log(`the search'"'"'s time / the page'"'"'s own fetches: ${(r.history.seconds / p.seconds).toFixed(2)} (goal ≤ 2); ` +
    `/ plain HTTP from outside: ${(r.history.seconds / f.seconds).toFixed(2)}; goal: no frame over 100 ms`);' \
  "$searched" "$fetched" "$in_page" "$total"
