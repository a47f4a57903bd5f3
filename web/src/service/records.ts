import type { DecimalText } from "../lib/seq";

/** Records of the service's JSON interface, with the keys the client reads. */

export type PayloadKind = "PLAIN" | "ENCRYPTED" | "FILE";

export interface FileKeyEnvelope {
  deviceId: string;
  ephemeralPublicKey: string;
  wrappedKey: string;
  nonce: string;
}

export interface MessageFile {
  id: string;
  conversationId: string;
  filename: string;
  size: DecimalText;
  mime: string;
  chunkSize: number;
  chunkCount: number;
  blake3: string;
  noncePrefix: string;
  encryptionVersion: number;
  voiceDurationMs: number;
  keyEnvelopes: FileKeyEnvelope[];
}

export interface MessageQuote {
  messageId: string;
  seq: DecimalText;
  senderUserId: string;
  senderName: string;
  kind: string;
  summary: string;
  recalled: boolean;
}

export interface Message {
  id: string;
  conversationId: string;
  senderUserId: string;
  senderDeviceId: string;
  clientMessageId: string;
  seq: DecimalText;
  payloadKind: PayloadKind;
  text: string | null;
  encryptedPayload: null;
  file: MessageFile | null;
  acceptedAt: string;
  recalledAt?: string;
  quote: MessageQuote | null;
}

export interface ConversationPreview {
  id: string;
  seq: DecimalText;
  text: string | null;
  acceptedAt: string;
}

export interface DirectPeer {
  id: string;
  displayName: string;
  accountNumber: string;
  avatarId: number;
  online: boolean;
  lastReadSeq: DecimalText;
}

export interface GroupInfo {
  name: string;
  avatarId: number;
  memberCount: number;
  ownerUserId: string;
}

export interface Conversation {
  id: string;
  kind: "DIRECT" | "GROUP";
  createdAt: string;
  lastReadSeq: DecimalText;
  nextSeq: DecimalText;
  unreadCount: number;
  lastMessage: ConversationPreview | null;
  otherUser?: DirectPeer;
  group?: GroupInfo;
}

export interface ReadState {
  lastReadSeq: DecimalText;
  nextSeq: DecimalText;
  unreadCount: number;
}

export interface GroupMember {
  id: string;
  displayName: string;
  accountNumber: string;
  avatarId: number;
  role: string;
  online: boolean;
}

export interface Contact {
  id: string;
  displayName: string;
  accountNumber: string;
  avatarId: number;
  online: boolean;
}

export interface ContactRequest {
  id: string;
  user: { id: string; displayName: string; avatarId: number };
  message: string;
  createdAt: string;
}

export interface LookedUpUser {
  id: string;
  displayName: string;
  accountNumber: string;
  avatarId: number;
  isContact: boolean;
  pendingRequest: boolean;
}

export interface FileMeta {
  conversationId: string;
  ownerUserId: string;
  chunkCount: number;
  noncePrefix: string;
  blake3: string;
  mime: string;
  keyEnvelopes: FileKeyEnvelope[];
}

export interface FileDevice {
  deviceId: string;
  publicKey: string;
}

export interface LanDevice {
  deviceId: string;
  name: string;
  displayName: string;
  platform: string;
}

export interface KeyBackup {
  deviceId: string;
  version: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface PasswordBackup {
  deviceId: string;
  previousCiphertext: string;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface BackupSnapshotEntry {
  deviceId: string;
  ciphertext: string;
}

export interface MessagePage {
  messages: Message[];
  hasMore: boolean;
}

export interface MessageWindow {
  messages: Message[];
  hasOlder: boolean;
  hasNewer: boolean;
}
