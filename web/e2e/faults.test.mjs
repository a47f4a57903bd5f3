// Faults the client survives, against the stand-in: the service restarting in
// the middle of a session.
import { test } from "node:test";
import assert from "node:assert/strict";
import { watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { standInClient } from "./signinService.mjs";
import { signInPeer } from "./peers.mjs";

const client = standInClient();

const conversationRow = (page, name) =>
  page.locator(".conversation-panel nav .conversation-row").filter({
    has: page.locator(".conversation-name", { hasText: new RegExp(`^${name}`) }),
  });

test("a restart of the service mid-session: the client reconnects and shows every message once, in order", async () => {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  // Requests the page could not make while the service was down are expected noise.
  const errors = watchErrors(page);
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
  await page.goto(`${client.server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill("10001");
  await page.getByLabel("密码").fill("vemora-demo");
  await page.getByRole("button", { name: "继续" }).click();
  await page.locator(".app-shell.authenticated").waitFor();

  const { conversationId } = await client.service.control("POST", "/contacts", { a: "10001", b: "10002" });
  await conversationRow(page, "苏晴").click();
  await page.locator(".message-list [data-message-seq]").first().waitFor();
  const peer = await signInPeer(client.service.origin, "10002");
  const before = await peer.send(conversationId, "重启之前");
  await page.locator(`.message-list [data-message-id="${before.id}"]`).waitFor();

  // Down for a few seconds; three messages are accepted meanwhile, none of them pushed to the page.
  const gap = ["重启期间 1", "重启期间 2", "重启期间 3"];
  await client.service.control("POST", "/restart", {
    downMs: 3000,
    posts: gap.map((text) => ({ as: "10002", conversationId, text })),
  });
  for (const text of gap)
    await page.locator(".message-list").getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
  // And the live connection works again.
  const afterward = await peer.send(conversationId, "重启之后");
  await page.locator(`.message-list [data-message-id="${afterward.id}"]`).waitFor({ timeout: 20_000 });

  const shown = await page
    .locator(".message-list [data-message-seq]")
    .evaluateAll((nodes) =>
      nodes.map((n) => ({ id: n.dataset.messageId, seq: n.dataset.messageSeq, text: n.textContent })),
    );
  const ids = shown.map((m) => m.id);
  assert.equal(new Set(ids).size, ids.length, `no message shown twice: ${JSON.stringify(shown)}`);
  assert.ok(
    shown.every((m, i) => i === 0 || BigInt(shown[i - 1].seq) < BigInt(m.seq)),
    "in order",
  );
  for (const text of ["重启之前", ...gap, "重启之后"]) {
    assert.equal(shown.filter((m) => m.text.includes(text)).length, 1, `${text} once`);
  }
  assert.deepEqual(
    errors.filter((e) => !/Failed to load resource|net::ERR_|Failed to fetch|WebSocket/i.test(e)),
    [],
  );
  await context.close();
});

test("the service failing or not answering at sign-in: a clear text, nothing kept, and a retry works", async () => {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const host = await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e-box)" } } });
  try {
    // The challenge fails: the proof line says so and its retry fetches a new one.
    await client.service.control("POST", "/fail", {
      method: "POST",
      path: "/auth/pow/challenge",
      status: 500,
      times: 1,
    });
    await page.goto(`${client.server.url}/index.html`);
    await page.getByText("安全验证失败").waitFor();
    await page.getByRole("button", { name: "重新验证" }).click();
    await page.getByText("已通过安全验证").waitFor();

    await page.getByLabel("号码").fill("10003");
    await page.getByLabel("密码").fill("vemora-demo");
    // The sign-in answered 500, then left unanswered past the client's deadline.
    for (const rule of [
      { action: "/fail", status: 500 },
      { action: "/stall", delayMs: 60_000 },
    ]) {
      const { action, ...body } = rule;
      await client.service.control("POST", action, { method: "POST", path: "/auth/login", times: 1, ...body });
      await page.getByRole("button", { name: "继续" }).click();
      await page.getByText("登录失败：无法连接服务端或服务端发生错误").waitFor({ timeout: 45_000 });
      assert.equal(await page.locator(".app-shell.authenticated").count(), 0, action);
      await page.getByText("已通过安全验证").waitFor();
    }
    await client.service.control("DELETE", "/rules");
    const stored = (await host.calls()).filter((c) =>
      /identity_key|cache_messages|notification_session/.test(c.command),
    );
    assert.deepEqual(
      stored.map((c) => c.command).filter((c) => c !== "load_identity_key"),
      [],
      "nothing stored",
    );

    await page.getByRole("button", { name: "继续" }).click();
    await page.locator(".app-shell.authenticated").waitFor();
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});
