import { beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("./api", async (original) => ({ ...(await original<typeof import("./api")>()), apiRequest: vi.fn() }));

import { apiRequest } from "./api";
import {
  IncompleteAnswerError,
  createGroup,
  lookupUser,
  openDirectConversation,
  recallMessage,
  sendFileMessage,
  sendTextMessage,
} from "./endpoints";
import { errorText } from "../lib/errorText";

const request = vi.mocked(apiRequest);

beforeEach(() => request.mockReset());

const stored = {
  id: "m1",
  conversationId: "c1",
  senderUserId: "u1",
  senderDeviceId: "d1",
  clientMessageId: "m",
  seq: "7",
  payloadKind: "PLAIN",
  text: "hi",
  encryptedPayload: null,
  file: null,
  acceptedAt: "2026-01-01T00:00:00.000Z",
  quote: null,
};
const looked = {
  id: "u2",
  displayName: "甲",
  accountNumber: "10002",
  avatarId: 2,
  isContact: false,
  pendingRequest: false,
};

const calls: [string, () => Promise<unknown>, string, unknown][] = [
  ["lookupUser", () => lookupUser("10001"), "user", looked],
  ["openDirectConversation", () => openDirectConversation("u2"), "id", "c1"],
  ["createGroup", () => createGroup(" 群 ", 3, ["u2"]), "id", "g1"],
  ["sendTextMessage", () => sendTextMessage("c1", { clientMessageId: "m", text: "hi" }), "message", stored],
  ["sendFileMessage", () => sendFileMessage("c1", { clientMessageId: "m", fileId: "f" }), "message", stored],
  ["recallMessage", () => recallMessage("c1", "m1"), "message", stored],
];

describe.each(calls)("%s", (_name, call, key, value) => {
  test("answers the part it asked for", async () => {
    request.mockResolvedValue({ [key]: value });
    await expect(call()).resolves.toEqual(value);
  });

  test.each([
    ["an empty body or a 204", null],
    ["an object without it", {}],
    ["a null in its place", { [key]: null }],
    ["a value of the wrong kind", { [key]: typeof value === "string" ? 7 : "x" }],
  ])("%s is a clear error, not a TypeError", async (_case, answer) => {
    request.mockResolvedValue(answer);
    const failure = await call().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(IncompleteAnswerError);
    expect((failure as Error).message).toContain(`has no ${key}`);
    // Shown to the user as the caller's own sentence.
    expect(errorText(failure, "操作失败")).toBe("操作失败");
  });
});

test("an empty id is no id", async () => {
  request.mockResolvedValue({ id: "" });
  await expect(openDirectConversation("u2")).rejects.toBeInstanceOf(IncompleteAnswerError);
});

test.each<[string, () => Promise<unknown>, string]>([
  ["sendTextMessage", () => sendTextMessage("a/b?c", { clientMessageId: "m", text: "hi" }), "/messages"],
  ["sendFileMessage", () => sendFileMessage("a/b?c", { clientMessageId: "m", fileId: "f" }), "/messages"],
  ["recallMessage", () => recallMessage("a/b?c", "m1"), "/recall"],
])("%s puts the conversation id into the path encoded", async (_name, call, tail) => {
  request.mockResolvedValue({ message: stored });
  await call();
  expect(request.mock.calls[0]![0]).toBe(`/conversations/a%2Fb%3Fc${tail}`);
});
