import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import type { RunningService } from "../src/service.ts";
import { call, conversationOf, sendFile, signIn, signInAll, startTestService, type SignedIn } from "./helpers.ts";

const post = (svc: RunningService, s: SignedIn, conversationId: string, body: Record<string, unknown>) =>
  call(svc, "POST", `/conversations/${conversationId}/messages`, { token: s.token, body });

describe("messages", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let su: SignedIn;
  let chen: SignedIn;
  let direct: string;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    [lin, su, chen] = await signInAll(svc, "10001", "10002", "10003");
    direct = conversationOf(svc, "DIRECT", "10001", "10002");
  });
  after(() => svc.close());

  test("sends get contiguous seqs as decimal text and one time format", async () => {
    const before = (await call(svc, "GET", "/conversations", { token: lin.token })).json.conversations.find(
      (c: any) => c.id === direct,
    );
    const a = (await post(svc, lin, direct, { clientMessageId: "c-1", text: "一" })).json.message;
    const b = (await post(svc, su, direct, { clientMessageId: "c-1", text: "二" })).json.message;
    assert.equal(BigInt(a.seq), BigInt(before.nextSeq) + 1n);
    assert.equal(BigInt(b.seq), BigInt(a.seq) + 1n);
    for (const m of [a, b]) {
      assert.match(m.acceptedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      assert.equal(m.payloadKind, "PLAIN");
      assert.equal(m.encryptedPayload, null);
      assert.equal(m.file, null);
      assert.equal(m.quote, null);
      assert.ok(!("recalledAt" in m));
    }
    assert.equal(a.senderDeviceId, lin.deviceId);
  });

  test("a repeated clientMessageId returns the stored message instead of a new one", async () => {
    const first = await post(svc, lin, direct, { clientMessageId: "same-attempt", text: "你好" });
    const repeat = await post(svc, lin, direct, { clientMessageId: "same-attempt", text: "你好" });
    assert.equal(repeat.status, 200);
    assert.deepEqual(repeat.json.message, first.json.message);
    const list = (
      await call(svc, "GET", `/conversations/${direct}/messages?afterSeq=0&limit=200`, { token: lin.token })
    ).json.messages;
    assert.equal(list.filter((m: any) => m.clientMessageId === "same-attempt").length, 1);
  });

  test("sends are checked", async () => {
    const cases: [string, Record<string, unknown>, number, string][] = [
      ["no client id", { text: "x" }, 400, "invalid_client_message_id"],
      ["empty text", { clientMessageId: "e1", text: "  " }, 400, "invalid_text"],
      ["no text or file", { clientMessageId: "e2" }, 400, "invalid_text"],
      ["unknown quote", { clientMessageId: "e3", text: "x", quoteMessageId: "nope" }, 400, "quote_unavailable"],
      ["unknown file", { clientMessageId: "e4", fileId: "nope" }, 404, "file_not_found"],
      ["above the composer's limit", { clientMessageId: "e5", text: "字".repeat(16_385) }, 400, "invalid_text"],
    ];
    for (const [name, body, status, code] of cases) {
      const reply = await post(svc, lin, direct, body);
      assert.deepEqual([reply.status, reply.json.error], [status, code], name);
    }
    // Whatever the composer lets through is accepted: 16,384 characters (UTF-16 units), emoji included.
    for (const [i, text] of ["字".repeat(16_384), "😀".repeat(8_192)].entries()) {
      const reply = await post(svc, lin, direct, { clientMessageId: `long-${i}`, text });
      assert.equal(reply.status, 200);
      assert.equal(reply.json.message.text, text);
    }
  });

  test("the service builds the quote; a recalled or foreign message cannot be quoted", async () => {
    const original = (await post(svc, su, direct, { clientMessageId: "q-src", text: "被引用的话" })).json.message;
    const quoting = (
      await post(svc, lin, direct, { clientMessageId: "q-1", text: "回复", quoteMessageId: original.id })
    ).json.message;
    assert.deepEqual(quoting.quote, {
      messageId: original.id,
      seq: original.seq,
      senderUserId: su.userId,
      senderName: "苏晴",
      kind: "text",
      summary: "被引用的话",
      recalled: false,
    });
    const group = conversationOf(svc, "GROUP", "10001", "10002", "10003");
    const foreign = await post(svc, lin, group, { clientMessageId: "q-2", text: "x", quoteMessageId: original.id });
    assert.equal(foreign.json.error, "quote_unavailable");
    await call(svc, "POST", `/conversations/${direct}/recall`, { token: su.token, body: { messageId: original.id } });
    const recalled = await post(svc, lin, direct, { clientMessageId: "q-3", text: "x", quoteMessageId: original.id });
    assert.deepEqual([recalled.status, recalled.json.error], [400, "quote_unavailable"]);
    const reread = (
      await call(svc, "GET", `/conversations/${direct}/messages?aroundMessageId=${quoting.id}`, { token: lin.token })
    ).json.messages;
    assert.deepEqual(
      reread.find((m: any) => m.id === quoting.id).quote,
      { ...quoting.quote, summary: "原消息已撤回", recalled: true },
      "a quote no longer shows what was recalled",
    );
  });

  test("quotes and list previews read as the client writes them", async () => {
    const d = (await call(svc, "POST", "/__control/contacts", { body: { a: "10001", b: "10003" } })).json
      .conversationId;
    const preview = async () =>
      (await call(svc, "GET", "/conversations", { token: lin.token })).json.conversations.find((c: any) => c.id === d)
        .lastMessage.text;
    const quoteOf = async (id: string) =>
      (await post(svc, chen, d, { clientMessageId: `quote-${id}`, text: "回", quoteMessageId: id })).json.message.quote;

    const long = `  第一行\n\n\t第二行  ${"长".repeat(200)}`;
    const text = (await post(svc, lin, d, { clientMessageId: "pv-text", text: long })).json.message;
    assert.equal(await preview(), long);
    const textQuote = await quoteOf(text.id);
    assert.equal(textQuote.kind, "text");
    assert.equal([...textQuote.summary].length, 160);
    assert.equal(textQuote.summary, `第一行 第二行 ${"长".repeat(152)}`);

    const cases: [Parameters<typeof sendFile>[3], string, string, string][] = [
      [
        { clientMessageId: "pv-pdf", filename: "报告 1.pdf", mime: "application/pdf" },
        "[文件] 报告 1.pdf",
        "file",
        "[文件] 报告 1.pdf",
      ],
      [{ clientMessageId: "pv-png", filename: "a.png", mime: "image/png" }, "[文件] a.png", "image", "[图片] a.png"],
      [
        { clientMessageId: "pv-voice", filename: "v.mp3", mime: "audio/mpeg", voiceDurationMs: 1001 },
        "[语音] 2秒",
        "file",
        "[语音] 2秒",
      ],
    ];
    for (const [file, listed, kind, summary] of cases) {
      const m = await sendFile(svc, lin, d, file);
      assert.equal(await preview(), listed, file.filename);
      assert.deepEqual([(await quoteOf(m.id)).kind, (await quoteOf(m.id)).summary], [kind, summary], file.filename);
    }

    // A recalled newest message previews as the client's own rule says, not as an empty line.
    const last = (await post(svc, lin, d, { clientMessageId: "pv-last", text: "马上撤回" })).json.message;
    await call(svc, "POST", `/conversations/${d}/recall`, { token: lin.token, body: { messageId: last.id } });
    assert.equal(await preview(), "消息已撤回");
  });

  test("non-members get 404 from every conversation endpoint", async () => {
    const message = (await post(svc, lin, direct, { clientMessageId: "nm", text: "私聊" })).json.message;
    const routes: [string, string, unknown][] = [
      ["GET", `/conversations/${direct}/messages?afterSeq=0`, undefined],
      ["GET", `/conversations/${direct}/messages?aroundMessageId=${message.id}`, undefined],
      ["POST", `/conversations/${direct}/messages`, { clientMessageId: "x", text: "x" }],
      ["POST", `/conversations/${direct}/read`, { seq: message.seq }],
      ["POST", `/conversations/${direct}/recall`, { messageId: message.id }],
      ["GET", `/conversations/${direct}/recalls?afterSeq=0`, undefined],
      ["GET", `/conversations/${direct}/members`, undefined],
      ["GET", `/conversations/${direct}/file-devices`, undefined],
      [
        "POST",
        "/files/init",
        {
          conversationId: direct,
          filename: "a",
          size: "1",
          mime: "text/plain",
          noncePrefix: "AAAAAAAAAAA",
          encryptionVersion: 1,
          keyEnvelopes: [],
        },
      ],
    ];
    for (const [method, path, body] of routes) {
      const reply = await call(svc, method, path, { token: chen.token, body });
      assert.equal(reply.status, 404, `${method} ${path}`);
    }
    const listed = (await call(svc, "GET", "/conversations", { token: chen.token })).json.conversations;
    assert.ok(!listed.some((c: any) => c.id === direct));
  });

  test("read marks move forward only, stop at nextSeq and count unread messages of others", async () => {
    const d = (await call(svc, "POST", "/__control/contacts", { body: { a: "10002", b: "10003" } })).json
      .conversationId;
    const sent = [];
    for (let i = 0; i < 3; i++)
      sent.push((await post(svc, su, d, { clientMessageId: `r${i}`, text: `m${i}` })).json.message);
    await post(svc, chen, d, { clientMessageId: "own", text: "mine" });
    const read = (seq: string) => call(svc, "POST", `/conversations/${d}/read`, { token: chen.token, body: { seq } });
    const first = (await read(sent[0].seq)).json;
    assert.deepEqual(first, {
      lastReadSeq: sent[0].seq,
      nextSeq: (BigInt(sent[2].seq) + 1n).toString(),
      unreadCount: 2,
    });
    assert.equal((await read("0")).json.lastReadSeq, sent[0].seq);
    const beyond = (await read("999999999999999999999")).json;
    assert.deepEqual(beyond, { lastReadSeq: beyond.nextSeq, nextSeq: beyond.nextSeq, unreadCount: 0 });
    assert.equal((await read("1.5")).status, 400);
    const listed = (await call(svc, "GET", "/conversations", { token: su.token })).json.conversations.find(
      (c: any) => c.id === d,
    );
    assert.equal(listed.otherUser.lastReadSeq, beyond.nextSeq);
    assert.equal(listed.otherUser.accountNumber, "10003");
  });
});

describe("message pages", () => {
  let svc: RunningService;
  let s: SignedIn;
  let c: string;
  const ids: string[] = [];

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    s = await signIn(svc, "10001");
    c = conversationOf(svc, "DIRECT", "10001", "10003");
    for (let i = 1; i <= 120; i++)
      ids.push((await post(svc, s, c, { clientMessageId: `p${i}`, text: `#${i}` })).json.message.id);
  });
  after(() => svc.close());

  const seqs = async (query: string) => {
    const reply = await call(svc, "GET", `/conversations/${c}/messages?${query}`, { token: s.token });
    assert.equal(reply.status, 200, query);
    return { seqs: reply.json.messages.map((m: any) => Number(m.seq)), ...reply.json, messages: undefined };
  };

  test("afterSeq and beforeSeq pages hold the right window and say whether more exist", async () => {
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    const cases: [string, number[], boolean][] = [
      ["afterSeq=0&limit=50", range(1, 50), true],
      ["afterSeq=70&limit=50", range(71, 120), false],
      ["afterSeq=69&limit=50", range(70, 119), true],
      ["afterSeq=120&limit=50", [], false],
      ["afterSeq=500&limit=50", [], false],
      ["beforeSeq=121&limit=50", range(71, 120), true],
      ["beforeSeq=51&limit=50", range(1, 50), false],
      ["beforeSeq=52&limit=50", range(2, 51), true],
      ["beforeSeq=1&limit=50", [], false],
      ["beforeSeq=0&limit=50", [], false],
      ["beforeSeq=99999999999999999999&limit=3", [118, 119, 120], true],
      ["afterSeq=0&limit=1000", range(1, 120).slice(0, 200), false],
    ];
    for (const [query, expected, hasMore] of cases) {
      const page = await seqs(query);
      assert.deepEqual(page.seqs, expected, query);
      assert.equal(page.hasMore, hasMore, query);
    }
  });

  test("an around page holds the message with its neighbours", async () => {
    const cases: [number, number, number, boolean, boolean][] = [
      [60, 35, 85, true, true],
      [1, 1, 26, false, true],
      [120, 95, 120, true, false],
    ];
    for (const [seq, first, last, hasOlder, hasNewer] of cases) {
      const page = await seqs(`aroundMessageId=${encodeURIComponent(ids[seq - 1]!)}`);
      assert.equal(page.seqs[0], first);
      assert.equal(page.seqs.at(-1), last);
      assert.ok(page.seqs.includes(seq));
      assert.deepEqual([page.hasOlder, page.hasNewer], [hasOlder, hasNewer], `around ${seq}`);
    }
    // An unknown message gives a window without it, and a recalled one is in its window as recalled:
    // either way the client's locate says the message is gone.
    const missing = await call(svc, "GET", `/conversations/${c}/messages?aroundMessageId=nope`, { token: s.token });
    assert.deepEqual([missing.status, missing.json], [200, { messages: [], hasOlder: false, hasNewer: false }]);
    const gone = (await post(svc, s, c, { clientMessageId: "around-recalled", text: "撤回" })).json.message;
    await call(svc, "POST", `/conversations/${c}/recall`, { token: s.token, body: { messageId: gone.id } });
    const window = (
      await call(svc, "GET", `/conversations/${c}/messages?aroundMessageId=${gone.id}`, { token: s.token })
    ).json;
    const found = window.messages.find((m: any) => m.id === gone.id);
    assert.ok(found.recalledAt);
    assert.equal(found.text, null);
  });

  test("bad paging parameters are refused", async () => {
    for (const query of ["afterSeq=-1", "afterSeq=1e3", "beforeSeq=abc", "afterSeq=0&limit=0", "afterSeq=0&limit=x"]) {
      assert.equal(
        (await call(svc, "GET", `/conversations/${c}/messages?${query}`, { token: s.token })).status,
        400,
        query,
      );
    }
  });
});

describe("recall", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let su: SignedIn;
  let direct: string;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    svc.clock.set(Date.UTC(2026, 0, 1));
    [lin, su] = await signInAll(svc, "10001", "10002");
    direct = conversationOf(svc, "DIRECT", "10001", "10002");
  });
  after(() => svc.close());

  const recall = (s: SignedIn, messageId: string) =>
    call(svc, "POST", `/conversations/${direct}/recall`, { token: s.token, body: { messageId } });

  test("recall is allowed up to 119,999 ms after acceptance and refused from 120,000 ms", async () => {
    const start = svc.clock.now();
    const early = (await post(svc, lin, direct, { clientMessageId: "w1", text: "快撤回" })).json.message;
    const late = (await post(svc, lin, direct, { clientMessageId: "w2", text: "太晚了" })).json.message;
    svc.clock.set(start + 119_999);
    const ok = await recall(lin, early.id);
    assert.equal(ok.status, 200);
    assert.equal(ok.json.message.recalledAt, new Date(start + 119_999).toISOString());
    assert.deepEqual([ok.json.message.text, ok.json.message.file, ok.json.message.quote], [null, null, null]);
    svc.clock.set(start + 120_000);
    const refused = await recall(lin, late.id);
    assert.deepEqual([refused.status, refused.json.error], [400, "recall_window_expired"]);
    // Recalling again answers the recalled message, even after the window.
    assert.equal((await recall(lin, early.id)).json.message.recalledAt, ok.json.message.recalledAt);
  });

  test("only the sender's existing messages can be recalled", async () => {
    const theirs = (await post(svc, su, direct, { clientMessageId: "o1", text: "别人的" })).json.message;
    for (const id of [theirs.id, "nope"]) {
      const reply = await recall(lin, id);
      assert.deepEqual([reply.status, reply.json.error], [404, "message_not_found"], id);
    }
  });

  test("recalled messages are listed above a seq in pages", async () => {
    const recalledSeqs: string[] = [];
    for (let i = 0; i < 5; i++) {
      const m = (await post(svc, lin, direct, { clientMessageId: `rc${i}`, text: `r${i}` })).json.message;
      if (i % 2 === 0) {
        await recall(lin, m.id);
        recalledSeqs.push(m.seq);
      }
    }
    const all = (await call(svc, "GET", `/conversations/${direct}/recalls?afterSeq=0`, { token: su.token })).json;
    assert.ok(all.messages.every((m: any) => typeof m.recalledAt === "string" && m.text === null));
    assert.equal(all.hasMore, false);
    const above = (
      await call(svc, "GET", `/conversations/${direct}/recalls?afterSeq=${recalledSeqs[0]}&limit=1`, {
        token: su.token,
      })
    ).json;
    assert.deepEqual(
      above.messages.map((m: any) => m.seq),
      [recalledSeqs[1]],
    );
    assert.equal(above.hasMore, true);
    const listed = (
      await call(svc, "GET", `/conversations/${direct}/messages?beforeSeq=99999999&limit=1`, { token: su.token })
    ).json.messages[0];
    assert.equal(listed.seq, recalledSeqs[2]);
    assert.ok(listed.recalledAt);
  });
});

describe("seqs beyond 2^53", () => {
  test("seqs start above the base and stay exact in pages, read marks and the list", async () => {
    const base = 2n ** 53n + 5n;
    const svc = await startTestService({ seed: "demo", seqBase: base });
    try {
      const lin = await signIn(svc, "10001");
      const c = conversationOf(svc, "DIRECT", "10001", "10003");
      const sent = [];
      for (let i = 0; i < 3; i++)
        sent.push((await post(svc, lin, c, { clientMessageId: `b${i}`, text: `${i}` })).json.message.seq);
      assert.deepEqual(sent, [base + 1n, base + 2n, base + 3n].map(String));
      const after = await call(svc, "GET", `/conversations/${c}/messages?afterSeq=${base + 1n}&limit=1`, {
        token: lin.token,
      });
      assert.deepEqual(
        after.json.messages.map((m: any) => m.seq),
        [String(base + 2n)],
      );
      const chen = await signIn(svc, "10003");
      const read = (
        await call(svc, "POST", `/conversations/${c}/read`, { token: chen.token, body: { seq: String(base + 2n) } })
      ).json;
      assert.deepEqual(read, { lastReadSeq: String(base + 2n), nextSeq: String(base + 3n), unreadCount: 1 });
      const listed = (await call(svc, "GET", "/conversations", { token: chen.token })).json.conversations.find(
        (x: any) => x.id === c,
      );
      assert.equal(listed.lastMessage.seq, String(base + 3n));
    } finally {
      await svc.close();
    }
  });
});
