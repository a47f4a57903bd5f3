import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, serveFixtures, watchErrors } from "./harness.mjs";

let browser;
let server;
let page;
let errors;

const overlayOf = (id) => `.ui-scrollbar-overlay[data-scrollbar-for="${id}"]`;

before(async () => {
  server = await serveFixtures();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  errors = watchErrors(page);
  await page.goto(`${server.url}/e2e/fixtures/scroll.html`);
  await page.locator(`${overlayOf("tall")}:not([hidden])`).waitFor();
  await page.evaluate(() => {
    window.__intents = [];
    document.getElementById("tall").addEventListener("ui-scroll-intent", (event) => {
      window.__intents.push({
        deltaX: event.detail.deltaX,
        deltaY: event.detail.deltaY,
        at: event.target.scrollTop,
        bubbles: event.bubbles,
      });
    });
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function nextFrames() {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function thumbBox(id, axis = "y") {
  return page.locator(`${overlayOf(id)} .ui-scrollbar-${axis} .ui-scrollbar-thumb`).boundingBox();
}

async function takeIntents() {
  return page.evaluate(() => window.__intents.splice(0));
}

test("the overlay sits on the element's box with the computed thumb", async () => {
  const overlay = await page.locator(overlayOf("tall")).boundingBox();
  assert.deepEqual(overlay, { x: 100, y: 50, width: 300, height: 400 });
  const track = await page.locator(`${overlayOf("tall")} .ui-scrollbar-y`).boundingBox();
  assert.deepEqual(track, { x: 384, y: 54, width: 16, height: 392 });
  const thumb = await thumbBox("tall");
  // Layout keeps 1/64 px; the computed length itself is exact.
  assert.ok(Math.abs(thumb.height - 39.2) < 0.02, `thumb ${thumb.height}`);
  assert.equal(
    await page.locator(`${overlayOf("tall")} .ui-scrollbar-y .ui-scrollbar-thumb`).evaluate((el) => el.style.height),
    "39.2px",
  );
  assert.equal(thumb.width, 6);
  assert.equal(thumb.x + thumb.width, 396);
  assert.equal(await page.locator(`${overlayOf("tall")} .ui-scrollbar-x`).isHidden(), true);
  assert.equal(await page.locator("#tall").getAttribute("tabindex"), "0");
  assert.equal(await page.locator("#tall").getAttribute("data-ui-scrollbars"), "");
});

test("dragging the thumb keeps the grabbed point under the pointer, each step announced first", async () => {
  const start = await thumbBox("tall");
  const x = start.x + 3;
  const y = start.y + 10;
  await page.mouse.move(x, y);
  await page.mouse.down();
  assert.equal(await page.locator(`${overlayOf("tall")} .ui-scrollbar-y`).getAttribute("data-dragging"), "true");
  await page.mouse.move(x, y + 50, { steps: 4 });
  await page.mouse.move(x, y + 98, { steps: 3 });
  await nextFrames();
  const moved = await thumbBox("tall");
  assert.ok(Math.abs(moved.y - (start.y + 98)) < 0.5, `thumb at ${moved.y}, expected ${start.y + 98}`);
  const scrollTop = await page.locator("#tall").evaluate((element) => element.scrollTop);
  const expected = (98 / (392 - 39.2)) * 3600;
  assert.ok(Math.abs(scrollTop - expected) < 1, `scrollTop ${scrollTop}, expected ${expected}`);
  await page.mouse.up();
  assert.equal(await page.locator(`${overlayOf("tall")} .ui-scrollbar-y`).getAttribute("data-dragging"), null);

  const intents = await takeIntents();
  assert.ok(intents.length >= 2);
  // Every change is announced before it happens, with the change it is about to make.
  for (let i = 0; i < intents.length; i += 1) {
    const next = i + 1 < intents.length ? intents[i + 1].at : scrollTop;
    assert.equal(intents[i].deltaX, 0);
    assert.ok(Math.abs(intents[i].at + intents[i].deltaY - next) < 1, JSON.stringify(intents[i]));
    assert.equal(intents[i].bubbles, false);
  }
  assert.equal(await page.evaluate(() => document.activeElement?.id), "tall");
});

test("a press on the track centres the thumb on the pointer", async () => {
  const track = await page.locator(`${overlayOf("tall")} .ui-scrollbar-y`).boundingBox();
  const y = track.y + 300;
  await page.mouse.click(track.x + 8, y);
  await nextFrames();
  const thumb = await thumbBox("tall");
  assert.ok(Math.abs(thumb.y + thumb.height / 2 - y) < 0.5, `thumb centre ${thumb.y + thumb.height / 2}, pointer ${y}`);
  assert.equal((await takeIntents()).length, 1);
});

test("the wheel over the track scrolls through the overlay; over the content it does not announce", async () => {
  await page.locator("#tall").evaluate((element) => {
    element.scrollTop = 0;
  });
  const track = await page.locator(`${overlayOf("tall")} .ui-scrollbar-y`).boundingBox();
  await page.mouse.move(track.x + 8, track.y + 200);
  await page.mouse.wheel(0, 120);
  await nextFrames();
  assert.equal(await page.locator("#tall").evaluate((element) => element.scrollTop), 120);
  assert.deepEqual(
    (await takeIntents()).map(({ deltaY, at }) => ({ deltaY, at })),
    [{ deltaY: 120, at: 0 }],
  );
  // Near the end the announced change is the one that can still happen.
  await page.locator("#tall").evaluate((element) => {
    element.scrollTop = 3550;
  });
  await page.mouse.wheel(0, 120);
  await nextFrames();
  assert.equal(await page.locator("#tall").evaluate((element) => element.scrollTop), 3600);
  assert.deepEqual(
    (await takeIntents()).map(({ deltaY, at }) => ({ deltaY, at })),
    [{ deltaY: 50, at: 3550 }],
  );
  await page.locator("#tall").evaluate((element) => {
    element.scrollTop = 120;
  });
  await page.mouse.move(200, 250);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => document.getElementById("tall").scrollTop > 120);
  assert.deepEqual(await takeIntents(), []);
});

test("both axes shorten each track by 12 px and end 16 px from the far edge", async () => {
  const y = await page.locator(`${overlayOf("both")} .ui-scrollbar-y`).boundingBox();
  const x = await page.locator(`${overlayOf("both")} .ui-scrollbar-x`).boundingBox();
  assert.deepEqual({ top: y.y, height: y.height }, { top: 54, height: 380 });
  assert.deepEqual({ left: x.x, width: x.width }, { left: 454, width: 280 });
});

test("overlays hide for one pixel of overflow, inside inert regions and for the page while a dialog locks it", async () => {
  assert.equal(await page.locator(overlayOf("barely")).isHidden(), true);
  assert.equal(await page.locator(overlayOf("behind")).count(), 1);
  assert.equal(await page.locator(overlayOf("behind")).isHidden(), true);

  const rootOverlay = page.locator(".ui-scrollbar-overlay:not([data-scrollbar-for])");
  assert.equal(await rootOverlay.isVisible(), true);
  await page.evaluate(() => {
    document.body.style.overflow = "hidden";
  });
  await nextFrames();
  assert.equal(await rootOverlay.isHidden(), true);
  await page.evaluate(() => {
    document.body.style.overflow = "";
    document.getElementById("inert-region").inert = false;
  });
  await nextFrames();
  assert.equal(await rootOverlay.isVisible(), true);
  assert.equal(await page.locator(overlayOf("behind")).isVisible(), true);
});

test("an element that leaves the page loses its overlay", async () => {
  await page.evaluate(() => document.getElementById("barely").remove());
  await nextFrames();
  assert.equal(await page.locator(overlayOf("barely")).count(), 0);
  assert.deepEqual(errors, []);
});
