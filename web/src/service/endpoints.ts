import { apiRequest, type ApiRequestOptions } from "./api";
import {
  readAnswerList,
  readContact,
  readContactRequest,
  readConversation,
  readGroupMember,
  readLanDevice,
  readLookedUpUser,
  readMessage,
  readMessagePage,
  readMessageWindow,
  readOptionalId,
  readOptionalList,
  readReadState,
  readSavedProfile,
} from "./answers";
import type {
  BackupSnapshotEntry,
  FileDevice,
  FileKeyEnvelope,
  FileMeta,
  KeyBackup,
  LookedUpUser,
  Message,
  MessagePage,
  MessageWindow,
  PasswordBackup,
  ReadState,
} from "./records";
import type { DecimalText } from "../lib/seq";

/** The service's endpoints as the client calls them; every one carries the bearer token. */

const post = (body?: unknown) => ({ method: "POST", body });

/** A conversation id is the service's opaque text: it goes into a path encoded. */
const conversationPath = (id: string) => `/conversations/${encodeURIComponent(id)}`;

/** A success answer of the service that lacks what the request is for (an empty body, a 204). */
export class IncompleteAnswerError extends Error {
  constructor(path: string, key: string) {
    super(`the service's answer to ${path} has no ${key}`);
    this.name = "IncompleteAnswerError";
  }
}

/** The answer's `key` when it is an object (or a text, for ids); else an IncompleteAnswerError. */
async function answerPart<T>(
  path: string,
  key: string,
  kind: "object" | "string",
  options?: ApiRequestOptions,
): Promise<T> {
  const answer = await apiRequest<Record<string, unknown> | null>(path, options);
  const part = answer !== null && typeof answer === "object" ? answer[key] : undefined;
  if (typeof part !== kind || part === null || (kind === "string" && part === "")) {
    throw new IncompleteAnswerError(path.split("?")[0]!, key);
  }
  return part as T;
}

// Profile and device keys

/** The profile as saved; a part the answer lacks (or sends of another type) is the one sent. */
export async function updateProfile(displayName: string, avatarId: number) {
  const sent = { displayName: displayName.trim(), avatarId };
  const answer = await apiRequest<unknown>("/auth/profile", { method: "PUT", body: sent });
  return readSavedProfile(answer, sent);
}

export const submitPasswordChange = (request: {
  oldPassword: string;
  newPassword: string;
  backups: PasswordBackup[];
  backupSnapshot: BackupSnapshotEntry[];
}) => apiRequest<null>("/auth/password", { method: "PUT", body: request });

export const uploadDeviceKey = (publicKey: string) =>
  apiRequest<null>("/devices/key", { method: "PUT", body: { publicKey } });

export const uploadKeyBackup = (backup: { salt: string; nonce: string; ciphertext: string }) =>
  apiRequest<null>("/devices/key-backup", { method: "PUT", body: { version: 1, ...backup } });

export const fetchKeyBackups = async () =>
  (await apiRequest<{ backups?: KeyBackup[] }>("/devices/key-backups"))?.backups ?? [];

export const recoverDevices = (sourceDeviceIds: string[]) =>
  apiRequest<null>("/devices/recover", post({ sourceDeviceIds }));

// Users, contacts and requests

export async function lookupUser(accountNumber: string): Promise<LookedUpUser> {
  const path = `/users/lookup?number=${encodeURIComponent(accountNumber)}`;
  const user = readLookedUpUser(await answerPart<unknown>(path, "user", "object"));
  if (!user) throw new IncompleteAnswerError("/users/lookup", "user");
  return user;
}

export const fetchContacts = async () =>
  readOptionalList(await apiRequest<unknown>("/contacts"), "/contacts", "contacts", readContact);

export const fetchContactRequests = async () =>
  readAnswerList(await apiRequest<unknown>("/contact-requests"), "/contact-requests", "incoming", readContactRequest);

export const sendContactRequest = (accountNumber: string, message: string) =>
  apiRequest<null>("/contact-requests", post({ accountNumber, message: message.trim() }));

export const acceptContactRequest = async (id: string) =>
  readOptionalId(await apiRequest<unknown>(`/contact-requests/${id}/accept`, post()), "conversationId");

export const declineContactRequest = (id: string) => apiRequest<null>(`/contact-requests/${id}/decline`, post());

// Conversations and groups

/** The conversation list; an answer that holds no list fails (a broken answer never empties the list). */
export const fetchConversations = async () =>
  readAnswerList(await apiRequest<unknown>("/conversations"), "/conversations", "conversations", readConversation);

export const openDirectConversation = (otherUserId: string) =>
  answerPart<string>("/conversations", "id", "string", post({ otherUserId }));

export const createGroup = (name: string, avatarId: number, memberUserIds: string[]) =>
  answerPart<string>("/conversations/groups", "id", "string", post({ name: name.trim(), avatarId, memberUserIds }));

export const updateGroup = (id: string, name: string, avatarId: number) =>
  apiRequest<null>(`${conversationPath(id)}/group`, { method: "PATCH", body: { name: name.trim(), avatarId } });

export const fetchMembers = async (id: string) => {
  const path = `${conversationPath(id)}/members`;
  return readOptionalList(await apiRequest<unknown>(path), path, "members", readGroupMember);
};

export const addMembers = (id: string, userIds: string[]) =>
  apiRequest<null>(`${conversationPath(id)}/members`, post({ userIds }));

export const removeMember = (id: string, userId: string) =>
  apiRequest<null>(`${conversationPath(id)}/members/${encodeURIComponent(userId)}`, { method: "DELETE" });

export const transferOwnership = (id: string, userId: string) =>
  apiRequest<null>(`${conversationPath(id)}/owner`, post({ userId }));

export const leaveGroup = (id: string) => apiRequest<null>(`${conversationPath(id)}/leave`, post());

export const dissolveGroup = (id: string) => apiRequest<null>(conversationPath(id), { method: "DELETE" });

export const fetchFileDevices = async (id: string) => {
  const answer = await apiRequest<{ devices?: FileDevice[]; missingMemberKeys?: number }>(
    `${conversationPath(id)}/file-devices`,
  );
  return { devices: answer?.devices ?? [], missingMemberKeys: answer?.missingMemberKeys ?? 0 };
};

// Messages

const messagePage = async (path: string): Promise<MessagePage> =>
  readMessagePage(await apiRequest<unknown>(path), path);

export const messagesAfter = (id: string, afterSeq: DecimalText, limit: number) =>
  messagePage(`${conversationPath(id)}/messages?afterSeq=${afterSeq}&limit=${limit}`);

export const messagesBefore = (id: string, beforeSeq: DecimalText, limit: number) =>
  messagePage(`${conversationPath(id)}/messages?beforeSeq=${beforeSeq}&limit=${limit}`);

export const messagesAround = async (id: string, messageId: string): Promise<MessageWindow> => {
  const path = `${conversationPath(id)}/messages?aroundMessageId=${encodeURIComponent(messageId)}`;
  return readMessageWindow(await apiRequest<unknown>(path), path);
};

/** The stored message an answer carries; one that cannot be used is an incomplete answer. */
async function answerMessage(path: string, options: ApiRequestOptions): Promise<Message> {
  const message = readMessage(await answerPart<unknown>(path, "message", "object", options));
  if (!message) throw new IncompleteAnswerError(path, "message");
  return message;
}

export async function sendTextMessage(
  id: string,
  message: { clientMessageId: string; text: string; quoteMessageId?: string | null },
): Promise<Message> {
  const body: Record<string, unknown> = { clientMessageId: message.clientMessageId, text: message.text };
  if (message.quoteMessageId) body.quoteMessageId = message.quoteMessageId;
  return answerMessage(`${conversationPath(id)}/messages`, post(body));
}

export async function sendFileMessage(
  id: string,
  message: { clientMessageId: string; fileId: string; quoteMessageId?: string | null; voiceDurationMs?: number },
): Promise<Message> {
  const body: Record<string, unknown> = { clientMessageId: message.clientMessageId };
  if (message.quoteMessageId) body.quoteMessageId = message.quoteMessageId;
  body.fileId = message.fileId;
  if (message.voiceDurationMs) body.voiceDurationMs = message.voiceDurationMs;
  return answerMessage(`${conversationPath(id)}/messages`, post(body));
}

export const markRead = async (id: string, seq: DecimalText): Promise<ReadState> => {
  const path = `${conversationPath(id)}/read`;
  return readReadState(await apiRequest<unknown>(path, post({ seq })), path);
};

export const recallMessage = (id: string, messageId: string) =>
  answerMessage(`${conversationPath(id)}/recall`, post({ messageId }));

export const recallsAfter = (id: string, afterSeq: DecimalText) =>
  messagePage(`${conversationPath(id)}/recalls?afterSeq=${afterSeq}`);

// Files

export const initFile = (request: {
  conversationId: string;
  filename: string;
  size: DecimalText;
  mime: string;
  noncePrefix: string;
  keyEnvelopes: FileKeyEnvelope[];
}) =>
  apiRequest<{ id: string; chunkCount: number }>(
    "/files/init",
    post({
      conversationId: request.conversationId,
      filename: request.filename,
      size: request.size,
      mime: request.mime || "application/octet-stream",
      noncePrefix: request.noncePrefix,
      encryptionVersion: 1,
      keyEnvelopes: request.keyEnvelopes,
    }),
  );

export const fileUploadStatus = async (id: string) =>
  (await apiRequest<{ missing?: number[] }>(`/files/${id}/upload-status`))?.missing ?? [];

export const completeFile = (id: string, blake3: string) => apiRequest<null>(`/files/${id}/complete`, post({ blake3 }));

export const cancelFile = (id: string) => apiRequest<null>(`/files/${id}`, { method: "DELETE" });

export const fetchFileMeta = (id: string) => apiRequest<FileMeta>(`/files/${id}`);

export const addFileEnvelopes = (id: string, keyEnvelopes: FileKeyEnvelope[]) =>
  apiRequest<null>(`/files/${id}/envelopes`, post({ keyEnvelopes }));

/** Path of one encrypted chunk (moved as raw bytes by the transfer code). */
export const fileChunkPath = (id: string, index: number) => `/files/${id}/chunks/${index}`;

// Local network presence

export const announceLanPresence = async () =>
  (await apiRequest<{ visible?: boolean }>("/lan/presence", post({ visible: true })))?.visible === true;

export const fetchLanDevices = async () =>
  readOptionalList(await apiRequest<unknown>("/lan/devices"), "/lan/devices", "devices", readLanDevice);
