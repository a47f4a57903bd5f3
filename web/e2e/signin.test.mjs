import { test } from "node:test";
import assert from "node:assert/strict";
import { serveFixtures, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { submitSignIn as signIn, standInClient } from "./signinService.mjs";

// Sequence numbers start just below 2^53, so the service's numbers cross it.
const seqBase = 9007199254740990n;
const client = standInClient({ seqBase });

async function openSignIn() {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const logins = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/api/v1/auth/login")) logins.push(request.postDataJSON());
  });
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
  await page.goto(`${client.server.url}/index.html`);
  await page.locator(".login-page").waitFor();
  return { page, errors, logins, close: () => context.close() };
}

test("a real sign-in with a real proof of work, then sign-out back to the sign-in page", async () => {
  const { page, errors, logins, close } = await openSignIn();
  await signIn(page, " 10001 ", "vemora-demo");
  await page.locator(".app-shell.authenticated").getByText("林舟").waitFor();
  assert.equal(logins.length, 1);
  assert.deepEqual(Object.keys(logins[0]), [
    "accountNumber",
    "password",
    "deviceName",
    "platform",
    "clientKind",
    "deviceId",
    "pow",
  ]);
  assert.equal(logins[0].accountNumber, "10001");
  assert.equal(logins[0].deviceName, "Linux (e2e-box)");
  assert.equal(logins[0].clientKind, "NATIVE");
  assert.equal(typeof logins[0].pow.nonce, "number");
  // The device id is made once and kept for the next sign-in; no token reaches storage.
  const stored = await page.evaluate(() => ({ ...localStorage, ...sessionStorage }));
  assert.deepEqual(Object.keys(stored), ["vemora-native-device-id"]);
  assert.equal(stored["vemora-native-device-id"], logins[0].deviceId);
  // Signed in, the document and its body neither scroll nor overscroll; signed out they do again.
  const documentScroll = () =>
    page.evaluate(() =>
      [document.documentElement, document.body].map((e) => {
        const style = getComputedStyle(e);
        return `${style.overflowY} ${style.overscrollBehaviorY}`;
      }),
    );
  assert.deepEqual(await documentScroll(), ["hidden none", "hidden none"]);

  await page.getByRole("button", { name: "设置" }).click();
  await page.getByRole("dialog", { name: "设置" }).getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("alertdialog", { name: "退出登录" }).getByRole("button", { name: "退出登录" }).click();
  await page.locator(".login-page").waitFor();
  assert.deepEqual(await documentScroll(), ["visible auto", "visible auto"]);
  await signIn(page, "10001", "vemora-demo");
  await page.locator(".app-shell.authenticated").waitFor();
  assert.equal(logins.length, 2);
  assert.notEqual(logins[1].pow.challengeId, logins[0].pow.challengeId);
  assert.equal(logins[1].deviceId, logins[0].deviceId);
  assert.deepEqual(errors, []);
  await close();
});

test("a wrong password shows its text, keeps the fields and solves a new proof of work", async () => {
  const { page, logins, close } = await openSignIn();
  await signIn(page, "10002", "not-the-password");
  const alert = page.locator(".login-error");
  await page.getByText("号码或密码错误，请确认输入无误").waitFor();
  assert.equal(await alert.getAttribute("role"), "alert");
  assert.equal(await page.getByLabel("号码").inputValue(), "10002");
  assert.equal(await page.getByLabel("密码").inputValue(), "not-the-password");
  await page.getByLabel("密码").fill("vemora-demo");
  await signIn(page, "10002", "vemora-demo");
  await page.locator(".app-shell.authenticated").getByText("苏晴").waitFor();
  assert.equal(logins.length, 2);
  assert.notEqual(logins[1].pow.challengeId, logins[0].pow.challengeId);
  await close();
});

test("six minutes on the sign-in page: the first press with the right password signs in", async () => {
  const { control } = client.service;
  // Only the service's clock moves: the page cannot see that its challenge went stale.
  const { page, errors, logins, close } = await openSignIn();
  try {
    await page.getByText("已通过安全验证").waitFor();
    await control("POST", "/clock", { advanceMs: 6 * 60_000 });
    await signIn(page, "10001", "vemora-demo");
    await page.locator(".app-shell.authenticated").getByText("林舟").waitFor();
    // The stale proof was refused and a fresh one sent, both from the one press.
    assert.equal(logins.length, 2);
    assert.notEqual(logins[1].pow.challengeId, logins[0].pow.challengeId);
    assert.deepEqual(errors, []);
  } finally {
    await control("POST", "/clock", { release: true });
    await close();
  }
});

test("six minutes on both clocks: the page renews its proof before the challenge expires and one sign-in is enough", async () => {
  const { control } = client.service;
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    const errors = watchErrors(page);
    const logins = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/api/v1/auth/login")) logins.push(request.postDataJSON());
    });
    await page.clock.install();
    await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
    await page.goto(`${client.server.url}/index.html`);
    await page.getByText("已通过安全验证").waitFor();
    await control("POST", "/clock", { advanceMs: 6 * 60_000 });
    const renewed = page.waitForResponse((r) => r.url().endsWith("/auth/pow/challenge"));
    await page.clock.fastForward(6 * 60_000);
    await renewed;
    await signIn(page, "10001", "vemora-demo");
    await page.locator(".app-shell.authenticated").getByText("林舟").waitFor();
    assert.equal(logins.length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await control("POST", "/clock", { release: true });
    await context.close();
  }
});

test("a challenge the service holds ends in the failed state with its retry; a held sign-in keeps the proof line passed", async () => {
  const { control } = client.service;
  // Held until the rules are cleared: only the page's own deadline ends the wait.
  await control("POST", "/stall", { path: "/auth/pow/challenge", method: "POST", times: 1 });
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    const errors = watchErrors(page);
    await page.clock.install();
    await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
    await page.goto(`${client.server.url}/index.html`);
    const proofLine = page.locator(".login-pow");
    await proofLine.getByText("安全验证中，请稍候…").waitFor();
    await page.clock.fastForward(30_000);
    await proofLine.getByText("安全验证失败").waitFor();
    assert.equal(await page.locator(".login-submit").isDisabled(), true);
    await control("DELETE", "/rules");
    await page.getByRole("button", { name: "重新验证" }).click();
    await proofLine.getByText("已通过安全验证").waitFor();

    await control("POST", "/stall", { path: "/auth/login", method: "POST", delayMs: 3_000, times: 1 });
    await signIn(page, "10001", "vemora-demo");
    await page.getByRole("button", { name: "正在验证…" }).waitFor();
    assert.equal(await proofLine.textContent(), "已通过安全验证");
    await page.locator(".app-shell.authenticated").getByText("林舟").waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await control("DELETE", "/rules");
    await context.close();
  }
});

test("the realtime connection against the stand-in: authenticated, a message above 2^53, reconnect after a drop", async () => {
  const previous = process.env.VITE_VEMORA_API_BASE;
  process.env.VITE_VEMORA_API_BASE = client.service.apiBase;
  const fixtures = await serveFixtures();
  if (previous === undefined) delete process.env.VITE_VEMORA_API_BASE;
  else process.env.VITE_VEMORA_API_BASE = previous;
  const context = await client.browser.newContext();
  const page = await context.newPage();
  const errors = watchErrors(page);
  try {
    await page.goto(`${fixtures.url}/e2e/fixtures/signinRealtime.html`);
    await page.waitForFunction(() => typeof window.startRealtime === "function");
    const userId = await page.evaluate(() => window.startRealtime("10001", "vemora-demo"));
    const eventTypes = () => page.evaluate(() => window.realtimeEvents.map((e) => e.type));
    await page.waitForFunction(() => window.realtimeEvents.some((e) => e.type === "authenticated"));

    const state = await client.service.control("GET", "/state");
    const su = state.users.find((u) => u.accountNumber === "10002");
    const direct = state.conversations.find(
      (c) => c.kind === "DIRECT" && c.members.includes(userId) && c.members.includes(su.id),
    );
    const posted = await client.service.control("POST", "/post", {
      as: "10002",
      conversationId: direct.id,
      text: "实时你好",
    });
    await page.waitForFunction(() => window.realtimeEvents.some((e) => e.type === "message"));
    const message = await page.evaluate(() => window.realtimeEvents.find((e) => e.type === "message").message);
    assert.equal(message.text, "实时你好");
    assert.equal(message.payloadKind, "PLAIN");
    assert.equal(message.senderUserId, su.id);
    assert.equal(message.seq, posted.message.seq);
    assert.ok(BigInt(message.seq) > seqBase, `seq ${message.seq}`);

    await client.service.control("POST", "/drop-sockets", {});
    await page.waitForFunction(() => window.realtimeEvents.filter((e) => e.type === "authenticated").length === 2);
    const types = await eventTypes();
    assert.deepEqual(
      types.filter((t) => t !== "message"),
      ["authenticated", "disconnected", "authenticated"],
    );
    await page.evaluate(() => window.stopRealtime());
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await fixtures.close();
  }
});
