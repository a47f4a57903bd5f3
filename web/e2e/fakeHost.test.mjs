// The fake host speaks the answer forms the page module expects from the real
// bridge, so browser tests of later screens can rely on it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fixtureBrowser } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";

const env = fixtureBrowser();

async function hostPage(options) {
  const page = await env.browser.newPage();
  const host = await installFakeHost(page, options);
  await page.goto(`${env.fixtures.url}/e2e/fixtures/host.html`);
  await page.waitForSelector("body[data-ready=true]", { state: "attached" });
  return { page, host };
}

/** Runs invoke in the page and reports how it settled. */
function settle(page, command, args) {
  return page.evaluate(
    async ([name, value]) => {
      try {
        const result = await window.__host.invoke(name, value);
        if (result instanceof ArrayBuffer) return { resolved: "bytes", bytes: [...new Uint8Array(result)] };
        return { resolved: "value", value: result };
      } catch (reason) {
        return { rejected: typeof reason, reason };
      }
    },
    [command, args],
  );
}

test("fixed answers: JSON, null, raw bytes and error texts", async () => {
  const { page, host } = await hostPage({ answers: { get_device_name: { json: "测试机" } } });
  await host.setAnswer("cached_file_exists", { json: true });
  await host.setAnswer("read_downloaded_file", { raw: Buffer.from([1, 2, 250]).toString("base64") });
  await host.setAnswer("open_downloaded_file", { error: "文件不存在" });
  assert.equal(await page.evaluate(() => window.__host.isDesktopHost()), true);
  assert.deepEqual(await settle(page, "get_device_name"), { resolved: "value", value: "测试机" });
  assert.deepEqual(await settle(page, "cached_file_exists", { userId: "u", fileId: "f" }), {
    resolved: "value",
    value: true,
  });
  assert.deepEqual(await settle(page, "read_downloaded_file", { start: 0, end: 3 }), {
    resolved: "bytes",
    bytes: [1, 2, 250],
  });
  assert.deepEqual(await settle(page, "open_downloaded_file", {}), { rejected: "string", reason: "文件不存在" });
  assert.deepEqual(await settle(page, "clear_notification_session"), { resolved: "value", value: null });
  const calls = await host.calls();
  assert.deepEqual(
    calls.map((call) => [call.command, call.args]),
    [
      ["get_device_name", {}],
      ["cached_file_exists", { userId: "u", fileId: "f" }],
      ["read_downloaded_file", { start: 0, end: 3 }],
      ["open_downloaded_file", {}],
      ["clear_notification_session", {}],
    ],
  );
  await page.close();
});

test("a Node-side handler answers per call and sees raw bodies with their headers", async () => {
  const seen = [];
  const { page } = await hostPage({
    handler: (call) => {
      seen.push(call);
      if (call.command === "store_downloaded_file") return { json: null };
      if (call.command === "cached_file_exists") return { json: call.args.fileId === "known" };
      return undefined;
    },
  });
  const stored = await page.evaluate(() =>
    window.__host.invoke("store_downloaded_file", new Uint8Array([104, 105]), {
      headers: { "x-vemora-user": "u1", "x-vemora-file": "f1", "x-vemora-filename": "a%20b.txt" },
    }),
  );
  assert.equal(stored, null);
  assert.deepEqual(await settle(page, "cached_file_exists", { fileId: "known" }), { resolved: "value", value: true });
  assert.deepEqual(await settle(page, "cached_file_exists", { fileId: "other" }), { resolved: "value", value: false });
  assert.equal(seen[0].contentType, "application/octet-stream");
  assert.equal(seen[0].size, 2);
  assert.equal(Buffer.from(seen[0].bytes, "base64").toString(), "hi");
  assert.deepEqual(seen[0].headers, { "x-vemora-user": "u1", "x-vemora-file": "f1", "x-vemora-filename": "a%20b.txt" });
  await page.close();
});

test("events reach listeners until they unlisten", async () => {
  const { page, host } = await hostPage();
  await page.evaluate(async () => {
    window.__heard = [];
    window.__unlisten = await window.__host.listen("message-notifications-updated", (payload) =>
      window.__heard.push(payload),
    );
  });
  assert.equal(await host.emit("message-notifications-updated", { count: 2 }), true);
  assert.equal(await host.emit("open-notification-conversation", { conversationId: "c" }), false);
  await page.evaluate(() => window.__unlisten());
  await page.waitForFunction(() => window.__fakeHost.listening.size === 0);
  assert.equal(await host.emit("message-notifications-updated", { count: 3 }), false);
  assert.deepEqual(await page.evaluate(() => window.__heard), [{ count: 2 }]);
  assert.deepEqual(await host.commands(), ["listen", "unlisten"]);
  await page.close();
});
