import type {
  Contact,
  ContactRequest,
  Conversation,
  ConversationPreview,
  DirectPeer,
  FileKeyEnvelope,
  GroupInfo,
  GroupMember,
  LanDevice,
  LookedUpUser,
  Message,
  MessageFile,
  MessagePage,
  MessageQuote,
  MessageWindow,
  PayloadKind,
  ReadState,
} from "./records";
import { cutMessageText } from "../lib/longText";

/*
 * The service's answers are read here, once, before any screen sees them: a
 * service that is broken (or hostile) may send any JSON at all, and a screen
 * handed an object where it draws a text takes the whole page down. A field
 * of the wrong type counts as missing and takes the value a missing one has;
 * a record that cannot be used at all (no id, a message without its place in
 * the conversation) is left out of its list. A text longer than a message
 * holds is cut where it enters.
 */

type Fields = Record<string, unknown>;

/** A list answer that is no list: the request failed, whatever its status said. */
export class MalformedAnswerError extends Error {
  constructor(path: string, key: string) {
    super(`the service's answer to ${path} holds no list ${key}`);
    this.name = "MalformedAnswerError";
  }
}

const isFields = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const textOr = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);

/** An identifier: a text that is not empty, else nothing. */
const idOf = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

const decimal = /^[0-9]+$/;
/** A sequence number or size: decimal text; anything else counts as "0". */
const decimalOr = (value: unknown): string => (typeof value === "string" && decimal.test(value) ? value : "0");

const numberOr = (value: unknown, fallback = 0): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

const countOf = (value: unknown): number => Math.max(0, Math.floor(numberOr(value)));

const listOf = <T>(value: unknown, read: (entry: unknown) => T | null): T[] => {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const entry of value) {
    const record = read(entry);
    if (record !== null) out.push(record);
  }
  return out;
};

/** The answer's list under `key`, its unusable entries left out; a missing or other value fails the request. */
export function readAnswerList<T>(answer: unknown, path: string, key: string, read: (entry: unknown) => T | null): T[] {
  const value = isFields(answer) ? answer[key] : undefined;
  if (!Array.isArray(value)) throw new MalformedAnswerError(path.split("?")[0]!, key);
  return listOf(value, read);
}

/**
 * Like readAnswerList, but an answer without the key (an empty body, a 204)
 * is an empty list: the endpoints whose callers always took it so.
 */
export function readOptionalList<T>(
  answer: unknown,
  path: string,
  key: string,
  read: (entry: unknown) => T | null,
): T[] {
  if (answer === null || answer === undefined || (isFields(answer) && answer[key] === undefined)) return [];
  return readAnswerList(answer, path, key, read);
}

export function readKeyEnvelope(value: unknown): FileKeyEnvelope | null {
  if (!isFields(value)) return null;
  const deviceId = idOf(value.deviceId);
  if (deviceId === undefined) return null;
  return {
    deviceId,
    ephemeralPublicKey: textOr(value.ephemeralPublicKey),
    wrappedKey: textOr(value.wrappedKey),
    nonce: textOr(value.nonce),
  };
}

export function readMessageFile(value: unknown, conversationId: string): MessageFile | null {
  if (!isFields(value)) return null;
  const id = idOf(value.id);
  if (id === undefined) return null;
  return {
    id,
    conversationId: textOr(value.conversationId, conversationId),
    filename: textOr(value.filename),
    size: decimalOr(value.size),
    mime: textOr(value.mime) || "application/octet-stream",
    chunkSize: countOf(value.chunkSize),
    chunkCount: countOf(value.chunkCount),
    blake3: textOr(value.blake3),
    noncePrefix: textOr(value.noncePrefix),
    encryptionVersion: numberOr(value.encryptionVersion, 1),
    voiceDurationMs: countOf(value.voiceDurationMs),
    keyEnvelopes: listOf(value.keyEnvelopes, readKeyEnvelope),
  };
}

export function readQuote(value: unknown): MessageQuote | null {
  if (!isFields(value)) return null;
  const messageId = idOf(value.messageId);
  if (messageId === undefined) return null;
  return {
    messageId,
    seq: decimalOr(value.seq),
    senderUserId: textOr(value.senderUserId),
    senderName: textOr(value.senderName),
    kind: textOr(value.kind),
    summary: cutMessageText(textOr(value.summary)),
    recalled: value.recalled === true,
  };
}

const payloadKinds: readonly string[] = ["PLAIN", "ENCRYPTED", "FILE"];

/** A message, or null when it has no id, no conversation or no place (seq) in it. */
export function readMessage(value: unknown): Message | null {
  if (!isFields(value)) return null;
  const id = idOf(value.id);
  const conversationId = idOf(value.conversationId);
  if (id === undefined || conversationId === undefined) return null;
  if (typeof value.seq !== "string" || !decimal.test(value.seq)) return null;
  const file = readMessageFile(value.file, conversationId);
  const text = typeof value.text === "string" ? cutMessageText(value.text) : null;
  const kind =
    typeof value.payloadKind === "string" && payloadKinds.includes(value.payloadKind) ? value.payloadKind : "";
  const message: Message = {
    id,
    conversationId,
    senderUserId: textOr(value.senderUserId),
    senderDeviceId: textOr(value.senderDeviceId),
    clientMessageId: textOr(value.clientMessageId),
    seq: value.seq,
    payloadKind: (kind || (file ? "FILE" : text !== null ? "PLAIN" : "ENCRYPTED")) as PayloadKind,
    text,
    encryptedPayload: null,
    file,
    acceptedAt: textOr(value.acceptedAt),
    quote: readQuote(value.quote),
  };
  if (typeof value.recalledAt === "string") message.recalledAt = value.recalledAt;
  return message;
}

export function readPreview(value: unknown): ConversationPreview | null {
  if (!isFields(value)) return null;
  return {
    id: textOr(value.id),
    seq: decimalOr(value.seq),
    text: typeof value.text === "string" ? cutMessageText(value.text) : null,
    acceptedAt: textOr(value.acceptedAt),
  };
}

function readPeer(value: unknown): DirectPeer | undefined {
  if (!isFields(value)) return undefined;
  const id = idOf(value.id);
  if (id === undefined) return undefined;
  return {
    id,
    displayName: textOr(value.displayName),
    accountNumber: textOr(value.accountNumber),
    avatarId: numberOr(value.avatarId, 1),
    online: value.online === true,
    lastReadSeq: decimalOr(value.lastReadSeq),
  };
}

function readGroupInfo(value: unknown): GroupInfo | undefined {
  if (!isFields(value)) return undefined;
  return {
    name: textOr(value.name),
    avatarId: numberOr(value.avatarId, 1),
    memberCount: countOf(value.memberCount),
    ownerUserId: textOr(value.ownerUserId),
  };
}

export function readConversation(value: unknown): Conversation | null {
  if (!isFields(value)) return null;
  const id = idOf(value.id);
  if (id === undefined) return null;
  const group = readGroupInfo(value.group);
  const kind = value.kind === "GROUP" || value.kind === "DIRECT" ? value.kind : group ? "GROUP" : "DIRECT";
  const conversation: Conversation = {
    id,
    kind,
    createdAt: textOr(value.createdAt),
    lastReadSeq: decimalOr(value.lastReadSeq),
    nextSeq: decimalOr(value.nextSeq),
    unreadCount: countOf(value.unreadCount),
    lastMessage: readPreview(value.lastMessage),
  };
  const otherUser = readPeer(value.otherUser);
  if (otherUser) conversation.otherUser = otherUser;
  if (group) conversation.group = group;
  return conversation;
}

export function readContactRequest(value: unknown): ContactRequest | null {
  if (!isFields(value)) return null;
  const id = idOf(value.id);
  const user = isFields(value.user) ? value.user : undefined;
  const userId = idOf(user?.id);
  if (id === undefined || !user || userId === undefined) return null;
  return {
    id,
    user: { id: userId, displayName: textOr(user.displayName), avatarId: numberOr(user.avatarId, 1) },
    message: textOr(value.message),
    createdAt: textOr(value.createdAt),
  };
}

export function readContact(value: unknown): Contact | null {
  if (!isFields(value)) return null;
  const id = idOf(value.id);
  if (id === undefined) return null;
  return {
    id,
    displayName: textOr(value.displayName),
    accountNumber: textOr(value.accountNumber),
    avatarId: numberOr(value.avatarId, 1),
    online: value.online === true,
  };
}

export function readGroupMember(value: unknown): GroupMember | null {
  const contact = readContact(value);
  if (!contact) return null;
  return { ...contact, role: textOr((value as Fields).role) };
}

export function readLookedUpUser(value: unknown): LookedUpUser | null {
  const contact = readContact(value);
  if (!contact) return null;
  const fields = value as Fields;
  return {
    id: contact.id,
    displayName: contact.displayName,
    accountNumber: contact.accountNumber,
    avatarId: contact.avatarId,
    isContact: fields.isContact === true,
    pendingRequest: fields.pendingRequest === true,
  };
}

export function readLanDevice(value: unknown): LanDevice | null {
  if (!isFields(value)) return null;
  const deviceId = idOf(value.deviceId);
  if (deviceId === undefined) return null;
  return {
    deviceId,
    name: textOr(value.name),
    displayName: textOr(value.displayName),
    platform: textOr(value.platform),
  };
}

/** A page of messages (after or before a seq, or recalls): a failed request unless it holds a list. */
export function readMessagePage(answer: unknown, path: string): MessagePage {
  const messages = readAnswerList(answer, path, "messages", readMessage);
  return { messages, hasMore: (answer as Fields).hasMore === true };
}

export function readMessageWindow(answer: unknown, path: string): MessageWindow {
  const messages = readAnswerList(answer, path, "messages", readMessage);
  const fields = answer as Fields;
  return { messages, hasOlder: fields.hasOlder === true, hasNewer: fields.hasNewer === true };
}

/** The read state a read mark answers; an answer without one fails the request. */
export function readReadState(answer: unknown, path: string): ReadState {
  if (!isFields(answer)) throw new MalformedAnswerError(path, "read state");
  return {
    lastReadSeq: decimalOr(answer.lastReadSeq),
    nextSeq: decimalOr(answer.nextSeq),
    unreadCount: countOf(answer.unreadCount),
  };
}

/** An identifier under `key` of an answer that may lack it. */
export function readOptionalId(answer: unknown, key: string): string | undefined {
  return isFields(answer) ? idOf(answer[key]) : undefined;
}

/** The saved profile of a profile change; what the answer lacks or sends of another type is the one sent. */
export function readSavedProfile(
  answer: unknown,
  sent: { displayName: string; avatarId: number },
): { displayName: string; avatarId: number } {
  const fields = isFields(answer) ? answer : {};
  return {
    displayName: typeof fields.displayName === "string" ? fields.displayName : sent.displayName,
    avatarId: typeof fields.avatarId === "number" && Number.isFinite(fields.avatarId) ? fields.avatarId : sent.avatarId,
  };
}
