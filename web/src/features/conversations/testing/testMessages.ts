import type { Conversation, Message, MessageQuote } from "../../../service";

/** Small builders of service records for the engine's tests. */
export function message(id: string, seq: string | number, patch: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: "c1",
    senderUserId: "peer",
    senderDeviceId: "d",
    clientMessageId: `client-${id}`,
    seq: String(seq),
    payloadKind: "PLAIN",
    text: `text ${id}`,
    encryptedPayload: null,
    file: null,
    acceptedAt: "2026-01-01T08:00:00.000Z",
    quote: null,
    ...patch,
  };
}

export function conversation(id: string, patch: Partial<Conversation> = {}): Conversation {
  return {
    id,
    kind: "DIRECT",
    createdAt: "2026-01-01T00:00:00.000Z",
    lastReadSeq: "0",
    nextSeq: "0",
    unreadCount: 0,
    lastMessage: null,
    otherUser: {
      id: "peer",
      displayName: "苏晴",
      accountNumber: "10002",
      avatarId: 2,
      online: false,
      lastReadSeq: "0",
    },
    ...patch,
  };
}

export function file(name: string, mime: string, voiceDurationMs = 0): NonNullable<Message["file"]> {
  return {
    id: `f-${name}`,
    conversationId: "c1",
    filename: name,
    size: "10",
    mime,
    chunkSize: 4194304,
    chunkCount: 1,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs,
    keyEnvelopes: [],
  };
}

/** A quote of the peer's text message `messageId` (seq 1), not recalled. */
export function quoteOf(messageId: string): MessageQuote {
  return {
    messageId,
    seq: "1",
    senderUserId: "peer",
    senderName: "苏晴",
    kind: "text",
    summary: "hi",
    recalled: false,
  };
}
