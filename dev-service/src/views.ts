// The JSON records of the service interface and the realtime frames built
// from the stored state.
import { create } from "@bufbuild/protobuf";
import { isoTime } from "./clock.ts";
import { base64UrlToBytes } from "./encoding.ts";
import {
  FileDescriptorSchema,
  FileKeyEnvelopeSchema,
  MessagePayloadSchema,
  MessageQuoteSchema,
  NewMessageSchema,
  type NewMessage,
} from "./gen/vemora/v1/envelope_pb.ts";
import { previewText, RECALLED_QUOTE } from "./summaries.ts";
import { CHUNK_SIZE, type Conversation, type State, type StoredFile, type StoredMessage, type User } from "./state.ts";

export type Online = (userId: string) => boolean;

function payloadKind(m: StoredMessage): "PLAIN" | "FILE" {
  return m.fileId ? "FILE" : "PLAIN";
}

export function fileView(file: StoredFile, voiceDurationMs: number) {
  return {
    id: file.id,
    conversationId: file.conversationId,
    filename: file.filename,
    size: file.size.toString(),
    mime: file.mime,
    chunkSize: CHUNK_SIZE,
    chunkCount: file.chunkCount,
    blake3: file.blake3 ?? "",
    noncePrefix: file.noncePrefix,
    encryptionVersion: file.encryptionVersion,
    voiceDurationMs,
    keyEnvelopes: file.keyEnvelopes.map((e) => ({ ...e })),
  };
}

function quoteView(conversation: Conversation, m: StoredMessage) {
  if (!m.quote) return null;
  const quoted = conversation.messagesById.get(m.quote.messageId);
  // What was recalled is not shown again through the quotes of it.
  const recalled = !quoted || quoted.recalledAt !== null;
  return {
    messageId: m.quote.messageId,
    seq: m.quote.seq.toString(),
    senderUserId: m.quote.senderUserId,
    senderName: m.quote.senderName,
    kind: m.quote.kind,
    summary: recalled ? RECALLED_QUOTE : m.quote.summary,
    recalled,
  };
}

export function messageView(state: State, conversation: Conversation, m: StoredMessage): Record<string, unknown> {
  const recalled = m.recalledAt !== null;
  const file = !recalled && m.fileId ? state.files.get(m.fileId) : undefined;
  const view: Record<string, unknown> = {
    id: m.id,
    conversationId: m.conversationId,
    senderUserId: m.senderUserId,
    senderDeviceId: m.senderDeviceId,
    clientMessageId: m.clientMessageId,
    seq: m.seq.toString(),
    payloadKind: payloadKind(m),
    text: recalled ? null : m.text,
    encryptedPayload: null,
    file: file ? fileView(file, m.voiceDurationMs) : null,
    acceptedAt: isoTime(m.acceptedAt),
    quote: recalled ? null : quoteView(conversation, m),
  };
  if (recalled) view.recalledAt = isoTime(m.recalledAt!);
  return view;
}

export function unreadCount(conversation: Conversation, userId: string): number {
  const mark = conversation.members.get(userId)?.lastReadSeq ?? 0n;
  let count = 0;
  for (let i = conversation.messages.length - 1; i >= 0; i--) {
    const m = conversation.messages[i]!;
    if (m.seq <= mark) break;
    if (m.senderUserId !== userId && m.recalledAt === null) count++;
  }
  return count;
}

export function readStateView(conversation: Conversation, userId: string) {
  return {
    lastReadSeq: (conversation.members.get(userId)?.lastReadSeq ?? 0n).toString(),
    nextSeq: conversation.nextSeq.toString(),
    unreadCount: unreadCount(conversation, userId),
  };
}

export function userCard(user: User, online: Online) {
  return {
    id: user.id,
    displayName: user.displayName,
    accountNumber: user.accountNumber,
    avatarId: user.avatarId,
    online: online(user.id),
  };
}

export function conversationView(state: State, conversation: Conversation, userId: string, online: Online) {
  const last = conversation.messages[conversation.messages.length - 1];
  const view: Record<string, unknown> = {
    id: conversation.id,
    kind: conversation.kind,
    createdAt: isoTime(conversation.createdAt),
    ...readStateView(conversation, userId),
    lastMessage: last
      ? { id: last.id, seq: last.seq.toString(), text: previewText(state, last), acceptedAt: isoTime(last.acceptedAt) }
      : null,
  };
  if (conversation.kind === "DIRECT") {
    const otherId = [...conversation.members.keys()].find((id) => id !== userId) ?? userId;
    const other = state.users.get(otherId);
    if (other) {
      view.otherUser = {
        ...userCard(other, online),
        lastReadSeq: (conversation.members.get(otherId)?.lastReadSeq ?? 0n).toString(),
      };
    }
  } else {
    const owner = [...conversation.members].find(([, m]) => m.role === "OWNER");
    view.group = {
      name: conversation.group?.name ?? "",
      avatarId: conversation.group?.avatarId ?? 1,
      memberCount: conversation.members.size,
      ownerUserId: owner?.[0] ?? "",
    };
  }
  return view;
}

/** Newest activity first: the last message's time, else the creation time. */
export function activityTime(conversation: Conversation): number {
  const last = conversation.messages[conversation.messages.length - 1];
  return last ? last.acceptedAt : conversation.createdAt;
}

function bytes(text: string): Uint8Array {
  return base64UrlToBytes(text) ?? new Uint8Array();
}

export function newMessageFrame(state: State, conversation: Conversation, m: StoredMessage): NewMessage {
  const file = m.fileId ? state.files.get(m.fileId) : undefined;
  const quote = quoteView(conversation, m);
  let payload;
  if (file) {
    payload = create(MessagePayloadSchema, {
      body: {
        case: "file",
        value: create(FileDescriptorSchema, {
          fileId: file.id,
          filename: file.filename,
          size: file.size,
          mime: file.mime,
          blake3: bytes(file.blake3 ?? ""),
          chunkSize: BigInt(CHUNK_SIZE),
          chunkCount: BigInt(file.chunkCount),
          noncePrefix: bytes(file.noncePrefix),
          encryptionVersion: file.encryptionVersion,
          voiceDurationMs: m.voiceDurationMs,
          keyEnvelopes: file.keyEnvelopes.map((e) =>
            create(FileKeyEnvelopeSchema, {
              deviceId: e.deviceId,
              ephemeralPublicKey: bytes(e.ephemeralPublicKey),
              wrappedKey: bytes(e.wrappedKey),
              nonce: bytes(e.nonce),
            }),
          ),
        }),
      },
    });
  } else {
    payload = create(MessagePayloadSchema, { body: { case: "plain", value: new TextEncoder().encode(m.text ?? "") } });
  }
  return create(NewMessageSchema, {
    id: m.id,
    conversationId: m.conversationId,
    senderUserId: m.senderUserId,
    senderDeviceId: m.senderDeviceId,
    clientMessageId: m.clientMessageId,
    seq: m.seq,
    payload,
    acceptedAt: isoTime(m.acceptedAt),
    quote: quote ? create(MessageQuoteSchema, quote) : undefined,
  });
}
