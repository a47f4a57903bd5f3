import { describe, expect, test } from "vitest";
import { addSeq, compareSeq } from "../../lib/seq";
import {
  buildQuote,
  canRecall,
  isSameSendAttempt,
  markRecalledQuotes,
  mergeInto,
  mergeMessage,
  mergeMessageList,
  messageGrouping,
  newerReadState,
  recalledCopy,
  unreadCountWith,
} from "./rules";
import { file, message, quoteOf } from "./testing/testMessages";

const at = (ms: number) => new Date(Date.UTC(2026, 0, 1) + ms).toISOString();

describe("sequence numbers", () => {
  test.each([
    ["9007199254740993", "9007199254740992", 1],
    ["10", "9", 1],
    ["9", "10", -1],
    ["18446744073709551615", "18446744073709551614", 1],
    ["007", "7", 0],
    ["", "0", 0],
    ["abc", "1", -1],
    ["9007199254740993", "9007199254740993", 0],
  ])("compareSeq(%s, %s) is %i", (a, b, sign) => {
    expect(Math.sign(compareSeq(a, b))).toBe(sign);
  });

  test("seq + 1 keeps every digit above 2^53", () => {
    expect(addSeq("9007199254740993")).toBe("9007199254740994");
    expect(addSeq("99")).toBe("100");
  });
});

describe("grouping", () => {
  const prev = message("p", 1, { acceptedAt: at(0) });
  test.each([
    { name: "no previous message", m: message("m", 2), previous: null, showTime: true, showSender: true },
    {
      name: "299,999 ms apart",
      m: message("m", 2, { acceptedAt: at(299_999) }),
      previous: prev,
      showTime: false,
      showSender: false,
    },
    {
      name: "300,000 ms apart",
      m: message("m", 2, { acceptedAt: at(300_000) }),
      previous: prev,
      showTime: true,
      showSender: true,
    },
    {
      name: "after a recall notice",
      m: message("m", 2, { acceptedAt: at(1000) }),
      previous: { ...prev, recalledAt: at(10) },
      showTime: false,
      showSender: true,
    },
    {
      name: "first unread",
      m: message("m", 2, { acceptedAt: at(1000) }),
      previous: prev,
      firstUnread: "m",
      showTime: false,
      showSender: true,
    },
    {
      name: "another sender",
      m: message("m", 2, { acceptedAt: at(1000), senderUserId: "me" }),
      previous: prev,
      showTime: false,
      showSender: true,
    },
    {
      name: "unparsable time",
      m: message("m", 2, { acceptedAt: "yesterday" }),
      previous: prev,
      showTime: false,
      showSender: false,
    },
  ])("$name", ({ m, previous, firstUnread, showTime, showSender }) => {
    expect(messageGrouping(m, previous, firstUnread)).toEqual({ showTime, showSender });
  });
});

describe("the recall window", () => {
  const own = message("m", 1, { senderUserId: "me", acceptedAt: at(0) });
  const start = Date.parse(at(0));
  test.each([
    { name: "119,999 ms old", m: own, now: start + 119_999, can: true },
    { name: "120,000 ms old", m: own, now: start + 120_000, can: false },
    { name: "just sent", m: own, now: start, can: true },
    { name: "dated in the future", m: own, now: start - 1, can: false },
    { name: "someone else's", m: { ...own, senderUserId: "peer" }, now: start, can: false },
    { name: "already recalled", m: { ...own, recalledAt: at(1) }, now: start + 10, can: false },
    { name: "unparsable time", m: { ...own, acceptedAt: "?" }, now: start, can: false },
  ])("$name", ({ m, now, can }) => {
    expect(canRecall(m, "me", now)).toBe(can);
  });
});

describe("merging never loses a recall", () => {
  const fresh = message("m", 5, { text: "hello" });
  const recalled = recalledCopy(fresh, at(60_000));
  const copies = [fresh, recalled, { ...fresh, text: "edited" }];
  const orders = [
    [0, 1, 2],
    [0, 2, 1],
    [1, 0, 2],
    [1, 2, 0],
    [2, 0, 1],
    [2, 1, 0],
  ];
  test.each(orders)("arrival order %i %i %i", (...order) => {
    let held: ReturnType<typeof mergeMessage> | undefined;
    for (const i of order) held = mergeMessage(held, copies[i]!);
    expect(held!.recalledAt).toBe(at(60_000));
    expect(held!.text).toBeNull();
    // The same in a list merge, with other messages around it.
    const list = mergeMessageList([message("a", 4), ...order.map((i) => copies[i]!), message("b", 6)]);
    expect(list.map((m) => m.id)).toEqual(["a", "m", "b"]);
    expect(list[1]!.recalledAt).toBe(at(60_000));
  });

  test("a recalled quote mark survives a fresh copy quoting the same message", () => {
    const quote = quoteOf("q");
    const held = message("m", 2, { quote: { ...quote, summary: "原消息已撤回", recalled: true } });
    expect(mergeMessage(held, message("m", 2, { quote })).quote).toEqual(held.quote);
    expect(mergeMessage(held, message("m", 2, { quote: { ...quote, messageId: "other" } })).quote!.messageId).toBe(
      "other",
    );
  });

  test("a recalled copy keeps id, sender and seq and drops the content", () => {
    const copy = recalledCopy(message("m", 3, { file: file("a.txt", "text/plain") }), at(5));
    expect(copy).toMatchObject({
      id: "m",
      seq: "3",
      senderUserId: "peer",
      text: null,
      file: null,
      quote: null,
      recalledAt: at(5),
    });
  });

  test("lists merge in seq order as big integers, one entry per id", () => {
    const base = [message("a", "9007199254740992"), message("c", "9007199254740994")];
    const merged = mergeInto(base, [message("b", "9007199254740993"), message("a", "9007199254740992", { text: "x" })]);
    expect(merged.map((m) => [m.id, m.text])).toEqual([
      ["a", "x"],
      ["b", "text b"],
      ["c", "text c"],
    ]);
    expect(mergeInto(base, [message("z", "10"), message("y", "9")]).map((m) => m.id)).toEqual(["y", "z", "a", "c"]);
  });
});

describe("quotes", () => {
  test.each([
    {
      name: "long text with line breaks",
      m: message("m", 1, { text: `${"长".repeat(100)}\n\n${"文".repeat(100)}` }),
      kind: "text",
      summary: `${"长".repeat(100)} ${"文".repeat(59)}`,
    },
    {
      name: "voice of 1,001 ms",
      m: message("m", 1, { text: null, payloadKind: "FILE", file: file("v.mp3", "audio/mpeg", 1001) }),
      kind: "file",
      summary: "[语音] 2秒",
    },
    {
      name: "a PNG picture",
      m: message("m", 1, { text: null, payloadKind: "FILE", file: file("a.png", "image/png") }),
      kind: "image",
      summary: "[图片] a.png",
    },
    {
      name: "another file",
      m: message("m", 1, { text: null, payloadKind: "FILE", file: file("a.pdf", "application/pdf") }),
      kind: "file",
      summary: "[文件] a.pdf",
    },
    {
      name: "encrypted without text",
      m: message("m", 1, { text: null, payloadKind: "ENCRYPTED" }),
      kind: "encrypted",
      summary: "[加密消息]",
    },
    {
      name: "characters outside the basic plane",
      m: message("m", 1, { text: "😀".repeat(200) }),
      kind: "text",
      summary: "😀".repeat(160),
    },
  ])("$name", ({ m, kind, summary }) => {
    const quote = buildQuote(m, "苏晴");
    expect(quote).toEqual({ messageId: "m", seq: "1", senderUserId: "peer", senderName: "苏晴", kind, summary });
    expect(Array.from(quote.summary).length).toBeLessThanOrEqual(160);
  });

  test("quotes of recalled messages read as recalled; other messages stay the same objects", () => {
    const quote = quoteOf("a");
    const list = [
      recalledCopy(message("a", 1), at(0)),
      message("b", 2, { quote }),
      message("c", 3),
      message("d", 4, { quote: { ...quote, messageId: "x" } }),
    ];
    const marked = markRecalledQuotes(list);
    expect(marked[1]!.quote).toMatchObject({ summary: "原消息已撤回", recalled: true });
    expect(marked[2]).toBe(list[2]);
    expect(marked[3]).toBe(list[3]);
    expect(markRecalledQuotes(list, ["x"])[3]!.quote!.recalled).toBe(true);
    const plain = [message("c", 3)];
    expect(markRecalledQuotes(plain)).toBe(plain);
  });
});

test.each([
  [{ text: "a" }, "a", undefined, true],
  [{ text: "a", quoteMessageId: null }, "a", undefined, true],
  [{ text: "a", quoteMessageId: "q" }, "a", "q", true],
  [{ text: "a", quoteMessageId: "q" }, "a", null, false],
  [{ text: "a" }, "a ", undefined, false],
])("isSameSendAttempt(%o, %s, %s) is %s", (attempt, text, quote, same) => {
  expect(isSameSendAttempt(attempt, text, quote)).toBe(same);
});

describe("read states", () => {
  const state = (lastReadSeq: string, nextSeq: string, unreadCount = 0) => ({ lastReadSeq, nextSeq, unreadCount });
  test.each([
    { name: "nothing held", held: null, incoming: state("1", "1"), keep: "incoming" },
    { name: "a lower read mark", held: state("10", "12"), incoming: state("9", "20"), keep: "held" },
    { name: "equal read mark, lower next", held: state("10", "12"), incoming: state("10", "11"), keep: "held" },
    { name: "equal both", held: state("10", "12"), incoming: state("10", "12"), keep: "incoming" },
    { name: "a higher read mark", held: state("9", "12"), incoming: state("10", "10"), keep: "incoming" },
    { name: "10 against 9", held: state("9", "9"), incoming: state("10", "10"), keep: "incoming" },
  ])("$name", ({ held, incoming, keep }) => {
    expect(newerReadState(held, incoming)).toBe(keep === "held" ? held : incoming);
  });

  test("unread counts add other users' live messages above both marks", () => {
    const messages = [
      message("a", 10),
      message("b", 11),
      message("c", 12, { senderUserId: "me" }),
      message("d", 13),
      message("e", "9007199254740993"),
    ];
    expect(unreadCountWith(state("10", "11", 1), messages, "me")).toBe(1 + 2);
    expect(unreadCountWith(state("12", "9", 0), messages, "me")).toBe(2);
  });
});
