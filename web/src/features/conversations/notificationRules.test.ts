import { expect, test } from "vitest";
import { notificationPreview, notificationTitle, shouldNotify } from "../notifications";
import { conversation, file, message } from "./testing/testMessages";

test.each([
  { name: "another user's new message", sender: "peer", seen: false, attentive: false, selected: "c1", notify: true },
  { name: "own message", sender: "me", seen: false, attentive: false, selected: "", notify: false },
  { name: "seen message", sender: "peer", seen: true, attentive: false, selected: "", notify: false },
  { name: "selected and attentive", sender: "peer", seen: false, attentive: true, selected: "c1", notify: false },
  {
    name: "attentive on another conversation",
    sender: "peer",
    seen: false,
    attentive: true,
    selected: "c2",
    notify: true,
  },
])("shouldNotify: $name", ({ sender, seen, attentive, selected, notify }) => {
  expect(shouldNotify(message("m", 1, { senderUserId: sender }), "me", selected, attentive, seen)).toBe(notify);
});

test.each([
  ["voice of 1,200 ms", message("m", 1, { file: file("v.mp3", "audio/mpeg", 1200) }), "[语音] 2秒"],
  ["voice of 0 ms is a file", message("m", 1, { file: file("v.mp3", "audio/mpeg", 0) }), "[音频] v.mp3"],
  ["picture", message("m", 1, { file: file("a.png", "image/png") }), "[图片] a.png"],
  ["video", message("m", 1, { file: file("a.mp4", "video/mp4") }), "[视频] a.mp4"],
  ["other file", message("m", 1, { file: file("a.zip", "application/zip") }), "[文件] a.zip"],
  ["encrypted", message("m", 1, { payloadKind: "ENCRYPTED", text: null }), "收到一条加密消息"],
  ["blanks only", message("m", 1, { text: " \n\t " }), "收到一条新消息"],
  ["no text", message("m", 1, { text: null }), "收到一条新消息"],
  ["runs of white space", message("m", 1, { text: " a \n\n b " }), "a b"],
  ["300 characters", message("m", 1, { text: "😀".repeat(150) }), "😀".repeat(80)],
])("notificationPreview: %s", (_name, m, text) => {
  expect(notificationPreview(m)).toBe(text);
});

test("notificationTitle names the group or the other user, else the fallback", () => {
  expect(notificationTitle(conversation("c1"))).toBe("苏晴");
  expect(
    notificationTitle(
      conversation("g", { kind: "GROUP", group: { name: "周末徒步", avatarId: 1, memberCount: 3, ownerUserId: "x" } }),
    ),
  ).toBe("周末徒步");
  expect(
    notificationTitle(
      conversation("g", { kind: "GROUP", group: { name: "", avatarId: 1, memberCount: 3, ownerUserId: "x" } }),
    ),
  ).toBe("言舟 · 新消息");
  expect(notificationTitle(undefined)).toBe("言舟 · 新消息");
});
