import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { clientBrowser, resultsDir, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";

const env = clientBrowser({
  ready: async () => {
    await mkdir(resultsDir, { recursive: true });
  },
});

async function openApp({ width = 1280, height = 800, reducedMotion = "no-preference" } = {}) {
  const context = await env.browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const host = await installFakeHost(page);
  await page.goto(`${env.server.url}/index.html`);
  await page.locator(".desktop-titlebar").waitFor();
  return { page, host, errors, close: () => context.close() };
}

function backgroundOf(locator) {
  return locator.evaluate((element) => getComputedStyle(element).backgroundColor);
}

/** Compares a computed colour (rgb() or color(srgb ...)) with sRGB channels in 0..1. */
function assertColour(computed, expected) {
  let channels;
  const srgb = computed.match(/^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)/);
  const rgb = computed.match(/^rgba?\((\d+), (\d+), (\d+)/);
  if (srgb) channels = srgb.slice(1, 4).map(Number);
  else if (rgb) channels = rgb.slice(1, 4).map((v) => Number(v) / 255);
  else assert.fail(`unexpected colour ${computed}`);
  channels.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 0.004, `${computed} vs ${expected}`));
}

const windowCommands = new Set(["start_dragging", "toggle_maximize", "minimize", "close"]);
async function windowCalls(host) {
  return (await host.commands()).filter((command) => windowCommands.has(command));
}

describe("title bar", () => {
  test("a click on the brand starts a drag; a double click also toggles maximize", async () => {
    const { page, host, errors, close } = await openApp();
    const brand = page.locator(".desktop-titlebar-brand");
    await brand.click();
    assert.deepEqual(await windowCalls(host), ["start_dragging"]);
    await host.clear();
    await brand.dblclick();
    assert.deepEqual(await windowCalls(host), ["start_dragging", "toggle_maximize"]);
    await host.clear();
    // Empty space of the bar acts the same; the secondary button does nothing.
    const bar = await page.locator(".desktop-titlebar").boundingBox();
    await page.mouse.dblclick(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2, { button: "right" });
    assert.deepEqual(await windowCalls(host), ["start_dragging", "toggle_maximize"]);
    assert.deepEqual(errors, []);
    await close();
  });

  test("a double click on a window button runs only that button, twice", async () => {
    const { page, host, close } = await openApp();
    for (const [label, command] of [
      ["最小化", "minimize"],
      ["最大化或还原", "toggle_maximize"],
      ["关闭", "close"],
    ]) {
      await host.clear();
      await page.getByRole("button", { name: label, exact: true }).dblclick();
      assert.deepEqual(await windowCalls(host), [command, command], label);
    }
    await close();
  });

  test("measures, hover colours and reduced motion", async () => {
    const { page, close } = await openApp({ reducedMotion: "reduce" });
    const box = await page.locator(".desktop-titlebar").boundingBox();
    assert.equal(box.height, 42);
    const buttons = page.locator(".desktop-window-controls button");
    assert.equal(await buttons.count(), 3);
    for (let i = 0; i < 3; i += 1) {
      const button = await buttons.nth(i).boundingBox();
      assert.equal(button.width, 46);
      assert.equal(button.height, 42);
    }
    const closeButton = page.getByRole("button", { name: "关闭", exact: true });
    await closeButton.hover();
    const style = await closeButton.evaluate((element) => {
      const computed = getComputedStyle(element);
      return { background: computed.backgroundColor, color: computed.color, transition: computed.transitionDuration };
    });
    assert.deepEqual(style, { background: "rgb(196, 43, 28)", color: "rgb(255, 255, 255)", transition: "0s" });
    // The other two darken with 10 % (hover) and 16 % (pressed) of the text colour over the surface.
    const minimize = page.getByRole("button", { name: "最小化", exact: true });
    await minimize.hover();
    const hovered = await backgroundOf(minimize);
    await page.mouse.down();
    const pressed = await backgroundOf(minimize);
    await page.mouse.move(600, 400);
    await page.mouse.up();
    const text = [0xe5, 0xe5, 0xe5].map((v) => v / 255);
    const surface = [0x25, 0x25, 0x26].map((v) => v / 255);
    const mix = (share) => text.map((t, i) => share * t + (1 - share) * surface[i]);
    assertColour(hovered, mix(0.1));
    assertColour(pressed, mix(0.16));
    const brandImage = await page.locator(".desktop-titlebar-brand img").evaluate((image) => ({
      width: image.getBoundingClientRect().width,
      radius: getComputedStyle(image).borderRadius,
      loaded: image.complete && image.naturalWidth > 0,
    }));
    assert.deepEqual(brandImage, { width: 18, radius: "5px", loaded: true });
    await close();
  });

  test("keyboard focus shows an outline inside the button", async () => {
    const { page, close } = await openApp();
    // The sign-in page opens with the keys in its number field; the title
    // bar's buttons come first in the page, so Shift+Tab reaches its last one.
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "accountNumber");
    const inTitlebar = () => page.evaluate(() => !!document.activeElement?.closest(".desktop-titlebar"));
    for (let presses = 0; presses < 10 && !(await inTitlebar()); presses++) await page.keyboard.press("Shift+Tab");
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      const computed = getComputedStyle(element);
      return {
        label: element.getAttribute("aria-label"),
        width: computed.outlineWidth,
        offset: computed.outlineOffset,
      };
    });
    assert.deepEqual(focused, { label: "关闭", width: "2px", offset: "-2px" });
    await close();
  });
});

test("a right click anywhere is kept from the browser's menu", async () => {
  const { page, close } = await openApp();
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener("contextmenu", (event) => window.__menus.push(event.defaultPrevented));
  });
  await page.locator(".desktop-titlebar-brand").click({ button: "right" });
  await page.mouse.click(640, 500, { button: "right" });
  assert.deepEqual(await page.evaluate(() => window.__menus), [true, true]);
  await close();
});

test("the popup page starts without the frame", async () => {
  const context = await env.browser.newContext({ viewport: { width: 360, height: 200 } });
  const page = await context.newPage();
  await installFakeHost(page);
  for (const query of ["?vemora-notifications=1", "?vemora-notifications"]) {
    await page.goto(`${env.server.url}/index.html${query}`);
    await page.locator(".desktop-notification-stack").waitFor({ state: "attached" });
    assert.equal(await page.locator(".desktop-app-frame").count(), 0);
  }
  await context.close();
});

test("screenshots of the frame at 1280 and 600 px", async () => {
  for (const width of [1280, 600]) {
    const { page, errors, close } = await openApp({ width, height: 800 });
    const titlebar = await page.locator(".desktop-titlebar").boundingBox();
    assert.equal(titlebar.width, width);
    const controls = await page.locator(".desktop-window-controls").boundingBox();
    assert.equal(controls.x + controls.width, width);
    await page.screenshot({ path: path.join(resultsDir, `frame-${width}.png`) });
    assert.deepEqual(errors, []);
    await close();
  }
});

test("the built page: one module script, one stylesheet, an empty root, no inline script", async () => {
  const html = await readFile(path.join(env.built.outDir, "index.html"), "utf8");
  assert.match(html, /<html lang="zh-CN" data-default-theme="dark" data-theme="dark">/);
  assert.match(html, /<title>言舟 · Vemora<\/title>/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
  assert.equal(scripts[0][2].trim(), "");
  const styles = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)];
  assert.equal(styles.length, 1);
  assert.match(styles[0][0], /href="\/assets\/index-[\w-]+\.css"/);
  assert.match(html, /<div id="root"><\/div>/);
  // Workers (*.worker-<hash>.js) are separate scripts that only a worker loads.
  const assets = (await readdir(path.join(env.built.outDir, "assets"))).filter(
    (name) => /\.(js|css)$/.test(name) && !/\.worker-[\w-]+\.js$/.test(name),
  );
  // The signed-in screens (and the runtime both scripts share) load after the
  // sign-in page's first paint, asked for by index.js itself.
  assert.deepEqual(assets.map((name) => name.replace(/-[\w-]+\./, ".")).sort(), [
    "index.css",
    "index.js",
    "rolldown.js",
    "signedInScreens.css",
    "signedInScreens.js",
  ]);
});
