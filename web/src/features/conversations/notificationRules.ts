import type { Conversation, Message } from "../../service/records";
import { conversationTexts } from "./texts";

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

const previewLength = 160;

/** The card body of a message. */
export function notificationPreview(message: Message): string {
  const file = message.file;
  if (file && file.voiceDurationMs) return `[语音] ${Math.ceil(file.voiceDurationMs / 1000)}秒`;
  if (file) {
    const mime = file.mime ?? "";
    const kind = mime.startsWith("image/")
      ? "图片"
      : mime.startsWith("video/")
        ? "视频"
        : mime.startsWith("audio/")
          ? "音频"
          : "文件";
    return `[${kind}] ${file.filename}`.slice(0, previewLength);
  }
  if (message.payloadKind === "ENCRYPTED") return "收到一条加密消息";
  const text = (message.text ?? "").replace(/\s+/gu, " ").trim().slice(0, previewLength);
  return text === "" ? "收到一条新消息" : text;
}

/** The card title: the group's name or the other user's name. */
export function notificationTitle(conversation: Conversation | null | undefined): string {
  const name = conversation?.kind === "GROUP" ? conversation.group?.name : conversation?.otherUser?.displayName;
  return name ? name : conversationTexts.notificationFallbackTitle;
}
