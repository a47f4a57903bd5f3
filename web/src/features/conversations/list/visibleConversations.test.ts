import { describe, expect, test } from "vitest";
import type { ContactRequest, Conversation, Message } from "../../../service/records";
import { compareConversations, searchAndOrder, visibleContactRequests } from "./visibleConversations";

function direct(
  id: string,
  options: { online?: boolean; at?: string; created?: string; name?: string; number?: string; peer?: boolean } = {},
): Conversation {
  const { online = false, at, created = "2026-01-01T00:00:00Z", name = id, number = "10000", peer = true } = options;
  return {
    id,
    kind: "DIRECT",
    createdAt: created,
    lastReadSeq: "0",
    nextSeq: "0",
    unreadCount: 0,
    lastMessage: at ? { id: `${id}-last`, seq: "1", text: "hi", acceptedAt: at } : null,
    otherUser: peer
      ? { id: `u-${id}`, displayName: name, accountNumber: number, avatarId: 1, online, lastReadSeq: "0" }
      : undefined,
  };
}

function group(id: string, at?: string, name = id): Conversation {
  return {
    id,
    kind: "GROUP",
    createdAt: "2026-01-01T00:00:00Z",
    lastReadSeq: "0",
    nextSeq: "0",
    unreadCount: 0,
    lastMessage: at ? { id: `${id}-last`, seq: "1", text: "hi", acceptedAt: at } : null,
    group: { name, avatarId: 2, memberCount: 3, ownerUserId: "u1" },
  };
}

function message(id: string, text: string | null, filename?: string): Message {
  return {
    id,
    conversationId: "c",
    senderUserId: "u",
    senderDeviceId: "d",
    clientMessageId: id,
    seq: "1",
    payloadKind: filename ? "FILE" : "PLAIN",
    text,
    encryptedPayload: null,
    file: filename ? ({ filename } as Message["file"]) : null,
    acceptedAt: "2026-01-01T00:00:00Z",
    quote: null,
  };
}

const ids = (list: Conversation[]) => list.map((c) => c.id);

describe("order", () => {
  test.each([
    [
      "an online contact above an offline one with a newer message; groups last",
      [
        group("g-new", "2026-06-01T12:00:00Z"),
        direct("off", { at: "2026-06-01T11:00:00Z" }),
        direct("on", { online: true, at: "2026-05-01T00:00:00Z" }),
      ],
      ["on", "off", "g-new"],
    ],
    [
      "newest first by the last message, else by the creation time",
      [
        direct("old", { at: "2026-03-01T00:00:00Z" }),
        direct("empty", { created: "2026-04-01T00:00:00Z" }),
        direct("new", { at: "2026-05-01T00:00:00Z" }),
      ],
      ["new", "empty", "old"],
    ],
    [
      "times written with offsets and fractions compare as instants",
      [
        direct("a", { at: "2026-05-01T10:00:00+08:00" }), // 02:00Z
        direct("b", { at: "2026-05-01T03:00:00Z" }),
        direct("c", { at: "2026-05-01T02:30:00.5Z" }),
        direct("d", { at: "2026-05-01T02:30:00Z" }),
      ],
      ["b", "c", "d", "a"],
    ],
    [
      "equal keys keep the list's order; an unreadable time sorts last",
      [
        direct("x", { at: "garbage" }),
        direct("p", { at: "2026-05-01T00:00:00Z" }),
        direct("q", { at: "2026-05-01T00:00:00.000Z" }),
      ],
      ["p", "q", "x"],
    ],
    [
      "a direct conversation without its other user counts as offline",
      [
        direct("online-old", { online: true, at: "2026-01-02T00:00:00Z" }),
        direct("missing-new", { peer: false, at: "2026-06-01T00:00:00Z" }),
        direct("offline-mid", { at: "2026-03-01T00:00:00Z" }),
      ],
      ["online-old", "missing-new", "offline-mid"],
    ],
  ])("%s", (_name, list, expected) => {
    expect(ids(searchAndOrder(list, {}, ""))).toEqual(expected);
  });

  test("the order is total: every permutation of a mixed list sorts the same way", () => {
    const list = [
      direct("missing", { peer: false, at: "2026-06-01T00:00:00Z" }),
      direct("on", { online: true, at: "2026-01-01T00:00:00Z" }),
      direct("off", { at: "2026-03-01T00:00:00Z" }),
      group("g", "2026-07-01T00:00:00Z"),
      direct("on2", { online: true, at: "2026-02-01T00:00:00Z" }),
    ];
    const permutations = (items: Conversation[]): Conversation[][] =>
      items.length <= 1
        ? [items]
        : items.flatMap((item, i) =>
            permutations([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]),
          );
    const orders = new Set(permutations(list).map((p) => ids(searchAndOrder(p, {}, "")).join(",")));
    expect([...orders]).toEqual(["on2,on,missing,off,g"]);
    // Antisymmetric and transitive over every triple.
    for (const a of list)
      for (const b of list) {
        expect(Math.sign(compareConversations(a, b))).toBe(-Math.sign(compareConversations(b, a)) || 0);
        for (const c of list) {
          if (compareConversations(a, b) < 0 && compareConversations(b, c) < 0)
            expect(compareConversations(a, c)).toBeLessThan(0);
        }
      }
  });
});

test("a long mixed list sorts as compareConversations orders it, ties in the list's order", () => {
  const times = ["2026-05-01T00:00:00Z", "2026-05-01T08:00:00+08:00", "not a time", "2026-04-01T00:00:00.5Z"];
  const list = Array.from({ length: 400 }, (_, i) =>
    i % 7 === 0
      ? group(`g${i}`, i % 3 === 0 ? undefined : times[i % times.length])
      : direct(`d${i}`, {
          online: i % 5 === 0,
          peer: i % 11 !== 0,
          at: i % 4 === 0 ? undefined : times[i % times.length],
        }),
  );
  expect(ids(searchAndOrder(list, {}, ""))).toEqual(ids(list.slice().sort(compareConversations)));
});

describe("search", () => {
  const list = [
    direct("ada", { name: "Ada Lovelace", number: "10042", at: "2026-05-02T00:00:00Z" }),
    direct("bo", { name: "薄荷", number: "10007", at: "2026-05-01T00:00:00Z" }),
    group("team", "2026-05-03T00:00:00Z", "Team 10042"),
    group("other", "2026-05-03T00:00:00Z", "读书会"),
  ];
  const messages = {
    bo: [message("m1", "周末一起去爬山"), message("m2", null)],
    other: [message("m3", null, "Report-FINAL.pdf")],
  };

  test.each([
    ["empty or white space keeps everything", "   ", ["ada", "bo", "team", "other"]],
    ["a name, whatever its case, trimmed", "  ada LOVE ", ["ada"]],
    ["account digits find direct conversations only", "10042", ["ada", "team"]],
    ["account digits that only a direct conversation has", "10007", ["bo"]],
    ["text of a merged message", "爬山", ["bo"]],
    ["a file name in any case", "final.PDF", ["other"]],
    ["nothing", "没有", []],
  ])("%s", (_name, query, expected) => {
    expect(ids(searchAndOrder(list, messages, query))).toEqual(expected);
  });

  test("contact requests match by name or message", () => {
    const requests: ContactRequest[] = [
      { id: "r1", user: { id: "u1", displayName: "Zed", avatarId: 1 }, message: "我是同事", createdAt: "" },
      { id: "r2", user: { id: "u2", displayName: "周周", avatarId: 2 }, message: "", createdAt: "" },
    ];
    expect(visibleContactRequests(requests, "").map((r) => r.id)).toEqual(["r1", "r2"]);
    expect(visibleContactRequests(requests, " zed ").map((r) => r.id)).toEqual(["r1"]);
    expect(visibleContactRequests(requests, "同事").map((r) => r.id)).toEqual(["r1"]);
    expect(visibleContactRequests(requests, "周").map((r) => r.id)).toEqual(["r2"]);
  });
});
