import { test } from "node:test";
import assert from "node:assert/strict";
import { fixtureBrowser, watchErrors } from "./harness.mjs";

const env = fixtureBrowser();

async function open(query) {
  const page = await env.browser.newPage({ viewport: { width: 800, height: 700 } });
  const errors = watchErrors(page);
  await page.goto(`${env.fixtures.url}/e2e/fixtures/scroller.html?${query}`);
  await page.waitForFunction(() => window.__fixture !== undefined);
  return { page, errors };
}

const frames = (page, n = 3) =>
  page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(count);
      }),
    n,
  );

const state = (page) => page.evaluate(() => window.__fixture.state());

/** Geometry of the list and of one message (its top relative to the list's top). */
const geometry = (page, id) =>
  page.evaluate((messageId) => {
    const list = document.querySelector(".message-list");
    const box = list.getBoundingClientRect();
    const element = messageId ? document.querySelector(`[data-message-id="${messageId}"]`) : null;
    return {
      scrollTop: list.scrollTop,
      fromBottom: list.scrollHeight - list.scrollTop - list.clientHeight,
      top: element ? element.getBoundingClientRect().top - box.top : null,
    };
  }, id);

/** The id of the first message whose top is inside the list, below `below` px. */
const firstInView = (page, below = 60) =>
  page.evaluate((offset) => {
    const list = document.querySelector(".message-list");
    const top = list.getBoundingClientRect().top;
    for (const element of list.querySelectorAll("[data-message-id]")) {
      if (element.getBoundingClientRect().top - top >= offset) return element.dataset.messageId;
    }
    return null;
  }, below);

/** A scroll the way the user makes one: a wheel turn on the list, then the move. */
const userScrollTo = (page, top) =>
  page.evaluate((target) => {
    const list = document.querySelector(".message-list");
    list.dispatchEvent(new WheelEvent("wheel", { deltaY: target - list.scrollTop, bubbles: true }));
    list.scrollTop = target;
  }, top);

// The scroller settles over a few frames and its own short timers; the
// checks look once those have run.
async function settled(page) {
  await frames(page, 2);
  await page.waitForTimeout(200);
  await frames(page, 2);
}

test("200 messages with 80 unread: the first unread stands 36 px below the top under the divider, and is read after resting", async () => {
  const { page, errors } = await open("total=200&readSeq=120");
  await page.waitForFunction(() => window.__fixture.state().unreadStartId === "m121");
  await settled(page);
  const placed = await geometry(page, "m121");
  assert.ok(Math.abs(placed.top - 36) <= 1, `the first unread message stands at ${placed.top} px`);
  const dividerAbove = await page.evaluate(
    () => document.querySelector('[data-message-id="m121"]').previousElementSibling?.textContent,
  );
  assert.equal(dividerAbove, "以下为未读消息");
  // After 300 ms at rest the messages in view are reported read.
  await page.waitForFunction(() => window.__fixture.log.reads.length > 0);
  const reads = await page.evaluate(() => window.__fixture.log.reads.map(Number));
  assert.ok(Math.min(...reads) >= 121, `reads ${reads}`);
  // Messages below the visible area are not read.
  const lastVisibleSeq = await page.evaluate(() => {
    const list = document.querySelector(".message-list");
    const bottom = list.getBoundingClientRect().bottom;
    let last = 0;
    for (const element of list.querySelectorAll("[data-message-id]")) {
      const rect = element.getBoundingClientRect();
      if (rect.top < bottom) last = Number(element.dataset.messageSeq);
    }
    return last;
  });
  assert.ok(Math.max(...reads) <= lastVisibleSeq, `read ${Math.max(...reads)} beyond the view (${lastVisibleSeq})`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("while older pages load above, the message in view keeps its place on screen", async () => {
  const { page, errors } = await open("total=200&readSeq=120");
  await page.waitForFunction(() => window.__fixture.state().unreadStartId === "m121");
  await settled(page);
  assert.equal((await state(page)).first, "71");
  // Up to just above the edge, then across it.
  await userScrollTo(page, 200);
  await settled(page);
  const reference = await firstInView(page);
  await userScrollTo(page, 30);
  const before = await geometry(page, reference);
  await page.waitForFunction(() => window.__fixture.state().first === "21");
  await settled(page);
  const afterLoad = await geometry(page, reference);
  assert.ok(Math.abs(afterLoad.top - before.top) <= 1, `moved from ${before.top} to ${afterLoad.top}`);
  assert.ok(afterLoad.scrollTop > 1000, "the older page was added above the view");
  const loads = await page.evaluate(() => window.__fixture.log.loads);
  assert.deepEqual(loads, ["older"]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("at the bottom a new message keeps the view at the bottom; scrolled up it stays on the same message", async () => {
  const { page, errors } = await open("total=200&readSeq=200");
  await page.waitForFunction(() => window.__fixture.state().last === "200");
  await settled(page);
  assert.ok((await geometry(page)).fromBottom <= 1, "opens at the bottom");
  assert.equal((await state(page)).unreadStartId, null);

  await page.evaluate(() => window.__fixture.addLive("新消息 " + "很长".repeat(80)));
  await settled(page);
  const followed = await geometry(page, "m201");
  assert.ok(followed.fromBottom <= 1, `${followed.fromBottom} px from the bottom after a new message`);
  assert.equal((await state(page)).awayFromBottom, false);

  const { scrollTop } = await geometry(page);
  await userScrollTo(page, scrollTop - 500);
  await settled(page);
  const reference = await firstInView(page);
  const before = await geometry(page, reference);
  await page.evaluate(() => window.__fixture.addLive("又一条"));
  await settled(page);
  const stayed = await geometry(page, reference);
  assert.ok(Math.abs(stayed.top - before.top) <= 1, `moved from ${before.top} to ${stayed.top}`);
  assert.ok(stayed.fromBottom > 400);
  assert.equal((await state(page)).awayFromBottom, true);

  // Back to the newest: the view follows again.
  await page.evaluate(() => window.__fixture.bottom(false));
  await settled(page);
  await page.evaluate(() => window.__fixture.addLive("第三条"));
  await settled(page);
  assert.ok((await geometry(page, "m203")).fromBottom <= 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a wheel turn upwards at the very top without older messages shows the history hint for 2 seconds", async () => {
  const { page, errors } = await open("total=40&readSeq=40");
  await page.waitForFunction(() => window.__fixture.state().last === "40");
  await settled(page);
  assert.equal((await state(page)).first, "1");
  // The page itself notes when the notice comes and goes: on a busy machine a
  // look from outside may fall wholly after a notice of 2 seconds.
  await page.evaluate(() => {
    const seen = (window.__hintSeen = { shown: null, gone: null });
    const showing = () => [...document.querySelectorAll("body *")].some((e) => e.textContent === "没有更早消息了");
    new MutationObserver(() => {
      const now = performance.now();
      if (seen.shown === null && showing()) seen.shown = now;
      else if (seen.shown !== null && seen.gone === null && !showing()) seen.gone = now;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  // A wheel turn upwards that reaches the very top.
  await userScrollTo(page, 0);
  // The notice shows, then goes by itself after its 2 seconds (by the page's own clock).
  await page.waitForFunction(() => window.__hintSeen.gone !== null);
  const { shown, gone } = await page.evaluate(() => window.__hintSeen);
  assert.ok(gone - shown >= 1900, `the notice showed for ${Math.round(gone - shown)} ms`);
  assert.deepEqual(await page.evaluate(() => window.__fixture.log.loads), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("focusing a message places it near the middle", async () => {
  const { page } = await open("total=200&readSeq=200");
  await page.waitForFunction(() => window.__fixture.state().last === "200");
  await settled(page);
  await page.evaluate(() => window.__fixture.focus("m130"));
  await settled(page);
  const { top } = await geometry(page, "m130");
  // max(36, 600 / 2 - 40) = 260
  assert.ok(Math.abs(top - 260) <= 1, `focused message at ${top}`);
  await page.close();
});
