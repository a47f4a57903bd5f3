import { test } from "node:test";
import assert from "node:assert/strict";
import { fixtureBrowser, watchErrors } from "./harness.mjs";

const env = fixtureBrowser();

async function open(viewport) {
  const page = await env.browser.newPage({ viewport });
  const errors = watchErrors(page);
  await page.goto(`${env.fixtures.url}/e2e/fixtures/menu.html`);
  await page.locator("#lower-right .message-bubble").waitFor();
  return { page, errors };
}

for (const viewport of [
  { width: 1280, height: 800 },
  { width: 600, height: 800 },
]) {
  test(`at ${viewport.width} × ${viewport.height} a menu opened in a corner stays 8 px inside the window`, async () => {
    const { page, errors } = await open(viewport);
    const bubble = await page.locator("#lower-right .message-bubble").boundingBox();
    // Inside the rounded corner, the pixel nearest the window corner the bubble takes.
    await page.mouse.click(bubble.x + bubble.width - 6, bubble.y + bubble.height - 6, { button: "right" });
    const menu = page.getByRole("menu", { name: "消息菜单" });
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.equal(box.width, 208);
    assert.ok(Math.abs(box.x + box.width - (viewport.width - 8)) <= 0.5, `right edge at ${box.x + box.width}`);
    assert.ok(Math.abs(box.y + box.height - (viewport.height - 8)) <= 0.5, `bottom edge at ${box.y + box.height}`);
    // The first item has the focus; the keys move it, wrapping, and Escape closes.
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), "复制");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "删除");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "复制");
    await page.keyboard.press("End");
    assert.equal(await focused(), "删除");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    // The upper left corner: kept 8 px from both edges.
    const upper = await page.locator("#upper-left .message-bubble").boundingBox();
    await page.mouse.click(upper.x + 6, upper.y + 6, { button: "right" });
    const placed = await menu.boundingBox();
    assert.deepEqual([placed.x, placed.y], [8, 8]);
    // A failing item keeps the menu open with its error; a press outside closes it.
    await menu.getByRole("menuitem", { name: "撤回" }).click();
    await menu.getByRole("alert").filter({ hasText: "消息已超过 2 分钟，无法撤回" }).waitFor();
    await page.mouse.click(viewport.width / 2, viewport.height / 2);
    await menu.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("an anchored menu opens below its button when there is no room above", async () => {
  const { page } = await open({ width: 1280, height: 800 });
  await page.locator("#more").click();
  const menu = page.getByRole("menu", { name: "更多操作" });
  await menu.waitFor();
  const button = await page.locator("#more").boundingBox();
  const box = await menu.boundingBox();
  assert.equal(box.x, button.x);
  assert.ok(Math.abs(box.y - (button.y + button.height + 8)) <= 0.5, `menu top at ${box.y}`);
  await page.close();
});

test("a bubble's text can be selected with a mouse, but not on a touch-first device", async () => {
  const selectable = async (contextOptions) => {
    const context = await env.browser.newContext(contextOptions);
    const page = await context.newPage();
    await page.goto(`${env.fixtures.url}/e2e/fixtures/menu.html`);
    const text = page.locator("#with-text .message-text");
    await text.waitFor();
    const found = await text.evaluate((element) => ({
      coarse: matchMedia("(pointer: coarse)").matches,
      userSelect: getComputedStyle(element).userSelect || getComputedStyle(element).webkitUserSelect,
    }));
    await context.close();
    return found;
  };
  assert.deepEqual(await selectable({}), { coarse: false, userSelect: "text" });
  assert.deepEqual(await selectable({ hasTouch: true, isMobile: true }), { coarse: true, userSelect: "none" });
});
