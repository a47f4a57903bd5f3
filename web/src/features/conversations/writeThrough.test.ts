import { afterEach, describe, expect, test, vi } from "vitest";
import { jsonAnswer, errorAnswer, setHostTransport, type HostRequest } from "../../host";
import { MessageWriteThrough, cacheCallLimit, cachedRecord } from "./writeThrough";
import {
  deletionKey,
  fixDeletedPreview,
  hideDeletedMessages,
  loadDeletedMessages,
  markMessageDeleted,
} from "./deletion";
import { indexOfMessage, mergeInto, recalledCopy } from "./rules";
import { conversation, file, message, quoteOf } from "./testing/testMessages";
import { cacheMessages as hostCacheMessages, type CachedMessageInput } from "../../host";

afterEach(() => setHostTransport(null));

describe("write-through to the message cache", () => {
  function recorder() {
    const batches: CachedMessageInput[][] = [];
    const through = new MessageWriteThrough(async (records) => {
      batches.push(records);
    });
    return { through, batches };
  }

  test("a recall of a quoted message also sends the quoting message with its quote marked", async () => {
    const { through, batches } = recorder();
    const quote = quoteOf("a");
    await through.cache([message("a", 1), message("b", 2, { quote })]);
    await through.cache([recalledCopy(message("a", 1), "2026-01-01T08:01:00.000Z")]);
    expect(batches[1]!.map((r) => r.id)).toEqual(["a", "b"]);
    expect(JSON.parse(batches[1]![1]!.messageJson!).quote).toMatchObject({ summary: "原消息已撤回", recalled: true });
  });

  test("a fresh copy of a message held recalled is written as the recalled copy", async () => {
    const { through, batches } = recorder();
    await through.cache([recalledCopy(message("a", 1), "2026-01-01T08:01:00.000Z")]);
    await through.cache([message("a", 1)]);
    expect(batches[1]![0]).toMatchObject({ id: "a", text: "" });
    expect(JSON.parse(batches[1]![0]!.messageJson!).recalledAt).toBe("2026-01-01T08:01:00.000Z");
  });

  test("an empty batch sends nothing; a message without text is written with an empty text", async () => {
    const { through, batches } = recorder();
    await through.cache([]);
    expect(batches).toEqual([]);
    const record = cachedRecord(
      message("f", 3, { text: null, payloadKind: "FILE", file: file("a.pdf", "application/pdf") }),
    );
    expect(record.text).toBe("");
    expect(JSON.parse(record.messageJson!).text).toBeNull();
  });

  test("seq reaches the host as a JSON integer with every digit, above 2^53 too", async () => {
    const requests: HostRequest[] = [];
    setHostTransport({
      call: async (request) => {
        requests.push(request);
        return jsonAnswer(null);
      },
    });
    const through = new MessageWriteThrough(hostCacheMessages);
    await through.cache([message("big", "9007199254740993", { conversationId: "cb" })]);
    const body = requests[0]!.body as string;
    expect(requests[0]!.command).toBe("cache_messages");
    expect(body).toContain('"seq":9007199254740993,');
    expect(
      body.startsWith(
        '{"messages":[{"id":"big","conversationId":"cb","senderUserId":"peer","seq":9007199254740993,"text":"text big","acceptedAt":"2026-01-01T08:00:00.000Z","messageJson":',
      ),
    ).toBe(true);
  });

  describe("the mirror's work for a page grows with the page, not with the page times the conversation", () => {
    // A merge walks the held list and the incoming one: its work is their lengths together.
    const held = 10_000;
    const page = 200;
    // Held: seq 1002, 1004, …, 21000, and pages of the search backfill: from the
    // first message, between held ones, fresh copies of held ones, the newest.
    const pages: Record<string, (i: number) => [string, number]> = {
      "older than everything held": (i) => [`old-${i}`, i + 1],
      "between held messages": (i) => [`mid-${i}`, 1001 + 2 * i],
      "copies of held messages": (i) => [`h-${i}`, 1000 + 2 * (i + 1)],
      "newer than everything held": (i) => [`new-${i}`, 30_000 + i],
    };

    test.each(Object.entries(pages))("a page %s", async (_, make) => {
      let work = 0;
      const through = new MessageWriteThrough(
        async () => undefined,
        (base, incoming) => {
          work += base.length + incoming.length;
          return mergeInto(base, incoming);
        },
      );
      await through.cache(Array.from({ length: held }, (_, i) => message(`h-${i}`, 1000 + 2 * (i + 1))));
      const batch = Array.from({ length: page }, (_, i) => message(...make(i), { text: `page ${i}` }));
      work = 0;
      await through.cache(batch);
      expect(work).toBeLessThanOrEqual(held + 2 * page);
      const list = through.held("c1");
      const ids = new Set(list.map((m) => m.id));
      expect(batch.every((m) => ids.has(m.id) && list[indexOfMessage(list, m)]!.text === m.text)).toBe(true);
      expect(list).toHaveLength(ids.size);
      expect(list.every((m, i) => i === 0 || Number(m.seq) > Number(list[i - 1]!.seq))).toBe(true);
    });

    test("pages that join the end one after another cost each page alone; a quote of a recall is still marked", async () => {
      let work = 0;
      const sent: string[][] = [];
      const through = new MessageWriteThrough(
        async (records) => void sent.push(records.map((r) => r.messageJson ?? "")),
        (base, incoming) => {
          work += base.length + incoming.length;
          return mergeInto(base, incoming);
        },
      );
      await through.cache(
        Array.from({ length: held }, (_, i) =>
          message(`h-${i}`, i + 1, i === 10 ? { recalledAt: "2026-01-01T09:00:00.000Z", text: null } : {}),
        ),
      );
      work = 0;
      const quote = {
        messageId: "h-10",
        seq: "11",
        senderUserId: "peer",
        senderName: "苏晴",
        kind: "TEXT",
        summary: "旧话",
        recalled: false,
      };
      for (let p = 0; p < 5; p += 1) {
        const from = held + p * page + 1;
        await through.cache(
          Array.from({ length: page }, (_, i) => message(`n-${from + i}`, from + i, i === 7 ? { quote } : {})),
        );
      }
      expect(work).toBeLessThanOrEqual(5 * page);
      const list = through.held("c1");
      expect(list.map((m) => Number(m.seq))).toEqual(Array.from({ length: held + 5 * page }, (_, i) => i + 1));
      const quoting = list.filter((m) => m.quote !== null);
      expect(quoting).toHaveLength(5);
      expect(quoting.every((m) => m.quote!.recalled && m.quote!.summary === "原消息已撤回")).toBe(true);
      // What the host stores for them is the marked copy.
      expect(sent.slice(1).every((batch) => batch.filter((json) => json.includes("原消息已撤回")).length === 1)).toBe(
        true,
      );
    });

    test("a batch of two conversations merges each into its own list", async () => {
      const { through, batches } = recorder();
      await through.cache([message("a", 1), message("x", 5, { conversationId: "c2" }), message("b", 2)]);
      expect(through.held("c1").map((m) => m.id)).toEqual(["a", "b"]);
      expect(through.held("c2").map((m) => m.id)).toEqual(["x"]);
      expect(batches[0]!.map((r) => r.id)).toEqual(["a", "x", "b"]);
    });
  });

  test("one call at a time: what comes meanwhile waits and goes together, in order, up to the call limit", async () => {
    const calls: Array<{ ids: string[]; answer: (ok: boolean) => void }> = [];
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const through = new MessageWriteThrough(
      (records) =>
        new Promise((resolve, reject) =>
          calls.push({
            ids: records.map((r) => r.id),
            answer: (ok) => (ok ? resolve(undefined) : reject(new Error("磁盘已满"))),
          }),
        ),
    );
    const settled: string[] = [];
    const page = (from: number, count: number, name: string) => {
      const batch = Array.from({ length: count }, (_, i) => message(`${name}-${i}`, from + i));
      void through.cache(batch).then(() => settled.push(name));
    };
    page(1, 2, "a");
    page(3, 2, "b");
    page(5, cacheCallLimit - 2, "c");
    page(10_000, 1, "d");
    await Promise.resolve();
    expect(calls.map((c) => c.ids.length)).toEqual([2]);
    calls[0]!.answer(false);
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    // The failure is logged; the waiting batches go together as far as the limit allows.
    expect(consoleError).toHaveBeenCalledWith("写入消息缓存失败", expect.any(Error));
    expect(calls[1]!.ids).toEqual(["b-0", "b-1", ...Array.from({ length: cacheCallLimit - 2 }, (_, i) => `c-${i}`)]);
    expect(settled).toEqual(["a"]);
    calls[1]!.answer(true);
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    expect(calls[2]!.ids).toEqual(["d-0"]);
    expect(settled).toEqual(["a", "b", "c"]);
    calls[2]!.answer(true);
    await vi.waitFor(() => expect(settled).toEqual(["a", "b", "c", "d"]));
    consoleError.mockRestore();
  });

  test("a failed cache call is only logged", async () => {
    setHostTransport({ call: async () => errorAnswer("database is locked") });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const through = new MessageWriteThrough(hostCacheMessages);
    await expect(through.cache([message("a", 1)])).resolves.toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith("写入消息缓存失败", "database is locked");
    consoleError.mockRestore();
  });
});

describe("the deleted set", () => {
  const store = (value: string | null) => {
    const map = new Map<string, string>();
    if (value !== null) map.set("vemora:deleted-messages:me", value);
    const texts = new Map<string, string>();
    return {
      map,
      storage: { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) },
      records: {
        texts,
        full: false,
        async load(k: string) {
          return texts.get(k) ?? null;
        },
        async save(k: string, v: string) {
          if (this.full) throw new DOMException("disk full", "UnknownError");
          texts.set(k, v);
        },
      },
    };
  };

  test.each([
    ["{}", "本地消息删除记录损坏"],
    ["[1]", "本地消息删除记录损坏"],
    ["not json", /JSON/],
  ])("a stored value of %s fails", (value, error) => {
    expect(() => loadDeletedMessages("me", store(value).storage)).toThrow(error);
  });

  test("marking stores the keys in insertion order; the set only grows", async () => {
    const { map, storage, records } = store(null);
    expect(loadDeletedMessages("me", storage).size).toBe(0);
    await markMessageDeleted("me", "c1", "b", storage, records);
    await markMessageDeleted("me", "c1", "a", storage, records);
    await markMessageDeleted("me", "c1", "b", storage, records);
    expect(JSON.parse(map.get("vemora:deleted-messages:me")!)).toEqual(['["c1","b"]', '["c1","a"]']);
    expect(JSON.parse(records.texts.get("vemora:deleted-messages:me")!)).toEqual(['["c1","b"]', '["c1","a"]']);
    expect(deletionKey("c1", "a")).toBe('["c1","a"]');
  });

  test("a write the record store refuses is passed on, and local storage gets no copy of it", async () => {
    const { map, storage, records } = store(null);
    records.full = true;
    await expect(markMessageDeleted("me", "c1", "b", storage, records)).rejects.toThrow("disk full");
    expect(map.size).toBe(0);
    expect(records.texts.size).toBe(0);
  });

  test("a saved deletion stands when only the local-storage copy cannot be written", async () => {
    const { storage, records } = store(JSON.stringify([deletionKey("c1", "old")]));
    const full = {
      getItem: storage.getItem,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    const set = await markMessageDeleted("me", "c1", "b", full, records);
    expect([...set]).toEqual([deletionKey("c1", "old"), deletionKey("c1", "b")]);
    expect(JSON.parse(records.texts.get("vemora:deleted-messages:me")!)).toEqual([...set]);
  });

  test("hidden messages leave the windows; a deleted newest message gives the previous preview", () => {
    const deleted = new Set([deletionKey("c1", "c"), deletionKey("c1", "b")]);
    const messages = [
      recalledCopy(message("a", 1), "t"),
      message("b", 2),
      message("c", 3),
      message("v", 0, { file: file("v.mp3", "audio/mpeg", 2500) }),
    ];
    expect(hideDeletedMessages({ c1: messages }, deleted).c1!.map((m) => m.id)).toEqual(["a", "v"]);
    const conv = conversation("c1", { lastMessage: { id: "c", seq: "3", text: "text c", acceptedAt: "t" } });
    expect(fixDeletedPreview(conv, messages, deleted).lastMessage).toEqual({
      id: "a",
      seq: "1",
      acceptedAt: "2026-01-01T08:00:00.000Z",
      text: "消息已撤回",
    });
    expect(fixDeletedPreview(conv, messages.slice(1, 3), deleted).lastMessage).toBeNull();
    expect(fixDeletedPreview(conv, messages, new Set())).toBe(conv);
  });
});
