// The PIN lock in Chromium with the page's clock under the test's control and
// real (trusted) pointer and key events from the browser's input pipeline.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fixtureBrowser, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { openSignedIn, submitSignIn, standInClient } from "./signinService.mjs";

const env = fixtureBrowser();
// The signed-in window itself, against the stand-in service.
const client = standInClient();

const pin = "2580";

/** Turns the switch `name` of `dialog` on and waits until the page shows it on. */
async function switchOn(page, dialog, name) {
  await dialog.getByRole("switch", { name }).click();
  await page.waitForFunction(
    (label) => document.querySelector(`[aria-label="${label}"]`)?.getAttribute("aria-checked") === "true",
    name,
  );
}

/** In the open lock dialog: PIN 2580 entered twice and the lock turned on. */
async function turnOnWithPin(page, dialog) {
  await dialog.getByLabel("解锁 PIN").fill(pin);
  await dialog.getByLabel("确认 PIN").fill(pin);
  await switchOn(page, dialog, "开启密码锁定");
}

/** A page with the lock on (PIN 2580, one minute, shortcut on), set through the settings dialog. */
async function lockedOnPage() {
  const page = await env.browser.newPage({ viewport: { width: 1000, height: 700 }, reducedMotion: "reduce" });
  const errors = watchErrors(page);
  const host = await installFakeHost(page, { answers: { is_focused: { json: true } } });
  await page.clock.install({ time: new Date("2026-03-02T09:00:00Z") });
  await page.goto(`${env.fixtures.url}/e2e/fixtures/lock.html`);
  await page.getByRole("button", { name: "密码锁定" }).click();
  const dialog = page.getByRole("dialog", { name: "密码锁定" });
  await turnOnWithPin(page, dialog);
  const slider = dialog.getByRole("slider", { name: "自动锁定时间" });
  await slider.focus();
  await page.keyboard.press("Home");
  await dialog.getByText("无焦点或操作 1 分钟后").waitFor();
  await switchOn(page, dialog, "启用立即锁定快捷键");
  await dialog.getByRole("button", { name: "关闭密码锁定" }).click();
  await dialog.waitFor({ state: "detached" });
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vemora:password-lock:u1")));
  assert.equal(stored.enabled, true);
  assert.equal(stored.minutes, 1);
  assert.equal(stored.shortcutEnabled, true);
  assert.match(stored.hash, /^[0-9a-f]{64}$/);
  // Everything after this point counts from now.
  await page.mouse.move(500, 400);
  return { page, host, errors };
}

const lockScreen = (page) => page.getByRole("region", { name: "应用已锁定" });
const isLocked = async (page) => (await lockScreen(page).count()) === 1;

async function unlockWith(page, text) {
  const field = page.getByLabel("解锁 PIN");
  await field.fill(text);
  await page.getByRole("button", { name: "解锁" }).click();
}

test("idle for the minute locks; a real pointer move restarts the minute, a scripted one does not", async () => {
  const { page, errors } = await lockedOnPage();
  await page.clock.runFor(30_000);
  await page.mouse.move(200, 300);
  await page.clock.runFor(45_000);
  assert.equal(await isLocked(page), false, "75 s after the start but 45 s after a move");
  await page.evaluate(() => {
    window.dispatchEvent(new PointerEvent("pointermove", { bubbles: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
  });
  await page.clock.runFor(15_500);
  await lockScreen(page).waitFor();
  assert.equal(await page.getByRole("button", { name: "密码锁定" }).count(), 0, "the screens are gone");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("vemora:password-lock-state:u1")), "locked");
  assert.equal(await page.getByRole("status").textContent(), "收到了2条消息");

  await unlockWith(page, pin);
  await page.getByRole("button", { name: "密码锁定" }).waitFor();
  assert.equal(await page.evaluate(() => sessionStorage.getItem("vemora:password-lock-state:u1")), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test("text being typed holds the lock off; after a sleep the first key press locks instead of counting", async () => {
  const { page, errors } = await lockedOnPage();
  const composer = page.getByLabel("输入消息");
  await composer.click();
  await page.keyboard.type("hello");
  await page.clock.runFor(3 * 60_000);
  assert.equal(await isLocked(page), false);
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Backspace");
  await page.clock.runFor(60_500);
  await lockScreen(page).waitFor();
  await unlockWith(page, pin);
  await page.getByLabel("输入消息").waitFor();

  // A sleep moves only the wall clock; no check ran before the key press.
  const now = await page.evaluate(() => Date.now());
  await page.clock.setSystemTime(now + 5 * 60_000);
  await page.mouse.click(500, 300);
  await lockScreen(page).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("the shortcut locks while the window has the focus, never while recording, and wrong PINs lock out", async () => {
  const { page, host, errors } = await lockedOnPage();
  assert.ok(await host.emit("window-focus-changed", { focused: false }), "the lock listens to the host's focus");
  await page.keyboard.press("Control+Alt+KeyL");
  assert.equal(await isLocked(page), false, "no shortcut without the focus");
  await host.emit("window-focus-changed", { focused: true });

  await page.getByRole("button", { name: "密码锁定" }).click();
  const recorder = page.getByRole("button", { name: "设置立即锁定快捷键" });
  await recorder.click();
  await page.getByText("请按下快捷键…").waitFor();
  await page.keyboard.press("Control+Alt+KeyL");
  await page.getByText("Ctrl + Alt + L").waitFor();
  assert.equal(await isLocked(page), false, "the recorder takes the press");
  // The shortcut is saved before the dialog takes Escape again.
  await page.locator("dialog[open]:not([aria-busy=true])").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });

  await page.keyboard.press("Control+Alt+KeyL");
  await lockScreen(page).waitFor();

  for (let i = 0; i < 5; i += 1) {
    await unlockWith(page, "0000");
    await page.getByRole("alert").filter({ hasText: "PIN 不正确，请重新输入" }).waitFor();
  }
  await unlockWith(page, pin);
  await page.getByRole("alert").filter({ hasText: "尝试次数过多，请稍后再试" }).waitFor();
  await page.clock.runFor(30_000);
  await unlockWith(page, pin);
  await page.getByRole("button", { name: "密码锁定" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("a running transfer holds the lock off, and the minute starts again when it ends", async () => {
  const { page, errors } = await lockedOnPage();
  await page.evaluate(() => window.__setTransferRunning(true));
  await page.clock.runFor(5 * 60_000);
  assert.equal(await isLocked(page), false);
  await page.evaluate(() => window.__setTransferRunning(false));
  await page.clock.runFor(59_000);
  assert.equal(await isLocked(page), false);
  await page.clock.runFor(1_500);
  await lockScreen(page).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

/**
 * 10001 signed in to the real client, with the lock turned on through the settings (PIN 2580, shortcut on);
 * the settings panel and its lock dialog are left open.
 */
async function signedInWithLock() {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: "reduce" });
  const { page, errors } = await openSignedIn(context, client.server.url, "10001", {
    fakeHost: { answers: { get_device_name: { json: "Linux (e2e)" }, is_focused: { json: true } } },
  });
  await page.getByRole("button", { name: "设置" }).click();
  const settings = page.getByRole("dialog", { name: "设置" });
  await settings.getByRole("button", { name: "密码锁定" }).click();
  const dialog = page.getByRole("dialog", { name: "密码锁定" });
  await turnOnWithPin(page, dialog);
  await switchOn(page, dialog, "启用立即锁定快捷键");
  const userId = await page.evaluate(() =>
    Object.keys(localStorage)
      .find((key) => key.startsWith("vemora:password-lock:"))
      .slice("vemora:password-lock:".length),
  );
  return { context, page, errors, settings, dialog, userId };
}

test("the shortcut locks the signed-in window over its open dialogs, and unlocking brings the layout back", async () => {
  const { context, page, errors, settings, dialog } = await signedInWithLock();
  assert.equal(await page.getByRole("dialog").count(), 2, "the settings and the lock dialog are open");

  await page.keyboard.press("Control+Alt+KeyL");
  await lockScreen(page).waitFor();
  // Only the lock screen is left: no dialog, no list, no chat stays on the page behind it.
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await page.locator(".chat-shell, .conversation-panel").count(), 0);
  assert.equal(await page.locator("[inert]").count(), 0, "nothing of the dialogs' stack is left inert");
  const field = page.getByLabel("解锁 PIN");
  assert.equal(await field.evaluate((e) => e === document.activeElement), true, "the PIN field has the focus");
  await page.keyboard.type(pin);
  await page.keyboard.press("Enter");

  // Unlocked: the layout and the settings panel that was open are back; the lock dialog, the panel's own
  // state, starts afresh.
  await settings.waitFor();
  await page.locator(".conversation-panel").waitFor();
  assert.equal(await lockScreen(page).count(), 0);
  assert.equal(await dialog.count(), 0);
  await settings.getByRole("button", { name: "密码锁定" }).click();
  assert.equal(
    await dialog.getByRole("switch", { name: "开启密码锁定" }).getAttribute("aria-checked"),
    "true",
    "the lock stays on",
  );
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "设置" }).click();
  await settings.waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test("a reload of the locked window goes to the sign-in page, and signing in again starts unlocked", async () => {
  const { context, page, errors, userId } = await signedInWithLock();
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").first().waitFor({ state: "detached" });
  await page.keyboard.press("Control+Alt+KeyL");
  await lockScreen(page).waitFor();
  const marker = (id) => sessionStorage.getItem(`vemora:password-lock-state:${id}`);
  assert.equal(await page.evaluate(marker, userId), "locked");

  // The session lives in memory only: a reload signs out, whatever the lock held.
  await page.reload();
  await page.locator(".login-page").waitFor();
  assert.equal(await lockScreen(page).count(), 0);
  await submitSignIn(page, "10001");
  await page.locator(".conversation-panel").waitFor();
  assert.equal(await lockScreen(page).count(), 0);
  assert.equal(await page.evaluate(marker, userId), null);
  // The lock itself stays on: the shortcut locks again.
  await page.keyboard.press("Control+Alt+KeyL");
  await lockScreen(page).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
