import { afterEach, describe, expect, test } from "vitest";
import {
  cacheMessages,
  cachedFileExists,
  cachedMessages,
  clearNotificationSession,
  clipboardFiles,
  clipboardText,
  copyFileToClipboard,
  copyTextToClipboard,
  deliverHostEvent,
  dismissConversationNotifications,
  dismissMessageNotification,
  errorAnswer,
  getDeviceName,
  setWindowTheme,
  invoke,
  jsonAnswer,
  messageNotifications,
  onMessageNotificationsUpdated,
  onOpenNotificationConversation,
  openMessageNotification,
  protectWrappingKey,
  rawAnswer,
  readAttachmentRange,
  readDownloadedFile,
  releaseAttachment,
  runDownloadedFileAction,
  setHostTransport,
  setNotificationCardAreas,
  setNotificationHovered,
  setNotificationPrivacy,
  setNotificationSession,
  showMessageNotification,
  storeDownloadedFile,
  type HostAnswer,
  type HostRequest,
  type MessageNotification,
  unprotectWrappingKey,
} from "./index";

afterEach(() => setHostTransport(null));

function recordCalls(answer: (request: HostRequest) => HostAnswer = () => jsonAnswer(null)) {
  const requests: HostRequest[] = [];
  setHostTransport({ call: async (request) => (requests.push(request), answer(request)) });
  return requests;
}

const card: MessageNotification = {
  id: "m1",
  conversationId: "c1",
  sessionId: "s1",
  title: "甲",
  body: "你好",
  unreadCount: 2,
};

describe("the typed wrappers send the table's names and argument keys", () => {
  test.each<[string, () => Promise<unknown>, string, string]>([
    ["getDeviceName", () => getDeviceName(), "get_device_name", "{}"],
    ["setWindowTheme", () => setWindowTheme("light"), "set_window_theme", '{"theme":"light"}'],
    ["cachedMessages", () => cachedMessages("c1"), "cached_messages", '{"conversationId":"c1"}'],
    ["clipboardText", () => clipboardText(), "clipboard_text", "{}"],
    ["clipboardFiles", () => clipboardFiles(), "clipboard_files", "{}"],
    ["releaseAttachment", () => releaseAttachment("h1"), "release_attachment", '{"handle":"h1"}'],
    [
      "readAttachmentRange",
      () => readAttachmentRange("h1", 0, 4194304),
      "read_attachment_range",
      '{"handle":"h1","start":0,"end":4194304}',
    ],
    ["copyTextToClipboard", () => copyTextToClipboard("字"), "copy_text_to_clipboard", '{"text":"字"}'],
    ["cachedFileExists", () => cachedFileExists("u", "f"), "cached_file_exists", '{"userId":"u","fileId":"f"}'],
    [
      "readDownloadedFile",
      () => readDownloadedFile("u", "f", 4194304n, 8388608n),
      "read_downloaded_file",
      '{"userId":"u","fileId":"f","start":4194304,"end":8388608}',
    ],
    ["open", () => runDownloadedFileAction("open", "u", "f"), "open_downloaded_file", '{"userId":"u","fileId":"f"}'],
    ["save", () => runDownloadedFileAction("save", "u", "f"), "save_downloaded_file", '{"userId":"u","fileId":"f"}'],
    [
      "reveal",
      () => runDownloadedFileAction("reveal", "u", "f"),
      "reveal_downloaded_file",
      '{"userId":"u","fileId":"f"}',
    ],
    ["messageNotifications", () => messageNotifications(), "message_notifications", "{}"],
    [
      "setNotificationSession",
      () => setNotificationSession("s1", true),
      "set_notification_session",
      '{"sessionId":"s1","hideContent":true}',
    ],
    [
      "setNotificationPrivacy",
      () => setNotificationPrivacy("s1", false),
      "set_notification_privacy",
      '{"sessionId":"s1","hideContent":false}',
    ],
    ["setNotificationHovered", () => setNotificationHovered(true), "set_notification_hovered", '{"hovered":true}'],
    [
      "setNotificationCardAreas",
      () => setNotificationCardAreas([{ x: 8, y: 8, width: 344, height: 112 }]),
      "set_notification_card_areas",
      '{"areas":[{"x":8,"y":8,"width":344,"height":112}]}',
    ],
    ["openMessageNotification", () => openMessageNotification("m1"), "open_message_notification", '{"id":"m1"}'],
    [
      "dismissMessageNotification",
      () => dismissMessageNotification("m1"),
      "dismiss_message_notification",
      '{"id":"m1"}',
    ],
    [
      "clearNotificationSession",
      () => clearNotificationSession("s1"),
      "clear_notification_session",
      '{"sessionId":"s1"}',
    ],
    [
      "dismissConversationNotifications",
      () => dismissConversationNotifications("c1"),
      "dismiss_conversation_notifications",
      '{"conversationId":"c1"}',
    ],
    [
      "showMessageNotification",
      () => showMessageNotification(card),
      "show_message_notification",
      '{"notification":{"id":"m1","conversationId":"c1","sessionId":"s1","title":"甲","body":"你好","unreadCount":2}}',
    ],
  ])("%s", async (_name, call, command, body) => {
    const requests = recordCalls();
    await call();
    expect(requests).toEqual([{ command, body, contentType: "application/json", headers: {} }]);
  });

  test("answers come back as the host gave them; raw reads as an ArrayBuffer", async () => {
    recordCalls((request) =>
      request.command === "read_attachment_range" ? rawAnswer(new Uint8Array([7, 8])) : jsonAnswer(true),
    );
    expect([...new Uint8Array(await readAttachmentRange("h", 0, 2))]).toEqual([7, 8]);
    await expect(cachedFileExists("u", "f")).resolves.toBe(true);
  });
});

describe("raw-body wrappers", () => {
  test("file names travel percent-encoded in the headers, the bytes as the body", async () => {
    const requests = recordCalls();
    const bytes = new Uint8Array([1, 2]);
    await storeDownloadedFile("u1", "f1", "报告 #1.pdf", bytes);
    await copyFileToClipboard("a'b(1).txt", bytes.buffer);
    expect(requests[0]).toEqual({
      command: "store_downloaded_file",
      body: bytes,
      contentType: "application/octet-stream",
      headers: { "x-vemora-user": "u1", "x-vemora-file": "f1", "x-vemora-filename": "%E6%8A%A5%E5%91%8A%20%231.pdf" },
    });
    expect(requests[1]!.command).toBe("copy_file_to_clipboard");
    expect(requests[1]!.headers).toEqual({ "x-vemora-filename": "a'b(1).txt" });
  });
});

describe("the recovered-key store's wrapping key", () => {
  test("goes out as its text and comes back sealed as bytes; the sealed bytes go back as the body", async () => {
    const sealed = new Uint8Array([0xff, 0x56, 0x44, 0x50, 1, 9]);
    const requests = recordCalls((request) =>
      request.command === "protect_wrapping_key" ? rawAnswer(sealed) : jsonAnswer("k".repeat(43)),
    );
    expect([...(await protectWrappingKey("k".repeat(43)))]).toEqual([...sealed]);
    await expect(unprotectWrappingKey(sealed)).resolves.toBe("k".repeat(43));
    expect(requests).toEqual([
      {
        command: "protect_wrapping_key",
        body: `{"key":"${"k".repeat(43)}"}`,
        contentType: "application/json",
        headers: {},
      },
      { command: "unprotect_wrapping_key", body: sealed, contentType: "application/octet-stream", headers: {} },
    ]);
  });

  test("a key sealed elsewhere answers null; a keyring that does not answer rejects with its text", async () => {
    recordCalls(() => jsonAnswer(null));
    await expect(unprotectWrappingKey(new Uint8Array([1]))).resolves.toBeNull();
    recordCalls(() => errorAnswer("系统密钥环没有及时响应"));
    await expect(unprotectWrappingKey(new Uint8Array([1]))).rejects.toBe("系统密钥环没有及时响应");
  });
});

describe("the message cache", () => {
  test("sequence numbers are written with every digit, whatever their size", async () => {
    const requests = recordCalls();
    await cacheMessages([
      { id: "m1", conversationId: "c", senderUserId: "u", seq: "9007199254740993", text: "", acceptedAt: "t" },
      { id: "m2", conversationId: "c", senderUserId: "u", seq: 2n, text: "x", acceptedAt: "t", messageJson: "{}" },
    ]);
    expect(requests[0]!.body).toBe(
      '{"messages":[{"id":"m1","conversationId":"c","senderUserId":"u","seq":9007199254740993,"text":"","acceptedAt":"t"},' +
        '{"id":"m2","conversationId":"c","senderUserId":"u","seq":2,"text":"x","acceptedAt":"t","messageJson":"{}"}]}',
    );
  });

  test("a sequence number that is not decimal text is refused before anything is sent", async () => {
    const requests = recordCalls();
    const message = { id: "m1", conversationId: "c", senderUserId: "u", seq: "1e3", text: "", acceptedAt: "t" };
    await expect(cacheMessages([message])).rejects.toMatch(/m1/);
    expect(requests).toEqual([]);
  });
});

describe("notification events", () => {
  test("cards and open requests reach their handlers", async () => {
    let id = 1;
    recordCalls(() => jsonAnswer(id++));
    const cards: MessageNotification[][] = [];
    const opened: string[] = [];
    await onMessageNotificationsUpdated((list) => cards.push(list));
    await onOpenNotificationConversation((payload) => opened.push(payload.conversationId));
    deliverHostEvent("message-notifications-updated", [card]);
    deliverHostEvent("open-notification-conversation", { conversationId: "c1", sessionId: "s1" });
    expect(cards).toEqual([[card]]);
    expect(opened).toEqual(["c1"]);
  });
});

// Compile-time checks of the command table: each line below must fail to type-check.
export function typeChecks(): void {
  // @ts-expect-error a missing argument key
  void invoke("cache_messages", {});
  // @ts-expect-error a misspelt key
  void invoke("cached_messages", { conversation: "c" });
  // @ts-expect-error a raw-body command takes bytes and its headers
  void invoke("store_downloaded_file", { userId: "u" });
  // @ts-expect-error a missing header of a raw-body command
  void invoke("store_downloaded_file", new Uint8Array(0), { headers: { "x-vemora-user": "u" } });
  // @ts-expect-error the answer is typed by the table
  const answer: Promise<string> = invoke("cached_file_exists", { userId: "u", fileId: "f" });
  void answer;
}
