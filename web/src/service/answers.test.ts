import { describe, expect, test } from "vitest";
import {
  MalformedAnswerError,
  readAnswerList,
  readContactRequest,
  readConversation,
  readMessage,
  readMessagePage,
  readOptionalList,
  readContact,
  readReadState,
  readSavedProfile,
} from "./answers";

const message = {
  id: "m1",
  conversationId: "c1",
  senderUserId: "u2",
  senderDeviceId: "d2",
  clientMessageId: "cm",
  seq: "18446744073709551617",
  payloadKind: "PLAIN",
  text: "你好",
  encryptedPayload: null,
  file: null,
  acceptedAt: "2026-12-17T08:00:00.000Z",
  quote: null,
};

const file = {
  id: "f1",
  conversationId: "c1",
  filename: "a.png",
  size: "12",
  mime: "image/png",
  chunkSize: 4194304,
  chunkCount: 1,
  blake3: "b",
  noncePrefix: "n",
  encryptionVersion: 1,
  voiceDurationMs: 0,
  keyEnvelopes: [{ deviceId: "d1", ephemeralPublicKey: "e", wrappedKey: "w", nonce: "n" }],
};

describe("readMessage", () => {
  test("a well-formed message comes through as it was sent", () => {
    expect(readMessage(message)).toStrictEqual(message);
    const recalled = { ...message, text: null, recalledAt: "2026-12-17T08:01:00.000Z" };
    expect(readMessage(recalled)).toStrictEqual(recalled);
    const withFile = { ...message, payloadKind: "FILE", text: null, file };
    expect(readMessage(withFile)).toStrictEqual(withFile);
  });

  test.each<[string, Record<string, unknown>, Record<string, unknown>, string?]>([
    ["a text that is an object", { text: { evil: true } }, { text: null, payloadKind: "PLAIN" }],
    ["a text that is a number", { text: 7 }, { text: null }],
    ["a sender that is a list", { senderUserId: ["u2"] }, { senderUserId: "" }],
    ["an unknown payload kind", { payloadKind: { k: 1 } }, { payloadKind: "PLAIN" }],
    ["a quote of the wrong shape", { quote: "q" }, { quote: null }],
    [
      "a quote with wrong-typed parts",
      { quote: { messageId: "q1", seq: 3, senderName: {}, summary: ["s"], recalled: "yes" } },
      {
        quote: { messageId: "q1", seq: "0", senderUserId: "", senderName: "", kind: "", summary: "", recalled: false },
      },
    ],
    ["a recall time that is not a text", { recalledAt: 5 }, { id: "m1" }, "recalledAt"],
    [
      "a file without its type",
      { payloadKind: "FILE", text: null, file: { ...file, mime: undefined } },
      { file: { ...file, mime: "application/octet-stream" } },
    ],
    [
      "a file whose parts have the wrong types",
      {
        payloadKind: "FILE",
        text: null,
        file: { id: "f1", filename: { n: 1 }, size: 12, mime: 5, voiceDurationMs: "9", keyEnvelopes: "k" },
      },
      {
        file: expect.objectContaining({
          id: "f1",
          conversationId: "c1",
          filename: "",
          size: "0",
          mime: "application/octet-stream",
          voiceDurationMs: 0,
          keyEnvelopes: [],
        }),
      },
    ],
    ["a file without an id", { payloadKind: "FILE", text: null, file: { ...file, id: 3 } }, { file: null }],
  ])("%s counts as missing", (_case, patch, expected, absent) => {
    const read = readMessage({ ...message, ...patch });
    expect(read).toMatchObject(expected);
    if (absent) expect(read).not.toHaveProperty(absent);
  });

  test.each<[string, unknown]>([
    ["no id", { ...message, id: undefined }],
    ["an empty id", { ...message, id: "" }],
    ["an id that is an object", { ...message, id: { id: "m1" } }],
    ["no conversation", { ...message, conversationId: null }],
    ["a seq that is a number", { ...message, seq: 18 }],
    ["a seq that is no decimal", { ...message, seq: "1e3" }],
    ["a text in place of the record", "m1"],
    ["a list in place of the record", [message]],
    ["null", null],
  ])("a message with %s cannot be used", (_case, value) => {
    expect(readMessage(value)).toBeNull();
  });
});

test("texts longer than a message holds are cut where they enter, in messages, quotes and previews", () => {
  const long = "长".repeat(2_000_000);
  const cut = `${"长".repeat(16_384)}…`;
  const read = readMessage({ ...message, text: long, quote: { messageId: "q", summary: long } });
  expect(read?.text).toBe(cut);
  expect(read?.quote?.summary).toBe(cut);
  const listed = readConversation({ id: "c1", lastMessage: { id: "m", seq: "1", text: long } });
  expect(listed?.lastMessage?.text).toBe(cut);
});

describe("readConversation", () => {
  const direct = {
    id: "c1",
    kind: "DIRECT",
    createdAt: "2026-12-01T00:00:00.000Z",
    lastReadSeq: "3",
    nextSeq: "5",
    unreadCount: 2,
    lastMessage: { id: "m5", seq: "5", text: "hi", acceptedAt: "2026-12-17T00:00:00.000Z" },
    otherUser: { id: "u2", displayName: "苏晴", accountNumber: "10002", avatarId: 2, online: true, lastReadSeq: "5" },
  };

  test("a well-formed conversation comes through as it was sent", () => {
    expect(readConversation(direct)).toStrictEqual(direct);
  });

  test.each<[string, Record<string, unknown>, Record<string, unknown>, string?]>([
    [
      "a peer's name that is an object",
      { otherUser: { ...direct.otherUser, displayName: { first: "苏" } } },
      { otherUser: { ...direct.otherUser, displayName: "" } },
    ],
    ["a peer that is a text", { otherUser: "u2" }, { id: "c1" }, "otherUser"],
    ["an unread count that is a text", { unreadCount: "2" }, { unreadCount: 0 }],
    ["read marks that are numbers", { lastReadSeq: 3, nextSeq: null }, { lastReadSeq: "0", nextSeq: "0" }],
    [
      "a preview text that is an object",
      { lastMessage: { ...direct.lastMessage, text: {} } },
      { lastMessage: { ...direct.lastMessage, text: null } },
    ],
    ["a preview that is a number", { lastMessage: 5 }, { lastMessage: null }],
    [
      "a group whose parts have the wrong types",
      { kind: "GROUP", otherUser: undefined, group: { name: ["g"], avatarId: "3", memberCount: "9", ownerUserId: 1 } },
      { kind: "GROUP", group: { name: "", avatarId: 1, memberCount: 0, ownerUserId: "" } },
    ],
    ["an unknown kind with a group", { kind: 5, group: { name: "群" } }, { kind: "GROUP" }],
  ])("%s counts as missing", (_case, patch, expected, absent) => {
    const read = readConversation({ ...direct, ...patch });
    expect(read).toMatchObject(expected);
    if (absent) expect(read).not.toHaveProperty(absent);
  });

  test("one without an id cannot be used", () => {
    expect(readConversation({ ...direct, id: 1 })).toBeNull();
  });
});

describe("list answers", () => {
  test.each<[string, unknown]>([
    ["no body (an HTML page or a 204)", null],
    ["an empty object", {}],
    ["a text in place of the list", { conversations: "garbage" }],
    ["an object in place of the list", { conversations: { 0: {} } }],
    ["a bare list", [{ id: "c1" }]],
  ])("%s is a failed request", (_case, answer) => {
    expect(() => readAnswerList(answer, "/conversations", "conversations", readConversation)).toThrow(
      MalformedAnswerError,
    );
  });

  test("unusable entries are left out, the rest kept in order", () => {
    const answer = { conversations: [{ id: "c1" }, "c2", null, { id: "" }, { id: "c3" }] };
    expect(readAnswerList(answer, "/conversations", "conversations", readConversation).map((c) => c.id)).toEqual([
      "c1",
      "c3",
    ]);
  });

  test("a list that may be left out is empty without the key, and still fails when it is no list", () => {
    expect(readOptionalList(null, "/contacts", "contacts", readContact)).toEqual([]);
    expect(readOptionalList({}, "/contacts", "contacts", readContact)).toEqual([]);
    expect(() => readOptionalList({ contacts: "x" }, "/contacts", "contacts", readContact)).toThrow(
      MalformedAnswerError,
    );
  });

  test("a contact request without its user is left out; a wrong-typed name reads as empty", () => {
    const answer = {
      incoming: [
        { id: "r1", user: { id: "u3", displayName: 7, avatarId: 3 }, message: {}, createdAt: "t" },
        { id: "r2", user: "u4" },
      ],
    };
    expect(readAnswerList(answer, "/contact-requests", "incoming", readContactRequest)).toStrictEqual([
      { id: "r1", user: { id: "u3", displayName: "", avatarId: 3 }, message: "", createdAt: "t" },
    ]);
  });

  test("a message page leaves out what cannot be used and reads hasMore only when true", () => {
    const page = readMessagePage({ messages: [message, { ...message, id: 2 }], hasMore: "yes" }, "/x");
    expect(page).toStrictEqual({ messages: [message], hasMore: false });
    expect(() => readMessagePage({ messages: null }, "/x")).toThrow(MalformedAnswerError);
  });

  test("a read state of the wrong shape fails; wrong-typed parts count as missing", () => {
    expect(() => readReadState("ok", "/read")).toThrow(MalformedAnswerError);
    expect(readReadState({ lastReadSeq: "4", nextSeq: 5, unreadCount: {} }, "/read")).toStrictEqual({
      lastReadSeq: "4",
      nextSeq: "0",
      unreadCount: 0,
    });
  });
});

test.each<[string, unknown, { displayName: string; avatarId: number }]>([
  ["the service's saved values", { displayName: "林舟 2", avatarId: 4 }, { displayName: "林舟 2", avatarId: 4 }],
  ["an empty answer", null, { displayName: "林舟", avatarId: 3 }],
  ["wrong-typed values", { displayName: { x: 1 }, avatarId: "4" }, { displayName: "林舟", avatarId: 3 }],
])("a saved profile from %s", (_case, answer, expected) => {
  expect(readSavedProfile(answer, { displayName: "林舟", avatarId: 3 })).toStrictEqual(expected);
});
