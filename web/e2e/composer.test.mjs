// The composer against the stand-in: group mentions by keyboard, the send
// keys, and pasting text through the host's clipboard.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { buildClient, launchBrowser, resultsDir, serveStatic, watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { startStandIn } from "./signinService.mjs";

let service;
let built;
let server;
let browser;

before(async () => {
  service = await startStandIn({ powDifficulty: 8, testControl: true });
  built = await buildClient({ apiBase: service.origin });
  server = await serveStatic(built.outDir);
  browser = await launchBrowser();
  await mkdir(resultsDir, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await built?.remove();
  await service?.stop();
});

async function signedIn(context, number, answers = {}) {
  const page = await context.newPage();
  const errors = watchErrors(page);
  const host = await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e)" }, ...answers } });
  await page.goto(`${server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(number);
  await page.getByLabel("密码").fill("vemora-demo");
  await page.getByRole("button", { name: "继续" }).click();
  await page.locator(".conversation-panel").waitFor();
  return { page, errors, host };
}

async function openConversation(page, name) {
  await page.locator(".conversation-row", { hasText: name }).first().click();
  await page.locator(".conversation-header", { hasText: name }).waitFor();
}

const optionNames = (page) =>
  page.getByRole("listbox", { name: "群成员" }).locator(".mention-picker-name").allTextContents();

test("typing @ and part of a name in a group lists its members; arrows and Enter insert the mention; Escape closes", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await signedIn(context, "10001");
    await openConversation(page, "周末徒步");
    const input = page.getByRole("textbox", { name: "输入消息" });
    await input.click();

    // Everyone but the user, then narrowed by the typed part of a name.
    await page.keyboard.type("出发前 @");
    const list = page.getByRole("listbox", { name: "群成员" });
    await list.waitFor();
    assert.deepEqual(await optionNames(page), ["苏晴", "陈默"]);
    await page.keyboard.type("陈");
    await page.waitForFunction(() => document.querySelectorAll(".mention-picker-option").length === 1);
    assert.deepEqual(await optionNames(page), ["陈默"]);
    await page.keyboard.press("Backspace");
    await page.waitForFunction(() => document.querySelectorAll(".mention-picker-option").length === 2);

    // The list sits above the text area and inside the window.
    const box = await page.locator(".mention-picker").boundingBox();
    const area = await input.boundingBox();
    assert.ok(box.y + box.height <= area.y - 7, `list ${JSON.stringify(box)} above ${JSON.stringify(area)}`);
    assert.ok(box.x >= 8 && box.x + box.width <= 1280 - 8);
    await page.screenshot({ path: path.join(resultsDir, "composer-mention.png") });

    // ArrowDown to the second row, ArrowUp and ArrowDown wrap; Enter inserts it and does not send.
    await page.keyboard.press("ArrowDown");
    assert.equal(
      await list.getByRole("option", { selected: true }).locator(".mention-picker-name").textContent(),
      "陈默",
    );
    await page.keyboard.press("ArrowDown");
    assert.equal(
      await list.getByRole("option", { selected: true }).locator(".mention-picker-name").textContent(),
      "苏晴",
    );
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await list.waitFor({ state: "detached" });
    assert.equal(await input.inputValue(), "出发前 @陈默 ");
    // The caret stands after the mention: typing goes on from there.
    await page.keyboard.type("带水");
    assert.equal(await input.inputValue(), "出发前 @陈默 带水");

    // Escape closes the list and leaves the text alone; the next key opens it again.
    await page.keyboard.type(" @苏");
    await list.waitFor();
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    assert.equal(await input.inputValue(), "出发前 @陈默 带水 @苏");
    await page.keyboard.type("晴");
    await list.waitFor();
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });

    // Enter with the list closed sends the text with its mentions, as plain text.
    await page.keyboard.press("Enter");
    await page.locator(".message-row.mine", { hasText: "出发前 @陈默 带水 @苏晴" }).waitFor();
    assert.equal(await input.inputValue(), "");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("with the host's clipboard holding text, Ctrl+V pastes it at the caret; Shift+Enter breaks the line", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors, host } = await signedIn(context, "10002", {
      clipboard_files: { json: [] },
      clipboard_text: { json: "来自剪贴板" },
    });
    await openConversation(page, "林舟");
    const input = page.getByRole("textbox", { name: "输入消息" });
    await input.click();
    await page.keyboard.type("前后");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Control+V");
    await page.waitForFunction(() => document.querySelector(".composer textarea")?.value === "前来自剪贴板后");
    const commands = (await host.commands()).filter((c) => c.startsWith("clipboard_"));
    assert.deepEqual(commands, ["clipboard_files", "clipboard_text"]);
    await page.keyboard.type("！");
    assert.equal(await input.inputValue(), "前来自剪贴板！后");
    await page.keyboard.press("Shift+Enter");
    assert.equal(await input.inputValue(), "前来自剪贴板！\n后");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
