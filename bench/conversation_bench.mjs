// Conversation engine benchmark in Chromium against the stand-in service:
//  1. a conversation of 10,000 messages: time from the click on it in the list
//     to its first page drawn (median of several fresh sign-ins);
//  2. the merge of one live message into a loaded window (and merged store) of
//     10,000 messages, write-through mirror included;
//  3. frames as a user drives the client, everything read: that conversation
//     opened, scrolled up to 2,000 loaded messages and searched, then a group
//     opened, scrolled up to 2,000 rows and left idle for 30 s
//     (web/e2e/fixtures/conversationFrames.ts).
// Goals: first page under 100 ms, merge under 2 ms; no frame over 100 ms while
// scrolling, none over 50 ms in the search and the idle group.
//   node bench/conversation_bench.mjs [first-page] [merge] [frames]   (all three when none is named)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { buildClient, launchBrowser, serveFixtures, serveStatic } from "../web/e2e/harness.mjs";
import { installFakeHost } from "../web/e2e/fakeHost.mjs";
import { startStandIn } from "../web/e2e/signinService.mjs";
import { benchGroupName, benchPassword, markAllRead, seedConversation, seedGroup } from "./conversationSeed.mjs";
import { framesGoal, printFrames } from "./conversationFrames.mjs";

const total = 10_000;
const groupTotal = 2_000;
const runs = 7;
const parts = process.argv.slice(2);
const wanted = (part) => parts.length === 0 || parts.includes(part);
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

async function seed(service) {
  const conversationId = await seedConversation(service.control, total);
  if (wanted("frames")) await seedGroup(service.control, service.origin, groupTotal);
  return { conversationId, password: benchPassword };
}

async function signedIn(browser, url, password) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (bench)" } } });
  await page.goto(`${url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill("20001");
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "继续" }).click();
  const row = page.locator(".conversation-panel nav .conversation-row").filter({ hasText: "乙" });
  await row.waitFor();
  return { context, page };
}

async function firstPage(browser, url, conversationId, password) {
  const { context, page } = await signedIn(browser, url, password);
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const drawn = () => document.querySelector(".message-list [data-message-seq]");
        let start = 0;
        const observer = new MutationObserver(() => {
          if (!drawn()) return;
          observer.disconnect();
          // The frame that shows the new rows.
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
        });
        observer.observe(document.body, { childList: true, subtree: true });
        start = performance.now();
        const rows = [...document.querySelectorAll(".conversation-panel nav .conversation-row")];
        rows.find((row) => row.textContent.includes("乙")).click();
      }),
  );
  const shown = await page.locator(".message-list [data-message-seq]").count();
  // The page-load requests of the window, for the share the service's answers take.
  const requests = await page.evaluate(() =>
    performance
      .getEntriesByType("resource")
      .filter((entry) => /\/messages\?/.test(entry.name))
      .reduce((sum, entry) => sum + entry.duration, 0),
  );
  await context.close();
  return { ms, shown, requests };
}

const service = await startStandIn({ powDifficulty: 8, testControl: true, seqBase: 9007199254740990n });
let built;
let server;
let fixtures;
let browser;
try {
  const seeding = Date.now();
  const { conversationId, password } = await seed(service);
  console.log(`seeded ${total} messages in ${((Date.now() - seeding) / 1000).toFixed(1)} s`);
  built = await buildClient({ apiBase: service.apiBase });
  server = await serveStatic(built.outDir);
  browser = await launchBrowser();

  if (wanted("first-page")) {
    const times = [];
    const requestTimes = [];
    let shown = 0;
    for (let i = 0; i < runs; i += 1) {
      const result = await firstPage(browser, server.url, conversationId, password);
      times.push(result.ms);
      requestTimes.push(result.requests);
      shown = result.shown;
    }
    console.log(
      `first page of a ${total}-message conversation (${shown} rows): median ${median(times).toFixed(1)} ms, ` +
        `min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms over ${runs} sign-ins (goal < 100 ms); ` +
        `of which the window's requests ${median(requestTimes).toFixed(1)} ms`,
    );
  }

  if (wanted("merge")) {
    fixtures = await serveFixtures();
    const page = await browser.newPage();
    await page.goto(`${fixtures.url}/e2e/fixtures/mergeBench.html`);
    await page.waitForFunction(() => window.benchResult !== undefined, null, { timeout: 120_000 });
    const merge = await page.evaluate(() => window.benchResult);
    if (merge.error) throw new Error(merge.error);
    console.log(
      `merge of a live message into a window of ${merge.held}: mean ${merge.meanMs.toFixed(3)} ms, median ${merge.medianMs.toFixed(3)} ms, ` +
        `p95 ${merge.p95Ms.toFixed(3)} ms, max ${merge.maxMs.toFixed(3)} ms over 200 merges; ` +
        `window ${merge.after} in order: ${merge.inOrder} (goal < 2 ms)`,
    );
  }

  if (wanted("frames")) {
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
    // Read conversations, as one comes back to them: each opens at its newest messages and is scrolled up into its history.
    await markAllRead(service.origin);
    const { context, page } = await signedIn(browser, server.url, password);
    await page.evaluate(script);
    const steps = [];
    steps.push(["open a 10000-message conversation", await page.evaluate(() => window.vemoraFrames.open("乙"))]);
    steps.push(["scroll it to 2000 loaded messages", await page.evaluate(() => window.vemoraFrames.scrollTo(2000))]);
    steps.push(["search with it in the cache", await page.evaluate(() => window.vemoraFrames.search("第 7777 条"))]);
    await page.evaluate((name) => window.vemoraFrames.open(name), benchGroupName);
    await page.evaluate(() => window.vemoraFrames.scrollTo(2000));
    steps.push(["an idle group of 2000 rows, 30 s", await page.evaluate(() => window.vemoraFrames.idle(30_000))]);
    await context.close();
    printFrames("Chromium", steps);
    console.log(framesGoal);
  }
} finally {
  await browser?.close();
  await fixtures?.close();
  await server?.close();
  await built?.remove();
  await service.stop();
}
