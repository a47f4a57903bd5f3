import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { mkdir } from "node:fs/promises";
import { fixtureBrowser, resultsDir, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";

const env = fixtureBrowser({
  ready: async () => {
    await mkdir(resultsDir, { recursive: true });
  },
});

async function openFixture() {
  // Reduced motion: no rise animation moving the dialog while it is measured.
  const page = await env.browser.newPage({ viewport: { width: 1000, height: 640 }, reducedMotion: "reduce" });
  const errors = watchErrors(page);
  const host = await installFakeHost(page);
  await page.goto(`${env.fixtures.url}/e2e/fixtures/dialogs.html`);
  await page.getByRole("button", { name: "打开设置" }).waitFor();
  return { page, host, errors };
}

test("a dialog in the frame: below the title bar, focus inside, the window buttons still work", async () => {
  const { page, host, errors } = await openFixture();
  const opener = page.getByRole("button", { name: "打开设置" });
  await opener.click();
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");

  const layer = await page.locator(".desktop-modal-layer").evaluate((element) => ({
    top: element.getBoundingClientRect().top,
    z: getComputedStyle(element).zIndex,
    parent: element.parentElement.className,
  }));
  assert.deepEqual(layer, { top: 42, z: "40", parent: "desktop-app-frame" });
  assert.equal(await page.evaluate(() => document.body.style.overflow), "hidden");

  // The body of the dialog scrolls with its own overlay inside the dialog.
  const bodyOverlay = page.locator("dialog .ui-scrollbar-overlay");
  await bodyOverlay.waitFor();
  const bodyBox = await page.locator(".ui-modal-body").evaluate((element) => {
    const rect = element.getBoundingClientRect();
    return {
      x: rect.left + element.clientLeft,
      y: rect.top + element.clientTop,
      width: element.clientWidth,
      height: element.clientHeight,
    };
  });
  assert.deepEqual(await bodyOverlay.boundingBox(), bodyBox);
  const thumb = bodyOverlay.locator(".ui-scrollbar-y .ui-scrollbar-thumb");
  const before = await thumb.boundingBox();
  await page.locator(".ui-modal-body").evaluate((element) => {
    element.scrollTop = element.scrollHeight;
  });
  await page.waitForFunction(
    (top) =>
      document.querySelector("dialog .ui-scrollbar-y .ui-scrollbar-thumb").getBoundingClientRect().top > top + 50,
    before.y,
  );
  const after = await thumb.boundingBox();
  // At the end of the body the thumb ends 4 px above the body's bottom edge.
  assert.ok(
    Math.abs(after.y + after.height - (bodyBox.y + bodyBox.height - 4)) < 0.5,
    JSON.stringify({ after, bodyBox }),
  );
  assert.equal(await page.locator("body > .ui-scrollbar-overlay:not([hidden])").count(), 0);

  await page.getByRole("button", { name: "最小化" }).click();
  assert.deepEqual(
    (await host.commands()).filter((c) => c === "minimize"),
    ["minimize"],
  );

  // The screen under the dialog takes no input, not even the focus.
  assert.equal(
    await opener.evaluate((element) => {
      element.focus();
      return element.closest("[inert]") !== null && document.activeElement !== element;
    }),
    true,
  );

  await page.screenshot({ path: path.join(resultsDir, "dialog-1000.png"), animations: "disabled" });

  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.textContent === "打开设置");
  assert.equal(await page.evaluate(() => document.body.style.overflow), "");
  assert.equal(await page.locator(".desktop-app-frame > [inert]").count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("Tab stays inside the top dialog; the confirmation sits over the settings and Escape closes only it", async () => {
  const { page } = await openFixture();
  await page.getByRole("button", { name: "打开设置" }).click();
  await page.waitForFunction(() => document.activeElement?.tagName === "INPUT");
  const seen = new Set();
  for (let i = 0; i < 12; i += 1) {
    await page.keyboard.press("Tab");
    seen.add(await page.evaluate(() => (document.activeElement?.closest("dialog") ? "inside" : "outside")));
  }
  assert.deepEqual([...seen], ["inside"]);

  await page.getByRole("button", { name: "退出登录" }).click();
  const confirm = page.getByRole("alertdialog", { name: "退出登录？" });
  await confirm.waitFor();
  await page.waitForFunction(
    () => document.activeElement?.textContent === "取消" && document.activeElement.closest("[role=alertdialog]"),
  );
  await page.screenshot({ path: path.join(resultsDir, "dialog-confirm-1000.png"), animations: "disabled" });
  await page.keyboard.press("Escape");
  await confirm.waitFor({ state: "detached" });
  assert.equal(await page.getByRole("dialog", { name: "设置" }).count(), 1);
  await page.waitForFunction(() => document.activeElement?.textContent === "退出登录");

  // A backdrop click closes the settings (it asks for it).
  await page.mouse.click(20, 600);
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.close();
});

test("the theme follows another window of the same origin", async () => {
  const context = await env.browser.newContext();
  const first = await context.newPage();
  const second = await context.newPage();
  for (const page of [first, second]) {
    await installFakeHost(page);
    await page.goto(`${env.fixtures.url}/e2e/fixtures/dialogs.html`);
    await page.getByRole("button", { name: "打开设置" }).waitFor();
  }
  await first.getByRole("button", { name: "切换到浅色主题" }).click();
  await second.waitForFunction(() => document.documentElement.dataset.theme === "light");
  assert.equal(await second.getByRole("button", { name: "切换到深色主题" }).count(), 1);
  assert.equal(await second.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(245, 247, 251)");
  await context.close();
});
