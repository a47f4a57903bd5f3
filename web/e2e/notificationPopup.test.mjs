import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { clientBrowser, resultsDir, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";

const env = clientBrowser();

const card = (n, body, title = `联系人${n}`) => ({
  id: `m${n}`,
  conversationId: `c${n}`,
  sessionId: "s:1",
  title,
  body,
  unreadCount: 1,
});

const longText = "这是一条很长的消息，".repeat(16);
const cards = [
  card(1, longText, "一个名字非常非常非常非常非常非常非常非常长的群聊"),
  card(2, "收到了3条消息"),
  card(3, "好的"),
];

// The popup window at scale 1 is 360 x (120 n + 8): the page must fill exactly that.
async function popupPage(list, height, theme = null) {
  const context = await env.browser.newContext({ viewport: { width: 360, height } });
  const page = await context.newPage();
  if (theme) await page.addInitScript((value) => localStorage.setItem("vemora-theme", value), theme);
  const errors = watchErrors(page);
  const host = await installFakeHost(page, { answers: { message_notifications: { json: list } } });
  await page.goto(`${env.server.url}/index.html?vemora-notifications=1`);
  await page
    .locator(".desktop-message-notification")
    .nth(list.length - 1)
    .waitFor();
  return { page, errors, host, close: () => context.close() };
}

const boxes = (page) =>
  page.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    return {
      stack: box(document.querySelector(".desktop-notification-stack")),
      cards: [...document.querySelectorAll(".desktop-message-notification")].map(box),
      scrollHeight: document.documentElement.scrollHeight,
      // Content that sticks out of its card's own box (clipped or overflowing text).
      overflowing: [...document.querySelectorAll(".desktop-notification-open")].filter(
        (b) => b.scrollHeight > b.clientHeight || b.scrollWidth > b.clientWidth,
      ).length,
      background: getComputedStyle(document.body).backgroundColor,
    };
  });

test("three cards fill exactly 360 x 368 px: 112 px cards, 8 px between and around, nothing clipped", async () => {
  const { page, errors, host, close } = await popupPage(cards, 368);
  // Measured once the appear animation has ended.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  const got = await boxes(page);
  assert.deepEqual(got.stack, { x: 0, y: 0, width: 360, height: 368 });
  assert.deepEqual(
    got.cards,
    [8, 128, 248].map((y) => ({ x: 8, y, width: 344, height: 112 })),
  );
  assert.equal(got.scrollHeight, 368);
  assert.equal(got.overflowing, 0);
  assert.equal(got.background, "rgba(0, 0, 0, 0)");
  // The long title stays on one line, the long text on two.
  const lines = await page.evaluate(() =>
    [...document.querySelectorAll(".desktop-message-notification")].map((c) => ({
      title: c.querySelector("strong").getBoundingClientRect().height,
      preview: c.querySelector(".desktop-notification-preview").getBoundingClientRect().height,
    })),
  );
  assert.ok(lines[0].title < 24, `title on one line: ${lines[0].title}`);
  assert.equal(lines[0].preview, 36);
  assert.equal(lines[1].preview, 18);
  await page.screenshot({ path: path.join(resultsDir, "notification-popup-3.png"), omitBackground: true });
  // The host is told where the cards are drawn (a screen without a compositor shows only them).
  let areas;
  for (let tries = 0; tries < 50; tries++) {
    areas = (await host.calls()).filter((c) => c.command === "set_notification_card_areas").at(-1)?.args?.areas;
    if (areas?.length === 3) break;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(
    areas,
    [8, 128, 248].map((y) => ({ x: 8, y, width: 344, height: 112 })),
  );
  assert.deepEqual(errors, []);
  await close();
});

test("the list follows the host's events; clicks and the pointer go back to the host", async () => {
  const { page, errors, host, close } = await popupPage(cards.slice(0, 1), 128);
  assert.equal(await host.emit("message-notifications-updated", [cards[2]]), true);
  await page.getByText("好的").waitFor();
  assert.equal(await page.locator(".desktop-message-notification").count(), 1);
  assert.deepEqual((await boxes(page)).stack.height, 128);

  await host.clear();
  await page.getByRole("button", { name: "打开 联系人3 的会话" }).click();
  await page.mouse.move(300, 200);
  await page.getByRole("button", { name: "关闭通知" }).click();
  await page.mouse.move(0, 127);
  await page.mouse.move(400, 400); // out of the page: the pointer left the stack
  // The leave reaches the host asynchronously: wait for its call before reading the log.
  const readCalls = async () => (await host.calls()).map((c) => [c.command, c.args ?? {}]);
  let calls = await readCalls();
  for (let tries = 0; tries < 50; tries++) {
    const last = calls.filter(([command]) => command === "set_notification_hovered").at(-1);
    if (last && last[1].hovered === false) break;
    await page.waitForTimeout(100);
    calls = await readCalls();
  }
  assert.deepEqual(
    calls.filter(([command]) => command !== "set_notification_hovered" && command !== "set_notification_card_areas"),
    [
      ["open_message_notification", { id: "m3" }],
      ["dismiss_message_notification", { id: "m3" }],
    ],
  );
  const hovered = calls.filter(([command]) => command === "set_notification_hovered").map(([, a]) => a.hovered);
  assert.equal(hovered[0], true);
  assert.equal(hovered[hovered.length - 1], false);
  assert.deepEqual(errors, []);
  await close();
});

test("in either theme the page's root keeps the normal colour scheme on a transparent background", async () => {
  for (const theme of ["light", "dark"]) {
    const { page, errors, close } = await popupPage(cards.slice(0, 1), 128, theme);
    const root = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      scheme: getComputedStyle(document.documentElement).colorScheme,
      background: getComputedStyle(document.documentElement).backgroundColor,
    }));
    assert.deepEqual(root, { theme, scheme: "normal", background: "rgba(0, 0, 0, 0)" });
    assert.deepEqual(errors, []);
    await close();
  }
});
