// Starts the local stand-in service for browser tests: a free port on
// 127.0.0.1 (or the one asked for), the demo accounts, the proof-of-work difficulty asked for and,
// when asked, the test control and a first sequence number.
import { spawn } from "node:child_process";
import { after, before } from "node:test";
import path from "node:path";
import { buildClient, launchBrowser, serveStatic, watchErrors, webDir } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { controlAt } from "./standInControl.mjs";

const serviceDir = path.resolve(webDir, "..", "dev-service");

export async function startStandIn({ powDifficulty = 8, testControl = false, seqBase = null, port = 0 } = {}) {
  const args = ["start", "--silent", "--", "--port", String(port), "--pow-difficulty", String(powDifficulty)];
  if (testControl) args.push("--test-control");
  if (seqBase !== null) args.push("--seq-base", String(seqBase));
  const child = spawn("npm", args, {
    cwd: serviceDir,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the stand-in did not start:\n${output}`)), 60_000);
    const read = (chunk) => {
      output += chunk.toString();
      const found = /on (http:\/\/127\.0\.0\.1:\d+)\/api\/v1/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in exited with ${code}:\n${output}`));
    });
  });
  const control = controlAt(`${origin}/__control`);
  return {
    origin,
    // The full API address a client is built with.
    apiBase: `${origin}/api/v1`,
    control,
    log: () => output,
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      // Its own process group: npm and the server below it end together.
      process.kill(-child.pid, "SIGTERM");
      await exited;
    },
  };
}

/**
 * For a test file against the stand-in: before its tests, the stand-in (test
 * control on), the client built for it and served, and a browser (`launch`,
 * Debian's Chromium by default), then `ready(client)` for the file's own
 * setup (in the same hook, so that it runs once all of that is up: a
 * second top-level hook of the file is not held back for it); after them, all of it ended again. The returned
 * object holds `service`, `built`, `server` and `browser` once the tests run.
 */
export function standInClient({ seqBase = null, launch = launchBrowser, ready = async () => {} } = {}) {
  const client = { service: null, built: null, server: null, browser: null };
  before(async () => {
    client.service = await startStandIn({ powDifficulty: 8, testControl: true, seqBase });
    client.built = await buildClient({ apiBase: client.service.apiBase });
    client.server = await serveStatic(client.built.outDir);
    client.browser = await launch();
    await ready(client);
  });
  after(async () => {
    await client.browser?.close();
    await client.server?.close();
    await client.built?.remove();
    await client.service?.stop();
  });
  return client;
}

/** Fills in and submits the sign-in form once the page's proof of work has passed. */
export async function submitSignIn(page, number, password = "vemora-demo") {
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(number);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "继续" }).click();
}

/**
 * A new page of `context` on the client served at `url`, with a fake host
 * (`fakeHost`: the options of installFakeHost; by default it only names the
 * device), signed in as `number`: resolves once `shown` is on the page.
 */
export async function openSignedIn(
  context,
  url,
  number,
  { fakeHost = { answers: { get_device_name: { json: "Linux (e2e)" } } }, shown = ".conversation-panel" } = {},
) {
  const page = await context.newPage();
  const errors = watchErrors(page);
  const host = await installFakeHost(page, fakeHost);
  await page.goto(`${url}/index.html`);
  await submitSignIn(page, number);
  await page.locator(shown).waitFor();
  return { page, errors, host };
}

/** Opens the conversation named `name` from the list and waits for its header. */
export async function openConversation(page, name) {
  await page.locator(".conversation-row", { hasText: name }).first().click();
  await page.locator(".conversation-header", { hasText: name }).waitFor();
}

/**
 * 10001 (林舟) and 10002 (苏晴) signed in, each in a browser context of its
 * own (`signIn(context, number)` opens the window), with their direct
 * conversation open on both sides. Each side is what `signIn` resolved with
 * and its `context`; `close()` ends both contexts.
 */
export async function openDirectPair(browser, signIn) {
  const contexts = [];
  const close = async () => {
    for (const context of contexts) await context.close();
  };
  try {
    for (let i = 0; i < 2; i++) contexts.push(await browser.newContext({ viewport: { width: 1280, height: 800 } }));
    const lin = { ...(await signIn(contexts[0], "10001")), context: contexts[0] };
    const su = { ...(await signIn(contexts[1], "10002")), context: contexts[1] };
    await openConversation(lin.page, "苏晴");
    await openConversation(su.page, "林舟");
    return { lin, su, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** The id of the direct conversation between two accounts, from the stand-in's state. */
export function directConversationId(state, a, b) {
  const id = (number) => state.users.find((u) => u.accountNumber === number).id;
  return state.conversations.find((c) => c.kind === "DIRECT" && c.members.includes(id(a)) && c.members.includes(id(b)))
    .id;
}
