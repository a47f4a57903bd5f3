import type { Conversation, Message } from "../../service";
import { notificationTexts as t } from "./texts";

/** Longest preview, in UTF-16 code units. */
export const previewLength = 160;

/**
 * The first `limit` UTF-16 code units of `text`, one fewer when the cut would
 * fall between the two halves of a surrogate pair: a lone half is not valid
 * Unicode, and the host refuses a card whose JSON carries one.
 */
export function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, Math.max(0, end));
}

/** Whether a live message raises a new-message card. */
export function shouldNotify(
  message: Message,
  userId: string,
  selected: string,
  attentive: boolean,
  seen: boolean,
): boolean {
  return message.senderUserId !== userId && !seen && !(attentive && message.conversationId === selected);
}

function fileKind(mime: string): string {
  if (mime.startsWith("image/")) return t.kindImage;
  if (mime.startsWith("video/")) return t.kindVideo;
  if (mime.startsWith("audio/")) return t.kindAudio;
  return t.kindFile;
}

/** The card body of a message. */
export function notificationPreview(message: Message): string {
  const file = message.file;
  if (file && file.voiceDurationMs) return t.voicePreview(Math.ceil(file.voiceDurationMs / 1000));
  if (file) return `[${fileKind(file.mime ?? "")}] ${cutUtf16(file.filename ?? "", previewLength)}`;
  if (message.payloadKind === "ENCRYPTED") return t.encryptedPreview;
  const text = cutUtf16((message.text ?? "").replace(/\s+/gu, " ").trim(), previewLength);
  return text === "" ? t.emptyPreview : text;
}

/** The card title: the group's name or the other user's name. */
export function notificationTitle(conversation: Conversation | null | undefined): string {
  const name = conversation?.kind === "GROUP" ? conversation.group?.name : conversation?.otherUser?.displayName;
  return name ? name : t.fallbackTitle;
}

/** The body a card carries while content is hidden: the count, never below 1. */
export function hiddenNotificationBody(unreadCount: number | undefined): string {
  return t.hiddenBody(Math.max(1, unreadCount ?? 1));
}
