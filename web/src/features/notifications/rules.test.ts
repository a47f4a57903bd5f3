import { describe, expect, test } from "vitest";
import type { Conversation, Message, MessageFile } from "../../service/records";
import { cutUtf16, hiddenNotificationBody, notificationPreview, notificationTitle, shouldNotify } from "./rules";

function message(over: Partial<Message> = {}): Message {
  return {
    id: "m1",
    conversationId: "c1",
    senderUserId: "peer",
    senderDeviceId: "d1",
    clientMessageId: "k1",
    seq: "5",
    payloadKind: "TEXT",
    text: "你好",
    encryptedPayload: null,
    file: null,
    acceptedAt: "2026-01-01T08:00:00.000Z",
    quote: null,
    ...over,
  } as Message;
}

function file(over: Partial<MessageFile> = {}): MessageFile {
  return {
    id: "f1",
    conversationId: "c1",
    filename: "报告.pdf",
    size: "10",
    mime: "application/pdf",
    chunkSize: 4194304,
    chunkCount: 1,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: 0,
    keyEnvelopes: [],
    ...over,
  };
}

describe("shouldNotify", () => {
  // message conversation, sender, selected, attentive, seen → notify
  test.each<[string, string, string, boolean, boolean, boolean]>([
    ["a peer's message in the background", "peer", "c1", false, false, true],
    ["a peer's message in another conversation while attentive", "peer", "c2", true, false, true],
    ["nothing selected, attentive", "peer", "", true, false, true],
    ["the selected conversation while attentive", "peer", "c1", true, false, false],
    ["the user's own message", "me", "c2", false, false, false],
    ["a seen message", "peer", "c2", false, true, false],
  ])("%s", (_name, sender, selected, attentive, seen, expected) => {
    expect(shouldNotify(message({ senderUserId: sender }), "me", selected, attentive, seen)).toBe(expected);
  });
});

// A high half not followed by a low half, or a low half not after a high one.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe("notificationPreview", () => {
  const long300 = "字".repeat(300);
  const astral = "😀".repeat(100); // 200 code units
  test.each<[string, Partial<Message>, string]>([
    [
      "a voice message, seconds rounded up",
      { file: file({ voiceDurationMs: 1200, mime: "audio/mpeg" }) },
      "[语音] 2秒",
    ],
    ["a voice message of whole seconds", { file: file({ voiceDurationMs: 3000 }) }, "[语音] 3秒"],
    [
      "a 0 ms voice file by its kind",
      { file: file({ voiceDurationMs: 0, mime: "audio/mpeg", filename: "a.mp3" }) },
      "[音频] a.mp3",
    ],
    ["an image", { file: file({ mime: "image/png", filename: "图.png" }) }, "[图片] 图.png"],
    ["a video", { file: file({ mime: "video/mp4", filename: "v.mp4" }) }, "[视频] v.mp4"],
    ["another file", { file: file() }, "[文件] 报告.pdf"],
    ["an encrypted payload", { payloadKind: "ENCRYPTED", text: null }, "收到一条加密消息"],
    ["white space runs become one blank", { text: "  早上\n\n好\t 啊  " }, "早上 好 啊"],
    ["only blanks and line breaks", { text: " \n \r\n\t" }, "收到一条新消息"],
    ["no text", { text: null }, "收到一条新消息"],
    ["a 300-character text", { text: long300 }, "字".repeat(160)],
  ])("%s", (_name, over, expected) => {
    expect(notificationPreview(message(over))).toBe(expected);
  });

  test("a character outside the basic plane counts as two units, and a pair is never split", () => {
    expect(notificationPreview(message({ text: astral }))).toBe("😀".repeat(80));
    // 159 units of text then a pair across the limit: the pair is left out whole.
    const preview = notificationPreview(message({ text: "a".repeat(159) + "😀😀" }));
    expect(preview).toBe("a".repeat(159));
    expect(preview).not.toMatch(loneSurrogate);
    // A file's name is cut by itself, after its kind.
    const name = notificationPreview(message({ file: file({ filename: "x".repeat(159) + "😀" }) }));
    expect(name).toBe("[文件] " + "x".repeat(159));
    expect(name).not.toMatch(loneSurrogate);
    const image = notificationPreview(message({ file: file({ mime: "image/jpeg", filename: "图".repeat(200) }) }));
    expect(image).toBe("[图片] " + "图".repeat(160));
  });
});

describe("cutUtf16", () => {
  test.each<[string, number, string]>([
    ["abc", 5, "abc"],
    ["abcdef", 3, "abc"],
    ["a😀b", 2, "a"],
    ["a😀b", 3, "a😀"],
    ["😀", 1, ""],
  ])("cut(%j, %i)", (text, limit, expected) => {
    expect(cutUtf16(text, limit)).toBe(expected);
  });
});

describe("notificationTitle", () => {
  const direct = (displayName: string) =>
    ({ id: "c1", kind: "DIRECT", otherUser: { id: "u2", displayName } }) as unknown as Conversation;
  const group = (name: string) => ({ id: "g1", kind: "GROUP", group: { id: "g1", name } }) as unknown as Conversation;
  test.each<[string, Conversation | undefined, string]>([
    ["a direct conversation: the other user's name", direct("苏晴"), "苏晴"],
    ["a group: its name", group("周末徒步"), "周末徒步"],
    ["a group without a name", group(""), "言舟 · 新消息"],
    ["a peer without a display name", direct(""), "言舟 · 新消息"],
    ["no conversation", undefined, "言舟 · 新消息"],
  ])("%s", (_name, conversation, expected) => {
    expect(notificationTitle(conversation)).toBe(expected);
  });
});

test("the hidden body counts at least one message", () => {
  expect([0, 1, 5, undefined].map(hiddenNotificationBody)).toEqual([
    "收到了1条消息",
    "收到了1条消息",
    "收到了5条消息",
    "收到了1条消息",
  ]);
});
