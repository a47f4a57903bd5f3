// The client at scale in Chromium against the stand-in (bench/scaleSeed.mjs:
// 2,002 conversations, 2,000 contacts, a group of 2,000 members of whom 500
// are contacts), driven in its own page by web/e2e/fixtures/scaleFrames.ts:
// the conversation list scrolled end to end on its first pass, keys typed in
// a direct conversation's composer, "@" in the group and keys narrowing the
// member list, the group-info dialog opened and its member search typed in,
// the create-group dialog opened, contacts ticked and its search typed in,
// and the sidebar's search typed in.
// Goals: every key painted within 50 ms; no frame over 100 ms while a dialog
// opens or a contact is ticked; no frame over 50 ms while the list scrolls.
//   node bench/scale_bench.mjs
// SCALE_PROFILE=<step>[,<step>…] (scrollList, composerKeys, mention, groupInfo,
// createGroup, contactSearch) builds the client unminified and prints the
// functions that took the most time of those steps (Chromium's CPU profiler).
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { buildClient, launchBrowser, serveStatic } from "../web/e2e/harness.mjs";
import { installFakeHost } from "../web/e2e/fakeHost.mjs";
import { startStandIn } from "../web/e2e/signinService.mjs";
import { scaleGroupName, scalePassword, scaleUser, seedScale } from "./scaleSeed.mjs";
import { printScale, scaleGoal } from "./scaleFrames.mjs";

const profiled = process.env.SCALE_PROFILE ?? "";

/** The client built as the tests build it, but with its functions' own names. */
async function unminifiedClient(apiBase) {
  const { createRequire } = await import("node:module");
  const { mkdtemp, rm } = await import("node:fs/promises");
  const { tmpdir } = await import("node:os");
  const path = await import("node:path");
  const { pathToFileURL } = await import("node:url");
  const webDir = fileURLToPath(new URL("../web/", import.meta.url));
  const { build } = await import(pathToFileURL(createRequire(path.join(webDir, "package.json")).resolve("vite")).href);
  const outDir = await mkdtemp(path.join(tmpdir(), "vemora-scale-bench-"));
  process.env.VITE_VEMORA_API_BASE = apiBase;
  await build({ root: webDir, logLevel: "error", build: { outDir, emptyOutDir: true, minify: false } });
  return { outDir, remove: () => rm(outDir, { recursive: true, force: true }) };
}

/** The functions with the most self time in a CPU profile. */
function printProfile(profile, top = 25) {
  const self = new Map();
  const interval = (profile.endTime - profile.startTime) / Math.max(1, profile.samples.length);
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  for (const id of profile.samples) {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + interval / 1000);
  }
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top))
    console.log(`  ${ms.toFixed(1)} ms  ${key}`);
}

/** Waits until the service has had no request but the list's poll for 5 s; answers how long that took and how many. */
async function quietService(control) {
  const start = Date.now();
  let seen = -1;
  let still = Date.now();
  while (Date.now() - still < 5_000) {
    const { requests } = await control("GET", "/requests?since=0");
    const asked = requests.filter((r) => !(r.method === "GET" && r.path === "/api/v1/conversations")).length;
    if (asked !== seen) {
      seen = asked;
      still = Date.now();
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  return { ms: still - start, requests: seen };
}

const service = await startStandIn({ powDifficulty: 8, testControl: true });
let built;
let server;
let browser;
try {
  const seeding = Date.now();
  await seedScale(service.control, service.origin);
  console.log(`seeded in ${((Date.now() - seeding) / 1000).toFixed(1)} s`);
  built = profiled ? await unminifiedClient(service.apiBase) : await buildClient({ apiBase: service.apiBase });
  server = await serveStatic(built.outDir);
  browser = await launchBrowser();
  const web = fileURLToPath(new URL("../web/", import.meta.url));
  const script = execFileSync(
    process.execPath,
    [
      fileURLToPath(new URL("./pageScriptBundle.mjs", import.meta.url)),
      "e2e/fixtures/scaleFrames.ts",
      "vemoraScaleBundle",
    ],
    { cwd: web, maxBuffer: 64 << 20 },
  ).toString();

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (bench)" } } });
  await page.goto(`${server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(scaleUser);
  await page.getByLabel("密码").fill(scalePassword);
  await page.getByRole("button", { name: "继续" }).click();
  await page.locator(".conversation-panel nav .conversation-row").first().waitFor();
  // What the sign-in starts (catching up on every conversation) ends before the steps.
  const idle = await quietService(service.control);
  console.log(`the page's ${idle.requests} requests after sign-in ended in ${(idle.ms / 1000).toFixed(1)} s`);
  await page.evaluate(script);
  const cdp = profiled ? await context.newCDPSession(page) : null;
  const run = async (call) => {
    const profiling = cdp && profiled.split(",").some((name) => call.startsWith(name));
    if (profiling) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    await service.control("DELETE", "/requests");
    const result = await page.evaluate(`window.vemoraScale.${call}`).catch((error) => ({ error: String(error) }));
    // What the page asked of the service meanwhile (its own polls and loads), by route.
    const { requests } = await service.control("GET", "/requests?since=0");
    const routes = new Map();
    for (const { method, path } of requests) {
      const route = `${method} ${path.replace(/\?.*$/, "").replace(/\/conversations\/[^/]+/, "/conversations/:id")}`;
      routes.set(route, (routes.get(route) ?? 0) + 1);
    }
    if (!result.error) result.requests = [...routes].map(([route, n]) => `${route} ×${n}`).join(", ");
    if (profiling) {
      const { profile } = await cdp.send("Profiler.stop");
      console.log(`profile of ${call}, self time:`);
      printProfile(profile);
    }
    return result;
  };
  const steps = [];
  steps.push(["scroll the conversation list, first pass", await run("scrollList()")]);
  steps.push(["keys in a direct conversation's composer", await run('composerKeys("联系人0002")')]);
  steps.push(['"@" in the group, then keys', await run(`mention(${JSON.stringify(scaleGroupName)})`)]);
  steps.push(["the group-info dialog, then its member search", await run("groupInfo()")]);
  steps.push(["the create-group dialog, ticks, then its search", await run("createGroup()")]);
  steps.push(["keys in the sidebar's search", await run("contactSearch()")]);
  await context.close();
  printScale("Chromium", steps);
  console.log(scaleGoal);
} finally {
  await browser?.close();
  await server?.close();
  await built?.remove();
  await service.stop();
}
