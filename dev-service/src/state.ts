// The whole service state, held in memory for the life of the process.
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import type { Clock } from "./clock.ts";

export interface User {
  id: string;
  accountNumber: string;
  displayName: string;
  avatarId: number;
  passwordSalt: Buffer;
  passwordHash: Buffer;
  createdAt: number;
}

export interface KeyBackupRecord {
  version: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface Device {
  id: string;
  userId: string;
  name: string;
  platform: string;
  clientKind: string;
  publicKey: string | null;
  backup: KeyBackupRecord | null;
  /** Visible on the local-network panel until this time (ms); 0 when hidden. */
  lanVisibleUntil: number;
}

export interface Session {
  id: string;
  userId: string;
  deviceId: string;
  accessToken: string;
  accessExpiresAt: number;
  refreshToken: string;
  refreshExpiresAt: number;
  revoked: boolean;
}

export interface ContactRequest {
  id: string;
  fromUserId: string;
  toUserId: string;
  message: string;
  createdAt: number;
  status: "PENDING" | "ACCEPTED" | "DECLINED";
}

export interface Member {
  role: "OWNER" | "MEMBER";
  joinedAt: number;
  lastReadSeq: bigint;
}

export interface QuoteSnapshot {
  messageId: string;
  seq: bigint;
  senderUserId: string;
  senderName: string;
  kind: string;
  summary: string;
}

export interface StoredMessage {
  id: string;
  conversationId: string;
  senderUserId: string;
  senderDeviceId: string;
  clientMessageId: string;
  seq: bigint;
  acceptedAt: number;
  text: string | null;
  fileId: string | null;
  voiceDurationMs: number;
  quote: QuoteSnapshot | null;
  recalledAt: number | null;
}

export interface Conversation {
  id: string;
  kind: "DIRECT" | "GROUP";
  createdAt: number;
  members: Map<string, Member>;
  group: { name: string; avatarId: number } | null;
  /** Highest seq assigned so far (the seq base before the first message). */
  nextSeq: bigint;
  messages: StoredMessage[];
  messagesById: Map<string, StoredMessage>;
  /** sender user id + "\n" + clientMessageId → the message that send produced. */
  sends: Map<string, StoredMessage>;
}

export interface FileKeyEnvelope {
  deviceId: string;
  ephemeralPublicKey: string;
  wrappedKey: string;
  nonce: string;
}

export interface StoredFile {
  id: string;
  conversationId: string;
  ownerUserId: string;
  filename: string;
  size: bigint;
  mime: string;
  noncePrefix: string;
  encryptionVersion: number;
  keyEnvelopes: FileKeyEnvelope[];
  chunkCount: number;
  chunks: (Buffer | undefined)[];
  blake3: string | null;
  createdAt: number;
}

export const CHUNK_SIZE = 4 * 1024 * 1024;
export const GROUP_MEMBER_LIMIT = 5000;

export class State {
  readonly users = new Map<string, User>();
  readonly usersByNumber = new Map<string, User>();
  readonly devices = new Map<string, Device>();
  readonly sessions = new Map<string, Session>();
  readonly sessionsByAccess = new Map<string, Session>();
  readonly sessionsByRefresh = new Map<string, Session>();
  /** Refresh tokens replaced by a rotation → their session and when (ms); kept for the race grace window. */
  readonly rotatedRefresh = new Map<string, { session: Session; at: number }>();
  readonly contacts = new Map<string, Set<string>>();
  readonly contactRequests = new Map<string, ContactRequest>();
  readonly conversations = new Map<string, Conversation>();
  /** "userA\nuserB" (sorted) → direct conversation id. */
  readonly directIndex = new Map<string, string>();
  readonly files = new Map<string, StoredFile>();
  private counter = 0;

  constructor(
    readonly clock: Clock,
    readonly seqBase: bigint,
  ) {}

  newId(prefix: string): string {
    this.counter += 1;
    return `${prefix}_${this.counter.toString(36)}${randomBytes(4).toString("hex")}`;
  }

  addUser(accountNumber: string, password: string, displayName: string, avatarId: number): User {
    if (this.usersByNumber.has(accountNumber)) throw new Error(`account ${accountNumber} exists`);
    const salt = randomBytes(16);
    const user: User = {
      id: this.newId("usr"),
      accountNumber,
      displayName,
      avatarId,
      passwordSalt: salt,
      passwordHash: hashPassword(password, salt),
      createdAt: this.clock.now(),
    };
    this.users.set(user.id, user);
    this.usersByNumber.set(accountNumber, user);
    return user;
  }

  setPassword(user: User, password: string): void {
    user.passwordSalt = randomBytes(16);
    user.passwordHash = hashPassword(password, user.passwordSalt);
  }

  checkPassword(user: User, password: string): boolean {
    return timingSafeEqual(hashPassword(password, user.passwordSalt), user.passwordHash);
  }

  devicesOf(userId: string): Device[] {
    return [...this.devices.values()].filter((d) => d.userId === userId);
  }

  contactsOf(userId: string): Set<string> {
    let set = this.contacts.get(userId);
    if (!set) {
      set = new Set();
      this.contacts.set(userId, set);
    }
    return set;
  }

  areContacts(a: string, b: string): boolean {
    return this.contactsOf(a).has(b);
  }

  makeContacts(a: string, b: string): void {
    this.contactsOf(a).add(b);
    this.contactsOf(b).add(a);
  }

  pendingRequest(fromUserId: string, toUserId: string): ContactRequest | undefined {
    for (const r of this.contactRequests.values()) {
      if (r.status === "PENDING" && r.fromUserId === fromUserId && r.toUserId === toUserId) return r;
    }
    return undefined;
  }

  newConversation(kind: "DIRECT" | "GROUP"): Conversation {
    const conversation: Conversation = {
      id: this.newId(kind === "DIRECT" ? "dm" : "grp"),
      kind,
      createdAt: this.clock.now(),
      members: new Map(),
      group: null,
      nextSeq: this.seqBase,
      messages: [],
      messagesById: new Map(),
      sends: new Map(),
    };
    this.conversations.set(conversation.id, conversation);
    return conversation;
  }

  /**
   * Adds a member whose read mark is the conversation's current end: what was
   * said before they joined is history they can read, not unread messages.
   */
  addMember(conversation: Conversation, userId: string, role: Member["role"]): void {
    if (conversation.members.has(userId)) return;
    conversation.members.set(userId, { role, joinedAt: this.clock.now(), lastReadSeq: conversation.nextSeq });
  }

  /** The direct conversation of two users, made when there is none yet. */
  directConversation(a: string, b: string): Conversation {
    const key = [a, b].sort().join("\n");
    const existing = this.directIndex.get(key);
    const found = existing ? this.conversations.get(existing) : undefined;
    if (found) return found;
    const conversation = this.newConversation("DIRECT");
    this.addMember(conversation, a, "MEMBER");
    this.addMember(conversation, b, "MEMBER");
    this.directIndex.set(key, conversation.id);
    return conversation;
  }

  conversationsOf(userId: string): Conversation[] {
    return [...this.conversations.values()].filter((c) => c.members.has(userId));
  }

  /** Users who see this user's profile: contacts and everyone sharing a conversation. */
  audienceOf(userId: string): Set<string> {
    const audience = new Set<string>([userId, ...this.contactsOf(userId)]);
    for (const c of this.conversationsOf(userId)) for (const id of c.members.keys()) audience.add(id);
    return audience;
  }

  removeConversation(conversation: Conversation): void {
    this.conversations.delete(conversation.id);
    for (const [key, id] of this.directIndex) if (id === conversation.id) this.directIndex.delete(key);
    for (const [id, file] of this.files) if (file.conversationId === conversation.id) this.files.delete(id);
  }

  addSession(session: Session): void {
    this.sessions.set(session.id, session);
    this.sessionsByAccess.set(session.accessToken, session);
    this.sessionsByRefresh.set(session.refreshToken, session);
  }

  rotateSession(session: Session, accessToken: string, refreshToken: string, keepRotatedMs: number): void {
    const now = this.clock.now();
    for (const [token, entry] of this.rotatedRefresh) {
      if (now - entry.at >= keepRotatedMs) this.rotatedRefresh.delete(token);
    }
    this.rotatedRefresh.set(session.refreshToken, { session, at: now });
    this.sessionsByAccess.delete(session.accessToken);
    this.sessionsByRefresh.delete(session.refreshToken);
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    this.sessionsByAccess.set(accessToken, session);
    this.sessionsByRefresh.set(refreshToken, session);
  }

  revokeSession(session: Session): void {
    session.revoked = true;
    this.sessionsByAccess.delete(session.accessToken);
    this.sessionsByRefresh.delete(session.refreshToken);
    this.sessions.delete(session.id);
  }
}

function hashPassword(password: string, salt: Buffer): Buffer {
  // Light cost parameters: this is a local stand-in, but passwords are never kept in the clear.
  return scryptSync(password.normalize("NFC"), salt, 32, { N: 4096, r: 8, p: 1 });
}
