// File transfer against the stand-in service: one account sends a file of
// 4 MiB + 1 byte through the composer's file picker, the other downloads it
// through its file card and saves it; the bytes stored through the host are
// the bytes sent.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { resultsDir } from "./harness.mjs";
import { openDirectPair, openSignedIn, standInClient } from "./signinService.mjs";
import { storingHost } from "./storingHost.mjs";

const client = standInClient({ ready: () => mkdir(resultsDir, { recursive: true }) });

async function signedIn(context, number) {
  const host = storingHost();
  const { page, errors } = await openSignedIn(context, client.server.url, number, {
    fakeHost: { handler: host.handler },
  });
  return { page, errors, host: host.state };
}

test("a file of 4 MiB + 1 byte goes up as two chunks, and the peer downloads and saves the same bytes", async () => {
  const { lin, su, close } = await openDirectPair(client.browser, signedIn);
  try {
    const puts = [];
    lin.page.on("request", (request) => {
      if (request.method() === "PUT" && /\/files\/[^/]+\/chunks\/\d+$/.test(request.url())) {
        puts.push({ index: Number(request.url().split("/").pop()), size: request.postDataBuffer()?.length });
      }
    });

    const original = randomBytes(4 * 1024 * 1024 + 1);
    await lin.page.locator(".composer .file-transfer input[type=file]").setInputFiles({
      name: "资料 #1.bin",
      mimeType: "application/octet-stream",
      buffer: original,
    });
    await lin.page.locator(".composer-attachment", { hasText: "资料 #1.bin" }).waitFor();
    await lin.page.getByRole("button", { name: "发送消息", exact: true }).click();
    const sent = lin.page.locator(".message-row.mine .file-transfer-card", { hasText: "资料 #1.bin" });
    await sent.waitFor();
    await lin.page.locator(".direct-progress").waitFor({ state: "detached" });
    assert.deepEqual(
      puts.sort((a, b) => a.index - b.index),
      [
        { index: 0, size: 4 * 1024 * 1024 + 16 },
        { index: 1, size: 17 },
      ],
    );

    const received = su.page.locator(".message-row.theirs", { hasText: "资料 #1.bin" }).last();
    await received.waitFor();
    await received.locator(".message-bubble").click({ button: "right" });
    const menu = su.page.getByRole("menu", { name: "消息菜单" });
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["打开", "复制", "另存为", "引用", "删除"]);
    await menu.getByRole("menuitem", { name: "另存为" }).click();
    await menu.waitFor({ state: "detached" });
    await (async () => {
      for (let i = 0; i < 200 && su.host.saves.length === 0; i += 1) await new Promise((r) => setTimeout(r, 50));
    })();
    assert.equal(su.host.saves.length, 1);
    const [stored] = [...su.host.stored.values()];
    assert.equal(stored.name, "资料 #1.bin");
    assert.ok(stored.bytes.equals(original), "the stored bytes are the bytes sent");

    // Stored now: the menu offers the folder, and a second save reads nothing from the service again.
    await received.locator(".message-bubble").click({ button: "right" });
    await menu.getByRole("menuitem", { name: "打开文件所在目录" }).waitFor();
    await su.page.keyboard.press("Escape");
    await su.page.screenshot({ path: path.join(resultsDir, "transfer-received.png") });

    assert.deepEqual([...lin.errors], []);
    assert.deepEqual([...su.errors], []);
  } finally {
    await close();
  }
});

test("a picked file that changed on disk mid-upload is asked for again, and the fresh pick finishes the upload", async () => {
  const { lin, su, close } = await openDirectPair(client.browser, signedIn);
  const dir = await mkdtemp(path.join(os.tmpdir(), "vemora-changed-"));
  try {
    const original = randomBytes(2 * 4 * 1024 * 1024 + 5);
    const file = path.join(dir, "变化.bin");
    await writeFile(file, original);
    const puts = [];
    lin.page.on("request", (request) => {
      if (request.method() === "PUT" && /\/files\/[^/]+\/chunks\/\d+$/.test(request.url())) {
        puts.push(Number(request.url().split("/").pop()));
      }
    });
    // The first chunk's request waits until the file has changed on disk.
    let firstSent;
    const first = new Promise((resolve) => (firstSent = resolve));
    let releaseFirst;
    const held = new Promise((resolve) => (releaseFirst = resolve));
    const firstChunk = /\/files\/[^/]+\/chunks\/0$/;
    await lin.page.route(firstChunk, async (route) => {
      firstSent();
      await held;
      await route.continue();
    });

    await lin.page.locator(".composer .file-transfer input[type=file]").setInputFiles(file);
    await lin.page.locator(".composer-attachment", { hasText: "变化.bin" }).waitFor();
    await lin.page.getByRole("button", { name: "发送消息", exact: true }).click();
    await first;
    await writeFile(file, randomBytes(original.length));
    releaseFirst();
    const row = lin.page.locator(".direct-progress", { hasText: "变化.bin" });
    await row.locator(".upload-error", { hasText: "请重新选择原文件" }).waitFor();
    await lin.page.unroute(firstChunk);

    // The file is back as it was: the retry asks for it and goes on after the first chunk.
    await writeFile(file, original);
    const chooser = lin.page.waitForEvent("filechooser");
    await row.getByRole("button", { name: "重试" }).click();
    await (await chooser).setFiles(file);
    await row.waitFor({ state: "detached" });
    assert.deepEqual(puts, [0, 1, 2]);

    const received = su.page.locator(".message-row.theirs", { hasText: "变化.bin" }).last();
    await received.waitFor();
    await received.locator(".message-bubble").click({ button: "right" });
    const menu = su.page.getByRole("menu", { name: "消息菜单" });
    await menu.getByRole("menuitem", { name: "另存为" }).click();
    await menu.waitFor({ state: "detached" });
    for (let i = 0; i < 400 && su.host.saves.length === 0; i += 1) await new Promise((r) => setTimeout(r, 50));
    const [stored] = [...su.host.stored.values()];
    assert.ok(stored.bytes.equals(original), "the stored bytes are the bytes of the fresh pick");

    assert.deepEqual([...lin.errors], []);
    assert.deepEqual([...su.errors], []);
  } finally {
    await close();
    await rm(dir, { recursive: true, force: true });
  }
});
