// The settings, contact and group dialogs against the stand-in service: two
// accounts become contacts, a group is made and changed, a stale lookup never
// shows, and a password change re-encrypts the key backups.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createCipheriv, createDecipheriv, generateKeyPairSync, pbkdf2Sync, randomBytes } from "node:crypto";
import { watchErrors } from "./harness.mjs";
import { installFakeHost } from "./fakeHost.mjs";
import { signInPeer } from "./peers.mjs";
import { standInClient } from "./signinService.mjs";

const client = standInClient();

async function signedIn(number, password = "vemora-demo") {
  const context = await client.browser.newContext();
  const page = await context.newPage();
  const errors = watchErrors(page);
  await installFakeHost(page, { answers: { get_device_name: { json: "Linux (e2e)" } } });
  await page.goto(`${client.server.url}/index.html`);
  await page.getByText("已通过安全验证").waitFor();
  await page.getByLabel("号码").fill(number);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "继续" }).click();
  await page.locator(".conversation-panel").waitFor();
  return { context, page, errors };
}

const listRow = (page, name) => page.locator(".conversation-row", { hasText: name });
const state = () => client.service.control("GET", "/state");

test("a contact added by number and accepted on the other side gives both a conversation", async () => {
  const asking = await signedIn("10004");
  const asked = await signedIn("10002");
  try {
    const { page } = asking;
    await page.getByRole("button", { name: "添加联系人" }).click();
    const dialog = page.getByRole("dialog", { name: "添加联系人" });
    await dialog.getByLabel("对方的登录号码").fill("10004");
    await dialog.getByText("这是你自己的号码，不能添加自己为联系人").waitFor();
    await dialog.getByLabel("对方的登录号码").fill("10002");
    await dialog.locator(".contact-card", { hasText: "苏晴" }).waitFor();
    await dialog.getByLabel("好友请求留言").fill("  周末一起徒步吗  ");
    await dialog.getByRole("button", { name: "发送请求" }).click();
    await dialog.getByText("好友请求已发送，等待对方处理").waitFor();
    await page.keyboard.press("Escape");

    // The request reaches the other side's list; accepting opens the conversation on both.
    const other = asked.page;
    await listRow(other, "王一帆").click();
    await other.getByText("周末一起徒步吗").first().waitFor();
    await other.getByRole("button", { name: "同意" }).click();
    await listRow(other, "王一帆").locator(".request-tag").waitFor({ state: "detached" });
    await listRow(other, "王一帆").waitFor();
    await listRow(page, "苏晴").waitFor();

    // Now a contact: the dialog offers the chat instead of a request.
    await page.getByRole("button", { name: "添加联系人" }).click();
    await dialog.getByLabel("对方的登录号码").fill("10002");
    await dialog.getByText("已在联系人列表").waitFor();
    await dialog.getByRole("button", { name: "发消息" }).click();
    await page.locator(".conversation-header", { hasText: "苏晴" }).waitFor();
    assert.deepEqual(
      asking.errors.filter((e) => !/status of 4\d\d/.test(e)),
      [],
    );
  } finally {
    await asking.context.close();
    await asked.context.close();
  }
});

test("asking back someone who asked leaves both requests waiting, as the dialog says", async () => {
  for (const [number, displayName] of [
    ["26001", "回请甲"],
    ["26002", "回请乙"],
  ])
    await client.service.control("POST", "/users", { accountNumber: number, password: "vemora-demo", displayName });
  const first = await signInPeer(client.service.origin, "26001");
  await first.request("POST", "/contact-requests", { accountNumber: "26002", message: "甲先加你" });
  const { context, page, errors } = await signedIn("26002");
  try {
    await listRow(page, "回请甲").locator(".request-tag").waitFor();
    await page.getByRole("button", { name: "添加联系人" }).click();
    const dialog = page.getByRole("dialog", { name: "添加联系人" });
    await dialog.getByLabel("对方的登录号码").fill("26001");
    await dialog.locator(".contact-card", { hasText: "回请甲" }).waitFor();
    await dialog.getByLabel("好友请求留言").fill("乙也加你");
    await dialog.getByRole("button", { name: "发送请求" }).click();
    await dialog.getByText("好友请求已发送，等待对方处理").waitFor();

    // What the dialog says holds on the other side: the request waits there,
    // and the two are not contacts yet.
    const incoming = (await first.request("GET", "/contact-requests")).incoming;
    assert.deepEqual(
      incoming.map((r) => [r.user.displayName, r.message]),
      [["回请乙", "乙也加你"]],
    );
    assert.deepEqual((await first.request("GET", "/contacts")).contacts, []);
    // Looked up again, the card says the request waits, and this side's own
    // incoming request is still there to answer.
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "添加联系人" }).click();
    await dialog.getByLabel("对方的登录号码").fill("26001");
    await dialog.getByText("已发送请求，等待对方处理").waitFor();
    await page.keyboard.press("Escape");
    await listRow(page, "回请甲").locator(".request-tag").waitFor();

    // The first one accepts: contacts, and neither request is left.
    const conversationId = (await first.request("POST", `/contact-requests/${incoming[0].id}/accept`)).conversationId;
    assert.ok(conversationId);
    await listRow(page, "回请甲").locator(".request-tag").waitFor({ state: "detached" });
    await listRow(page, "回请甲").waitFor();
    assert.deepEqual((await first.request("GET", "/contact-requests")).incoming, []);
    assert.deepEqual(
      errors.filter((e) => !/status of 4\d\d/.test(e)),
      [],
    );
  } finally {
    await context.close();
  }
});

test("a slow answer for an earlier number never shows its user", async () => {
  const { context, page } = await signedIn("10001");
  try {
    await client.service.control("DELETE", "/requests");
    await client.service.control("POST", "/stall", { method: "GET", path: "/users/lookup", times: 1, delayMs: 2_000 });
    await page.getByRole("button", { name: "添加联系人" }).click();
    const dialog = page.getByRole("dialog", { name: "添加联系人" });
    const field = dialog.getByLabel("对方的登录号码");
    const lookup = (number) => (r) => r.url().includes("/users/lookup") && r.url().includes(`number=${number}`);
    const heldAnswer = page.waitForResponse(lookup("10002"), { timeout: 0 });
    const firstAsked = page.waitForRequest(lookup("10002"), { timeout: 0 });
    await field.fill("10002");
    // Past the 350 ms pause, the first lookup is on its way and held.
    await firstAsked;
    await field.fill("10003");
    await dialog.locator(".contact-card", { hasText: "陈默" }).waitFor();
    // The held answer has reached the page, and the page has had a frame to show it.
    await (await heldAnswer).finished();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    assert.equal(await dialog.locator(".contact-card", { hasText: "苏晴" }).count(), 0);
    assert.equal(await dialog.locator(".contact-card", { hasText: "陈默" }).count(), 1);
    // Both were answered: the held one for 苏晴 too, and it was dropped.
    const asked = (await client.service.control("GET", "/requests")).requests.filter((r) =>
      r.path.includes("/users/lookup"),
    );
    assert.deepEqual(asked.map((r) => [new URL(r.path, "http://x").searchParams.get("number"), r.status]).sort(), [
      ["10002", 200],
      ["10003", 200],
    ]);
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});

test("a group is created, renamed, loses a member, changes owner and is left", async () => {
  const { context, page, errors } = await signedIn("10001");
  try {
    await page.getByRole("button", { name: "创建群聊" }).click();
    const create = page.getByRole("dialog", { name: "创建群聊" });
    await create.getByRole("button", { name: /苏晴/ }).click();
    await create.getByRole("button", { name: /陈默/ }).click();
    await create.getByLabel("群聊名称").fill("  新的小组  ");
    await create.getByText("3/5000 人").waitFor();
    await create.getByRole("button", { name: "创建", exact: true }).click();
    await page.locator(".conversation-header", { hasText: "新的小组" }).waitFor();

    await page.getByRole("button", { name: "查看新的小组的群信息" }).click();
    const info = page.getByRole("dialog", { name: "群信息" });
    await info.getByText("新的小组 · 3 名成员").waitFor();
    await info.getByLabel("群名称").fill("改过的小组");
    await info.getByRole("button", { name: "保存", exact: true }).click();
    await listRow(page, "改过的小组").waitFor();
    await info.getByText("改过的小组 · 3 名成员").waitFor();
    assert.equal(await info.getByRole("button", { name: "保存", exact: true }).isDisabled(), true);

    await info.getByRole("button", { name: "移除陈默" }).click();
    await page.getByRole("alertdialog", { name: "移除成员" }).getByRole("button", { name: "移除" }).click();
    await info.getByText("改过的小组 · 2 名成员").waitFor();

    await info.getByRole("button", { name: "转让群主给苏晴" }).click();
    await page.getByRole("dialog", { name: "转让群主" }).getByRole("button", { name: "转让" }).click();
    await info.getByText("你是成员").waitFor();
    assert.equal(await info.getByLabel("群名称").count(), 0);

    await info.getByRole("button", { name: "退出群聊" }).click();
    await page.getByRole("alertdialog", { name: "退出群聊" }).getByRole("button", { name: "退出" }).click();
    await info.waitFor({ state: "detached" });
    await listRow(page, "改过的小组").waitFor({ state: "detached" });

    const group = (await state()).conversations.find((c) => c.kind === "GROUP" && c.name === "改过的小组");
    const users = (await state()).users;
    const id = (number) => users.find((u) => u.accountNumber === number).id;
    assert.ok(group, "the stand-in holds the renamed group");
    assert.deepEqual([...group.members].sort(), [id("10002")].sort());
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

/** A key backup as a device of the account makes it: the 32-byte secret sealed under the password. */
function sealBackup(secret, password) {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const key = pbkdf2Sync(Buffer.from(password), salt, 600_000, 32, "sha256");
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  const ciphertext = Buffer.concat([cipher.update(secret), cipher.final(), cipher.getAuthTag()]);
  return {
    salt: salt.toString("base64url"),
    nonce: nonce.toString("base64url"),
    ciphertext: ciphertext.toString("base64url"),
  };
}

function openBackup(backup, password) {
  const b = (text) => Buffer.from(text, "base64url");
  const key = pbkdf2Sync(Buffer.from(password), b(backup.salt), 600_000, 32, "sha256");
  const sealed = b(backup.ciphertext);
  const decipher = createDecipheriv("aes-256-gcm", key, b(backup.nonce));
  decipher.setAuthTag(sealed.subarray(32));
  return Buffer.concat([decipher.update(sealed.subarray(0, 32)), decipher.final()]);
}

async function devicePair(peer, password) {
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  const secret = Buffer.from(privateKey.export({ format: "jwk" }).d, "base64url");
  await peer.request("PUT", "/devices/key", { publicKey: publicKey.export({ format: "jwk" }).x });
  await peer.request("PUT", "/devices/key-backup", { version: 1, ...sealBackup(secret, password) });
  return secret;
}

test("the password change re-encrypts every backup, also after a backup changed underneath it", async () => {
  const old = "vemora-demo";
  const peer = await signInPeer(client.service.origin, "10003", old);
  const secrets = new Map([[peer.deviceId, await devicePair(peer, old)]]);
  const { context, page } = await signedIn("10003", old);
  try {
    await page.getByRole("button", { name: "设置" }).click();
    const settings = page.getByRole("dialog", { name: "设置" });
    await settings.getByRole("button", { name: "修改密码" }).click();
    const dialog = page.getByRole("dialog", { name: "修改密码" });
    await dialog.getByLabel("旧密码").fill(old);
    await dialog.getByLabel("新密码", { exact: true }).fill("new-secret-1");
    await dialog.getByLabel("确认新密码").fill("new-secret-1");

    // The change is held at the service while a second device writes its backup: the list it was made from is stale.
    await client.service.control("POST", "/stall", { method: "PUT", path: "/auth/password", times: 1 });
    await dialog.getByRole("button", { name: "确认修改" }).click();
    await dialog.getByRole("button", { name: "修改中…" }).waitFor();
    const second = await signInPeer(client.service.origin, "10003", old);
    secrets.set(second.deviceId, await devicePair(second, old));
    await client.service.control("DELETE", "/rules");
    await dialog.getByText("设备信息已更新，请重新提交").waitFor();

    await dialog.getByRole("button", { name: "确认修改" }).click();
    await page.getByRole("dialog", { name: "修改成功" }).getByText("密码修改成功。").waitFor();

    const user = (await state()).users.find((u) => u.accountNumber === "10003");
    const held = (await client.service.control("GET", "/devices")).devices.filter(
      (d) => d.userId === user.id && d.backup,
    );
    for (const [deviceId, secret] of secrets) {
      const device = held.find((d) => d.id === deviceId);
      assert.ok(device, `the backup of ${deviceId} is still held`);
      assert.deepEqual(openBackup(device.backup, "new-secret-1"), secret);
      assert.throws(() => openBackup(device.backup, old));
    }
    await signInPeer(client.service.origin, "10003", "new-secret-1");
  } finally {
    await client.service.control("DELETE", "/rules");
    await context.close();
  }
});
