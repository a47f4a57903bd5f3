import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { create } from "@bufbuild/protobuf";
import { AuthenticateSchema, TypingSchema, WebRtcSignalSchema } from "../src/gen/vemora/v1/envelope_pb.ts";
import { CLOSE_UNAUTHORIZED } from "../src/realtime.ts";
import type { RunningService } from "../src/service.ts";
import { TestSocket, barrier, call, conversationOf, signIn, startTestService, type SignedIn } from "./helpers.ts";

describe("realtime connection", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService({ seed: "demo" });
  });
  after(() => svc.close());

  test("authenticate is answered with the user and device", async () => {
    const s = await signIn(svc, "10001");
    const socket = await TestSocket.open(svc);
    socket.send({ case: "authenticate", value: create(AuthenticateSchema, { accessToken: s.token }) });
    const reply = await socket.next((e) => e.body.case === "authenticated");
    if (reply.body.case !== "authenticated") assert.fail("not authenticated");
    assert.deepEqual([reply.body.value.userId, reply.body.value.deviceId], [s.userId, s.deviceId]);
    assert.equal(reply.protocolVersion, 1);
    socket.close();
  });

  test("a bad, expired or missing authentication closes the socket", async () => {
    const expired = await signIn(svc, "10004");
    await call(svc, "POST", "/__control/expire-tokens", { body: { user: "10004" } });
    const attempts: [string, (s: TestSocket) => void][] = [
      [
        "unknown token",
        (s) => s.send({ case: "authenticate", value: create(AuthenticateSchema, { accessToken: "nope" }) }),
      ],
      [
        "expired token",
        (s) => s.send({ case: "authenticate", value: create(AuthenticateSchema, { accessToken: expired.token }) }),
      ],
      [
        "other frame first",
        (s) => s.send({ case: "typing", value: create(TypingSchema, { conversationId: "x", active: true }) }),
      ],
    ];
    for (const [name, act] of attempts) {
      const socket = await TestSocket.open(svc);
      act(socket);
      assert.equal(await socket.closed, CLOSE_UNAUTHORIZED, name);
      assert.ok(!socket.frames.some((e) => e.body.case === "authenticated"), name);
    }
  });

  test("the test control drops a user's sockets", async () => {
    const s = await signIn(svc, "10003");
    const socket = await TestSocket.signedIn(svc, s.token);
    const dropped = await call(svc, "POST", "/__control/drop-sockets", { body: { user: "10003" } });
    assert.equal(dropped.json.dropped, 1);
    await socket.closed;
  });
});

describe("pushes", () => {
  let svc: RunningService;
  let linA: SignedIn;
  let linB: SignedIn;
  let su: SignedIn;
  let chen: SignedIn;
  let sockets: { linA: TestSocket; linB: TestSocket; su: TestSocket; chen: TestSocket };
  let direct: string;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    linA = await signIn(svc, "10001", { deviceId: "lin-desktop" });
    linB = await signIn(svc, "10001", { deviceId: "lin-laptop" });
    su = await signIn(svc, "10002");
    chen = await signIn(svc, "10003");
    sockets = {
      linA: await TestSocket.signedIn(svc, linA.token),
      linB: await TestSocket.signedIn(svc, linB.token),
      su: await TestSocket.signedIn(svc, su.token),
      chen: await TestSocket.signedIn(svc, chen.token),
    };
    direct = conversationOf(svc, "DIRECT", "10001", "10002");
  });
  after(async () => {
    for (const s of Object.values(sockets)) s.close();
    await svc.close();
  });

  test("a new message reaches every member device, the sender's other device included", async () => {
    const sent = (
      await call(svc, "POST", `/conversations/${direct}/messages`, {
        token: linA.token,
        body: { clientMessageId: "push-1", text: "大家好 👋" },
      })
    ).json.message;
    for (const socket of [sockets.linB, sockets.su]) {
      const frame = await socket.next((e) => e.body.case === "newMessage" && e.body.value.id === sent.id);
      assert.equal(frame.body.case, "newMessage");
      if (frame.body.case !== "newMessage") continue;
      const nm = frame.body.value;
      assert.equal(nm.seq, BigInt(sent.seq));
      assert.equal(nm.senderDeviceId, "lin-desktop");
      assert.equal(nm.clientMessageId, "push-1");
      assert.equal(nm.acceptedAt, sent.acceptedAt);
      assert.equal(nm.payload?.body.case, "plain");
      assert.equal(new TextDecoder().decode(nm.payload?.body.value as Uint8Array), "大家好 👋");
    }
    await barrier(svc, direct, "10002", [sockets.linA]);
    await barrier(svc, conversationOf(svc, "GROUP", "10001", "10002", "10003"), "10002", [sockets.chen]);
    assert.ok(!sockets.chen.bodies("newMessage").some((m: any) => m.id === sent.id), "a non-member got the message");
    // The sending session has the answer already; it gets no copy.
    assert.ok(!sockets.linA.bodies("newMessage").some((m: any) => m.id === sent.id));
    // A repeated send is not pushed again.
    await call(svc, "POST", `/conversations/${direct}/messages`, {
      token: linA.token,
      body: { clientMessageId: "push-1", text: "大家好 👋" },
    });
    await barrier(svc, direct, "10002", [sockets.linB]);
    assert.equal(sockets.linB.bodies("newMessage").filter((m: any) => m.id === sent.id).length, 1);
  });

  test("a read receipt reaches the other members only", async () => {
    const sent = (
      await call(svc, "POST", `/conversations/${direct}/messages`, {
        token: linA.token,
        body: { clientMessageId: "rr-1", text: "读了吗" },
      })
    ).json.message;
    await call(svc, "POST", `/conversations/${direct}/read`, { token: su.token, body: { seq: sent.seq } });
    const receipt = await sockets.linA.next((e) => e.body.case === "receipt");
    assert.equal(receipt.body.case, "receipt");
    if (receipt.body.case !== "receipt") return;
    assert.deepEqual(
      { ...receipt.body.value, $typeName: undefined, occurredAt: undefined },
      {
        $typeName: undefined,
        conversationId: direct,
        messageId: sent.id,
        recipientUserId: su.userId,
        seq: BigInt(sent.seq),
        kind: "READ",
        occurredAt: undefined,
      },
    );
    await sockets.linB.next((e) => e.body.case === "receipt");
    await barrier(svc, direct, "10001", [sockets.su]);
    assert.equal(sockets.su.bodies("receipt").length, 0, "the reader was told of its own read");
    // A mark that does not move sends nothing.
    await call(svc, "POST", `/conversations/${direct}/read`, { token: su.token, body: { seq: sent.seq } });
    await barrier(svc, direct, "10002", [sockets.linA]);
    assert.equal(sockets.linA.bodies("receipt").filter((r: any) => r.kind === "READ").length, 1);
  });

  test("a recall receipt reaches every member device", async () => {
    const sent = (
      await call(svc, "POST", `/conversations/${direct}/messages`, {
        token: su.token,
        body: { clientMessageId: "rc-1", text: "撤回我" },
      })
    ).json.message;
    const recalled = (
      await call(svc, "POST", `/conversations/${direct}/recall`, { token: su.token, body: { messageId: sent.id } })
    ).json.message;
    for (const socket of [sockets.linA, sockets.linB, sockets.su]) {
      const frame = await socket.next((e) => e.body.case === "receipt" && e.body.value.kind === "RECALL");
      if (frame.body.case !== "receipt") assert.fail("not a receipt");
      assert.equal(frame.body.value.messageId, sent.id);
      assert.equal(frame.body.value.occurredAt, recalled.recalledAt);
    }
  });

  test("profile and contact changes are pushed to those concerned", async () => {
    await call(svc, "PUT", "/auth/profile", { token: su.token, body: { displayName: "苏晴晴", avatarId: 9 } });
    const frame = await sockets.linA.next((e) => e.body.case === "profileUpdated");
    if (frame.body.case !== "profileUpdated") assert.fail("no profile update");
    assert.deepEqual(
      [frame.body.value.userId, frame.body.value.displayName, frame.body.value.avatarId],
      [su.userId, "苏晴晴", 9],
    );
    await call(svc, "POST", "/contact-requests", { token: chen.token, body: { accountNumber: "10004", message: "" } });
    const wang = await signIn(svc, "10004");
    const wangSocket = await TestSocket.signedIn(svc, wang.token);
    const incoming = (await call(svc, "GET", "/contact-requests", { token: wang.token })).json.incoming;
    await call(svc, "POST", `/contact-requests/${incoming.find((r: any) => r.user.id === chen.userId).id}/accept`, {
      token: wang.token,
    });
    await sockets.chen.next((e) => e.body.case === "contactsChanged");
    await wangSocket.next((e) => e.body.case === "contactsChanged");
    wangSocket.close();
  });

  test("a signal goes only to its target device of the same user, with the sender's device filled in", async () => {
    const linC = await signIn(svc, "10001", { deviceId: "lin-phone" });
    const phone = await TestSocket.signedIn(svc, linC.token);
    const signal = (target: string, transferId: string) => ({
      case: "webRtcSignal" as const,
      value: create(WebRtcSignalSchema, {
        conversationId: "lan-v1",
        targetDeviceId: target,
        senderDeviceId: "forged",
        transferId,
        kind: "offer",
        payload: "{}",
      }),
    });
    sockets.linA.send(signal("lin-laptop", "t-1"));
    const got = await sockets.linB.next((e) => e.body.case === "webRtcSignal");
    if (got.body.case !== "webRtcSignal") assert.fail("no signal");
    assert.deepEqual(
      [
        got.body.value.senderDeviceId,
        got.body.value.targetDeviceId,
        got.body.value.transferId,
        got.body.value.kind,
        got.body.value.payload,
      ],
      ["lin-desktop", "lin-laptop", "t-1", "offer", "{}"],
    );
    // To another user's device: dropped.
    sockets.linA.send(signal(su.deviceId, "t-2"));
    // Then a frame on the same socket after it, to know the first was handled.
    sockets.linA.send(signal("lin-laptop", "t-3"));
    await sockets.linB.next((e) => e.body.case === "webRtcSignal" && e.body.value.transferId === "t-3");
    await barrier(svc, direct, "10002", [sockets.su, phone, sockets.linA]);
    assert.equal(sockets.su.bodies("webRtcSignal").length, 0, "another user's device got a signal");
    assert.equal(phone.bodies("webRtcSignal").length, 0, "a device that was not the target got a signal");
    assert.equal(sockets.linA.bodies("webRtcSignal").length, 0, "the sender got its own signal");
    phone.close();
  });

  test("a seq above 2^53 reaches the socket exactly", async () => {
    const base = 2n ** 53n + 7n;
    const big = await startTestService({ seed: "demo", seqBase: base });
    try {
      const a = await signIn(big, "10001");
      const b = await signIn(big, "10002");
      const socket = await TestSocket.signedIn(big, b.token);
      const c = conversationOf(big, "DIRECT", "10001", "10002");
      // The seed's messages came first; the next seq is one above the highest.
      const nextSeq = BigInt(big.state.conversations.get(c)!.nextSeq) + 1n;
      const sent = (
        await call(big, "POST", `/conversations/${c}/messages`, {
          token: a.token,
          body: { clientMessageId: "big", text: "x" },
        })
      ).json.message;
      assert.equal(sent.seq, nextSeq.toString());
      const frame = await socket.next((e) => e.body.case === "newMessage");
      if (frame.body.case !== "newMessage") assert.fail("no message");
      assert.equal(frame.body.value.seq, nextSeq);
      assert.ok(nextSeq > 2n ** 53n);
      const sender = await TestSocket.signedIn(big, a.token);
      await call(big, "POST", `/conversations/${c}/read`, { token: b.token, body: { seq: sent.seq } });
      const receipt = await sender.next((e) => e.body.case === "receipt");
      if (receipt.body.case !== "receipt") assert.fail("no receipt");
      assert.equal(receipt.body.value.seq, nextSeq);
      socket.close();
      sender.close();
    } finally {
      await big.close();
    }
  });
});

describe("a restart of the service", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService({ seed: "demo" });
  });
  after(() => svc.close());

  test("comes back while sockets are still open on the client's side: connected, or held in their handshake", async () => {
    const s = await signIn(svc, "10001");
    const connected = await TestSocket.signedIn(svc, s.token);
    // A handshake the service holds (a stall rule), from a client that never
    // closes its side: the restart must end it rather than wait for it.
    await call(svc, "POST", "/__control/stall", { body: { path: "/ws", times: 1, delayMs: 600_000 } });
    const held = connect(svc.port, "127.0.0.1");
    const heldClosed = new Promise<void>((resolve) => held.on("close", () => resolve()));
    held.on("error", () => {});
    held.write(
      "GET /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
    );
    for (;;) {
      const rules = (await call(svc, "GET", "/__control/rules")).json.rules as unknown[];
      if (rules.length === 0) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await call(svc, "POST", "/__control/restart", { body: { downMs: 200 } });
    await connected.closed;
    await heldClosed;
    let back = null;
    while (!back) {
      back = await call(svc, "GET", "/conversations", { token: s.token }).catch(() => null);
      if (!back) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(back.status, 200, "the service answers again after its restart");
    held.destroy();
  });

  test("ends every connection, answers nothing while down, keeps its state and the messages accepted meanwhile", async () => {
    const s = await signIn(svc, "10001");
    const socket = await TestSocket.signedIn(svc, s.token);
    const direct = conversationOf(svc, "DIRECT", "10001", "10002");
    const answer = await call(svc, "POST", "/__control/restart", {
      body: { downMs: 400, posts: [{ as: "10002", conversationId: direct, text: "重启期间的消息" }] },
    });
    assert.deepEqual(answer.json, { downMs: 400, posts: 1 });
    await socket.closed;
    await assert.rejects(call(svc, "GET", "/conversations", { token: s.token }));
    let back: Awaited<ReturnType<typeof call>> | null = null;
    for (let i = 0; i < 100 && !back; i++) {
      back = await call(svc, "GET", `/conversations/${direct}/messages?afterSeq=0&limit=50`, { token: s.token }).catch(
        () => null,
      );
      if (!back) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(back?.status, 200, "the same session answers after the restart");
    assert.ok(JSON.stringify(back?.json).includes("重启期间的消息"));
  });
});
