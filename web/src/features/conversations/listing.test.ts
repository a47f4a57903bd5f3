import { describe, expect, test } from "vitest";
import type { Conversation, Message } from "../../service";
import { deletionKey } from "./deletion";
import { listTracker, visibleConversations } from "./listing";
import { heldUnreadCount, markRecalledQuotes, mergeInto, recalledCopy } from "./rules";
import { conversation, message } from "./testing/testMessages";

// The controller's merged store as the engine keeps it: each page merged into
// its own conversation's list, which becomes a new array; the others keep theirs.
// `onRead` hears of every record read out of a conversation's list.
function store(lists: Record<string, Message[]>, onRead?: (id: string) => void) {
  const watched = (id: string, list: Message[]) =>
    onRead === undefined
      ? list
      : new Proxy(list, {
          get(target, key, receiver) {
            if (typeof key === "string" && /^[0-9]+$/.test(key)) onRead(id);
            return Reflect.get(target, key, receiver) as unknown;
          },
        });
  let merged = new Map<string, Message[]>(Object.entries(lists).map(([id, list]) => [id, watched(id, list)]));
  return {
    get: () => merged,
    page(id: string, messages: readonly Message[]) {
      const next = new Map(merged);
      next.set(id, watched(id, markRecalledQuotes(mergeInto(merged.get(id) ?? [], messages))));
      merged = next;
    },
    /** A held record replaced by a changed copy (an edit the service sent again, a recall). */
    replace(id: string, at: number, record: Message) {
      const next = new Map(merged);
      const list = [...(merged.get(id) ?? [])];
      list[at] = record;
      next.set(id, watched(id, list));
      merged = next;
    },
  };
}

const peer = (id: string, name: string) =>
  conversation(id, { otherUser: { ...conversation(id).otherUser!, id: `u-${id}`, displayName: name } });
const list: Conversation[] = [peer("a", "Ada"), peer("b", "Bo"), peer("c", "Cy")];
const texts = (id: string, from: number, words: string[]) =>
  words.map((text, i) => message(`${id}${from + i}`, from + i, { conversationId: id, text }));
const ids = (conversations: Conversation[]) => conversations.map((c) => c.id);
const none = new Set<string>();

describe("the list search while pages arrive", () => {
  test.each([
    {
      name: "a page that brings the word adds its conversation, in the list's order",
      pages: [["c", texts("c", 1, ["去爬山"])] as const],
      deleted: none,
      shown: ["a", "c"],
    },
    {
      name: "a page without the word leaves the results as they were",
      pages: [["b", texts("b", 1, ["吃饭", "睡觉"])] as const],
      deleted: none,
      shown: ["a"],
    },
    {
      name: "a page that recalls the only hit drops its conversation",
      pages: [["a", [recalledCopy(texts("a", 1, ["爬山"])[0]!, "2026-01-02T00:00:00Z")]] as const],
      deleted: none,
      shown: [],
    },
    {
      name: "a match deleted on this computer does not count",
      pages: [["c", texts("c", 1, ["爬山"])] as const],
      deleted: new Set([deletionKey("a", "a1"), deletionKey("c", "c1")]),
      shown: [],
    },
  ])("$name", ({ pages, deleted, shown }) => {
    const merged = store({ a: texts("a", 1, ["爬山"]), b: texts("b", 1, ["你好"]) });
    expect(ids(visibleConversations(list, merged.get(), none, "爬山"))).toEqual(["a"]);
    for (const [id, messages] of pages) merged.page(id, messages);
    expect(ids(visibleConversations(list, merged.get(), deleted, "爬山"))).toEqual(shown);
  });

  test("a new query and a new deleted set search the held lists again", () => {
    const merged = store({ a: texts("a", 1, ["爬山"]), b: texts("b", 1, ["游泳"]) });
    expect(ids(visibleConversations(list, merged.get(), none, "爬山"))).toEqual(["a"]);
    expect(ids(visibleConversations(list, merged.get(), none, " 游泳 "))).toEqual(["b"]);
    expect(ids(visibleConversations(list, merged.get(), new Set([deletionKey("b", "b1")]), "游泳"))).toEqual([]);
    expect(ids(visibleConversations(list, merged.get(), none, "游泳"))).toEqual(["b"]);
  });

  test("after a page only the conversation it belongs to is searched again", () => {
    const looked = new Set<string>();
    const merged = store({ a: texts("a", 1, ["一"]), b: texts("b", 1, ["二"]), c: texts("c", 1, ["三"]) }, (id) =>
      looked.add(id),
    );
    expect(visibleConversations(list, merged.get(), none, "无此词")).toEqual([]);
    expect([...looked].sort()).toEqual(["a", "b", "c"]);
    for (let seq = 2; seq < 6; seq++) {
      looked.clear();
      merged.page("b", texts("b", seq, ["又一条"]));
      expect(visibleConversations(list, merged.get(), none, "无此词")).toEqual([]);
      expect([...looked]).toEqual(["b"]);
    }
  });

  test.each([
    { name: "a later page brings the word", change: "page", shown: ["b"] },
    { name: "an earlier record comes back changed with the word", change: "replace", shown: ["b"] },
    { name: "nothing brings the word", change: "none", shown: [] },
  ])("a long history searched page by page: $name", ({ change, shown }) => {
    const merged = store({ a: texts("a", 1, ["一"]), b: texts("b", 1, ["旧的", "话"]) });
    for (let seq = 3; seq < 300; seq += 20) {
      merged.page(
        "b",
        texts(
          "b",
          seq,
          Array.from({ length: 20 }, () => "没有"),
        ),
      );
      expect(visibleConversations(list, merged.get(), none, "爬山")).toEqual([]);
    }
    if (change === "page") merged.page("b", texts("b", 400, ["去爬山"]));
    if (change === "replace") merged.replace("b", 1, { ...merged.get().get("b")![1]!, text: "改成爬山" });
    expect(ids(visibleConversations(list, merged.get(), none, "爬山"))).toEqual(shown);
  });
});

describe("held unread counts", () => {
  test("follow a new read state and a new list, and stay for the same ones", () => {
    const held = [message("m1", 1), message("m2", 2), message("m3", 3, { senderUserId: "me" })];
    const state = { lastReadSeq: "0", nextSeq: "0", unreadCount: 0 };
    expect(heldUnreadCount(state, held, "me")).toBe(2);
    expect(heldUnreadCount(state, held, "peer")).toBe(1);
    expect(heldUnreadCount({ ...state, lastReadSeq: "1" }, held, "me")).toBe(1);
    const longer = mergeInto(held, [message("m4", 4)]);
    expect(heldUnreadCount(state, longer, "me")).toBe(3);
    expect(heldUnreadCount(state, held, "me")).toBe(2);
  });

  test.each([
    { lastReadSeq: "0", nextSeq: "0", unreadCount: 0, counted: 300 },
    { lastReadSeq: "150", nextSeq: "150", unreadCount: 0, counted: 150 },
    { lastReadSeq: "100", nextSeq: "250", unreadCount: 2, counted: 52 },
    { lastReadSeq: "280", nextSeq: "120", unreadCount: 0, counted: 20 },
    { lastReadSeq: "300", nextSeq: "300", unreadCount: 0, counted: 0 },
    { lastReadSeq: "999", nextSeq: "999", unreadCount: 1, counted: 1 },
  ])("a long history read to $lastReadSeq (service up to $nextSeq) counts $counted", ({ counted, ...state }) => {
    const long = Array.from({ length: 300 }, (_, i) => message(`m${i + 1}`, i + 1));
    expect(heldUnreadCount(state, long, "me")).toBe(counted);
  });
});

describe("the list and its counts while only messages change", () => {
  const me = "me";
  const n = 2_000;
  const listed = Array.from({ length: n }, (_, i) =>
    conversation(`c${i}`, {
      nextSeq: "1",
      lastReadSeq: i % 2 === 0 ? "1" : "0",
      otherUser: {
        id: `u${i}`,
        displayName: `好友 ${i}`,
        accountNumber: `2${i}`,
        avatarId: 1,
        online: i % 3 === 0,
        lastReadSeq: "0",
      },
    }),
  );
  const initial = () => new Map(listed.map((c) => [c.id, [message(`${c.id}-1`, 1, { conversationId: c.id })]]));

  // Each step merges messages into some conversations, as a page (or a live message) does.
  const steps: Array<[string, (id: number) => Message]> = [
    ["old messages with no match", (i) => message(`c${i}-0`, 0, { conversationId: `c${i}` })],
    ["a message that matches", (i) => message(`c${i}-m`, 0, { conversationId: `c${i}`, text: "找到了这句" })],
    ["a new unread message", (i) => message(`c${i}-2`, 2, { conversationId: `c${i}` })],
  ];

  test.each(["", "这句", "好友 7"])("the answer is the full one at each step (query %j)", (query) => {
    const track = listTracker();
    let merged: Map<string, Message[]> = initial();
    const deleted = new Set<string>();
    const readStates = new Map();
    const full = () => {
      const counts: Record<string, number> = {};
      for (const c of listed) counts[c.id] = heldUnreadCount(c, merged.get(c.id) ?? [], me);
      return { visible: visibleConversations(listed, merged, deleted, query), unreadCounts: counts };
    };
    const ask = (changes: { from: Map<string, Message[]>; ids: Set<string> } | null) =>
      track({ conversations: listed, readStates, merged, changes, deleted, query, userId: me });
    expect(ask(null)).toEqual(full());
    for (const [, make] of steps) {
      for (const at of [5, 700, 1_999]) {
        const from = merged;
        merged = new Map(merged);
        merged.set(`c${at}`, mergeInto(merged.get(`c${at}`)!, [make(at)]));
        const answer = ask({ from, ids: new Set([`c${at}`]) });
        expect(answer).toEqual(full());
      }
    }
  });

  test("an announcement that changes no result reads only the conversations it changed, and keeps the answer", () => {
    const track = listTracker();
    let merged: Map<string, Message[]> = initial();
    let reads = 0;
    const watched = listed.map(
      (c) =>
        new Proxy(c, {
          get(target, key, receiver) {
            reads += 1;
            return Reflect.get(target, key, receiver) as unknown;
          },
        }),
    );
    const inputs = {
      conversations: watched,
      readStates: new Map(),
      deleted: new Set<string>(),
      query: "无此词",
      userId: me,
    };
    const first = track({ ...inputs, merged, changes: null });
    const before = reads;
    expect(before).toBeGreaterThan(n);
    for (let at = 0; at < 20; at += 1) {
      const from = merged;
      merged = new Map(merged);
      merged.set(`c${at}`, mergeInto(merged.get(`c${at}`)!, [message(`c${at}-0`, 0, { conversationId: `c${at}` })]));
      expect(track({ ...inputs, merged, changes: { from, ids: new Set([`c${at}`]) } })).toBe(first);
    }
    // The first incremental answer indexes the list once; after that, a few reads per changed conversation.
    reads = 0;
    const from = merged;
    merged = new Map(merged);
    merged.set("c50", mergeInto(merged.get("c50")!, [message("c50-0", 0, { conversationId: "c50" })]));
    track({ ...inputs, merged, changes: { from, ids: new Set(["c50"]) } });
    expect(reads).toBeLessThan(50);
  });

  test("a deletion, a new query or an unknown store works the whole list out again", () => {
    const track = listTracker();
    const merged = initial();
    const base = {
      conversations: listed,
      readStates: new Map(),
      merged,
      deleted: new Set<string>(),
      query: "",
      userId: me,
    };
    const first = track({ ...base, changes: null });
    const deleted = new Set([deletionKey("c3", "c3-1")]);
    const afterDeletion = track({ ...base, deleted, changes: { from: merged, ids: new Set() } });
    expect(afterDeletion.visible.find((c) => c.id === "c3")!.lastMessage).toBeNull();
    expect(track({ ...base, query: "好友 1", changes: { from: merged, ids: new Set() } }).visible.length).toBeLessThan(
      n,
    );
    expect(track({ ...base, changes: null })).toEqual(first);
  });
});
