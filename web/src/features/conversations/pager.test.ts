import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ApiError } from "../../service";
import type { Message } from "../../service";
import { MessagePager, type PagerInputs } from "./pager";
import { recalledCopy } from "./rules";
import { FakeMessageService } from "./testing/fakeService";
import { conversation, message } from "./testing/testMessages";

const range = (from: number, to: number, sender = "peer", conversationId = "c1") =>
  Array.from({ length: to - from + 1 }, (_, i) =>
    message(`m${from + i}`, from + i, { senderUserId: sender, conversationId }),
  );

let service: FakeMessageService;
let cached: Array<[string, Message[]]>;

function makePager(inputs: Partial<PagerInputs>) {
  const pager = new MessagePager({
    userId: "me",
    request: service.request,
    cache: (id, messages) => cached.push([id, messages]),
    onChange: () => {},
  });
  let current: PagerInputs = { selected: "", conversations: [], searchQuery: "", notificationEntry: null, ...inputs };
  pager.update(current);
  const set = (patch: Partial<PagerInputs>) => {
    current = { ...current, ...patch };
    pager.update(current);
  };
  return { pager, set };
}

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  service = new FakeMessageService();
  cached = [];
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("the first window", () => {
  test("opens at the first page holding another user's unread message, skipping own pages", async () => {
    // 120 unread after seq 100: 60 own, then 60 from the peer.
    service.put("c1", [...range(51, 100), ...range(101, 160, "me"), ...range(161, 220)]);
    const c = conversation("c1", { lastReadSeq: "100", nextSeq: "220" });
    const { pager } = makePager({ selected: "c1", conversations: [c] });
    await settle();
    expect(service.log).toEqual([
      "/conversations/c1/messages?afterSeq=100&limit=50",
      "/conversations/c1/messages?afterSeq=150&limit=50",
      "/conversations/c1/messages?beforeSeq=151&limit=50",
    ]);
    const page = pager.page("c1");
    expect(page.items[0]!.seq).toBe("101");
    expect(page.items[page.items.length - 1]!.seq).toBe("200");
    expect(page).toMatchObject({ ready: true, hasOlder: true, hasNewer: true });
    expect(cached.map(([id]) => id)).toEqual(["c1"]);
  });

  test("a conversation whose unread messages are all own opens at the newest page", async () => {
    service.put("c1", [...range(1, 10), ...range(11, 20, "me")]);
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "10", nextSeq: "20" })],
    });
    await settle();
    expect(service.log).toEqual([
      "/conversations/c1/messages?afterSeq=10&limit=50",
      "/conversations/c1/messages?beforeSeq=21&limit=50",
    ]);
    expect(pager.page("c1")).toMatchObject({ ready: true, hasOlder: false, hasNewer: false });
    expect(pager.page("c1").items).toHaveLength(20);
  });

  test("without unread messages it loads before nextSeq + 1, exactly above 2^53", async () => {
    service.put("c1", [message("big", "9007199254740993")]);
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "9007199254740993", nextSeq: "9007199254740993" })],
    });
    await settle();
    expect(service.log).toEqual(["/conversations/c1/messages?beforeSeq=9007199254740994&limit=50"]);
    expect(pager.page("c1").items.map((m) => m.seq)).toEqual(["9007199254740993"]);
  });
});

describe("growing the window", () => {
  test("older without hasOlder, or any load while one runs, answers false without a request", async () => {
    service.put("c1", range(1, 10));
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "10", nextSeq: "10" })],
    });
    await settle();
    service.log.length = 0;
    expect(await pager.load("c1", "older")).toBe(false);
    expect(await pager.load("c1", "newer")).toBe(false);
    service.hold = true;
    const latest = pager.load("c1", "latest");
    expect(await pager.load("c1", "initial")).toBe(false);
    service.hold = false;
    service.release();
    expect(await latest).toBe(true);
    expect(service.log).toEqual(["/conversations/c1/messages?beforeSeq=11&limit=50"]);
  });

  test("a 404 on older messages sets error older and clears both directions", async () => {
    service.put("c1", range(1, 80));
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "80", nextSeq: "80" })],
    });
    await settle();
    expect(pager.page("c1").hasOlder).toBe(true);
    service.missing.add("c1");
    expect(await pager.loadOlder()).toBe(false);
    expect(pager.page("c1")).toMatchObject({ error: "older", hasOlder: false, hasNewer: false, loading: undefined });
    expect(pager.page("c1").items).toHaveLength(50);
  });

  test("live messages join without a gap; a gap sets hasNewer instead", async () => {
    service.put("c1", range(1, 5));
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "5", nextSeq: "5" })],
    });
    await settle();
    pager.addLiveMessages("c1", [message("m6", 6)]);
    expect(pager.page("c1").items.map((m) => m.seq)).toEqual(["1", "2", "3", "4", "5", "6"]);
    pager.addLiveMessages("c1", [message("m8", 8)]);
    expect(pager.page("c1").items).toHaveLength(6);
    expect(pager.page("c1").hasNewer).toBe(true);
  });

  test("a live recall outside the window adds nothing but wins over a later fetched copy", async () => {
    service.put("c1", range(1, 60));
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "60", nextSeq: "60" })],
    });
    await settle();
    pager.addLiveMessages("c1", [recalledCopy(message("m3", 3), "2026-01-01T09:00:00.000Z")]);
    expect(pager.page("c1").items.some((m) => m.id === "m3")).toBe(false);
    expect(await pager.loadOlder()).toBe(true);
    expect(pager.page("c1").items.find((m) => m.id === "m3")!.recalledAt).toBe("2026-01-01T09:00:00.000Z");
  });

  test("the growth check asks once for an announced nextSeq, also when the newer page comes back empty", async () => {
    service.put("c1", range(1, 5));
    const { pager, set } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "5", nextSeq: "5" })],
    });
    await settle();
    service.log.length = 0;
    // The poll announces seq 7, which the service does not return yet.
    set({ conversations: [conversation("c1", { lastReadSeq: "5", nextSeq: "7" })] });
    await settle();
    for (let i = 0; i < 5; i += 1) {
      set({ conversations: [conversation("c1", { lastReadSeq: "5", nextSeq: "7" })] });
      await settle();
    }
    expect(service.log).toEqual(["/conversations/c1/messages?afterSeq=5&limit=50"]);
    expect(pager.page("c1")).toMatchObject({ ready: true, hasNewer: false });
    // A newer announcement asks again.
    service.put("c1", range(1, 8));
    set({ conversations: [conversation("c1", { lastReadSeq: "5", nextSeq: "8" })] });
    await settle();
    expect(service.log).toHaveLength(2);
    expect(pager.page("c1").items).toHaveLength(8);
  });

  test("locating a message the service returns recalled fails and keeps the window", async () => {
    service.put("c1", [...range(1, 9), recalledCopy(message("m10", 10), "2026-01-01T09:00:00.000Z")]);
    const { pager } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "10", nextSeq: "10" })],
    });
    await settle();
    const before = pager.page("c1").items;
    await expect(pager.locate("c1", "m10")).rejects.toThrow("原消息已撤回或不可用");
    expect(pager.page("c1").items).toBe(before);
    expect(pager.page("c1").loading).toBeUndefined();
    expect(pager.page("c1").error).toBeUndefined();
  });
});

describe("search backfill", () => {
  const lists = () => {
    service.put("c1", range(1, 250));
    service.put("c2", range(1, 3, "peer", "c2"));
    return [
      conversation("c1", { lastReadSeq: "250", nextSeq: "250" }),
      conversation("c2", { lastReadSeq: "3", nextSeq: "3" }),
    ];
  };

  test("typing within 300 ms starts one backfill of 200-message pages; clearing sets idle and aborts", async () => {
    const conversations = lists();
    const { pager, set } = makePager({ conversations });
    for (const q of ["h", "he", "hel"]) {
      set({ searchQuery: q });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(service.log).toEqual([]);
    expect(pager.searchStatusNow()).toBe("loading");
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(service.log).toEqual([
      "/conversations/c1/messages?afterSeq=0&limit=200",
      "/conversations/c2/messages?afterSeq=0&limit=200",
      "/conversations/c1/messages?afterSeq=200&limit=200",
    ]);
    expect(pager.searchStatusNow()).toBe("complete");
    set({ searchQuery: "" });
    expect(pager.searchStatusNow()).toBe("idle");

    // A held backfill is aborted by clearing the query and sets no status.
    service.hold = true;
    set({ searchQuery: "again", conversations: [...conversations, conversation("c3", { nextSeq: "1" })] });
    await vi.advanceTimersByTimeAsync(300);
    set({ searchQuery: "" });
    service.hold = false;
    service.release();
    await settle();
    expect(pager.searchStatusNow()).toBe("idle");
  });

  test("a later search continues where the earlier one stopped; polls with the same nextSeq start nothing", async () => {
    const conversations = lists();
    const { pager, set } = makePager({ conversations, searchQuery: "x" });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    service.log.length = 0;
    set({ searchQuery: "y" });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(service.log).toEqual([]);
    // New messages announced by the poll are fetched from the cursor.
    service.put("c2", range(1, 4, "peer", "c2"));
    set({ conversations: [conversations[0]!, conversation("c2", { nextSeq: "4" })] });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(service.log).toEqual(["/conversations/c2/messages?afterSeq=3&limit=200"]);
    expect(pager.searchStatusNow()).toBe("complete");
  });

  test.each([
    { name: "answers 404", prepare: () => service.missing.add("c2") },
    // The history ends below nextSeq (the newest messages are gone).
    { name: "ends below nextSeq", prepare: () => service.put("c2", range(1, 2, "peer", "c2")) },
  ])("a conversation that $name is not fetched again until its nextSeq changes", async ({ prepare }) => {
    const conversations = lists();
    prepare();
    const { pager, set } = makePager({ conversations, searchQuery: "q" });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(pager.searchStatusNow()).toBe("complete");
    const requests = service.log.length;
    for (let i = 0; i < 10; i += 1) {
      set({ conversations: conversations.map((c) => ({ ...c })) });
      await vi.advanceTimersByTimeAsync(300);
      await settle();
    }
    expect(service.log).toHaveLength(requests);
    expect(pager.searchStatusNow()).toBe("complete");
    set({ conversations: [conversations[0]!, conversation("c2", { nextSeq: "5" })] });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(service.log.length).toBe(requests + 1);
  });

  test("a failing conversation makes the status error without stopping the others; retry fetches it again", async () => {
    const conversations = lists();
    service.overrides.push({
      prefix: "/conversations/c1/",
      answer: () => {
        throw new ApiError(500, "internal_error");
      },
    });
    const { pager } = makePager({ conversations, searchQuery: "q" });
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(pager.searchStatusNow()).toBe("error");
    expect(service.log).toContain("/conversations/c2/messages?afterSeq=0&limit=200");
    service.overrides.length = 0;
    service.log.length = 0;
    pager.retrySearch();
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(service.log).toEqual([
      "/conversations/c1/messages?afterSeq=0&limit=200",
      "/conversations/c1/messages?afterSeq=200&limit=200",
    ]);
    expect(pager.searchStatusNow()).toBe("complete");
  });
});

describe("notification entries", () => {
  // 80 messages, the last 10 unread: the unread position is the window 21..80.
  const unreadAt70 = () => {
    service.put("c1", range(1, 80));
    return conversation("c1", { lastReadSeq: "70", nextSeq: "80" });
  };

  test("a notification entry reloads the window at the unread position even while a load runs", async () => {
    const c = unreadAt70();
    const { pager, set } = makePager({ selected: "c1", conversations: [c] });
    await settle();
    expect(await pager.loadOlder()).toBe(true);
    expect(pager.page("c1").items[0]!.seq).toBe("1");
    service.log.length = 0;
    service.hold = true;
    const running = pager.load("c1", "latest");
    expect(pager.page("c1").loading).toBe("latest");
    set({ notificationEntry: { conversationId: "c1", id: 1 } });
    expect(pager.page("c1")).toMatchObject({ ready: false, requestedEntryId: 1, loading: "initial" });
    service.hold = false;
    service.release();
    expect(await running).toBe(false);
    await settle();
    expect(pager.page("c1")).toMatchObject({ ready: true, entryId: 1, hasOlder: true, hasNewer: false });
    expect(pager.page("c1").items.map((m) => m.seq)).toEqual(range(21, 80).map((m) => m.seq));
    set({ notificationEntry: { conversationId: "c1", id: 1 } });
    await settle();
    expect(service.log).toEqual([
      "/conversations/c1/messages?beforeSeq=81&limit=50",
      "/conversations/c1/messages?afterSeq=70&limit=50",
      "/conversations/c1/messages?beforeSeq=71&limit=50",
    ]);
  });

  test.each([
    { name: "a latest load", interrupt: (pager: MessagePager) => pager.load("c1", "latest") },
    { name: "a jump to a quoted message", interrupt: (pager: MessagePager) => pager.locate("c1", "m40") },
  ])("$name that replaces the entry's window leaves the conversation ready and paging", async ({ interrupt }) => {
    const c = unreadAt70();
    const { pager, set } = makePager({ selected: "c1", conversations: [c] });
    await settle();
    service.hold = true;
    set({ notificationEntry: { conversationId: "c1", id: 1 } });
    const replaced = interrupt(pager);
    service.hold = false;
    service.release();
    expect(await replaced).toBe(true);
    await settle();
    // The entry's own load was aborted and is not asked again: the window
    // that replaced it is the entry's window now.
    expect(pager.page("c1")).toMatchObject({ ready: true, entryId: 1 });
    expect([pager.page("c1").loading, pager.page("c1").error]).toEqual([undefined, undefined]);
    service.log.length = 0;
    expect(await pager.loadOlder()).toBe(true);
    expect(service.log).toHaveLength(1);
  });
});

describe("a window whose load failed", () => {
  // The service is cut at one request of opening the conversation: that request
  // fails (a network error or a 500), every later one goes through again.
  const cutAt = (step: number, failure: () => Error) => {
    let seen = 0;
    service.overrides.push({
      prefix: "/conversations/c1/messages",
      answer: (path, options) => {
        seen += 1;
        if (seen === step) throw failure();
        return service.fallThrough(path, options);
      },
    });
  };
  const networkError = () => new TypeError("Load failed");
  const serverError = () => new ApiError(500, "internal_error");
  // 70 read messages, then 60 own and 20 from the peer unread: opening takes
  // three requests (two pages after the read mark, one before the first).
  const unreadBehindOwn = () => {
    service.put("c1", [...range(1, 70), ...range(71, 130, "me"), ...range(131, 150)]);
    return conversation("c1", { lastReadSeq: "70", nextSeq: "150" });
  };
  const allRead = () => {
    service.put("c1", range(1, 70));
    return conversation("c1", { lastReadSeq: "70", nextSeq: "70" });
  };

  test.each([
    { name: "the first page after the read mark, cut", c: unreadBehindOwn, step: 1, failure: networkError },
    { name: "the second page after the read mark, answered 500", c: unreadBehindOwn, step: 2, failure: serverError },
    { name: "the page before the unread ones, cut", c: unreadBehindOwn, step: 3, failure: networkError },
    { name: "the newest page of a read conversation, answered 500", c: allRead, step: 1, failure: serverError },
  ])(
    "$name: sent and live messages are shown meanwhile, and it loads again once the service answers",
    async ({ c, step, failure }) => {
      const listed = c();
      cutAt(step, failure);
      const { pager, set } = makePager({ selected: "c1", conversations: [listed] });
      await settle();
      expect(pager.page("c1")).toMatchObject({ ready: false, error: "initial", loading: undefined });

      // The service took the user's message and pushed the peer's reply.
      const next = BigInt(listed.nextSeq);
      const sent = message("sent", String(next + 1n), { senderUserId: "me", text: "发出去了" });
      const reply = message("reply", String(next + 2n), { text: "收到" });
      service.put("c1", [...service.messages.get("c1")!, sent, reply]);
      pager.addLiveMessages("c1", [sent]);
      pager.addLiveMessages("c1", [reply]);
      expect(pager.visibleMessages().c1!.map((m) => m.id)).toEqual(["sent", "reply"]);
      // Unchanged, it is handed out as the same list.
      expect(pager.visibleMessages().c1).toBe(pager.visibleMessages().c1);

      // Nothing loads by itself before the service is known to answer again...
      set({ conversations: [conversation("c1", { ...listed, nextSeq: String(next + 2n) })] });
      await settle();
      expect(pager.page("c1").error).toBe("initial");
      // ...then it does, without a click on retry.
      pager.recover();
      await settle();
      const page = pager.page("c1");
      expect([page.ready, page.error, page.loading]).toEqual([true, undefined, undefined]);
      const shown = pager.visibleMessages().c1!.map((m) => m.id);
      expect(shown.filter((id) => id === "sent")).toHaveLength(1);
      expect(shown.filter((id) => id === "reply")).toHaveLength(1);
      expect(shown).toContain(`m${listed.nextSeq}`);
      expect(new Set(shown).size).toBe(shown.length);
    },
  );

  test.each([
    { kind: "newer" as const, run: (pager: MessagePager) => pager.loadNewer() },
    { kind: "latest" as const, run: (pager: MessagePager) => pager.load("c1", "latest") },
  ])("a $kind load that failed runs again, bringing the message sent meanwhile", async ({ kind, run }) => {
    // Opened at the first unread message, with more pages after the window.
    service.put("c1", range(1, 200));
    const { pager, set } = makePager({
      selected: "c1",
      conversations: [conversation("c1", { lastReadSeq: "10", nextSeq: "200" })],
    });
    await settle();
    expect(pager.page("c1")).toMatchObject({ ready: true, hasNewer: true });
    service.overrides.push({
      prefix: "/conversations/c1/",
      answer: () => {
        throw networkError();
      },
    });
    expect(await run(pager)).toBe(false);
    expect(pager.page("c1").error).toBe(kind);
    const sent = message("sent", 201, { senderUserId: "me" });
    service.put("c1", [...range(1, 200), sent]);
    pager.addLiveMessages("c1", [sent]);
    service.overrides.splice(0);
    service.log.length = 0;

    // The poll that went through announces it, and the pager recovers.
    set({ conversations: [conversation("c1", { lastReadSeq: "10", nextSeq: "201" })] });
    pager.recover();
    await settle();
    expect(service.log).toHaveLength(1);
    expect(pager.page("c1").error).toBeUndefined();
    if (kind === "latest") expect(pager.visibleMessages().c1!.at(-1)!.id).toBe("sent");
    else expect(pager.page("c1").items.length).toBeGreaterThan(60);
  });

  test("an older load that failed runs again; other conversations forget their failure", async () => {
    service.put("c1", range(1, 80));
    service.put("c2", range(1, 5, "peer", "c2"));
    const c1 = conversation("c1", { lastReadSeq: "80", nextSeq: "80" });
    const c2 = conversation("c2", { lastReadSeq: "5", nextSeq: "5" });
    service.overrides.push({
      prefix: "/conversations/c2/",
      answer: () => {
        throw networkError();
      },
    });
    const { pager, set } = makePager({ selected: "c2", conversations: [c1, c2] });
    await settle();
    expect(pager.page("c2").error).toBe("initial");
    set({ selected: "c1" });
    await settle();
    service.overrides.splice(0);
    service.overrides.push({
      prefix: "/conversations/c1/",
      answer: () => {
        throw serverError();
      },
    });
    expect(await pager.loadOlder()).toBe(false);
    expect(pager.page("c1").error).toBe("older");
    service.overrides.splice(0);
    service.log.length = 0;

    pager.recover();
    await settle();
    expect(pager.page("c1")).toMatchObject({ ready: true, hasOlder: false });
    expect(pager.page("c1").error).toBeUndefined();
    expect(pager.page("c1").items).toHaveLength(80);
    // Not in view: no request now, and no retry button when it is opened again.
    expect(service.log).toEqual(["/conversations/c1/messages?beforeSeq=31&limit=50"]);
    expect([pager.page("c2").ready, pager.page("c2").error]).toEqual([false, undefined]);
    set({ selected: "c2" });
    await settle();
    expect([pager.page("c2").ready, pager.page("c2").error]).toEqual([true, undefined]);
    expect(pager.visibleMessages().c2).toHaveLength(5);
    // A window that is fine is left alone.
    service.log.length = 0;
    pager.recover();
    await settle();
    expect(service.log).toEqual([]);
  });
});
