import { afterEach, describe, expect, test, vi } from "vitest";
import { jsonAnswer, errorAnswer, setHostTransport, type HostRequest } from "../../host";
import { MessageWriteThrough, cachedRecord } from "./writeThrough";
import {
  deletionKey,
  fixDeletedPreview,
  hideDeletedMessages,
  loadDeletedMessages,
  markMessageDeleted,
} from "./deletion";
import { recalledCopy } from "./rules";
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
    return {
      map,
      storage: { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) },
    };
  };

  test.each([
    ["{}", "本地消息删除记录损坏"],
    ["[1]", "本地消息删除记录损坏"],
    ["not json", /JSON/],
  ])("a stored value of %s fails", (value, error) => {
    expect(() => loadDeletedMessages("me", store(value).storage)).toThrow(error);
  });

  test("marking stores the keys in insertion order; the set only grows", () => {
    const { map, storage } = store(null);
    expect(loadDeletedMessages("me", storage).size).toBe(0);
    markMessageDeleted("me", "c1", "b", storage);
    markMessageDeleted("me", "c1", "a", storage);
    markMessageDeleted("me", "c1", "b", storage);
    expect(JSON.parse(map.get("vemora:deleted-messages:me")!)).toEqual(['["c1","b"]', '["c1","a"]']);
    expect(deletionKey("c1", "a")).toBe('["c1","a"]');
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
