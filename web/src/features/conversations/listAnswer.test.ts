import { describe, expect, test } from "vitest";
import { MalformedAnswerError, type Conversation, type ReadState } from "../../service";
import { takePolledList } from "./conversationPoll";
import { ListAnswerReader } from "./listAnswer";
import { ThreadWorker } from "./testing/threadListWorker";
import { conversation } from "./testing/testMessages";

const answer = (records: unknown[] | string) =>
  new Response(typeof records === "string" ? records : JSON.stringify({ conversations: records }));

const preview = (text: string) => ({ id: `m-${text}`, seq: "3", text, acceptedAt: "2026-01-01T00:00:03.000Z" });
const a = conversation("a", { nextSeq: "3", lastMessage: preview("早") });
const b = conversation("b");
const c = conversation("c", {
  kind: "GROUP",
  otherUser: undefined,
  group: { name: "群", avatarId: 1, memberCount: 3, ownerUserId: "me" },
});

/** Takes answers one after another as the poll does, through `reader`. */
function poller(reader: ListAnswerReader) {
  let held: Conversation[] = [];
  let states: Map<string, ReadState> = new Map();
  return async (records: unknown[] | string) => {
    const taken = await takePolledList(held, states, await reader.read(answer(records)), () => Promise.resolve());
    const before = held;
    held = taken.conversations;
    states = taken.readStates;
    return {
      list: held,
      before,
      kept: held.filter((x) => before.includes(x)).map((x) => x.id),
      changed: taken.changed,
    };
  };
}

describe("the list answers read in a worker", () => {
  test.each([
    { name: "unchanged", next: [a, b, c], ids: ["a", "b", "c"], kept: ["a", "b", "c"], sent: [] as string[] },
    {
      name: "a changed field",
      next: [{ ...a, lastMessage: preview("晚") }, b, c],
      ids: ["a", "b", "c"],
      kept: ["b", "c"],
      sent: ["a"],
    },
    {
      name: "a new record",
      next: [a, conversation("d"), b, c],
      ids: ["a", "d", "b", "c"],
      kept: ["a", "b", "c"],
      sent: ["d"],
    },
    { name: "a removed record", next: [a, c], ids: ["a", "c"], kept: ["a", "c"], sent: [] },
    { name: "reordered", next: [c, a, b], ids: ["c", "a", "b"], kept: ["c", "a", "b"], sent: [] },
    {
      name: "malformed records: not an object, no id, a field of the wrong kind",
      next: [7, { kind: "DIRECT" }, a, { ...b, unreadCount: "many" }, null, c],
      // The wrong field reads as its fallback, which shows what the held record shows.
      ids: ["a", "b", "c"],
      kept: ["a", "b", "c"],
      sent: ["7", '{"kind":"DIRECT"}', "b", "null"],
      resent: ["7", '{"kind":"DIRECT"}', "null"],
    },
    {
      name: "two records of one id",
      next: [a, b, { ...b, unreadCount: 2 }, c],
      ids: ["a", "b", "b", "c"],
      kept: ["a", "b", "c"],
      sent: ["b"],
      resent: ["b"],
    },
  ])(
    "$name: the list shows what the answer holds, and only what changed is sent back",
    async ({ next, ids, kept, sent, resent }) => {
      const sentIds = () => {
        const reply = worker.replies.at(-1)!;
        return reply.kind === "list"
          ? reply.fresh.map(([, text]) => (text.startsWith('{"id"') ? (JSON.parse(text) as { id: string }).id : text))
          : null;
      };
      const worker = new ThreadWorker();
      const take = poller(new ListAnswerReader(() => worker));
      const first = await take([a, b, c]);
      expect(first.list.map((x) => x.id)).toEqual(["a", "b", "c"]);
      expect(first.list).toEqual([a, b, c]);

      const second = await take(next);
      expect(second.list.map((x) => x.id)).toEqual(ids);
      expect(second.kept).toEqual(kept);
      expect(sentIds()).toEqual(sent);
      if (sent.length === 0 && ids.join() === "a,b,c") {
        expect(second.list).toBe(second.before);
        expect(second.changed).toBe(false);
      }
      // The next answer is compared with this one: sent again, nothing comes back and nothing changes.
      const third = await take(next);
      expect(third.list).toBe(third.before);
      expect(sentIds()).toEqual(resent ?? []);
    },
  );

  test("a changed record's new values are shown, the held newer last message stays", async () => {
    const take = poller(new ListAnswerReader(() => new ThreadWorker()));
    await take([a, b]);
    const { list } = await take([
      { ...a, unreadCount: 5, lastMessage: { ...preview("旧"), seq: "2" } },
      { ...b, otherUser: { ...b.otherUser!, online: true } },
    ]);
    expect(list[0]).toMatchObject({ unreadCount: 5, lastMessage: { text: "早", seq: "3" } });
    expect(list[1]!.otherUser!.online).toBe(true);
  });

  test.each([
    ["no JSON", "<html>bad gateway</html>"],
    ["no list", '{"conversations":"x"}'],
    ["an empty body", ""],
  ])(
    "an answer of %s is a failed poll, and the next answer is compared with the one before it",
    async (_case, body) => {
      const worker = new ThreadWorker();
      const take = poller(new ListAnswerReader(() => worker));
      await take([a, b]);
      await expect(take(body)).rejects.toBeInstanceOf(MalformedAnswerError);
      const after = await take([a, { ...b, unreadCount: 1 }]);
      expect(after.kept).toEqual(["a"]);
      expect(after.list[1]!.unreadCount).toBe(1);
      expect(worker.replies.at(-1)).toMatchObject({ kind: "list", fresh: [[1, expect.any(String)]] });
    },
  );

  test.each([
    [
      "cannot start",
      () => () => {
        throw new Error("blocked");
      },
    ],
    ["fails at its first answer", () => () => new ThreadWorker(0)],
  ])("a worker that %s: the answers are read on the page's thread, the same list shown", async (_case, factory) => {
    const take = poller(new ListAnswerReader(factory()));
    expect((await take([a, b])).list).toEqual([a, b]);
    const second = await take([b, { ...a, unreadCount: 2 }]);
    expect(second.list.map((x) => [x.id, x.unreadCount])).toEqual([
      ["b", 0],
      ["a", 2],
    ]);
  });

  test("a worker that fails later fails that poll only; the next is read on the page's thread", async () => {
    const take = poller(new ListAnswerReader(() => new ThreadWorker(1)));
    await take([a]);
    await expect(take([a, b])).rejects.toBeInstanceOf(MalformedAnswerError);
    expect((await take([a, b])).list.map((x) => x.id)).toEqual(["a", "b"]);
  });

  test("answers read at once are each taken, in order", async () => {
    const reader = new ListAnswerReader(() => new ThreadWorker());
    const [one, two] = await Promise.all([reader.read(answer([a, b])), reader.read(answer([b, c]))]);
    const first = await takePolledList([], new Map(), one);
    const second = await takePolledList(first.conversations, first.readStates, two);
    expect(first.conversations.map((x) => x.id)).toEqual(["a", "b"]);
    expect(second.conversations.map((x) => x.id)).toEqual(["b", "c"]);
    expect(second.conversations[0]).toBe(first.conversations[1]);
  });

  test("an ended reader ends its worker, answers what waited as unreadable, and starts none again", async () => {
    const workers: ThreadWorker[] = [];
    const reader = new ListAnswerReader(() => {
      workers.push(new ThreadWorker());
      return workers.at(-1)!;
    });
    await reader.read(answer([a]));
    const pending = reader.read(answer([a, b]));
    await Promise.resolve().then(() => {});
    reader.dispose();
    expect(workers.map((w) => w.terminated)).toEqual([true]);
    const late = await pending;
    expect(late === null || JSON.stringify(late) === JSON.stringify({ conversations: [a, b] })).toBe(true);
    expect(await reader.read(answer([b]))).toEqual({ conversations: [b] });
    expect(workers).toHaveLength(1);
  });
});
