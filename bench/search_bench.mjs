// The list search through a long history in Chromium against the stand-in:
// 1,000 conversations of 100 messages (SEARCH_CONVERSATIONS, SEARCH_PER), all
// read; a word that is nowhere is typed into the list search, and the frames
// are timed until "未找到匹配内容" shows (web/e2e/fixtures/conversationFrames.ts),
// against the same pages fetched over plain HTTP with two requests at a time
// (bench/searchSeed.mjs). Goals: within 2 × the fetches, no frame over 100 ms.
//   node bench/search_bench.mjs            # BENCH_CLIENT_DIR=<a built client> measures that one instead
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { buildClient, launchBrowser, serveStatic } from "../web/e2e/harness.mjs";
import { installFakeHost } from "../web/e2e/fakeHost.mjs";
import { startStandIn } from "../web/e2e/signinService.mjs";
import { printFrames } from "./conversationFrames.mjs";
import {
  absentWord,
  fetchLikeTheBackfill,
  searchPassword,
  searchToken,
  searchUser,
  seedSearchHistory,
} from "./searchSeed.mjs";

const conversations = Number(process.env.SEARCH_CONVERSATIONS ?? 1_000);
const perConversation = Number(process.env.SEARCH_PER ?? 100);

// A client built beforehand talks to the address it was built with: the stand-in's usual port.
const service = await startStandIn({
  powDifficulty: 8,
  testControl: true,
  port: process.env.BENCH_CLIENT_DIR ? 47800 : 0,
});
let built;
let server;
let browser;
try {
  const seeding = Date.now();
  const total = await seedSearchHistory(service.control, service.origin, conversations, perConversation);
  console.log(
    `seeded ${total} messages in ${conversations} conversations in ${((Date.now() - seeding) / 1000).toFixed(1)} s`,
  );
  const fetched = await fetchLikeTheBackfill(service.origin);
  console.log(
    `the backfill's pages over plain HTTP: ${fetched.pages} pages, ${fetched.messages} messages in ${fetched.seconds.toFixed(2)} s`,
  );
  if (process.env.BENCH_CLIENT_DIR) server = await serveStatic(process.env.BENCH_CLIENT_DIR);
  else {
    built = await buildClient({ apiBase: service.apiBase });
    server = await serveStatic(built.outDir);
  }
  browser = await launchBrowser();
  const web = fileURLToPath(new URL("../web/", import.meta.url));
  const script = execFileSync(
    process.execPath,
    [
      fileURLToPath(new URL("./pageScriptBundle.mjs", import.meta.url)),
      "e2e/fixtures/conversationFrames.ts",
      "vemoraFramesBundle",
    ],
    { cwd: web, maxBuffer: 64 << 20 },
  ).toString();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (bench)" } } });
  await page.goto(`${server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(searchUser);
  await page.getByLabel("密码").fill(searchPassword);
  await page.getByRole("button", { name: "继续" }).click();
  await page
    .locator(".conversation-panel nav .conversation-row")
    .filter({ hasText: `好友 ${conversations}` })
    .waitFor();
  await page.evaluate(script);
  const inPage = await page.evaluate(
    ([apiBase, token]) => window.vemoraFrames.fetchHistory(apiBase, token),
    [service.apiBase, await searchToken(service.origin)],
  );
  console.log(
    `the same pages fetched by the page itself: ${inPage.pages} pages, ${inPage.messages} messages in ${inPage.seconds.toFixed(2)} s`,
  );
  // SEARCH_PROFILE=1: where the page's script spent its time during the search, by function (self time).
  const profiler = process.env.SEARCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send("Profiler.enable");
    await profiler.send("Profiler.start");
  }
  const result = await page.evaluate(
    ([word, finished]) => window.vemoraFrames.searchHistory(word, finished),
    [absentWord, "未找到匹配内容"],
  );
  if (profiler) {
    const { profile } = await profiler.send("Profiler.stop");
    const self = new Map();
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    const gaps = profile.timeDeltas;
    profile.samples.forEach((id, i) => {
      const { functionName, url, lineNumber } = byId.get(id).callFrame;
      const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (gaps[i] ?? 0) / 1000);
    });
    for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25))
      console.log(`  ${ms.toFixed(0).padStart(7)} ms ${key}`);
  }
  await context.close();
  printFrames("Chromium", [[`search through ${total} messages for a word that is nowhere`, result]]);
  if (result.history) {
    console.log(
      `the search's time / the page's own fetches: ${(result.history.seconds / inPage.seconds).toFixed(2)} (goal ≤ 2); ` +
        `/ plain HTTP from outside: ${(result.history.seconds / fetched.seconds).toFixed(2)}; goal: no frame over 100 ms`,
    );
  }
} finally {
  await browser?.close();
  await server?.close();
  await built?.remove();
  await service.stop();
}
