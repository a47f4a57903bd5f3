import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import type { RunningService } from "../src/service.ts";
import { call, conversationOf, signInAll, startTestService, type SignedIn } from "./helpers.ts";

describe("contacts and requests", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let su: SignedIn;
  let chen: SignedIn;
  let wang: SignedIn;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    [lin, su, chen, wang] = await signInAll(svc, "10001", "10002", "10003", "10004");
  });
  after(() => svc.close());

  test("lookup tells contacts and pending requests apart", async () => {
    const look = async (s: SignedIn, number: string) =>
      await call(svc, "GET", `/users/lookup?number=${encodeURIComponent(number)}`, { token: s.token });
    const contact = (await look(lin, "10002")).json.user;
    assert.deepEqual(contact, {
      id: su.userId,
      displayName: "苏晴",
      accountNumber: "10002",
      avatarId: 8,
      isContact: true,
      pendingRequest: false,
    });
    assert.deepEqual(
      [(await look(wang, "10001")).json.user.pendingRequest, (await look(wang, "10001")).json.user.isContact],
      [true, false],
    );
    assert.equal((await look(lin, "99999")).status, 404);
    assert.equal((await look(lin, "12")).status, 400);
  });

  test("the seeded pending request is listed, and the demo accounts' data is there", async () => {
    const incoming = (await call(svc, "GET", "/contact-requests", { token: lin.token })).json.incoming;
    assert.equal(incoming.length, 1);
    assert.deepEqual(incoming[0].user, { id: wang.userId, displayName: "王一帆", avatarId: 20 });
    assert.match(incoming[0].createdAt, /Z$/);
    const contacts = (await call(svc, "GET", "/contacts", { token: lin.token })).json.contacts
      .map((c: any) => c.accountNumber)
      .sort();
    assert.deepEqual(contacts, ["10002", "10003"]);
    const kinds = (await call(svc, "GET", "/conversations", { token: lin.token })).json.conversations
      .map((c: any) => c.kind)
      .sort();
    assert.deepEqual(kinds, ["DIRECT", "DIRECT", "GROUP"]);
  });

  test("sending requests: refusals, and the message is kept trimmed", async () => {
    const send = (s: SignedIn, accountNumber: string, message = "") =>
      call(svc, "POST", "/contact-requests", { token: s.token, body: { accountNumber, message } });
    const cases: [SignedIn, string, number, string][] = [
      [lin, "10001", 400, "cannot_add_self"],
      [lin, "10002", 409, "already_contact"],
      [lin, "55555", 404, "user_not_found"],
      [wang, "10001", 409, "request_pending"],
    ];
    for (const [s, number, status, code] of cases) {
      const reply = await send(s, number);
      assert.deepEqual([reply.status, reply.json.error], [status, code], `${number} ${code}`);
    }
    const sent = await send(su, "10004", "  你好  ");
    assert.deepEqual([sent.status, sent.bytes.length], [204, 0], "a sent request answers nothing");
    const incoming = (await call(svc, "GET", "/contact-requests", { token: wang.token })).json.incoming;
    assert.equal(incoming[0].message, "你好");
  });

  test("accepting makes contacts with a direct conversation; declining removes the request", async () => {
    const [request] = (await call(svc, "GET", "/contact-requests", { token: lin.token })).json.incoming;
    const accepted = await call(svc, "POST", `/contact-requests/${request.id}/accept`, { token: lin.token });
    assert.equal(accepted.status, 200);
    const listed = (await call(svc, "GET", "/conversations", { token: wang.token })).json.conversations;
    assert.ok(listed.some((c: any) => c.id === accepted.json.conversationId && c.otherUser.id === lin.userId));
    assert.equal((await call(svc, "POST", `/contact-requests/${request.id}/accept`, { token: lin.token })).status, 404);
    const opened = await call(svc, "POST", "/conversations", { token: wang.token, body: { otherUserId: lin.userId } });
    assert.equal(opened.json.id, accepted.json.conversationId);

    const [fromSu] = (await call(svc, "GET", "/contact-requests", { token: wang.token })).json.incoming;
    assert.equal(
      (await call(svc, "POST", `/contact-requests/${fromSu.id}/decline`, { token: chen.token })).status,
      404,
      "not addressed to chen",
    );
    assert.equal(
      (await call(svc, "POST", `/contact-requests/${fromSu.id}/decline`, { token: wang.token })).status,
      204,
    );
    assert.deepEqual((await call(svc, "GET", "/contact-requests", { token: wang.token })).json.incoming, []);
    const notContact = await call(svc, "POST", "/conversations", {
      token: su.token,
      body: { otherUserId: wang.userId },
    });
    assert.deepEqual([notContact.status, notContact.json.error], [403, "contact_required"]);
  });
});

describe("asking back someone who asked", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let wang: SignedIn;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    [lin, wang] = await signInAll(svc, "10001", "10004");
  });
  after(() => svc.close());

  const incomingOf = async (s: SignedIn) =>
    (await call(svc, "GET", "/contact-requests", { token: s.token })).json.incoming.map((r: any) => [
      r.user.id,
      r.message,
    ]);
  const lookup = async (s: SignedIn, number: string) => {
    const { isContact, pendingRequest } = (await call(svc, "GET", `/users/lookup?number=${number}`, { token: s.token }))
      .json.user;
    return { isContact, pendingRequest };
  };

  test("the request back waits like any other, and accepting either one answers both", async () => {
    // 王一帆 (10004) has asked 林舟 (10001); 林舟 asks back.
    const back = await call(svc, "POST", "/contact-requests", {
      token: lin.token,
      body: { accountNumber: "10004", message: "也加你" },
    });
    assert.deepEqual([back.status, back.bytes.length], [204, 0]);
    assert.deepEqual(await incomingOf(wang), [[lin.userId, "也加你"]]);
    assert.deepEqual(
      (await incomingOf(lin)).map(([id]: [string]) => id),
      [wang.userId],
    );
    assert.deepEqual(await lookup(lin, "10004"), { isContact: false, pendingRequest: true });
    assert.deepEqual(await lookup(wang, "10001"), { isContact: false, pendingRequest: true });
    const again = await call(svc, "POST", "/contact-requests", { token: lin.token, body: { accountNumber: "10004" } });
    assert.deepEqual([again.status, again.json.error], [409, "request_pending"]);

    // 王一帆 accepts the request back: contacts, and neither request is left.
    const [request] = (await call(svc, "GET", "/contact-requests", { token: wang.token })).json.incoming;
    const accepted = await call(svc, "POST", `/contact-requests/${request.id}/accept`, { token: wang.token });
    assert.equal(accepted.status, 200);
    assert.ok(accepted.json.conversationId);
    assert.deepEqual([await incomingOf(wang), await incomingOf(lin)], [[], []]);
    assert.deepEqual(await lookup(lin, "10004"), { isContact: true, pendingRequest: false });
    assert.deepEqual(await lookup(wang, "10001"), { isContact: true, pendingRequest: false });
  });
});

describe("groups", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let su: SignedIn;
  let chen: SignedIn;
  let wang: SignedIn;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    [lin, su, chen, wang] = await signInAll(svc, "10001", "10002", "10003", "10004");
  });
  after(() => svc.close());

  const create = (body: Record<string, unknown>) =>
    call(svc, "POST", "/conversations/groups", { token: lin.token, body });
  const members = async (id: string, s = lin) =>
    Object.fromEntries(
      (await call(svc, "GET", `/conversations/${id}/members`, { token: s.token })).json.members.map((m: any) => [
        m.accountNumber,
        m.role,
      ]),
    );

  test("creating checks name, picture and that members are contacts", async () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ name: "  ", avatarId: 1, memberUserIds: [su.userId] }, "invalid_group_name"],
      [{ name: "x".repeat(41), avatarId: 1, memberUserIds: [su.userId] }, "invalid_group_name"],
      [{ name: "g", avatarId: 10, memberUserIds: [su.userId] }, "invalid_avatar"],
      [{ name: "g", avatarId: 1, memberUserIds: [] }, "invalid_members"],
      [{ name: "g", avatarId: 1, memberUserIds: [wang.userId] }, "contact_required"],
    ];
    for (const [body, code] of cases) {
      const reply = await create(body);
      assert.deepEqual([reply.status, reply.json.error], [400, code], JSON.stringify(body));
    }
    const made = await create({ name: " 读书会 ", avatarId: 4, memberUserIds: [su.userId] });
    const listed = (await call(svc, "GET", "/conversations", { token: su.token })).json.conversations.find(
      (c: any) => c.id === made.json.id,
    );
    assert.deepEqual(listed.group, { name: "读书会", avatarId: 4, memberCount: 2, ownerUserId: lin.userId });
    assert.deepEqual(await members(made.json.id), { "10001": "OWNER", "10002": "MEMBER" });
  });

  test("only the owner renames, removes and transfers; members add their own contacts", async () => {
    const id = (await create({ name: "g1", avatarId: 1, memberUserIds: [su.userId] })).json.id;
    const asSu = (method: string, path: string, body?: unknown) => call(svc, method, path, { token: su.token, body });
    assert.equal((await asSu("PATCH", `/conversations/${id}/group`, { name: "x", avatarId: 2 })).status, 403);
    assert.equal((await asSu("DELETE", `/conversations/${id}/members/${lin.userId}`)).status, 403);
    assert.equal((await asSu("POST", `/conversations/${id}/owner`, { userId: su.userId })).status, 403);
    assert.equal((await asSu("DELETE", `/conversations/${id}`)).status, 403);
    // su adds chen, a contact of su's.
    assert.equal((await asSu("POST", `/conversations/${id}/members`, { userIds: [chen.userId] })).status, 204);
    const notContact = await asSu("POST", `/conversations/${id}/members`, { userIds: [wang.userId] });
    assert.deepEqual([notContact.status, notContact.json.error], [400, "contact_required"]);

    assert.equal(
      (
        await call(svc, "PATCH", `/conversations/${id}/group`, {
          token: lin.token,
          body: { name: "新名字", avatarId: 9 },
        })
      ).status,
      204,
    );
    assert.equal(
      (await call(svc, "POST", `/conversations/${id}/owner`, { token: lin.token, body: { userId: su.userId } })).status,
      204,
    );
    assert.deepEqual(await members(id), { "10001": "MEMBER", "10002": "OWNER", "10003": "MEMBER" });
    assert.equal((await asSu("DELETE", `/conversations/${id}/members/${chen.userId}`)).status, 204);
    assert.equal(
      (await call(svc, "GET", `/conversations/${id}/messages`, { token: chen.token })).status,
      404,
      "a removed member",
    );
    const gone = await call(svc, "POST", `/conversations/${id}/members`, {
      token: chen.token,
      body: { userIds: [lin.userId] },
    });
    assert.deepEqual([gone.status, gone.json.error], [403, "group_member_required"]);
  });

  test("members leave; the owner may not until ownership is handed on; dissolving removes the group for all", async () => {
    const id = (await create({ name: "g2", avatarId: 1, memberUserIds: [su.userId, chen.userId] })).json.id;
    const leave = (s: SignedIn) => call(svc, "POST", `/conversations/${id}/leave`, { token: s.token });
    const refused = await leave(lin);
    assert.deepEqual([refused.status, refused.json.error], [403, "owner_cannot_leave"]);
    assert.deepEqual(await members(id), { "10001": "OWNER", "10002": "MEMBER", "10003": "MEMBER" });
    assert.equal((await leave(chen)).status, 204);
    assert.equal((await call(svc, "GET", `/conversations/${id}/members`, { token: chen.token })).status, 404);
    assert.equal(
      (await call(svc, "POST", `/conversations/${id}/owner`, { token: lin.token, body: { userId: su.userId } })).status,
      204,
    );
    assert.equal((await leave(lin)).status, 204);
    assert.deepEqual(await members(id, su), { "10002": "OWNER" });
    assert.equal((await call(svc, "GET", `/conversations/${id}/members`, { token: lin.token })).status, 404);

    const direct = conversationOf(svc, "DIRECT", "10001", "10002");
    assert.equal(
      (await call(svc, "POST", `/conversations/${direct}/leave`, { token: lin.token })).json.error,
      "not_a_group",
    );
    assert.equal(
      (await call(svc, "DELETE", `/conversations/${direct}`, { token: lin.token })).json.error,
      "not_a_group",
    );

    const doomed = (await create({ name: "g3", avatarId: 1, memberUserIds: [su.userId] })).json.id;
    assert.equal((await call(svc, "DELETE", `/conversations/${doomed}`, { token: lin.token })).status, 204);
    for (const s of [lin, su]) {
      const listed = (await call(svc, "GET", "/conversations", { token: s.token })).json.conversations;
      assert.ok(!listed.some((c: any) => c.id === doomed));
    }
  });

  test("a member added later starts read at the group's end and reads the history before them", async () => {
    const id = (await create({ name: "later", avatarId: 2, memberUserIds: [su.userId] })).json.id;
    const said = [];
    for (const [i, text] of ["一", "二", "三"].entries()) {
      said.push(
        (
          await call(svc, "POST", `/conversations/${id}/messages`, {
            token: su.token,
            body: { clientMessageId: `l-${i}`, text },
          })
        ).json.message,
      );
    }
    assert.equal(
      (await call(svc, "POST", `/conversations/${id}/members`, { token: lin.token, body: { userIds: [chen.userId] } }))
        .status,
      204,
    );
    const listed = (await call(svc, "GET", "/conversations", { token: chen.token })).json.conversations.find(
      (c: any) => c.id === id,
    );
    assert.deepEqual([listed.lastReadSeq, listed.nextSeq, listed.unreadCount], [said[2].seq, said[2].seq, 0]);
    const page = (
      await call(svc, "GET", `/conversations/${id}/messages?beforeSeq=${BigInt(said[2].seq) + 1n}&limit=50`, {
        token: chen.token,
      })
    ).json;
    assert.deepEqual(
      page.messages.map((m: any) => m.text),
      ["一", "二", "三"],
    );
    // What follows counts as unread.
    await call(svc, "POST", `/conversations/${id}/messages`, {
      token: su.token,
      body: { clientMessageId: "l-4", text: "四" },
    });
    const after = (await call(svc, "GET", "/conversations", { token: chen.token })).json.conversations.find(
      (c: any) => c.id === id,
    );
    assert.equal(after.unreadCount, 1);
  });

  test("conversations are listed newest activity first", async () => {
    const a = (await create({ name: "old", avatarId: 1, memberUserIds: [su.userId] })).json.id;
    svc.clock.advance(1000);
    const b = (await create({ name: "new", avatarId: 1, memberUserIds: [su.userId] })).json.id;
    svc.clock.advance(1000);
    await call(svc, "POST", `/conversations/${a}/messages`, {
      token: lin.token,
      body: { clientMessageId: "o", text: "顶" },
    });
    const ids = (await call(svc, "GET", "/conversations", { token: lin.token })).json.conversations.map(
      (c: any) => c.id,
    );
    assert.ok(ids.indexOf(a) < ids.indexOf(b));
    const times = (await call(svc, "GET", "/conversations", { token: lin.token })).json.conversations.map(
      (c: any) => c.lastMessage?.acceptedAt ?? c.createdAt,
    );
    assert.deepEqual(times, [...times].sort().reverse());
  });
});
