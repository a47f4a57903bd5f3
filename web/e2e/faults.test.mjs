// Faults the client survives, against the stand-in: the service restarting in
// the middle of a session, and failing (500) or leaving a request unanswered
// past the client's deadline on the endpoints the signed-in screens call.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { openConversation, standInClient, submitSignIn } from "./signinService.mjs";
import { signInPeer } from "./peers.mjs";
import { storingHost } from "./storingHost.mjs";

const client = standInClient();

/** The client gives up on a request the service leaves unanswered this long. */
const requestDeadlineMs = 30_000;

/**
 * The two faults every endpoint is tried with: the next matching request
 * answers 500, or is held without an answer until the page's clock has run
 * past the client's deadline (then let go, as a service that answers late
 * would). `run` does the action and `shown` waits for what the user sees.
 */
const faults = [
  {
    name: "500",
    async apply(page, rule, run, shown, { hold = false } = {}) {
      await client.service.control("POST", "/fail", { ...rule, status: 500, error: "internal_error", times: 1 });
      if (hold) await holdFailing(rule);
      await run();
      await shown();
    },
  },
  {
    name: "timeout",
    async apply(page, rule, run, shown, { hold = false } = {}) {
      await client.service.control("POST", "/stall", { ...rule, times: 1 });
      if (hold) await holdFailing(rule);
      const held = hold ? 1 : 0;
      await run();
      // The request reaches the service (and uses the rule up) before the clock jumps.
      while ((await client.service.control("GET", "/rules")).rules.length > held) await sleep(50);
      await sleep(100);
      await page.clock.fastForward(requestDeadlineMs + 1000);
      await shown();
    },
  },
];

/**
 * With `hold`, the requests after the faulty one answer 500 until the rules
 * are cleared: what the page retries by itself (a chat loads again once the
 * service answers) keeps failing while the test looks at the failure.
 */
async function holdFailing(rule) {
  await client.service.control("POST", "/fail", { ...rule, status: 500, error: "internal_error" });
}

/** A fresh pair of accounts with a direct conversation between them. */
async function newPair(prefix) {
  const make = (n, displayName) =>
    client.service.control("POST", "/users", { accountNumber: `${prefix}${n}`, password: "vemora-demo", displayName });
  await make(1, `故障甲${prefix}`);
  await make(2, `故障乙${prefix}`);
  const { conversationId } = await client.service.control("POST", "/contacts", { a: `${prefix}1`, b: `${prefix}2` });
  return { me: `${prefix}1`, other: `${prefix}2`, otherName: `故障乙${prefix}`, conversationId };
}

/**
 * A page with a clock the test can move, signed in as `number`; its fake host
 * answers the device name, or is given (`fakeHost`: installFakeHost's options).
 */
async function signedInWithClock(number, fakeHost = { answers: { get_device_name: { json: "Linux (e2e-box)" } } }) {
  const context = await client.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.clock.install();
  const host = await installFakeHost(page, fakeHost);
  await page.goto(`${client.server.url}/index.html`);
  await submitSignIn(page, number);
  await page.locator(".conversation-panel").waitFor();
  return { context, page, host, errors };
}

/** What the page handed to the message cache so far, as texts. */
async function cachedTexts(host) {
  const calls = (await host.calls()).filter((c) => c.command === "cache_messages");
  return calls.flatMap((c) => c.args.messages.map((m) => m.text));
}

const expectedNoise = /Failed to load resource|net::ERR_|Failed to fetch|WebSocket|加载会话失败|status of 500/i;
/** The page's console errors other than the failed requests a fault makes. */
const unexpectedErrors = (errors) => errors.filter((e) => !expectedNoise.test(e));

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

test("in a conversation, the messages, a send, a recall and a read mark failing or unanswered: a clear text, nothing stored wrongly, and a retry works", async () => {
  const { me, other, otherName, conversationId } = await newPair("2100");
  const peer = await signInPeer(client.service.origin, other);
  await peer.send(conversationId, "最早的一条");
  const { context, page, host, errors } = await signedInWithClock(me);
  const composer = page.getByRole("textbox", { name: "输入消息" });
  const sendButton = page.getByRole("button", { name: "发送消息", exact: true });
  const rowsOf = (text) => page.locator(".message-list .message-row", { hasText: text });
  try {
    for (const fault of faults) {
      // Opening the conversation: its first page fails, the pane offers the retry while the service
      // keeps failing, and once it answers the chat loads by itself with the next poll.
      await page.locator(".conversation-row", { hasText: otherName }).waitFor();
      await fault.apply(
        page,
        { method: "GET", path: "/conversations/*/messages" },
        () => openConversation(page, otherName),
        () => page.getByText("加载消息失败，点击重试").waitFor(),
        { hold: true },
      );
      await client.service.control("DELETE", "/rules");
      await page.clock.fastForward(5_000);
      await rowsOf("最早的一条").waitFor();

      // A send: the composer keeps the text and says the send failed; nothing is cached as sent.
      const text = `发送 ${fault.name}`;
      await composer.fill(text);
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/*/messages" },
        () => sendButton.click(),
        () => page.locator(".composer-notice", { hasText: "消息发送失败，请重试" }).waitFor(),
      );
      assert.equal(await composer.inputValue(), text, fault.name);
      assert.deepEqual(
        (await cachedTexts(host)).filter((t) => t === text),
        [],
        `${fault.name}: not cached as sent`,
      );
      await client.service.control("DELETE", "/rules");
      // The retry keeps the attempt's client id: one message, also when the late answer was applied.
      await sendButton.click();
      await page.waitForFunction(() => document.querySelector(".composer textarea")?.value === "");
      await rowsOf(text).waitFor();
      assert.equal(await rowsOf(text).count(), 1, `${fault.name}: shown once`);
      assert.equal((await peer.messages(conversationId)).filter((m) => m.text === text).length, 1, fault.name);

      // A recall: the menu says it failed and the message stays; the retry recalls it.
      const sent = (await peer.messages(conversationId)).find((m) => m.text === text);
      await rowsOf(text).locator(".message-bubble").click({ button: "right" });
      const menu = page.getByRole("menu", { name: "消息菜单" });
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/*/recall" },
        () => menu.getByRole("menuitem", { name: "撤回" }).click(),
        () => menu.getByRole("alert").filter({ hasText: "撤回失败，请检查连接后重试" }).waitFor(),
      );
      assert.equal(await rowsOf(text).count(), 1, `${fault.name}: not recalled`);
      await client.service.control("DELETE", "/rules");
      // The late answer of the timeout may have recalled it already; then the retry is refused as such.
      const recalled = (await peer.messages(conversationId)).find((m) => m.id === sent.id).recalledAt;
      if (!recalled) await menu.getByRole("menuitem", { name: "撤回" }).click();
      else await page.keyboard.press("Escape");
      await page.locator(".message-recall-notice", { hasText: "你撤回了一条消息" }).last().waitFor();
      await page.keyboard.press("Escape");

      // A read mark: the other side's message is read here, the mark's post fails, and it is posted again later.
      const theirs = await peer.send(conversationId, `读到 ${fault.name}`);
      const markOf = async () =>
        (await peer.request("GET", "/conversations")).conversations.find((c) => c.id === conversationId).otherUser
          .lastReadSeq;
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/*/read" },
        () => rowsOf(`读到 ${fault.name}`).waitFor(),
        async () => {
          await sleep(500);
          assert.ok(BigInt(await markOf()) < BigInt(theirs.seq) || fault.name === "timeout", fault.name);
        },
      );
      await client.service.control("DELETE", "/rules");
      for (let i = 0; i < 20 && BigInt(await markOf()) < BigInt(theirs.seq); i++) {
        await page.clock.fastForward(5_000);
        await sleep(250);
      }
      assert.equal(await markOf(), theirs.seq, `${fault.name}: the mark reached the service after all`);

      await page.locator(".conversation-row", { hasText: otherName }).waitFor();
      // Leave the conversation so the next round opens it afresh.
      await page.reload();
      await submitSignIn(page, me);
      await page.locator(".conversation-panel").waitFor();
    }
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});

test("in the dialogs, a lookup, a contact request, a group's contacts and creation, a password change and the sign-out failing or unanswered: a clear text, nothing stored wrongly, and a retry works", async () => {
  const { me, otherName } = await newPair("2200");
  // One to add in each round.
  for (const n of [3, 4])
    await client.service.control("POST", "/users", {
      accountNumber: `2200${n}`,
      password: "vemora-demo",
      displayName: `待加的人${n}`,
    });
  const { context, page, errors } = await signedInWithClock(me);
  // Requests that change something are dropped unanswered, so the retry is not met by the late change.
  const drop = { drop: true };
  try {
    for (const [round, fault] of faults.entries()) {
      const wanted = { number: `2200${3 + round}`, name: `待加的人${3 + round}` };
      // Looking a number up: any failure reads as no such user; the next lookup finds them.
      await page.getByRole("button", { name: "添加联系人" }).click();
      const addDialog = page.getByRole("dialog", { name: "添加联系人" });
      const field = addDialog.getByLabel("对方的登录号码");
      await fault.apply(
        page,
        { method: "GET", path: "/users/lookup" },
        () => field.fill(wanted.number),
        () => addDialog.getByText("未找到该号码的用户").waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      await addDialog.getByRole("button", { name: "查找" }).click();
      await addDialog.locator(".contact-card", { hasText: wanted.name }).waitFor();

      // Sending the request: the failure's own text under the card; the retry sends it.
      await fault.apply(
        page,
        { method: "POST", path: "/contact-requests", ...drop },
        () => addDialog.getByRole("button", { name: "发送请求" }).click(),
        () =>
          addDialog
            .getByText(fault.name === "500" ? "internal_error" : "the service did not answer /contact-requests in time")
            .waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      await addDialog.getByRole("button", { name: "发送请求" }).click();
      await addDialog.getByText("好友请求已发送，等待对方处理").waitFor();
      await page.keyboard.press("Escape");
      await addDialog.waitFor({ state: "detached" });

      // A group: its contacts fail to load, then its creation fails; the dialog says which, no group is made.
      const groupsBefore = (await client.service.control("GET", "/state")).conversations.filter(
        (c) => c.kind === "GROUP",
      ).length;
      const groupDialog = page.getByRole("dialog", { name: "创建群聊" });
      await fault.apply(
        page,
        { method: "GET", path: "/contacts" },
        () => page.getByRole("button", { name: "创建群聊" }).click(),
        () => groupDialog.getByText("联系人加载失败，请稍后重试").waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      await page.keyboard.press("Escape");
      await groupDialog.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "创建群聊" }).click();
      await groupDialog.getByRole("button", { name: new RegExp(otherName) }).click();
      const groupName = `小组 ${fault.name}`;
      await groupDialog.getByLabel("群聊名称").fill(groupName);
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/groups", ...drop },
        () => groupDialog.getByRole("button", { name: "创建", exact: true }).click(),
        () => groupDialog.getByText("创建群聊失败，请稍后重试").waitFor(),
      );
      const groups = async () =>
        (await client.service.control("GET", "/state")).conversations.filter((c) => c.kind === "GROUP");
      assert.equal((await groups()).length, groupsBefore, `${fault.name}: no group made`);
      await client.service.control("DELETE", "/rules");
      await groupDialog.getByRole("button", { name: "创建", exact: true }).click();
      await page.locator(".conversation-header", { hasText: groupName }).waitFor();
      assert.equal((await groups()).filter((g) => g.name === groupName).length, 1, `${fault.name}: one group`);

      // A password change: the dialog says it failed, the old password and every key backup stay as they were.
      const backups = async () => (await client.service.control("GET", "/devices")).devices.map((d) => d.backup);
      const backupsBefore = await backups();
      await page.getByRole("button", { name: "设置" }).click();
      const settings = page.getByRole("dialog", { name: "设置" });
      await settings.getByRole("button", { name: "修改密码" }).click();
      const passwordDialog = page.getByRole("dialog", { name: "修改密码" });
      const newPassword = `changed-${fault.name}`;
      const oldPassword = fault.name === "500" ? "vemora-demo" : "changed-500";
      await passwordDialog.getByLabel("旧密码").fill(oldPassword);
      await passwordDialog.getByLabel("新密码", { exact: true }).fill(newPassword);
      await passwordDialog.getByLabel("确认新密码").fill(newPassword);
      await fault.apply(
        page,
        { method: "PUT", path: "/auth/password", ...drop },
        () => passwordDialog.getByRole("button", { name: "确认修改" }).click(),
        () =>
          passwordDialog
            .getByText(fault.name === "500" ? "修改失败，请稍后重试" : "修改失败，请检查网络后重试")
            .waitFor(),
      );
      assert.deepEqual(await backups(), backupsBefore, `${fault.name}: no backup replaced`);
      await signInPeer(client.service.origin, me, oldPassword);
      await client.service.control("DELETE", "/rules");
      await passwordDialog.getByRole("button", { name: "确认修改" }).click();
      await page.getByRole("dialog", { name: "修改成功" }).getByText("密码修改成功。").waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "修改成功" }).waitFor({ state: "detached" });
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });

      // Signing out: whatever the service answers, this window is signed out; signing in again works.
      await page.getByRole("button", { name: "设置" }).click();
      await fault.apply(
        page,
        { method: "POST", path: "/auth/logout" },
        async () => {
          await settings.getByRole("button", { name: "退出登录" }).click();
          await page.getByRole("alertdialog", { name: "退出登录" }).getByRole("button", { name: "退出登录" }).click();
        },
        () => page.getByText("已通过安全验证").waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      assert.equal(await page.locator(".app-shell.authenticated").count(), 0, fault.name);
      await submitSignIn(page, me, newPassword);
      await page.locator(".conversation-panel").waitFor();
    }
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});

test("in the background, the conversation poll, the live connection's handshake and the session refresh failing or unanswered: the page keeps what it shows, stays signed in, and recovers", async () => {
  const { me, other, otherName, conversationId } = await newPair("2300");
  const peer = await signInPeer(client.service.origin, other);
  await peer.send(conversationId, "在线之前");
  const { context, page, errors } = await signedInWithClock(me);
  const rows = page.locator(".conversation-panel nav .conversation-row");
  const reconnecting = page.locator(".profile-reconnecting", { hasText: "正在重连..." });
  try {
    await page.locator(".conversation-row", { hasText: otherName }).waitFor();
    await openConversation(page, otherName);
    const listed = await rows.count();
    for (const fault of faults) {
      // The poll: the list stays as it was, with no text about it.
      await fault.apply(
        page,
        { method: "GET", path: "/conversations" },
        () => page.clock.fastForward(5_000),
        () => sleep(300),
      );
      assert.equal(await rows.count(), listed, `${fault.name}: the list is kept`);
      await client.service.control("DELETE", "/rules");

      // The live connection ends and its next handshake fails (or hangs until the connection closes):
      // the page says it reconnects, and a message sent meanwhile is shown once it is back.
      const handshake = { path: "/ws", ...(fault.name === "timeout" ? { drop: true } : {}) };
      await (fault.name === "500"
        ? client.service.control("POST", "/fail", { ...handshake, status: 500, times: 1 })
        : client.service.control("POST", "/stall", { ...handshake, times: 1 }));
      await client.service.control("POST", "/drop-sockets", { user: me });
      await reconnecting.waitFor();
      const meanwhile = await peer.send(conversationId, `断线期间 ${fault.name}`);
      while ((await client.service.control("GET", "/rules")).rules.length > 0) {
        await page.clock.fastForward(1_000);
        await sleep(100);
      }
      await client.service.control("DELETE", "/rules");
      for (let i = 0; i < 60 && (await reconnecting.count()) > 0; i++) {
        await page.clock.fastForward(1_000);
        await sleep(100);
      }
      await page.locator(`.message-list [data-message-id="${meanwhile.id}"]`).waitFor();
      assert.equal(await page.locator(`.message-list [data-message-id="${meanwhile.id}"]`).count(), 1);

      // The session's refresh: the access token has run out and its refresh fails; the page stays signed in,
      // and the next refresh gives it a token again.
      await client.service.control("POST", "/expire-tokens", { user: me });
      const since = (await client.service.control("GET", "/requests")).requests.at(-1).index + 1;
      await fault.apply(
        page,
        { method: "POST", path: "/auth/refresh", ...(fault.name === "timeout" ? { drop: true } : {}) },
        () => page.clock.fastForward(5_000),
        () => sleep(300),
      );
      await client.service.control("DELETE", "/rules");
      assert.equal(await page.locator(".app-shell.authenticated").count(), 1, `${fault.name}: still signed in`);
      assert.ok(
        (await client.service.control("GET", `/requests?since=${since}`)).requests.some(
          (r) => r.path === "/api/v1/auth/refresh" && r.status !== 200,
        ),
        `${fault.name}: the refresh did fail`,
      );
      const answered = async () =>
        (await client.service.control("GET", `/requests?since=${since}`)).requests.some(
          (r) => r.path === "/api/v1/conversations" && r.status === 200 && r.userId !== null,
        );
      for (let i = 0; i < 20 && !(await answered()); i++) {
        await page.clock.fastForward(5_000);
        await sleep(250);
      }
      assert.ok(await answered(), `${fault.name}: the poll is answered again after a new refresh`);

      // The local-network panel's presence and device list: it says the devices could not be fetched,
      // and its next refresh clears that.
      await page.getByRole("button", { name: "局域网传输" }).click();
      const lan = page.getByRole("dialog", { name: "局域网传输" });
      const lanFailed = lan.getByText("获取设备失败，请检查服务器连接");
      for (const path of ["/lan/presence", "/lan/devices"]) {
        await fault.apply(
          page,
          { path },
          () => page.clock.fastForward(5_000),
          () => lanFailed.waitFor(),
        );
        await client.service.control("DELETE", "/rules");
        for (let i = 0; i < 20 && (await lanFailed.count()) > 0; i++) {
          await page.clock.fastForward(5_000);
          await sleep(100);
        }
        assert.equal(await lanFailed.count(), 0, `${fault.name} ${path}: cleared`);
      }
      await page.keyboard.press("Escape");
      await lan.waitFor({ state: "detached" });
    }
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});

async function signedInStoring(number) {
  const host = storingHost({ deviceName: "Linux (e2e-box)" });
  return { ...(await signedInWithClock(number, { handler: host.handler })), stored: host.state.stored };
}

test("a file's upload and download failing or unanswered at each step: the row or the card says so, nothing is sent or stored half, and a retry finishes it", async () => {
  const { me, other, otherName, conversationId } = await newPair("2400");
  const sender = await signedInStoring(me);
  const receiver = await signedInStoring(other);
  const peer = await signInPeer(client.service.origin, other);
  const fileMessages = async (name) =>
    (await peer.messages(conversationId)).filter((m) => m.file && m.file.filename === name);
  try {
    await openConversation(sender.page, otherName);
    await openConversation(receiver.page, `故障甲2400`);
    const uploadSteps = [
      { step: "devices", rule: { method: "GET", path: "/conversations/*/file-devices" } },
      { step: "init", rule: { method: "POST", path: "/files/init" } },
      { step: "chunk", rule: { method: "PUT", path: "/files/*/chunks/*" }, only: "500" },
      { step: "complete", rule: { method: "POST", path: "/files/*/complete" } },
      { step: "message", rule: { method: "POST", path: "/conversations/*/messages", drop: true } },
    ];
    const sent = [];
    for (const fault of faults) {
      for (const { step, rule, only } of uploadSteps) {
        if (only && only !== fault.name) continue;
        const name = `${step}-${fault.name}.bin`;
        const bytes = Buffer.from(`the bytes of ${name}`);
        const row = sender.page.locator(".direct-progress", { hasText: name });
        await fault.apply(
          sender.page,
          rule,
          async () => {
            await sender.page.locator(".composer .file-transfer input[type=file]").setInputFiles({
              name,
              mimeType: "application/octet-stream",
              buffer: bytes,
            });
            await sender.page.locator(".composer-attachment", { hasText: name }).waitFor();
            await sender.page.getByRole("button", { name: "发送消息", exact: true }).click();
          },
          () => row.locator(".upload-error").waitFor(),
        );
        const shown = await row.locator(".upload-error").textContent();
        assert.match(shown, /[\u3400-\u9fff]/, `${name}: a text of the program (${shown})`);
        assert.deepEqual(await fileMessages(name), [], `${name}: no message sent`);
        await client.service.control("DELETE", "/rules");
        await row.getByRole("button", { name: "重试" }).click();
        await row.waitFor({ state: "detached" });
        await sender.page.locator(".message-row.mine .file-transfer-card", { hasText: name }).waitFor();
        assert.equal((await fileMessages(name)).length, 1, `${name}: one message`);
        sent.push({ name, bytes, fault: fault.name, step });
      }
    }

    // Downloads on the other side, each step failing once.
    const downloadSteps = [
      { step: "meta", rule: { method: "GET", path: "/files/*" } },
      { step: "chunk", rule: { method: "GET", path: "/files/*/chunks/*" }, only: "500" },
    ];
    let next = 0;
    for (const fault of faults) {
      for (const { step, rule, only } of downloadSteps) {
        if (only && only !== fault.name) continue;
        // The newest ones, in view at the bottom of the list.
        const file = sent[sent.length - 1 - next++];
        const [message] = await fileMessages(file.name);
        const card = receiver.page.locator(".message-row.theirs", { hasText: file.name }).last();
        await card.waitFor();
        const saveAs = async () => {
          await card.locator(".message-bubble").click({ button: "right" });
          await receiver.page.getByRole("menu", { name: "消息菜单" }).getByRole("menuitem", { name: "另存为" }).click();
        };
        await fault.apply(receiver.page, rule, saveAs, () => card.locator(".file-card-error").waitFor());
        const shown = await card.locator(".file-card-error").textContent();
        assert.match(shown, /[\u3400-\u9fff]/, `${step} ${fault.name}: a text of the program (${shown})`);
        assert.equal(receiver.stored.has(message.file.id), false, `${step} ${fault.name}: nothing stored`);
        await client.service.control("DELETE", "/rules");
        // The card's own retry.
        await card.getByRole("button", { name: "重试" }).click();
        for (let i = 0; i < 100 && !receiver.stored.has(message.file.id); i++) await sleep(50);
        assert.ok(
          receiver.stored.get(message.file.id)?.bytes.equals(file.bytes),
          `${step} ${fault.name}: the bytes sent`,
        );
      }
    }
    for (const { errors } of [sender, receiver]) assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await client.service.control("DELETE", "/rules");
    await sender.context.close();
    await receiver.context.close();
  }
});

test("a group's members, name, additions, removals and owner, a contact request's answer, the profile and a chat's start failing or unanswered: a clear text, nothing changed, and a retry works", async () => {
  const { me, other, otherName } = await newPair("2500");
  const mine = await signInPeer(client.service.origin, me);
  const theirs = await signInPeer(client.service.origin, other);
  // Contacts to add and remove, one a round, and one asking to become a contact each round.
  const newcomers = [];
  for (const n of [3, 4, 5, 6]) {
    const number = `2500${n}`;
    const user = await client.service.control("POST", "/users", {
      accountNumber: number,
      password: "vemora-demo",
      displayName: `来客${n}`,
    });
    if (n <= 4) await client.service.control("POST", "/contacts", { a: me, b: number });
    newcomers.push({ number, name: `来客${n}`, id: user.id });
  }
  const groupId = (
    await mine.request("POST", "/conversations/groups", {
      name: "故障小组",
      avatarId: 1,
      memberUserIds: [theirs.userId],
    })
  ).id;
  const groupState = async () =>
    (await client.service.control("GET", "/state")).conversations.find((c) => c.id === groupId);
  const { context, page, errors } = await signedInWithClock(me);
  const drop = { drop: true };
  try {
    await openConversation(page, "故障小组");
    const info = page.getByRole("dialog", { name: "群信息" });
    const openInfo = () => page.getByRole("button", { name: "查看故障小组的群信息" }).click();
    const closeInfo = async () => {
      await page.keyboard.press("Escape");
      await info.waitFor({ state: "detached" });
    };
    for (const [round, fault] of faults.entries()) {
      // One load of the members and contacts (the pane reads the members too, so the contacts fail here):
      // the dialog says they could not be loaded; opened again, it lists them.
      await fault.apply(page, { method: "GET", path: "/contacts" }, openInfo, () =>
        info.getByText("无法加载群成员").waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      await closeInfo();
      await openInfo();
      await info.getByText(otherName).waitFor();

      // The name.
      const name = `故障小组 ${fault.name}`;
      await info.getByLabel("群名称").fill(name);
      await fault.apply(
        page,
        { method: "PATCH", path: "/conversations/*/group", ...drop },
        () => info.getByRole("button", { name: "保存", exact: true }).click(),
        () => info.getByText("保存群资料失败").waitFor(),
      );
      assert.equal((await groupState()).name, "故障小组", `${fault.name}: not renamed`);
      await client.service.control("DELETE", "/rules");
      await info.getByRole("button", { name: "保存", exact: true }).click();
      await info.getByText(`${name} · `).waitFor();
      await info.getByLabel("群名称").fill("故障小组");
      await info.getByRole("button", { name: "保存", exact: true }).click();
      await info.getByText("故障小组 · ").waitFor();

      // Adding a contact, then removing them.
      const newcomer = newcomers[round];
      await info.getByRole("button", { name: /添加成员/ }).click();
      const adding = page
        .locator(".group-add-panel, [aria-label='添加成员'], dialog")
        .filter({ hasText: newcomer.name })
        .last();
      await adding.getByRole("button", { name: new RegExp(newcomer.name) }).click();
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/*/members", ...drop },
        () => adding.getByRole("button", { name: "添加", exact: true }).click(),
        () => page.getByText("添加失败，请稍后重试").waitFor(),
      );
      assert.equal((await groupState()).members.includes(newcomer.id), false, `${fault.name}: not added`);
      await client.service.control("DELETE", "/rules");
      await adding.getByRole("button", { name: "添加", exact: true }).click();
      await info.getByText(newcomer.name).waitFor();

      await info.getByRole("button", { name: `移除${newcomer.name}` }).click();
      const confirmRemove = page.getByRole("alertdialog", { name: "移除成员" });
      await fault.apply(
        page,
        { method: "DELETE", path: "/conversations/*/members/*", ...drop },
        () => confirmRemove.getByRole("button", { name: "移除" }).click(),
        () => confirmRemove.getByText("操作失败，请稍后重试").waitFor(),
      );
      assert.equal((await groupState()).members.includes(newcomer.id), true, `${fault.name}: not removed`);
      await client.service.control("DELETE", "/rules");
      await confirmRemove.getByRole("button", { name: "移除" }).click();
      await confirmRemove.waitFor({ state: "detached" });
      await info.getByText(newcomer.name).waitFor({ state: "detached" });

      // Handing the group over; the other side hands it back for the next round.
      await info.getByRole("button", { name: `转让群主给${otherName}` }).click();
      const confirmTransfer = page.getByRole("dialog", { name: "转让群主" });
      await fault.apply(
        page,
        { method: "POST", path: "/conversations/*/owner", ...drop },
        () => confirmTransfer.getByRole("button", { name: "转让" }).click(),
        () => confirmTransfer.getByText("转让群主失败，请稍后重试").waitFor(),
      );
      const ownerIs = async (userId) =>
        (await mine.request("GET", "/conversations")).conversations.find((c) => c.id === groupId).group.ownerUserId ===
        userId;
      assert.ok(await ownerIs(mine.userId), `${fault.name}: still the owner`);
      await client.service.control("DELETE", "/rules");
      await confirmTransfer.getByRole("button", { name: "转让" }).click();
      await info.getByText("你是成员").waitFor();
      await closeInfo();
      await theirs.request("POST", `/conversations/${groupId}/owner`, { userId: mine.userId });

      // A contact request: its answer fails; the request stays, and answering again opens the chat.
      const asker = newcomers[2 + round];
      const asking = await signInPeer(client.service.origin, asker.number);
      await asking.request("POST", "/contact-requests", { accountNumber: me, message: `加我 ${fault.name}` });
      await page.locator(".conversation-row", { hasText: asker.name }).click();
      const accept = page.getByRole("button", { name: "同意" });
      await fault.apply(
        page,
        { method: "POST", path: "/contact-requests/*/accept", ...drop },
        () => accept.click(),
        () => page.getByText("处理好友请求失败，请稍后重试").waitFor(),
      );
      assert.equal(
        (await mine.request("GET", "/contacts")).contacts.some((c) => c.id === asker.id),
        false,
        `${fault.name}: not a contact yet`,
      );
      await client.service.control("DELETE", "/rules");
      await accept.click();
      await page.locator(".conversation-header", { hasText: asker.name }).waitFor();

      // The nickname.
      await page.getByRole("button", { name: "设置" }).click();
      const settings = page.getByRole("dialog", { name: "设置" });
      const nickname = `改名 ${fault.name}`;
      await settings.getByRole("textbox", { name: "昵称" }).fill(nickname);
      await fault.apply(
        page,
        { method: "PUT", path: "/auth/profile", ...drop },
        () => settings.getByRole("button", { name: "保存昵称" }).click(),
        () => settings.getByText("保存失败，请稍后重试").waitFor(),
      );
      const named = async () =>
        (await client.service.control("GET", "/state")).users.find((u) => u.accountNumber === me).displayName;
      assert.notEqual(await named(), nickname, `${fault.name}: not renamed`);
      await client.service.control("DELETE", "/rules");
      await settings.getByRole("button", { name: "保存昵称" }).click();
      for (let i = 0; i < 50 && (await named()) !== nickname; i++) await sleep(50);
      assert.equal(await named(), nickname);
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });

      // Starting the chat with a contact from the add-contact dialog.
      await page.getByRole("button", { name: "添加联系人" }).click();
      const addDialog = page.getByRole("dialog", { name: "添加联系人" });
      await addDialog.getByLabel("对方的登录号码").fill(newcomer.number);
      await fault.apply(
        page,
        { method: "POST", path: "/conversations" },
        () => addDialog.getByRole("button", { name: "发消息" }).click(),
        () => addDialog.getByText("无法发起会话，请稍后重试").waitFor(),
      );
      await client.service.control("DELETE", "/rules");
      await addDialog.getByRole("button", { name: "发消息" }).click();
      await page.locator(".conversation-header", { hasText: newcomer.name }).waitFor();
      await openConversation(page, "故障小组");
    }
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});
