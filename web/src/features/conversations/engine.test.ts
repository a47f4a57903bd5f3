import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ApiError, type ApiRequestOptions, type AuthSession } from "../../service";
import type { RealtimeEvent, RealtimeReceiver } from "../../service";
import type { Conversation, Message, ReadState } from "../../service";
import { ConversationEngine, seenIdLimit, type EngineDeps } from "./engine";
import { FakeMessageService } from "./testing/fakeService";
import type { NewMessageCard } from "../notifications";
import { conversation, message } from "./testing/testMessages";
import { deletionKey } from "./deletion";
import { ListAnswerReader } from "./listAnswer";
import { ThreadWorker } from "./testing/threadListWorker";

const auth: AuthSession = {
  sessionId: "ses",
  deviceId: "dev",
  user: { id: "me", accountNumber: "10001", displayName: "林舟", avatarId: 1 },
};

let service: FakeMessageService;
let listed: Conversation[];
let reads: Array<{ id: string; seq: string }>;
let readAnswer: (id: string, seq: string) => ReadState | Promise<ReadState>;
let receiver: RealtimeReceiver;
let cards: NewMessageCard[];
let cachedBatches: Message[][];
let storage: Map<string, string>;
let records: Map<string, string>;
/** Makes every later save of the record store fail (a full disk). */
let recordsFull: boolean;
let logged: string[];

function makeEngine(patch: Partial<EngineDeps> = {}) {
  const engine = new ConversationEngine(auth, {
    request: service.request,
    cacheMessages: (batch) => {
      cachedBatches.push([...batch]);
    },
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
    },
    records: {
      load: async (key) => records.get(key) ?? null,
      save: async (key, value) => {
        if (recordsFull) throw new DOMException("disk full", "UnknownError");
        records.set(key, value);
      },
    },
    subscribeStorage: () => () => {},
    createConnection: (r) => {
      receiver = r;
      return { start: () => {}, stop: () => {}, webRtcSignal: () => {} };
    },
    dismissConversationNotifications: async () => {},
    attention: { visible: () => true, focused: () => true, subscribe: () => () => {} },
    log: (text) => logged.push(text),
    ...patch,
  });
  engine.setNotify((card) => void cards.push(card));
  return engine;
}

const settle = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
};

const emit = (event: RealtimeEvent) => receiver(event);

beforeEach(() => {
  vi.useFakeTimers();
  service = new FakeMessageService();
  listed = [];
  reads = [];
  cards = [];
  cachedBatches = [];
  storage = new Map();
  records = new Map();
  recordsFull = false;
  logged = [];
  readAnswer = (_id, seq) => ({ lastReadSeq: seq, nextSeq: seq, unreadCount: 0 });
  service.overrides.push(
    {
      prefix: "/conversations/",
      answer: (path, options: ApiRequestOptions) => {
        const read = /^\/conversations\/([^/]+)\/read$/.exec(path);
        if (read) {
          const seq = (options.body as { seq: string }).seq;
          reads.push({ id: read[1]!, seq });
          return readAnswer(read[1]!, seq);
        }
        return service.fallThrough(path, options);
      },
    },
    { prefix: "/conversations", answer: () => ({ conversations: listed }) },
    { prefix: "/contact-requests", answer: () => ({ incoming: [] }) },
  );
});
afterEach(() => vi.useRealTimers());

async function started(conversations: Conversation[]) {
  listed = conversations;
  const engine = makeEngine();
  engine.start();
  await settle();
  emit({ type: "authenticated" });
  await settle();
  return engine;
}

describe("live messages", () => {
  test("a new message is merged in order, written through, updates the list and raises a card", async () => {
    const engine = await started([conversation("c1", { lastReadSeq: "10", nextSeq: "10" })]);
    emit({ type: "message", message: message("a", 12) });
    emit({ type: "message", message: message("b", 11) });
    expect(engine.messagesOf("c1").map((m) => m.id)).toEqual(["b", "a"]);
    expect(engine.conversation("c1")).toMatchObject({
      nextSeq: "12",
      lastMessage: { id: "a", seq: "12", text: "text a" },
    });
    expect(cards.map((c) => [c.id, c.title, c.body, c.unreadCount])).toEqual([
      ["a", "苏晴", "text a", 1],
      ["b", "苏晴", "text b", 2],
    ]);
    expect(cachedBatches.flat().map((m) => m.id)).toEqual(expect.arrayContaining(["a", "b"]));
  });

  test.each([
    { name: "at or below the read mark", m: message("x", 10) },
    { name: "own", m: message("x", 20, { senderUserId: "me" }) },
  ])("a message $name is merged but raises no card", async ({ m }) => {
    const engine = await started([conversation("c1", { lastReadSeq: "10", nextSeq: "10" })]);
    emit({ type: "message", message: m });
    expect(engine.messagesOf("c1").map((h) => h.id)).toEqual(["x"]);
    expect(cards).toEqual([]);
  });

  test("a repeated message raises one card; the selected conversation in view raises none", async () => {
    const engine = await started([conversation("c1", { lastReadSeq: "0", nextSeq: "0" })]);
    emit({ type: "message", message: message("a", 1) });
    emit({ type: "message", message: message("a", 1) });
    engine.setSelected("c1");
    emit({ type: "message", message: message("b", 2) });
    expect(cards.map((c) => c.id)).toEqual(["a"]);
    // A dialog over the conversation makes it notify again.
    engine.setDialog("settingsOpen", true);
    emit({ type: "message", message: message("c", 3) });
    expect(cards.map((c) => c.id)).toEqual(["a", "c"]);
  });

  test("the 2,001st live id evicts the oldest one", async () => {
    const engine = await started([conversation("c1")]);
    for (let i = 0; i <= seenIdLimit; i += 1) emit({ type: "message", message: message(`m${i}`, i + 1) });
    expect(engine.hasSeen("m0")).toBe(false);
    expect(engine.hasSeen("m1")).toBe(true);
    expect(engine.hasSeen(`m${seenIdLimit}`)).toBe(true);
  });

  test("a message of an unlisted conversation gets the fallback title and reloads the list", async () => {
    const engine = await started([]);
    service.log.length = 0;
    listed = [conversation("c9")];
    emit({ type: "message", message: message("z", 5, { conversationId: "c9" }) });
    expect(cards[0]).toMatchObject({ title: "言舟 · 新消息", unreadCount: 1 });
    await settle();
    expect(service.log).toEqual(["/conversations"]);
    expect(engine.conversation("c9")).toBeDefined();
  });
});

describe("the conversation list", () => {
  test("a poll never lowers read marks or replaces a newer last message; equal values take the answer", async () => {
    const engine = await started([
      conversation("c1", {
        lastReadSeq: "10",
        nextSeq: "12",
        lastMessage: { id: "l", seq: "12", text: "new", acceptedAt: "t" },
      }),
    ]);
    listed = [
      conversation("c1", {
        lastReadSeq: "9",
        nextSeq: "11",
        lastMessage: { id: "o", seq: "11", text: "old", acceptedAt: "t" },
      }),
    ];
    await engine.loadConversations();
    expect(engine.conversation("c1")).toMatchObject({ lastReadSeq: "10", nextSeq: "12", lastMessage: { id: "l" } });
    listed = [conversation("c1", { lastReadSeq: "10", nextSeq: "12", unreadCount: 3 })];
    await engine.loadConversations();
    expect(engine.conversation("c1")).toMatchObject({ unreadCount: 3, lastMessage: { id: "l" } });
  });

  test.each([
    ["the same list", (list: Conversation[]) => list, []],
    [
      "one record changed",
      (list: Conversation[]) => list.map((c) => (c.id === "c2" ? { ...c, unreadCount: 4 } : c)),
      ["c2"],
    ],
    [
      "a peer come online",
      (list: Conversation[]) =>
        list.map((c) => (c.id === "c3" ? { ...c, otherUser: { ...c.otherUser!, online: true } } : c)),
      ["c3"],
    ],
  ])("a poll answered with %s redraws only the changed records", async (_case, change, changedIds) => {
    const first = [conversation("c1"), conversation("c2"), conversation("c3")];
    const engine = await started(first);
    const before = engine.getSnapshot().conversations;
    let announced = 0;
    engine.subscribe(() => (announced += 1));
    listed = change(first.map((c) => structuredClone(c)));
    await engine.loadConversations();
    const after = engine.getSnapshot().conversations;
    expect(after.map((c) => c.id)).toEqual(["c1", "c2", "c3"]);
    const renewed = after.filter((c, i) => c !== before[i]).map((c) => c.id);
    expect(renewed).toEqual(changedIds);
    if (changedIds.length === 0) {
      expect(after).toBe(before);
      expect(announced).toBe(0);
    } else {
      expect(announced).toBeGreaterThan(0);
      expect(engine.conversation("c2")!.unreadCount).toBe(changedIds.includes("c2") ? 4 : 0);
    }
  });

  test("a long list is taken over several tasks; a live message that comes between them stays", async () => {
    const many = Array.from({ length: 1_600 }, (_, i) =>
      conversation(`c${i}`, {
        nextSeq: "5",
        lastReadSeq: "5",
        lastMessage: { id: `m${i}`, seq: "5", text: "old", acceptedAt: "2026-01-01T00:00:05.000Z" },
      }),
    );
    service.maxRequests = 10_000;
    const engine = await started(many);
    for (let i = 0; i < 20 && engine.getSnapshot().conversations.length === 0; i += 1) {
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(engine.getSnapshot().conversations).toHaveLength(1_600);
    listed = many.map((c) => (c.id === "c1500" ? { ...c, unreadCount: 2 } : c));
    let taken = false;
    const load = engine.loadConversations().then(() => (taken = true));
    await settle();
    // The answer is in and its first slice taken; the rest waits for later tasks.
    expect(taken).toBe(false);
    emit({ type: "message", message: message("live", 6, { conversationId: "c7", text: "新消息" }) });
    for (let i = 0; i < 20 && !taken; i += 1) await vi.advanceTimersByTimeAsync(1);
    await load;
    expect(engine.conversation("c1500")!.unreadCount).toBe(2);
    expect(engine.conversation("c7")!.lastMessage).toMatchObject({ id: "live", seq: "6" });
    expect(engine.conversation("c7")!.nextSeq).toBe("6");
  });

  test.each([
    ["an HTML page (read as no JSON)", null],
    ["an empty object", {}],
    ["a text in place of the list", { conversations: "garbage" }],
    ["a list of the wrong kind", ["c1"]],
  ])("a poll answered with %s is a failed poll: the list and the open chat stay", async (_case, answer) => {
    const engine = await started([conversation("c1"), conversation("c2")]);
    engine.setSelected("c1");
    const before = engine.getSnapshot().conversations;
    service.overrides.unshift({
      prefix: "/conversations",
      answer: (path) => (path === "/conversations" ? answer : service.fallThrough(path)),
    });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(service.log.filter((p) => p === "/conversations").length).toBeGreaterThan(1);
    expect(engine.getSnapshot().conversations).toBe(before);
    expect(engine.getSnapshot().selected).toBe("c1");
    expect(engine.conversation("c1")).toBeDefined();
  });

  test("a listed record of the wrong shape is read with its fallbacks, one without an id is left out", async () => {
    const engine = await started([]);
    listed = [
      { ...conversation("c1"), otherUser: { id: "u2", displayName: { name: "x" }, avatarId: "2" } },
      { id: { nested: 1 }, kind: "DIRECT" },
      { ...conversation("c3"), unreadCount: "many", lastMessage: { id: "l", seq: 5, text: ["x"] } },
    ] as unknown as Conversation[];
    await engine.loadConversations();
    const list = engine.getSnapshot().conversations;
    expect(list.map((c) => c.id)).toEqual(["c1", "c3"]);
    expect(list[0]!.otherUser).toMatchObject({ id: "u2", displayName: "", avatarId: 1 });
    expect(list[1]).toMatchObject({ unreadCount: 0, lastMessage: { id: "l", seq: "0", text: null } });
  });

  test("a list read in the worker: the polls show what changed, and keep the live message and read mark held", async () => {
    const workers: ThreadWorker[] = [];
    listed = [conversation("c1", { nextSeq: "4", lastReadSeq: "4" }), conversation("c2"), conversation("c3")];
    const engine = makeEngine({
      // As the service client does: a successful answer's body goes to the caller's reader.
      request: async <T>(path: string, options?: ApiRequestOptions) => {
        const answer = await service.request<T>(path, options);
        return (options?.readAnswer ? options.readAnswer(new Response(JSON.stringify(answer))) : answer) as T;
      },
      listAnswers: () => new ListAnswerReader(() => (workers.push(new ThreadWorker()), workers.at(-1)!)),
    });
    engine.start();
    await engine.loadConversations();
    const first = engine.getSnapshot().conversations;
    expect(first.map((c) => c.id)).toEqual(["c1", "c2", "c3"]);

    emit({ type: "message", message: message("live", 5, { conversationId: "c1", text: "刚到" }) });
    engine.setSelected("c1");
    await engine.loadConversations();
    expect(engine.conversation("c1")).toMatchObject({ nextSeq: "5", lastMessage: { id: "live", text: "刚到" } });

    listed = [conversation("c4"), conversation("c3", { unreadCount: 2 }), listed[0]!];
    await engine.loadConversations();
    const after = engine.getSnapshot().conversations;
    expect(after.map((c) => [c.id, c.unreadCount])).toEqual([
      ["c4", 0],
      ["c3", 2],
      ["c1", 0],
    ]);
    expect(engine.conversation("c1")).toMatchObject({ nextSeq: "5", lastMessage: { id: "live" } });
    // Only the new and the changed record came back from the worker.
    expect(workers).toHaveLength(1);
    const reply = workers[0]!.replies.at(-1)!;
    expect(reply.kind === "list" && reply.fresh.map(([i]) => i)).toEqual([0, 1]);
    engine.dispose();
    expect(workers[0]!.terminated).toBe(true);
  });

  test("the list is polled every 5 s", async () => {
    await started([]);
    service.log.length = 0;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(service.log.filter((p) => p === "/conversations")).toHaveLength(3);
  });

  test("receipts mark own messages read only when they come from another user", async () => {
    const engine = await started([conversation("c1", { nextSeq: "20" })]);
    emit({ type: "receipt", conversationId: "c1", userId: "me", seq: "15" });
    expect(engine.conversation("c1")!.otherUser!.lastReadSeq).toBe("0");
    emit({ type: "receipt", conversationId: "c1", userId: "peer", seq: "10" });
    emit({ type: "receipt", conversationId: "c1", userId: "peer", seq: "9" });
    expect(engine.conversation("c1")!.otherUser!.lastReadSeq).toBe("10");
  });

  test("a profile change renames the other user of every listed conversation", async () => {
    const engine = await started([
      conversation("c1"),
      conversation("c2", { otherUser: { ...conversation("x").otherUser!, id: "other" } }),
    ]);
    emit({ type: "profileUpdated", userId: "peer", displayName: "苏晴二", avatarId: 9 });
    expect(engine.conversation("c1")!.otherUser).toMatchObject({ displayName: "苏晴二", avatarId: 9 });
    expect(engine.conversation("c2")!.otherUser!.displayName).toBe("苏晴");
  });
});

describe("a chat whose load failed", () => {
  test.each([
    { name: "the connection authenticates again", back: async () => emit({ type: "authenticated" }) },
    { name: "the next poll goes through", back: () => vi.advanceTimersByTimeAsync(5_000) },
  ])("loads again once $name, showing what was sent and received meanwhile once", async ({ back }) => {
    service.put("c1", [message("m1", 1), message("m2", 2)]);
    const engine = await started([conversation("c1", { lastReadSeq: "2", nextSeq: "2" })]);
    // The service goes down while the chat opens.
    let down = true;
    service.overrides.unshift({
      prefix: "/",
      answer: (path, options) => {
        if (down) throw new TypeError("Load failed");
        const next = service.overrides.slice(1).find((o) => path.startsWith(o.prefix));
        return next ? next.answer(path, options) : service.fallThrough(path, options);
      },
    });
    emit({ type: "disconnected" });
    engine.setSelected("c1");
    await settle();
    const pager = engine.pagerOf();
    expect(pager.page("c1")).toMatchObject({ ready: false, error: "initial" });
    // A poll while it is still down changes nothing.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(pager.page("c1").error).toBe("initial");

    // What the service took meanwhile: the user's message (as the send path
    // merges its answer) and the peer's reply over the connection.
    const sent = message("sent", 3, { senderUserId: "me", text: "在吗" });
    const reply = message("reply", 4, { text: "在" });
    service.put("c1", [message("m1", 1), message("m2", 2), sent, reply]);
    engine.merge("c1", [sent]);
    emit({ type: "message", message: reply });
    expect(pager.visibleMessages().c1!.map((m) => m.id)).toEqual(["sent", "reply"]);

    down = false;
    listed = [conversation("c1", { lastReadSeq: "2", nextSeq: "4" })];
    await back();
    await settle();
    expect(pager.page("c1")).toMatchObject({ ready: true, hasNewer: false });
    expect(pager.page("c1").error).toBeUndefined();
    expect(pager.visibleMessages().c1!.map((m) => m.id)).toEqual(["m1", "m2", "sent", "reply"]);
    engine.dispose();
  });

  test("loads again with the next poll also when that poll brings the same list as before", async () => {
    service.put("c1", [message("m1", 1), message("m2", 2)]);
    const engine = await started([conversation("c1", { lastReadSeq: "2", nextSeq: "2" })]);
    let down = true;
    service.overrides.unshift({
      prefix: "/conversations/",
      answer: (path, options) => {
        if (down) throw new TypeError("Load failed");
        const next = service.overrides.slice(1).find((o) => path.startsWith(o.prefix));
        return next ? next.answer(path, options) : service.fallThrough(path, options);
      },
    });
    engine.setSelected("c1");
    await settle();
    const pager = engine.pagerOf();
    expect(pager.page("c1")).toMatchObject({ ready: false, error: "initial" });
    // The list answers all along and never changes; only the chat's own load failed.
    down = false;
    await vi.advanceTimersByTimeAsync(5_000);
    await settle();
    expect(pager.page("c1")).toMatchObject({ ready: true });
    expect(pager.visibleMessages().c1!.map((m) => m.id)).toEqual(["m1", "m2"]);
    engine.dispose();
  });
});

describe("recalls", () => {
  test("a recall made on another device replaces the held message and offers re-edit of own text", async () => {
    const engine = await started([conversation("c1", { nextSeq: "2" })]);
    emit({ type: "message", message: message("own", 1, { senderUserId: "me", text: "typo" }) });
    emit({
      type: "message",
      message: message("q", 2, {
        quote: {
          messageId: "own",
          seq: "1",
          senderUserId: "me",
          senderName: "林舟",
          kind: "text",
          summary: "typo",
          recalled: false,
        },
      }),
    });
    emit({ type: "messageRecalled", conversationId: "c1", messageId: "own", recalledAt: "2026-01-01T08:01:00.000Z" });
    const [own, quoting] = engine.messagesOf("c1");
    expect(own).toMatchObject({ id: "own", text: null, recalledAt: "2026-01-01T08:01:00.000Z" });
    expect(quoting!.quote).toMatchObject({ summary: "原消息已撤回", recalled: true });
    expect(engine.getSnapshot().recalledDrafts).toEqual({ own: "typo" });
    // A later fresh copy does not undo it.
    emit({ type: "message", message: message("own", 1, { senderUserId: "me", text: "typo" }) });
    expect(engine.messagesOf("c1")[0]!.recalledAt).toBeDefined();
  });

  test("a recall of a message not held syncs that conversation's recalls from seq 0", async () => {
    const engine = await started([conversation("c1", { nextSeq: "3" })]);
    service.put("c1", [{ ...message("gone", 3), text: null, recalledAt: "2026-01-01T08:02:00.000Z" }]);
    service.log.length = 0;
    emit({ type: "messageRecalled", conversationId: "c1", messageId: "gone", recalledAt: "2026-01-01T08:02:00.000Z" });
    await settle();
    expect(service.log).toEqual(["/conversations/c1/recalls?afterSeq=0", "/conversations"]);
    expect(engine.messagesOf("c1")[0]).toMatchObject({ id: "gone", recalledAt: "2026-01-01T08:02:00.000Z" });
  });
});

describe("catching up on recalls", () => {
  test("a conversation still waiting for its turn is not asked again by a second catch-up", async () => {
    const ids = Array.from({ length: 30 }, (_, i) => `c${i}`);
    listed = ids.map((id) => conversation(id, { nextSeq: "1" }));
    const engine = makeEngine();
    service.log.length = 0;
    await Promise.all([engine.syncRecalls(ids), engine.syncRecalls(ids)]);
    const asked = service.log.filter((p) => p.includes("/recalls")).map((p) => p.split("/")[2]);
    expect(new Set(asked)).toEqual(new Set(ids));
    // Only those already under way when the second came are asked twice.
    expect(asked.length).toBeLessThanOrEqual(ids.length + 3);
  });

  test("every conversation is caught up, a few at a time, one failing leaving the rest", async () => {
    const conversations = Array.from({ length: 60 }, (_, i) => conversation(`c${i}`, { nextSeq: "3" }));
    service.put("c40", [
      { ...message("gone", 3), conversationId: "c40", text: null, recalledAt: "2026-01-01T08:02:00.000Z" },
    ]);
    service.missing.add("c5");
    let inFlight = 0;
    let most = 0;
    listed = conversations;
    const engine = makeEngine({
      request: async (path, options) => {
        const recalls = path.includes("/recalls");
        if (recalls) most = Math.max(most, ++inFlight);
        try {
          return await service.request(path, options);
        } finally {
          if (recalls) inFlight -= 1;
        }
      },
    });
    engine.start();
    await settle();
    emit({ type: "authenticated" });
    for (let i = 0; i < 20; i += 1) await settle();
    const synced = service.log.filter((p) => p.includes("/recalls")).map((p) => p.split("/")[2]);
    expect(new Set(synced)).toEqual(new Set(conversations.map((c) => c.id)));
    expect(most).toBeLessThanOrEqual(3);
    expect(engine.messagesOf("c40")[0]).toMatchObject({ id: "gone", recalledAt: "2026-01-01T08:02:00.000Z" });
  });
});

describe("read marks", () => {
  test("a mark is posted once; a higher one during the request is posted after it", async () => {
    const engine = await started([conversation("c1", { lastReadSeq: "0", nextSeq: "9" })]);
    let answer!: (state: ReadState) => void;
    readAnswer = (_id, seq) =>
      seq === "5" ? new Promise((resolve) => (answer = resolve)) : { lastReadSeq: seq, nextSeq: "9", unreadCount: 0 };
    engine.noteRead("c1", "5");
    engine.noteRead("c1", "4");
    engine.noteRead("c1", "7");
    await settle();
    answer({ lastReadSeq: "5", nextSeq: "9", unreadCount: 4 });
    await settle();
    expect(reads).toEqual([
      { id: "c1", seq: "5" },
      { id: "c1", seq: "7" },
    ]);
    expect(engine.conversation("c1")!.lastReadSeq).toBe("7");
    expect(engine.pendingRead("c1")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(20_000);
    engine.noteRead("c1", "6");
    await settle();
    expect(reads).toHaveLength(2);
  });

  test("marks are ignored while locked or covered", async () => {
    let locked = true;
    const engine = await started([conversation("c1", { nextSeq: "9" })]);
    engine.setInputs({
      locked: false,
      conversationObscured: false,
      isLocked: () => locked,
      onNotificationOpen: () => {},
    });
    engine.noteRead("c1", "3");
    locked = false;
    engine.setInputs({
      locked: false,
      conversationObscured: true,
      isLocked: () => false,
      onNotificationOpen: () => {},
    });
    engine.noteRead("c1", "3");
    await settle();
    expect(reads).toEqual([]);
  });

  test("a failed mark is held for 5 s and posted by the timer; a 404 drops it for good", async () => {
    const engine = await started([conversation("c1", { nextSeq: "9" }), conversation("c2", { nextSeq: "9" })]);
    let fail = true;
    readAnswer = (id, seq) => {
      if (id === "c2") throw new ApiError(404, "conversation_not_found");
      if (fail) throw new ApiError(502, "HTTP_502");
      return { lastReadSeq: seq, nextSeq: "9", unreadCount: 0 };
    };
    engine.noteRead("c1", "3");
    engine.noteRead("c2", "3");
    await settle();
    engine.noteRead("c1", "4");
    await settle();
    expect(reads.map((r) => `${r.id}:${r.seq}`)).toEqual(["c1:3", "c2:3"]);
    fail = false;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(reads.map((r) => `${r.id}:${r.seq}`)).toEqual(["c1:3", "c2:3", "c1:4"]);
    expect(engine.pendingRead("c2")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reads).toHaveLength(3);
  });
});

describe("notifications and requests", () => {
  test("opening from a notification clears the search and dialogs and counts entries", async () => {
    const opened: string[] = [];
    const engine = await started([conversation("c1")]);
    engine.setInputs({
      locked: false,
      conversationObscured: false,
      isLocked: () => false,
      onNotificationOpen: () => opened.push("x"),
    });
    engine.setSearchQuery("abc");
    engine.setDialog("lanOpen", true);
    engine.openFromNotification("c1");
    engine.openFromNotification("c1");
    const snapshot = engine.getSnapshot();
    expect(snapshot).toMatchObject({
      selected: "c1",
      searchQuery: "",
      notificationEntry: { conversationId: "c1", id: 2 },
    });
    expect(snapshot.dialogs.lanOpen).toBe(false);
    expect(opened).toHaveLength(2);
    engine.setSelected("");
    expect(engine.getSnapshot().notificationEntry).toBeNull();
  });

  test("accepting a request selects its conversation; declining selects nothing", async () => {
    const engine = await started([]);
    service.overrides.unshift({ prefix: "/contact-requests/r1/accept", answer: () => ({ conversationId: "c5" }) });
    service.overrides.unshift({ prefix: "/contact-requests/r2/decline", answer: () => null });
    listed = [conversation("c5")];
    engine.setSelected("request:r1");
    await engine.respondToRequest("r1", true);
    expect(engine.getSnapshot().selected).toBe("c5");
    engine.setSelected("request:r2");
    await engine.respondToRequest("r2", false);
    expect(engine.getSnapshot().selected).toBe("");
    expect(service.log).toEqual(
      expect.arrayContaining(["POST /contact-requests/r1/accept", "POST /contact-requests/r2/decline"]),
    );
  });
});

describe("local deletion", () => {
  test("a corrupt stored set starts empty and logs; a deletion then fails", async () => {
    storage.set("vemora:deleted-messages:me", "{}");
    const engine = await started([]);
    expect(logged).toContain("读取本地消息删除记录失败");
    expect(engine.deletedSet().size).toBe(0);
    await expect(engine.markDeleted("c1", "m1")).rejects.toThrow("本地消息删除记录损坏");
  });

  test("a deletion the record store refuses fails and the message stays shown", async () => {
    service.put("c1", [message("a", 1), message("b", 2)]);
    const engine = await started([conversation("c1", { nextSeq: "2" })]);
    recordsFull = true;
    await expect(engine.markDeleted("c1", "b")).rejects.toThrow("disk full");
    expect(engine.deletedSet().has(deletionKey("c1", "b"))).toBe(false);
    expect(storage.get("vemora:deleted-messages:me")).toBeUndefined();
  });

  test("at start the saved set joins the local-storage copy, which may have lost the last deletions", async () => {
    storage.set("vemora:deleted-messages:me", JSON.stringify([deletionKey("c1", "a")]));
    records.set("vemora:deleted-messages:me", JSON.stringify([deletionKey("c1", "b")]));
    const engine = await started([]);
    expect([...engine.deletedSet()].sort()).toEqual([deletionKey("c1", "a"), deletionKey("c1", "b")]);
    await engine.markDeleted("c1", "c");
    const saved = [deletionKey("c1", "a"), deletionKey("c1", "b"), deletionKey("c1", "c")];
    expect(JSON.parse(records.get("vemora:deleted-messages:me")!)).toEqual(saved);
    expect(JSON.parse(storage.get("vemora:deleted-messages:me")!)).toEqual(saved);
  });

  test("deleting the newest message loads earlier pages until one is not deleted", async () => {
    service.put("c1", [message("a", 1), message("b", 2), message("c", 3)]);
    storage.set("vemora:deleted-messages:me", JSON.stringify([JSON.stringify(["c1", "b"])]));
    const engine = await started([
      conversation("c1", { nextSeq: "3", lastMessage: { id: "c", seq: "3", text: "text c", acceptedAt: "t" } }),
    ]);
    service.log.length = 0;
    await engine.markDeleted("c1", "c");
    await settle();
    expect(service.log).toEqual(["/conversations/c1/messages?beforeSeq=3&limit=50"]);
    expect(storage.get("vemora:deleted-messages:me")).toBe('["[\\"c1\\",\\"b\\"]","[\\"c1\\",\\"c\\"]"]');
    expect(engine.messagesOf("c1").map((m) => m.id)).toEqual(["a", "b"]);
  });
});

describe("the search through every history", () => {
  test("its pages are shown together a few times a second, every one of them before the search ends", async () => {
    const listedHere = Array.from({ length: 30 }, (_, i) => conversation(`c${i}`, { nextSeq: "3", lastReadSeq: "3" }));
    for (const c of listedHere) {
      service.put(
        c.id,
        [1, 2, 3].map((seq) => message(`${c.id}-${seq}`, seq, { conversationId: c.id, text: `话 ${seq}` })),
      );
    }
    service.maxRequests = 1_000;
    const engine = await started(listedHere);
    await vi.advanceTimersByTimeAsync(1_000);
    let announced = 0;
    const heldAtEnd: number[] = [];
    engine.subscribe(() => {
      announced += 1;
      const snapshot = engine.getSnapshot();
      if (snapshot.pager.searchStatus === "complete" && heldAtEnd.length === 0) {
        heldAtEnd.push(...listedHere.map((c) => snapshot.mergedMessages.get(c.id)?.length ?? 0));
      }
    });
    engine.setSearchQuery("无此词");
    const before = announced;
    for (let i = 0; i < 100 && engine.getSnapshot().pager.searchStatus !== "complete"; i += 1) {
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(engine.getSnapshot().pager.searchStatus).toBe("complete");
    expect(service.log.filter((p) => p.includes("/messages?afterSeq=0&limit=200"))).toHaveLength(30);
    // Thirty pages answered at once: announced with the run's start and end and a few times between.
    expect(announced - before).toBeLessThan(10);
    expect(heldAtEnd).toEqual(listedHere.map(() => 3));
  });
});

describe("a long history fetched by the search", () => {
  const history = (count: number) =>
    Array.from({ length: count }, (_, i) => {
      const seq = i + 1;
      if (seq === 5) return message("m5", 5, { recalledAt: "2026-01-01T09:00:00.000Z", text: null });
      if (seq === 950) {
        const quote = {
          messageId: "m5",
          seq: "5",
          senderUserId: "peer",
          senderName: "苏晴",
          kind: "TEXT",
          summary: "旧话",
          recalled: false,
        };
        return message("m950", 950, { quote });
      }
      return message(`m${seq}`, seq, { text: seq === 1_000 ? "最后一句" : `话 ${seq}` });
    });

  async function searchThrough(engine: ConversationEngine, query: string) {
    engine.setSearchQuery(query);
    for (let i = 0; i < 200 && engine.getSnapshot().pager.searchStatus !== "complete"; i += 1) {
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(engine.getSnapshot().pager.searchStatus).toBe("complete");
  }

  test("what a screen was shown stays as shown while later pages join; the end holds every message once, in order", async () => {
    service.put("c1", history(1_000));
    service.maxRequests = 1_000;
    const engine = await started([conversation("c1", { nextSeq: "1000", lastReadSeq: "1000" })]);
    await vi.advanceTimersByTimeAsync(1_000);
    const shown: Array<{ list: readonly Message[]; ids: string[] }> = [];
    const look = () => {
      const list = engine.getSnapshot().mergedMessages.get("c1");
      if (list && shown.at(-1)?.list !== list) shown.push({ list, ids: list.map((m) => m.id) });
    };
    engine.subscribe(look);
    engine.setSearchQuery("无此词");
    for (let i = 0; i < 200 && engine.getSnapshot().pager.searchStatus !== "complete"; i += 1) {
      await vi.advanceTimersByTimeAsync(7);
      look();
    }
    expect(engine.getSnapshot().pager.searchStatus).toBe("complete");
    expect(shown.length).toBeGreaterThan(1);
    for (const { list, ids } of shown) expect(list.map((m) => m.id)).toEqual(ids);
    const held = engine.getSnapshot().mergedMessages.get("c1")!;
    expect(held.map((m) => m.id)).toEqual(history(1_000).map((m) => m.id));
    // A quote in a later page of a message recalled in an earlier one.
    expect(held.find((m) => m.id === "m950")!.quote).toMatchObject({ summary: "原消息已撤回", recalled: true });
  });

  test("a page that comes after the query changed is still held, and the new query finds it", async () => {
    service.put("c1", history(1_000));
    service.maxRequests = 1_000;
    const engine = await started([conversation("c1", { nextSeq: "1000", lastReadSeq: "1000" })]);
    await vi.advanceTimersByTimeAsync(1_000);
    engine.setSearchQuery("无此词");
    await vi.advanceTimersByTimeAsync(350);
    // The first pages are in; the query changes while the backfill runs.
    engine.setSearchQuery("最后一句");
    expect(engine.getSnapshot().pager.searchStatus).toBe("loading");
    await searchThrough(engine, "最后一句");
    const held = engine.getSnapshot().mergedMessages.get("c1")!;
    expect(held.map((m) => m.seq)).toEqual(history(1_000).map((m) => m.seq));
    expect(new Set(held.map((m) => m.id)).size).toBe(1_000);
    const pages = service.log.filter((p) => p.includes("/messages?afterSeq="));
    // Never a page fetched twice: the new run goes on where the old one stopped.
    expect(new Set(pages).size).toBe(pages.length);
  });

  test("a list handed out between pages is never grown under its reader", async () => {
    service.put("c1", history(1_000));
    service.maxRequests = 1_000;
    listed = [conversation("c1", { nextSeq: "1000", lastReadSeq: "1000" })];
    const seen: Array<{ list: readonly Message[]; length: number }> = [];
    let reader: ConversationEngine | null = null;
    // Someone reads the conversation's messages as each page is written through, before it is stored.
    const engine = makeEngine({
      cacheMessages: () => {
        const list = reader?.messagesOf("c1");
        if (list) seen.push({ list, length: list.length });
      },
    });
    engine.start();
    await settle();
    emit({ type: "authenticated" });
    await settle();
    await vi.advanceTimersByTimeAsync(1_000);
    reader = engine;
    await searchThrough(engine, "无此词");
    expect(new Set(seen.map((s) => s.length)).size).toBeGreaterThan(3);
    for (const { list, length } of seen) expect(list.length).toBe(length);
    expect(engine.messagesOf("c1")).toHaveLength(1_000);
  });
});

describe("wiring", () => {
  test("neighbours are started, told about the connection and stopped with the engine", async () => {
    const calls: string[] = [];
    listed = [conversation("c1")];
    let posted: (m: Message) => void = () => {};
    let storageListener: (key: string | null) => void = () => {};
    const engine = makeEngine({
      lan: {
        attachLanSocket: (connection) => calls.push(connection ? "lan:attach" : "lan:detach"),
        handleLanSignal: (event) => calls.push(`lan:signal:${event.signal.kind}`),
        closeLan: () => calls.push("lan:close"),
      },
      publishDeviceKey: async () => void calls.push("publish"),
      recoverKeyBackups: async () => void calls.push("recover"),
      createUploadManager: (_auth, onPosted) => {
        posted = onPosted;
        return {
          restore: () => calls.push("uploads:restore"),
          dispose: () => calls.push("uploads:dispose"),
          enqueue: async () => {},
        };
      },
      subscribeStorage: (listener) => {
        storageListener = listener;
        return () => calls.push("storage:off");
      },
      createConnection: (r) => {
        receiver = r;
        return {
          start: () => calls.push("socket:start"),
          stop: () => calls.push("socket:stop"),
          webRtcSignal: () => {},
        };
      },
    });
    engine.start();
    await settle();
    expect(calls).toEqual(["uploads:restore", "publish", "lan:attach", "socket:start", "recover"]);
    calls.length = 0;
    emit({ type: "authenticated" });
    emit({
      type: "webrtc",
      signal: {
        conversationId: "",
        targetDeviceId: "dev",
        senderDeviceId: "d2",
        transferId: "t",
        kind: "offer",
        payload: "",
      },
    });
    emit({ type: "disconnected" });
    expect(calls).toEqual(["lan:attach", "lan:signal:offer", "lan:detach"]);
    expect(engine.getSnapshot()).toMatchObject({ online: false, reconnecting: true });

    // A posted file message joins the conversation's messages.
    posted(message("file", 7, { senderUserId: "me" }));
    expect(engine.messagesOf("c1").map((m) => m.id)).toEqual(["file"]);

    // Another page deleted a message: the set is read again.
    storage.set("vemora:deleted-messages:me", JSON.stringify([JSON.stringify(["c1", "file"])]));
    storageListener("vemora:deleted-messages:me");
    expect(engine.deletedSet().has(JSON.stringify(["c1", "file"]))).toBe(true);
    storage.set("vemora:deleted-messages:me", "broken");
    storageListener(null);
    expect(engine.deletedSet().size).toBe(1);

    calls.length = 0;
    engine.dispose();
    expect(calls).toEqual(["lan:detach", "lan:close", "socket:stop", "uploads:dispose", "storage:off"]);
  });

  test("the cards of the conversation in view are dismissed at once and on focus, only when it is seen", async () => {
    const dismissed: string[] = [];
    let focusListener: () => void = () => {};
    let visible = true;
    listed = [conversation("c1")];
    const engine = makeEngine({
      dismissConversationNotifications: async (id) => void dismissed.push(id),
      attention: {
        visible: () => visible,
        focused: () => true,
        subscribe: (listener) => {
          focusListener = listener;
          return () => {};
        },
      },
    });
    engine.start();
    await settle();
    engine.setSelected("c1");
    expect(dismissed).toEqual(["c1"]);
    visible = false;
    focusListener();
    visible = true;
    focusListener();
    expect(dismissed).toEqual(["c1", "c1"]);
    engine.setDialog("groupInfoOpen", true);
    focusListener();
    engine.setDialog("groupInfoOpen", false);
    expect(dismissed).toEqual(["c1", "c1", "c1"]);
    engine.setSelected("request:r1");
    expect(dismissed).toHaveLength(3);
  });
});

test("a failed list reload after a live message of an unlisted conversation is logged", async () => {
  const engine = await started([conversation("c1", { lastReadSeq: "10", nextSeq: "10" })]);
  logged.length = 0;
  service.overrides.unshift({
    prefix: "/conversations",
    answer: (path, options) => {
      if (path === "/conversations") throw new ApiError(503, "unavailable");
      return service.fallThrough(path, options);
    },
  });
  emit({ type: "message", message: message("n1", 1, { conversationId: "c9" }) });
  await settle();
  expect(engine.messagesOf("c9").map((m) => m.id)).toEqual(["n1"]);
  expect(logged).toEqual(["加载会话失败"]);
});
