import {
  ApiError,
  apiRequest,
  readAnswerList,
  readContactRequest,
  readOptionalId,
  readReadState,
  type AuthSession,
} from "../../service";
import { RealtimeConnection, type RealtimeEvent, type RealtimeReceiver } from "../../service";
import type { ContactRequest, Conversation, Message, ReadState } from "../../service";
import { compareSeq, type DecimalText } from "../../lib/seq";
import { pageRecords, type LocalRecords } from "../../lib/localRecords";
import { dismissConversationNotifications } from "../../host";
import type {
  LanHooks,
  NotificationEntry,
  RealtimeConnectionHandle,
  UploadManagerFactory,
  UploadManagerHandle,
} from "./model";
import { MessagePager, type PagerSnapshot, type RequestFunction } from "./pager";
import type { MergedChanges } from "./listing";
import { MergedStore } from "./mergedStore";
import { indexOfMessage, newerReadState, previewText, recalledCopy, unreadCountWith } from "./rules";
import {
  deletionKey,
  loadDeletedMessages,
  loadStoredDeletions,
  markMessageDeleted,
  type KeyValueStorage,
} from "./deletion";
import { notificationPreview, notificationTitle, shouldNotify, type NotifyFunction } from "../notifications";
import { cacheMessages as pageCacheMessages } from "./writeThrough";
import { conversationTexts } from "./texts";
import { pollIntervalMs, takePolledList, type PolledList } from "./conversationPoll";
import { ListAnswerReader } from "./listAnswer";
import { startPreviewBackfill } from "./previewBackfill";
import { RecallSync } from "./recallSync";

export { pollIntervalMs } from "./conversationPoll";

/** The search backfill's pages are announced together at most this often. */
export const backfillAnnounceMs = 100;
/** Unconfirmed read marks are posted again this often while connected; a failure holds a conversation this long. */
export const readRetryMs = 5_000;
/** Live message ids remembered for telling repeats apart. */
export const seenIdLimit = 2_000;

export interface EngineTimers {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export const globalEngineTimers: EngineTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

/** Whether the page can be seen and has the focus, and when that changes. */
export interface PageAttention {
  visible(): boolean;
  focused(): boolean;
  /** Calls `listener` on every focus of the window and every change of visibility. */
  subscribe(listener: () => void): () => void;
}

export const documentAttention: PageAttention = {
  visible: () => typeof document === "undefined" || document.visibilityState === "visible",
  focused: () => typeof document === "undefined" || document.hasFocus(),
  subscribe(listener) {
    if (typeof window === "undefined") return () => {};
    window.addEventListener("focus", listener);
    document.addEventListener("visibilitychange", listener);
    return () => {
      window.removeEventListener("focus", listener);
      document.removeEventListener("visibilitychange", listener);
    };
  },
};

/** Everything the engine reaches outside itself; tests pass fakes. */
export interface EngineDeps {
  request: RequestFunction;
  cacheMessages: (messages: readonly Message[]) => Promise<unknown> | void;
  storage: KeyValueStorage | null;
  /** Where local deletions are saved; `storage` holds a copy. */
  records: LocalRecords;
  /** Storage events of other pages: the changed key, or null when the storage was cleared. */
  subscribeStorage: (listener: (key: string | null) => void) => () => void;
  timers: EngineTimers;
  now: () => number;
  createConnection: (receiver: RealtimeReceiver) => RealtimeConnectionHandle;
  lan: LanHooks;
  publishDeviceKey: (auth: AuthSession) => Promise<unknown>;
  recoverKeyBackups: (auth: AuthSession) => Promise<unknown>;
  createUploadManager: UploadManagerFactory | null;
  dismissConversationNotifications: (conversationId: string) => Promise<unknown>;
  stopVoicePlayback: () => void;
  attention: PageAttention;
  log: (text: string, error?: unknown) => void;
  /** Reads the list's answers off the page's thread; without it they are read as every other answer. */
  listAnswers?: () => ListAnswerReader;
}

function browserStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const defaultEngineDeps: EngineDeps = {
  request: apiRequest,
  listAnswers: () => new ListAnswerReader(),
  cacheMessages: pageCacheMessages,
  storage: browserStorage(),
  records: pageRecords,
  subscribeStorage(listener) {
    if (typeof window === "undefined") return () => {};
    const handler = (event: StorageEvent) => listener(event.key);
    window.addEventListener("storage", handler);
    return () => window.removeEventListener("storage", handler);
  },
  timers: globalEngineTimers,
  now: () => Date.now(),
  createConnection: (receiver) => new RealtimeConnection(receiver),
  lan: { attachLanSocket: () => {}, handleLanSignal: () => {}, closeLan: () => {} },
  publishDeviceKey: async () => {},
  recoverKeyBackups: async () => {},
  createUploadManager: null,
  dismissConversationNotifications: (conversationId) => dismissConversationNotifications(conversationId),
  stopVoicePlayback: () => {},
  attention: documentAttention,
  log: (text, error) => console.error(text, error),
};

export interface DialogFlags {
  lanOpen: boolean;
  settingsOpen: boolean;
  addContactOpen: boolean;
  createGroupOpen: boolean;
  groupInfoOpen: boolean;
}

export const closedDialogs: DialogFlags = {
  lanOpen: false,
  settingsOpen: false,
  addContactOpen: false,
  createGroupOpen: false,
  groupInfoOpen: false,
};

/** What the layout tells the engine on every render. */
export interface EngineInputs {
  locked: boolean;
  conversationObscured: boolean;
  isLocked: () => boolean;
  onNotificationOpen: () => void;
}

export interface EngineSnapshot {
  conversations: Conversation[];
  readStates: ReadonlyMap<string, ReadState>;
  contactRequests: ContactRequest[];
  selected: string;
  notificationEntry: NotificationEntry | null;
  mergedMessages: ReadonlyMap<string, Message[]>;
  /** The conversations whose messages changed since the snapshot before. */
  mergedChanges: MergedChanges;
  deleted: ReadonlySet<string>;
  searchQuery: string;
  online: boolean;
  reconnecting: boolean;
  dialogs: DialogFlags;
  callNotice: string;
  recalledDrafts: Readonly<Record<string, string>>;
  pager: PagerSnapshot;
  attentive: boolean;
  /** The newest profile the service announced for this user's own account (a change on another device). */
  ownProfile: { displayName: string; avatarId: number } | null;
}

/**
 * The state engine of the signed-in page: the conversation list and contact
 * requests kept fresh by a poll and the realtime events, one merged store of
 * messages per conversation, notifications, read marks and recalls. It is a
 * plain object; the React layer reads its snapshots.
 */
export class ConversationEngine {
  private auth: AuthSession;
  private readonly deps: EngineDeps;
  private inputs: EngineInputs = {
    locked: false,
    conversationObscured: false,
    isLocked: () => false,
    onNotificationOpen: () => {},
  };

  private conversations: Conversation[] = [];
  private readStates = new Map<string, ReadState>();
  private contactRequests: ContactRequest[] = [];
  private selected = "";
  private notificationEntry: NotificationEntry | null = null;
  private entryCounter = 0;
  private readonly merged = new MergedStore();
  private deleted: Set<string> = new Set();
  /** The set as last read from or saved to the record store. */
  private storedDeleted: ReadonlySet<string> = new Set();
  private searchQuery = "";
  private online = false;
  private reconnecting = false;
  private previewRun: AbortController | null = null;
  private readonly pendingReads = new Map<string, DecimalText>();
  private readonly readsInFlight = new Set<string>();
  private readonly readRetryAt = new Map<string, number>();
  private readonly seenMessageIds = new Set<string>();
  private dialogs: DialogFlags = closedDialogs;
  private callNotice = "";
  private recalledDrafts: Record<string, string> = {};
  private notify: NotifyFunction = () => {};
  private ownProfile: EngineSnapshot["ownProfile"] = null;

  private pager: MessagePager;
  private connection: RealtimeConnectionHandle | null = null;
  private uploadManager: UploadManagerHandle | null = null;
  private pollTimer: unknown = null;
  private listReader: ListAnswerReader | null = null;
  private readTimer: unknown = null;
  private cleanups: Array<() => void> = [];
  private alive = false;
  private lastAttentive = true;

  private listeners = new Set<() => void>();
  private snapshotCache: EngineSnapshot | null = null;

  private readonly recalls: RecallSync;

  constructor(auth: AuthSession, deps: Partial<EngineDeps> = {}) {
    this.auth = auth;
    this.deps = { ...defaultEngineDeps, ...deps };
    this.pager = this.makePager();
    this.recalls = new RecallSync({
      request: this.deps.request,
      merge: (conversationId, messages) => this.merge(conversationId, messages),
      alive: () => this.alive,
    });
  }

  private get userId(): string {
    return this.auth.user.id;
  }

  private makePager(): MessagePager {
    return new MessagePager({
      userId: this.auth.user.id,
      request: this.deps.request,
      cache: (conversationId, messages) => this.mergeFetched(conversationId, messages),
      cacheBackfill: {
        cache: (conversationId, messages) => this.mergeBackfilled(conversationId, messages),
        flush: () => this.announceBackfilled(),
      },
      onChange: () => this.changed(false),
      timers: this.deps.timers,
    });
  }

  // -------------------------------------------------------------------------
  // Subscription

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): EngineSnapshot => {
    // A new snapshot holds the store as it is: later merges copy it again.
    const mergedChanges = this.snapshotCache === null ? this.merged.taken() : this.snapshotCache.mergedChanges;
    this.snapshotCache ??= {
      conversations: this.conversations,
      readStates: this.readStates,
      contactRequests: this.contactRequests,
      selected: this.selected,
      notificationEntry: this.notificationEntry,
      mergedMessages: this.merged.current,
      mergedChanges,
      deleted: this.deleted,
      searchQuery: this.searchQuery,
      online: this.online,
      reconnecting: this.reconnecting,
      dialogs: this.dialogs,
      callNotice: this.callNotice,
      recalledDrafts: this.recalledDrafts,
      pager: this.pager.snapshot(),
      attentive: this.attentive(),
      ownProfile: this.ownProfile,
    };
    return this.snapshotCache;
  };

  /** The pager's inputs follow the engine's state; every change is announced. */
  private changed(updatePager = true): void {
    this.snapshotCache = null;
    if (this.backfillTimer !== null) this.deps.timers.clearTimeout(this.backfillTimer);
    this.backfillTimer = null;
    if (updatePager) {
      this.pager.update({
        selected: this.selected,
        conversations: this.conversations,
        searchQuery: this.searchQuery,
        notificationEntry: this.notificationEntry,
      });
    }
    for (const listener of [...this.listeners]) listener();
  }

  // -------------------------------------------------------------------------
  // Life

  start(): void {
    if (this.alive) return;
    this.alive = true;
    const { deps } = this;
    this.listReader = deps.listAnswers?.() ?? null;
    this.readDeletedSet(true);
    this.readStoredDeletions();
    this.cleanups.push(
      deps.subscribeStorage((key) => {
        if (key === null || key === `vemora:deleted-messages:${this.userId}`) this.readDeletedSet(false);
      }),
    );
    this.makeUploadManager();
    void deps
      .publishDeviceKey(this.auth)
      .then(() => deps.recoverKeyBackups(this.auth))
      .catch(() => {});
    void this.fullReload();
    const connection = deps.createConnection((event) => this.handleEvent(event));
    this.connection = connection;
    deps.lan.attachLanSocket(connection);
    connection.start();
    this.pollTimer = deps.timers.setInterval(() => {
      void this.loadConversations().catch(() => {});
    }, pollIntervalMs);
    this.cleanups.push(deps.attention.subscribe(() => this.dismissSelected()));
    this.changed();
  }

  dispose(): void {
    if (!this.alive) return;
    this.alive = false;
    const { deps } = this;
    deps.lan.attachLanSocket(null);
    deps.lan.closeLan();
    this.connection?.stop();
    this.connection = null;
    this.online = false;
    this.uploadManager?.dispose();
    this.uploadManager = null;
    if (this.pollTimer !== null) deps.timers.clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.listReader?.dispose();
    this.listReader = null;
    this.stopReadTimer();
    if (this.backfillTimer !== null) deps.timers.clearTimeout(this.backfillTimer);
    this.backfillTimer = null;
    this.previewRun?.abort();
    this.previewRun = null;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    deps.stopVoicePlayback();
    this.pager.dispose();
    // A page that mounts the layout again (development remounts) starts afresh.
    this.pager = this.makePager();
    this.readsInFlight.clear();
    this.snapshotCache = null;
  }

  get isAlive(): boolean {
    return this.alive;
  }

  setInputs(inputs: EngineInputs): void {
    const before = this.attentive();
    const lockedChanged = inputs.locked !== this.inputs.locked;
    this.inputs = inputs;
    if (lockedChanged) this.deps.stopVoicePlayback();
    if (before !== this.attentive()) this.attentionChanged();
  }

  setNotify(notify: NotifyFunction): void {
    this.notify = notify;
  }

  /** A refreshed session: the upload manager follows a new device id. */
  setAuth(auth: AuthSession): void {
    const deviceChanged = auth.deviceId !== this.auth.deviceId || auth.user.id !== this.auth.user.id;
    this.auth = auth;
    if (deviceChanged && this.alive) {
      this.uploadManager?.dispose();
      this.makeUploadManager();
    }
  }

  private makeUploadManager(): void {
    const factory = this.deps.createUploadManager;
    if (!factory) return;
    this.uploadManager = factory(this.auth, (message) => this.merge(message.conversationId, [message]));
    this.uploadManager.restore();
  }

  currentUploadManager(): UploadManagerHandle | null {
    return this.uploadManager;
  }

  // -------------------------------------------------------------------------
  // Attention

  attentive(): boolean {
    const d = this.dialogs;
    // The call notice is a dialog over the conversation like the others.
    return (
      !this.inputs.locked &&
      !this.inputs.conversationObscured &&
      this.callNotice === "" &&
      !d.settingsOpen &&
      !d.lanOpen &&
      !d.addContactOpen &&
      !d.createGroupOpen &&
      !d.groupInfoOpen
    );
  }

  private nowAttentive(): boolean {
    const { attention } = this.deps;
    return this.attentive() && !this.inputs.isLocked() && attention.visible() && attention.focused();
  }

  private attentionChanged(): void {
    const now = this.attentive();
    if (this.lastAttentive && !now) this.deps.stopVoicePlayback();
    this.lastAttentive = now;
    this.snapshotCache = null;
    this.dismissSelected();
    for (const listener of [...this.listeners]) listener();
  }

  /** The cards of the conversation in view go from the popup. */
  private dismissSelected(): void {
    if (!this.alive || this.selected === "" || this.selected.startsWith("request:") || !this.attentive()) return;
    const { attention } = this.deps;
    if (this.inputs.isLocked() || !attention.visible() || !attention.focused()) return;
    const conversationId = this.selected;
    this.deps.dismissConversationNotifications(conversationId).catch((error: unknown) => {
      this.deps.log(conversationTexts.dismissFailed, error);
    });
  }

  // -------------------------------------------------------------------------
  // Setters

  setSelected = (selected: string): void => {
    if (selected === this.selected) return;
    this.selected = selected;
    if (this.notificationEntry && this.notificationEntry.conversationId !== selected) this.notificationEntry = null;
    this.deps.stopVoicePlayback();
    this.changed();
    this.dismissSelected();
  };

  setSearchQuery = (query: string): void => {
    if (query === this.searchQuery) return;
    this.searchQuery = query;
    this.changed();
  };

  setDialog(name: keyof DialogFlags, open: boolean): void {
    if (this.dialogs[name] === open) return;
    const before = this.attentive();
    this.dialogs = { ...this.dialogs, [name]: open };
    this.snapshotCache = null;
    if (before !== this.attentive()) this.attentionChanged();
    else this.changed(false);
  }

  setCallNotice = (text: string): void => {
    if (text === this.callNotice) return;
    const before = this.attentive();
    this.callNotice = text;
    this.snapshotCache = null;
    if (before !== this.attentive()) this.attentionChanged();
    else this.changed(false);
  };

  setRecalledDraft = (messageId: string, text: string | null): void => {
    const next = { ...this.recalledDrafts };
    if (text === null) delete next[messageId];
    else next[messageId] = text;
    this.recalledDrafts = next;
    this.changed(false);
  };

  // -------------------------------------------------------------------------
  // Reading the state

  conversation(id: string): Conversation | undefined {
    return this.conversations.find((c) => c.id === id);
  }

  messagesOf(conversationId: string): Message[] {
    return this.merged.handOut(conversationId);
  }

  currentSelected = (): string => this.selected;
  currentOnline = (): boolean => this.online;
  deletedSet = (): ReadonlySet<string> => this.deleted;
  pagerOf(): MessagePager {
    return this.pager;
  }

  unreadCount(conversationId: string): number {
    const state = this.readStates.get(conversationId) ?? this.conversation(conversationId);
    if (!state) return 0;
    return unreadCountWith(state, this.messagesOf(conversationId), this.userId);
  }

  /** The pending read mark of a conversation (tests and the lock screen read it). */
  pendingRead(conversationId: string): DecimalText | undefined {
    return this.pendingReads.get(conversationId);
  }

  // -------------------------------------------------------------------------
  // Loading

  /** Counts the list loads started, so that an answer taken after a newer one is dropped. */
  private listLoadsStarted = 0;
  private listLoadTaken = 0;

  loadConversations = async (): Promise<Conversation[]> => {
    const ticket = (this.listLoadsStarted += 1);
    const reader = this.listReader;
    const answer = await this.deps.request<unknown>("/conversations", reader ? { readAnswer: reader.read } : undefined);
    // An answer that holds no list is a failed poll: the list stays as it was.
    // A long list is taken over several tasks, so that a poll never holds the
    // page for long. A live event between them changes the held list: the
    // answer is then taken again into the list as it is by then, the last
    // time within one task (events arrive as tasks of their own).
    let current: PolledList | null = null;
    for (let attempt = 0; current === null; attempt += 1) {
      const base = this.conversations;
      const baseStates = this.readStates;
      const taken = await takePolledList(base, baseStates, answer, attempt < 2 ? undefined : () => Promise.resolve());
      if (!this.alive || ticket < this.listLoadTaken) return taken.conversations;
      if (this.conversations === base && this.readStates === baseStates) current = taken;
    }
    this.listLoadTaken = ticket;
    // The service answers: a window that failed to load while it did not loads
    // again, also when the list itself has not changed.
    this.pager.recover();
    if (!current.changed) return current.conversations;
    this.readStates = current.readStates;
    this.conversations = current.conversations;
    this.changed();
    this.runPreviewBackfill();
    return current.conversations;
  };

  loadContactRequests = async (): Promise<void> => {
    const incoming = readAnswerList(
      await this.deps.request<unknown>("/contact-requests"),
      "/contact-requests",
      "incoming",
      readContactRequest,
    );
    if (!this.alive) return;
    this.contactRequests = incoming;
    this.changed(false);
  };

  fullReload = async (): Promise<void> => {
    try {
      const [conversations] = await Promise.all([this.loadConversations(), this.loadContactRequests()]);
      await this.syncRecalls(conversations.map((c) => c.id));
    } catch (error) {
      this.deps.log(conversationTexts.listLoadFailed, error);
    }
  };

  syncRecalls = (ids: readonly string[]): Promise<void> => this.recalls.sync(ids);

  // -------------------------------------------------------------------------
  // Merging

  /** Every fetched page: written through, merged into the conversation's store. */
  mergeFetched = (conversationId: string, messages: readonly Message[]): void => {
    if (messages.length === 0) return;
    this.storeFetched(conversationId, messages);
    this.changed(false);
  };

  private backfillTimer: unknown = null;

  private storeFetched(conversationId: string, messages: readonly Message[]): void {
    void Promise.resolve(this.deps.cacheMessages(messages)).catch(() => {});
    this.merged.merge(conversationId, messages);
  }

  /**
   * A search backfill page: stored at once (the engine's own reads see it),
   * announced with the pages that follow it within one pause, so the list is
   * worked out and drawn a few times a second rather than at every page.
   */
  private mergeBackfilled(conversationId: string, messages: readonly Message[]): void {
    if (messages.length === 0 || !this.alive) return;
    this.storeFetched(conversationId, messages);
    if (this.backfillTimer !== null) return;
    this.backfillTimer = this.deps.timers.setTimeout(() => {
      this.backfillTimer = null;
      this.announceBackfilled();
    }, backfillAnnounceMs);
  }

  private announceBackfilled(): void {
    if (!this.merged.pending || !this.alive) return;
    this.changed(false);
  }

  /** Live, sent and recalled messages: merged, and offered to the loaded window. */
  merge = (conversationId: string, messages: readonly Message[]): void => {
    if (messages.length === 0) return;
    this.mergeFetched(conversationId, messages);
    this.pager.addLiveMessages(conversationId, messages);
  };

  // -------------------------------------------------------------------------
  // Realtime events

  handleEvent(event: RealtimeEvent): void {
    if (!this.alive) return;
    const { lan } = this.deps;
    switch (event.type) {
      case "authenticated":
        this.online = true;
        this.reconnecting = false;
        this.readRetryAt.clear();
        this.startReadTimer();
        this.changed(false);
        this.flushAll();
        this.pager.recover();
        void this.fullReload();
        if (this.connection) lan.attachLanSocket(this.connection);
        return;
      case "disconnected":
        this.online = false;
        this.reconnecting = true;
        this.stopReadTimer();
        this.changed(false);
        lan.attachLanSocket(null);
        return;
      case "webrtc":
        lan.handleLanSignal(event);
        return;
      case "profileUpdated":
        if (event.userId === this.userId) {
          this.ownProfile = { displayName: event.displayName, avatarId: event.avatarId };
          this.changed(false);
        }
        this.updateConversations((c) =>
          c.otherUser && c.otherUser.id === event.userId
            ? { ...c, otherUser: { ...c.otherUser, displayName: event.displayName, avatarId: event.avatarId } }
            : c,
        );
        return;
      case "messageRecalled":
        this.recallEvent(event.conversationId, event.messageId, event.recalledAt);
        return;
      case "receipt":
        // Reads of this user on another device echo here too; only the other
        // side's reads mark own messages as read.
        if (event.userId === this.userId) return;
        this.updateConversations((c) =>
          c.id === event.conversationId && c.otherUser && compareSeq(event.seq, c.otherUser.lastReadSeq) > 0
            ? { ...c, otherUser: { ...c.otherUser, lastReadSeq: event.seq } }
            : c,
        );
        return;
      case "contactsChanged":
        void this.fullReload();
        return;
      case "message":
        this.newMessage(event.message);
        return;
      case "typing":
        return;
    }
  }

  private updateConversations(change: (c: Conversation) => Conversation): void {
    let changed = false;
    const next = this.conversations.map((c) => {
      const updated = change(c);
      if (updated !== c) changed = true;
      return updated;
    });
    if (!changed) return;
    this.conversations = next;
    this.changed();
  }

  private remember(id: string): void {
    this.seenMessageIds.delete(id);
    this.seenMessageIds.add(id);
    if (this.seenMessageIds.size > seenIdLimit) {
      const oldest = this.seenMessageIds.values().next().value as string;
      this.seenMessageIds.delete(oldest);
    }
  }

  /** Whether a live message id is among the last ones that came over the connection. */
  hasSeen(id: string): boolean {
    return this.seenMessageIds.has(id);
  }

  private newMessage(m: Message): void {
    const conversation = this.conversation(m.conversationId);
    const held = this.messagesOf(m.conversationId);
    const isHeld = indexOfMessage(held, m) >= 0;
    const seen = this.seenMessageIds.has(m.id) || isHeld || compareSeq(m.seq, conversation?.lastReadSeq ?? "0") <= 0;
    if (!this.seenMessageIds.has(m.id)) this.remember(m.id);
    if (shouldNotify(m, this.userId, this.selected, this.nowAttentive(), seen)) {
      const state = this.readStates.get(m.conversationId) ??
        conversation ?? { lastReadSeq: "0", nextSeq: "0", unreadCount: 0 };
      const messages = isHeld ? held : [...held, m];
      void Promise.resolve(
        this.notify({
          id: m.id,
          conversationId: m.conversationId,
          title: notificationTitle(conversation),
          body: notificationPreview(m),
          unreadCount: Math.max(1, unreadCountWith(state, messages, this.userId)),
        }),
      ).catch(() => {});
    }
    this.merge(m.conversationId, [m]);
    if (conversation) {
      if (compareSeq(m.seq, conversation.lastMessage?.seq ?? "0") > 0) {
        this.updateConversations((c) =>
          c.id === m.conversationId
            ? {
                ...c,
                nextSeq: m.seq,
                lastMessage: { id: m.id, seq: m.seq, text: previewText(m), acceptedAt: m.acceptedAt },
              }
            : c,
        );
      }
    } else {
      // The next poll brings the list up to date; the failure is only worth a log line.
      void this.loadConversations().catch((error: unknown) => this.deps.log(conversationTexts.listLoadFailed, error));
    }
  }

  private recallEvent(conversationId: string, messageId: string, recalledAt: string): void {
    const m = this.messagesOf(conversationId).find((h) => h.id === messageId);
    if (m) {
      if (m.senderUserId === this.userId && m.text !== null && m.text !== undefined && !m.file) {
        this.setRecalledDraft(m.id, m.text);
      }
      this.merge(conversationId, [recalledCopy(m, recalledAt)]);
    } else {
      void this.syncRecalls([conversationId]);
    }
    void this.loadConversations().catch(() => {});
  }

  // -------------------------------------------------------------------------
  // Read marks

  noteRead = (conversationId: string, seq: DecimalText): void => {
    if (!this.alive || this.inputs.isLocked() || !this.attentive()) return;
    if (compareSeq(seq, this.pendingReads.get(conversationId) ?? "0") > 0) this.pendingReads.set(conversationId, seq);
    void this.flushReadMark(conversationId);
  };

  private flushAll(): void {
    for (const conversationId of [...this.pendingReads.keys()]) void this.flushReadMark(conversationId);
  }

  private startReadTimer(): void {
    if (this.readTimer !== null) return;
    this.readTimer = this.deps.timers.setInterval(() => {
      if (this.online) this.flushAll();
    }, readRetryMs);
  }

  private stopReadTimer(): void {
    if (this.readTimer !== null) this.deps.timers.clearInterval(this.readTimer);
    this.readTimer = null;
  }

  flushReadMark = async (conversationId: string): Promise<void> => {
    if (this.readsInFlight.has(conversationId)) return;
    if (this.deps.now() < (this.readRetryAt.get(conversationId) ?? 0)) return;
    this.readsInFlight.add(conversationId);
    try {
      while (this.alive) {
        const p = this.pendingReads.get(conversationId);
        const last = this.conversation(conversationId)?.lastReadSeq ?? "0";
        if (p === undefined || compareSeq(p, last) <= 0) break;
        let answer: ReadState;
        try {
          const path = `/conversations/${encodeURIComponent(conversationId)}/read`;
          answer = readReadState(await this.deps.request<unknown>(path, { method: "POST", body: { seq: p } }), path);
        } catch (error) {
          if (error instanceof ApiError && error.status === 404) {
            // The conversation is gone: its mark can never be confirmed.
            if (this.pendingReads.get(conversationId) === p) this.pendingReads.delete(conversationId);
            break;
          }
          this.readRetryAt.set(conversationId, this.deps.now() + readRetryMs);
          break;
        }
        if (!this.alive) break;
        const held = this.readStates.get(conversationId);
        const readStates = new Map(this.readStates);
        readStates.set(conversationId, newerReadState(held, answer));
        this.readStates = readStates;
        this.updateConversations((c) =>
          c.id === conversationId && compareSeq(answer.lastReadSeq, c.lastReadSeq) > 0
            ? {
                ...c,
                lastReadSeq: answer.lastReadSeq,
                unreadCount: answer.unreadCount,
                nextSeq: compareSeq(answer.nextSeq, c.nextSeq) > 0 ? answer.nextSeq : c.nextSeq,
              }
            : c,
        );
        this.changed(false);
        if (this.pendingReads.get(conversationId) === p) {
          this.pendingReads.delete(conversationId);
          break;
        }
      }
    } finally {
      this.readsInFlight.delete(conversationId);
    }
  };

  // -------------------------------------------------------------------------
  // Notifications, requests, deletion

  openFromNotification = (conversationId: string): void => {
    if (!this.alive) return;
    this.inputs.onNotificationOpen();
    this.searchQuery = "";
    const before = this.attentive();
    this.dialogs = closedDialogs;
    this.selected = conversationId;
    this.entryCounter += 1;
    this.notificationEntry = { conversationId, id: this.entryCounter };
    this.deps.stopVoicePlayback();
    this.changed();
    if (before !== this.attentive()) this.attentionChanged();
    else this.dismissSelected();
  };

  respondToRequest = async (requestId: string, accept: boolean): Promise<void> => {
    const path = `/contact-requests/${encodeURIComponent(requestId)}/${accept ? "accept" : "decline"}`;
    const answer = await this.deps.request<unknown>(path, { method: "POST" });
    this.contactRequests = this.contactRequests.filter((r) => r.id !== requestId);
    const conversationId = accept ? readOptionalId(answer, "conversationId") : undefined;
    if (conversationId) {
      this.changed(false);
      await this.loadConversations();
      this.setSelected(conversationId);
    } else {
      this.setSelected("");
      this.changed(false);
    }
  };

  private readDeletedSet(atStart: boolean): void {
    try {
      const copy = this.deps.storage ? loadDeletedMessages(this.userId, this.deps.storage) : new Set<string>();
      this.deleted = new Set([...copy, ...this.storedDeleted]);
      this.changed(false);
      this.runPreviewBackfill();
    } catch (error) {
      this.deps.log(conversationTexts.deletedSetReadFailed, error);
      if (atStart) this.deleted = new Set(this.storedDeleted);
    }
  }

  /**
   * The saved set joins the copy in local storage, which may have lost the
   * last deletions (it reaches the disk later, or never); the set only grows,
   * so together they are what the user deleted.
   */
  private readStoredDeletions(): void {
    loadStoredDeletions(this.userId, this.deps.records).then(
      (stored) => {
        if (!this.alive) return;
        this.storedDeleted = stored;
        const before = this.deleted.size;
        this.deleted = new Set([...this.deleted, ...stored]);
        if (this.deleted.size === before) return;
        this.changed(false);
        this.runPreviewBackfill();
      },
      (error: unknown) => this.deps.log(conversationTexts.deletedSetReadFailed, error),
    );
  }

  /** Saves a local deletion; rejects when the set cannot be read or saved. */
  markDeleted = async (conversationId: string, messageId: string): Promise<void> => {
    const saved = await markMessageDeleted(
      this.userId,
      conversationId,
      messageId,
      this.deps.storage,
      this.deps.records,
    );
    this.storedDeleted = saved;
    this.deleted = new Set([...this.deleted, ...saved]);
    if (!this.alive) return;
    this.changed(false);
    this.runPreviewBackfill();
  };

  private runPreviewBackfill(): void {
    this.previewRun?.abort();
    this.previewRun = null;
    if (!this.alive) return;
    this.previewRun = startPreviewBackfill(this.conversations, {
      request: this.deps.request,
      mergeFetched: this.mergeFetched,
      alive: () => this.alive,
      deleted: () => this.deleted,
      log: this.deps.log,
    });
  }

  deletionKey = deletionKey;
}
