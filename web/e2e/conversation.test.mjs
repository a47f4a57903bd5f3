// The conversation screens against the stand-in service: two signed-in
// accounts exchange, quote, recall and delete messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { resultsDir } from "./harness.mjs";
import {
  directConversationId,
  openConversation,
  openDirectPair,
  openSignedIn,
  standInClient,
} from "./signinService.mjs";
import { mkdir } from "node:fs/promises";
import path from "node:path";

let directId;
const client = standInClient({
  ready: async ({ service }) => {
    await mkdir(resultsDir, { recursive: true });
    directId = directConversationId(await service.control("GET", "/state"), "10001", "10002");
  },
});

/** One signed-in window of the client; its storage lives as long as its browser context. */
async function signedIn(context, number) {
  const { page, errors } = await openSignedIn(context, client.server.url, number);
  return { page, errors };
}

async function send(page, text) {
  const input = page.getByRole("textbox", { name: "输入消息" });
  await input.fill(text);
  await page.getByRole("button", { name: "发送消息", exact: true }).click();
  await page.locator(".message-row.mine", { hasText: text }).waitFor();
  await page.waitForFunction(() => document.querySelector(".composer textarea")?.value === "");
}

/** Opens at the newest messages, loading them when the window opened at an earlier unread one. */
async function toNewest(page, text) {
  const wanted = page.locator(".message-row", { hasText: text });
  await page.locator(".message-row").first().waitFor();
  if ((await wanted.count()) === 0) await page.locator(".message-latest-button").click();
  await wanted.first().waitFor();
}

const row = (page, text) => page.locator(".message-row", { hasText: text }).last();

async function menuOf(page, text) {
  const target = typeof text === "string" ? row(page, text) : text;
  await target.locator(".message-bubble").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "消息菜单" });
  await menu.waitFor();
  return menu;
}

async function menuItems(menu) {
  return menu.getByRole("menuitem").allTextContents();
}

test("send, quote, recall within the window and refused after, locate an old quoted message, delete on this device only", async () => {
  const { lin, su, close } = await openDirectPair(client.browser, signedIn);
  try {
    // Send: the other side gets it live.
    await send(lin.page, "第一条：早上好");
    await su.page.locator(".message-row.theirs", { hasText: "第一条：早上好" }).waitFor();

    // Quote: 苏晴 quotes it; the quote travels with her reply.
    const suMenu = await menuOf(su.page, "第一条：早上好");
    assert.deepEqual(await menuItems(suMenu), ["复制", "引用", "删除"]);
    await suMenu.getByRole("menuitem", { name: "引用" }).click();
    await su.page.locator(".composer-quote", { hasText: "早上好" }).waitFor();
    await send(su.page, "收到，回复你");
    // The quote names whoever wrote the quoted message, as 苏晴 saw them.
    await lin.page
      .locator(".message-row.theirs", { hasText: "收到，回复你" })
      .getByRole("button", { name: "查看引用消息：林舟" })
      .waitFor();

    // Recall within 2 minutes: both sides show the notice; the sender may re-edit.
    await send(lin.page, "这条要撤回");
    await su.page.locator(".message-row.theirs", { hasText: "这条要撤回" }).waitFor();
    const linMenu = await menuOf(lin.page, "这条要撤回");
    assert.deepEqual(await menuItems(linMenu), ["复制", "引用", "撤回", "删除"]);
    await linMenu.getByRole("menuitem", { name: "撤回" }).click();
    await lin.page.locator(".message-recall-notice", { hasText: "你撤回了一条消息" }).waitFor();
    await lin.page.getByRole("button", { name: "重新编辑" }).waitFor();
    await su.page.locator(".message-recall-notice", { hasText: "对方撤回了一条消息" }).waitFor();
    assert.equal(await su.page.locator(".message-row", { hasText: "这条要撤回" }).count(), 0);

    // Refused after: two minutes later on the service's clock the service says no, and the menu says why.
    await send(lin.page, "这条太迟了");
    await client.service.control("POST", "/clock", { advanceMs: 121_000 });
    const lateMenu = await menuOf(lin.page, "这条太迟了");
    await lateMenu.getByRole("menuitem", { name: "撤回" }).click();
    await lateMenu.getByRole("alert").filter({ hasText: "消息已超过 2 分钟，无法撤回" }).waitFor();
    await lin.page.keyboard.press("Escape");
    await lateMenu.waitFor({ state: "detached" });
    await su.page.locator(".message-row.theirs", { hasText: "这条太迟了" }).waitFor();

    await lin.page.screenshot({ path: path.join(resultsDir, "conversation-1280.png") });

    // Locate: a quote of a message far above the loaded window loads it and outlines it.
    await client.service.control("POST", "/clock", { release: true });
    for (let i = 1; i <= 70; i += 1) {
      await client.service.control("POST", "/post", { as: "10002", conversationId: directId, text: `填充消息 ${i}` });
    }
    await lin.page.locator(".message-row.theirs", { hasText: "填充消息 70" }).waitFor();
    const original = await lin.page
      .locator(".message-row.mine", { hasText: "第一条：早上好" })
      .getAttribute("data-message-id");
    await client.service.control("POST", "/post", {
      as: "10002",
      conversationId: directId,
      text: "还记得这条吗",
      quoteMessageId: original,
    });
    await lin.page.locator(".message-row.theirs", { hasText: "还记得这条吗" }).waitFor();
    // A fresh page loads only the newest window.
    await lin.page.reload();
    await lin.page.getByText("已通过安全验证").waitFor();
    await lin.page.getByLabel("号码").fill("10001");
    await lin.page.getByLabel("密码").fill("vemora-demo");
    await lin.page.getByRole("button", { name: "继续" }).click();
    await openConversation(lin.page, "苏晴");
    // The fillers arrived while this page was in the background: it opens at the first unread one.
    await lin.page.locator(".message-unread-divider").waitFor();
    await lin.page.locator(".message-latest-button").click();
    await lin.page.locator(".message-row", { hasText: "还记得这条吗" }).waitFor();
    assert.equal(
      await lin.page.locator(`[data-message-id="${original}"]`).count(),
      0,
      "the original is outside the window",
    );
    await lin.page
      .locator(".message-row", { hasText: "还记得这条吗" })
      .getByRole("button", { name: "查看引用消息：林舟" })
      .click();
    const located = lin.page.locator(`[data-message-id="${original}"]`);
    await located.waitFor();
    await lin.page.locator(`[data-message-id="${original}"][data-quote-highlight]`).waitFor();
    const box = await located.boundingBox();
    const list = await lin.page.locator(".message-list").boundingBox();
    assert.ok(box.y >= list.y && box.y + box.height <= list.y + list.height, "the located message is in view");

    // Delete on this device only: gone here, after a restart too, still there for 苏晴.
    const deleteMenu = await menuOf(lin.page, located);
    await deleteMenu.getByRole("menuitem", { name: "删除" }).click();
    await lin.page.locator(`[data-message-id="${original}"]`).waitFor({ state: "detached" });
    await lin.page.close();
    const again = await signedIn(lin.context, "10001");
    await openConversation(again.page, "苏晴");
    await toNewest(again.page, "还记得这条吗");
    await again.page
      .locator(".message-row", { hasText: "还记得这条吗" })
      .getByRole("button", { name: "查看引用消息：林舟" })
      .click();
    await again.page.locator(".composer").getByText("原消息已在本地删除，无法定位").waitFor();
    assert.equal(await again.page.locator(`[data-message-id="${original}"]`).count(), 0);
    await su.page.reload();
    await su.page.getByText("已通过安全验证").waitFor();
    await su.page.getByLabel("号码").fill("10002");
    await su.page.getByLabel("密码").fill("vemora-demo");
    await su.page.getByRole("button", { name: "继续" }).click();
    await openConversation(su.page, "林舟");
    await toNewest(su.page, "还记得这条吗");
    await su.page
      .locator(".message-row", { hasText: "还记得这条吗" })
      .getByRole("button", { name: "查看引用消息：林舟" })
      .click();
    await su.page.locator(`[data-message-id="${original}"]`).waitFor();
    assert.deepEqual([...lin.errors, ...su.errors, ...again.errors], []);
  } finally {
    await close();
  }
});

test("the narrow layout shows one pane at a time and the back button returns to the list", async () => {
  const context = await client.browser.newContext({ viewport: { width: 600, height: 800 } });
  try {
    const { page, errors } = await signedIn(context, "10003");
    assert.equal(await page.locator(".chat-pane").isVisible(), false);
    await openConversation(page, "林舟");
    assert.equal(await page.locator(".conversation-panel").isVisible(), false);
    await page.screenshot({ path: path.join(resultsDir, "conversation-600.png") });
    await page.getByRole("button", { name: "返回会话列表" }).click();
    await page.locator(".conversation-panel").waitFor();
    assert.equal(await page.locator(".chat-pane").isVisible(), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
