import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { buildClient, launchBrowser, serveStatic, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { startStandIn } from "./signinService.mjs";

let service;
let built;
let server;
let browser;

before(async () => {
  service = await startStandIn({ powDifficulty: 8 });
  built = await buildClient({ apiBase: service.origin });
  server = await serveStatic(built.outDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await built?.remove();
  await service?.stop();
});

async function openSignIn() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const logins = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/api/v1/auth/login")) logins.push(request.postDataJSON());
  });
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
  await page.goto(`${server.url}/index.html`);
  await page.locator(".login-page").waitFor();
  return { page, errors, logins, close: () => context.close() };
}

async function signIn(page, number, password) {
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(number);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "继续" }).click();
}

test("a real sign-in with a real proof of work, then sign-out back to the sign-in page", async () => {
  const { page, errors, logins, close } = await openSignIn();
  await signIn(page, " 10001 ", "vemora-demo");
  await page.locator(".app-shell.authenticated").getByText("林舟").waitFor();
  assert.equal(logins.length, 1);
  assert.deepEqual(Object.keys(logins[0]), ["accountNumber", "password", "deviceName", "platform", "clientKind", "deviceId", "pow"]);
  assert.equal(logins[0].accountNumber, "10001");
  assert.equal(logins[0].deviceName, "Linux (e2e-box)");
  assert.equal(logins[0].clientKind, "NATIVE");
  assert.equal(typeof logins[0].pow.nonce, "number");
  // The device id is made once and kept for the next sign-in; no token reaches storage.
  const stored = await page.evaluate(() => ({ ...localStorage, ...sessionStorage }));
  assert.deepEqual(Object.keys(stored), ["vemora-native-device-id"]);
  assert.equal(stored["vemora-native-device-id"], logins[0].deviceId);

  await page.getByRole("button", { name: "退出登录" }).click();
  await page.locator(".login-page").waitFor();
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
