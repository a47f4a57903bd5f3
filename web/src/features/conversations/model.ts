import type { FormEvent, RefObject } from "react";
import type { AuthSession } from "../../service";
import type { Contact, ContactRequest, Conversation, Message, MessageQuote, ReadState } from "../../service";
import type { RealtimeConnection, RealtimeEvent } from "../../service";
import type { DecimalText } from "../../lib/seq";

/**
 * The object the conversation controller hands to the signed-in screens, and
 * the shapes of the pieces that plug into it. The screens read only this
 * model; they change the engine only through its functions.
 */

// ---------------------------------------------------------------------------
// Paging and search

/** Kind of a window load. "latest" is also the kind shown while a quoted message is located. */
export type PageKind = "initial" | "older" | "newer" | "latest";

/** The loaded window of one conversation. */
export interface PageState {
  /** Ascending `seq`, one entry per id. */
  items: Message[];
  /** A window has been loaded; false until the first load and while a notification entry replaces it. */
  ready: boolean;
  hasOlder: boolean;
  /** More messages after the last item, or live messages that did not join the window. */
  hasNewer: boolean;
  loading?: PageKind;
  error?: PageKind;
  /** Notification entry of the last load asked with one. */
  requestedEntryId?: number;
  /** Notification entry the current window was loaded for. */
  entryId?: number;
  /** Live messages that arrived while `ready` was false, ascending `seq`. */
  pendingLive?: Message[];
}

export const emptyPage: PageState = Object.freeze({
  items: [],
  ready: false,
  hasOlder: false,
  hasNewer: false,
}) as PageState;

export type SearchStatus = "idle" | "loading" | "complete" | "error";

/** The last opening of a conversation from a notification; `id` counts 1, 2, 3 … per controller. */
export interface NotificationEntry {
  conversationId: string;
  id: number;
}

// ---------------------------------------------------------------------------
// Drafts (the attachment drafts feature fills these)

/**
 * A file taken from the clipboard through the host (the file transfer makes
 * them): read window by window like a browser file, released when no longer
 * needed. A failed entry carries its error and is never read.
 */
export interface NativeAttachment {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  readonly lastModified: number;
  readonly error?: string;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
  release(): void;
}

export type AttachmentSource = File | NativeAttachment;

export interface DraftAttachment {
  id: string;
  source: AttachmentSource;
  /** Object URL of an image preview. */
  url?: string;
}

export interface DraftState {
  text: string;
  attachments: DraftAttachment[];
  /** Files handed to `add` whose check has not ended; above 0 the composer cannot send. */
  checking: number;
  notice: string;
}

export interface AttachmentDrafts {
  current: DraftState;
  get(conversationId: string): DraftState;
  add(conversationId: string, files: AttachmentSource[]): Promise<void>;
  setText(text: string): void;
  /** Sets a conversation's text even when it is not the current one (a paste that began there ends there). */
  setTextOf?(conversationId: string, text: string): void;
  notice(conversationId: string, text: string): void;
  remove(attachmentId: string): void;
  take(conversationId: string): { text: string; attachments: DraftAttachment[] };
}

// ---------------------------------------------------------------------------
// Uploads and transfers (the transfer feature fills these)

/** One entry of the page-wide transfer registry. */
export interface TransferRecord {
  id: string;
  conversationId: string;
  filename: string;
  size: number;
  transferred: number;
  /** Uploads: bytes of the current run that crossed the network (chunks the service held are not among them). */
  networkBytes?: number;
  status: string;
  outgoing: boolean;
  background?: boolean;
  voiceDurationMs?: number;
  error?: string;
  persistent?: boolean;
  cancel?: () => void;
  pause?: () => void;
  resume?: () => void;
  retry?: () => void;
}

/** The page-wide list of transfers, as the controller reads it. */
export interface TransferSource {
  listTransfers(): TransferRecord[];
  subscribeTransfers(listener: () => void): () => void;
}

/** The upload manager as the controller and the send path use it. */
export interface UploadManagerHandle {
  /** Unfinished uploads of earlier pages reappear as failed rows. */
  restore(): void;
  dispose(): void;
  /** Uploads the sources in order; settles when every upload of this call has ended. */
  enqueue(
    conversationId: string,
    sources: AttachmentSource[],
    quoteMessageId: string | null,
    voiceDurationMs: number | null,
  ): Promise<void>;
}

/** Makes the upload manager of a session; `onPosted` gets every posted file message. */
export type UploadManagerFactory = (auth: AuthSession, onPosted: (message: Message) => void) => UploadManagerHandle;

// ---------------------------------------------------------------------------
// Profile editor (the settings feature fills it)

export interface Profile {
  displayName: string;
  avatarId: number;
}

export interface ProfileEditorModel {
  profile: Profile;
  profileName: string;
  setProfileName(name: string): void;
  profileAvatar: number;
  setProfileAvatar(avatarId: number): void;
  copiedNumber: boolean;
  saveProfile(): Promise<void>;
  saveAvatar(avatarId: number): Promise<void>;
  copyAccountNumber(): Promise<void>;
}

/**
 * A hook: the profile editor of a session; `onSaved` runs after a nickname was
 * saved; `pushed` is the newest profile the service announced for this account.
 */
export type UseProfileEditor = (auth: AuthSession, onSaved: () => void, pushed: Profile | null) => ProfileEditorModel;

// ---------------------------------------------------------------------------
// Message list scroller (the chat screens fill it)

export interface ScrollerInputs {
  suspended: boolean;
  conversationId: string;
  messages: Message[];
  readSeq: DecimalText;
  nextSeq: DecimalText;
  ready: boolean;
  entryRequestId: number;
  hasOlder: boolean;
  hasNewer: boolean;
  pageBusy: boolean;
  pageError: boolean;
  onLoadOlder: () => Promise<boolean>;
  onLoadNewer: () => Promise<boolean>;
  userId: string;
  onRead: (conversationId: string, seq: DecimalText) => void;
}

export interface ScrollerOutputs {
  messageList: RefObject<HTMLDivElement | null>;
  messageContent: RefObject<HTMLDivElement | null>;
  awayFromBottom: boolean;
  unreadStartId: string | null;
  showHistoryStart: boolean;
  focusMessage: (messageId: string) => void;
  /** Scrolls to the bottom of what is loaded. */
  bottom: (smooth?: boolean) => Promise<void>;
}

/** A hook: the scroller of the chat pane's message list. */
export type UseMessageListScroller = (inputs: ScrollerInputs) => ScrollerOutputs;

// ---------------------------------------------------------------------------
// Message actions (the chat screens fill them)

export interface MessageActions {
  send: (event: FormEvent<HTMLFormElement>) => Promise<void>;
  sendVoice: (recording: { file: File; durationMs: number }) => void;
  recall: (message: Message) => Promise<void>;
  deleteMessage: (message: Message) => Promise<void>;
  /** Message id → text of an own text message that was recalled (offers re-edit). */
  recalledDrafts: Readonly<Record<string, string>>;
  startReEdit: (message: Message) => void;
  cancelReEdit: () => void;
  reEditing: boolean;
  quoteDraft: MessageQuote | null;
  quoteMessage: (message: Message, senderName: string) => void;
  cancelQuote: () => void;
  locateQuote: (quote: MessageQuote) => Promise<void>;
  highlightedMessage: string;
  scrollToLatest: (smooth?: boolean) => Promise<void>;
  sending: ReadonlySet<string>;
  textSubmitting: ReadonlySet<string>;
  callActionLabel: string;
  handleCallAction: () => void;
}

/**
 * What the message actions get from the controller. Getters read the state
 * at the moment of the call, so a long send sees the newest selection.
 */
export interface ActionContext {
  auth: AuthSession;
  userId: string;
  selected: string;
  online: boolean;
  isLocked: () => boolean;
  currentSelected: () => string;
  currentOnline: () => boolean;
  mergedMessages: (conversationId: string) => Message[];
  deletedSet: () => ReadonlySet<string>;
  /** Saves a local deletion; rejects when the set cannot be saved. */
  markDeleted: (conversationId: string, messageId: string) => Promise<void>;
  merge: (conversationId: string, messages: Message[]) => void;
  loadConversations: () => Promise<Conversation[]>;
  /** Message id → text of an own recalled text message; kept by the controller (recall events add to it). */
  recalledDrafts: Readonly<Record<string, string>>;
  setRecalledDraft: (messageId: string, text: string | null) => void;
  page: (conversationId: string) => PageState;
  load: (conversationId: string, kind: PageKind, entryId?: number) => Promise<boolean>;
  locate: (conversationId: string, messageId: string) => Promise<boolean>;
  scroller: ScrollerOutputs;
  drafts: AttachmentDrafts;
  uploadManager: () => UploadManagerHandle | null;
  composerInput: RefObject<HTMLTextAreaElement | null>;
  /** Set by the call placeholder; the layout shows it. */
  setCallNotice: (text: string) => void;
  /** The deleted set key of a message. */
  deletionKey: (conversationId: string, messageId: string) => string;
}

/** A hook: the message actions over the controller's state. */
export type UseMessageActions = (context: ActionContext) => MessageActions;

// ---------------------------------------------------------------------------
// Neighbours the controller drives

/** The realtime connection as the controller and the direct transfer use it. */
export type RealtimeConnectionHandle = Pick<RealtimeConnection, "start" | "stop" | "webRtcSignal">;

/** The direct transfer on the local network, as the controller wires it. */
export interface LanHooks {
  attachLanSocket: (connection: RealtimeConnectionHandle | null) => void;
  handleLanSignal: (event: Extract<RealtimeEvent, { type: "webrtc" }>) => void;
  closeLan: () => void;
}

// ---------------------------------------------------------------------------
// The model

export type Platform = "desktop" | string;

export interface ConversationModel {
  auth: AuthSession;
  platform: Platform;
  signOut: () => Promise<void>;

  hideNotificationContent: boolean;
  setHideNotificationContent: (value: boolean) => void;
  sendWithCtrlEnter: boolean;
  setSendWithCtrlEnter: (value: boolean) => void;

  lanOpen: boolean;
  setLanOpen: (open: boolean) => void;
  settingsOpen: boolean;
  setSettingsOpen: (open: boolean) => void;
  addContactOpen: boolean;
  setAddContactOpen: (open: boolean) => void;
  createGroupOpen: boolean;
  setCreateGroupOpen: (open: boolean) => void;
  groupInfoOpen: boolean;
  setGroupInfoOpen: (open: boolean) => void;
  callNotice: string;
  setCallNotice: (text: string) => void;

  profile: Profile;
  profileName: string;
  setProfileName: (name: string) => void;
  profileAvatar: number;
  setProfileAvatar: (avatarId: number) => void;
  copiedNumber: boolean;
  saveProfile: () => Promise<void>;
  saveAvatar: (avatarId: number) => Promise<void>;
  copyAccountNumber: () => Promise<void>;

  contactRequests: ContactRequest[];
  /** "" (nothing), a conversation id, or "request:" + a contact request id. */
  selected: string;
  setSelected: (selected: string) => void;
  unreadCounts: Readonly<Record<string, number>>;
  /** Conversation id → the visible window without the locally deleted messages. */
  messages: Readonly<Record<string, Message[]>>;
  pageState: PageState;
  loadOlder: () => Promise<boolean>;
  loadNewer: () => Promise<boolean>;
  retryPage: () => Promise<boolean>;
  searchStatus: SearchStatus;
  retrySearch: () => void;
  searchQuery: string;
  setSearchQuery: (query: string) => void;

  draft: string;
  setDraft: (text: string) => void;
  attachmentDrafts: AttachmentDrafts;
  sending: ReadonlySet<string>;
  textSubmitting: ReadonlySet<string>;
  transfers: TransferRecord[];

  online: boolean;
  reconnecting: boolean;

  composerInput: RefObject<HTMLTextAreaElement | null>;
  messageList: RefObject<HTMLDivElement | null>;
  messageContent: RefObject<HTMLDivElement | null>;
  awayFromBottom: boolean;
  unreadStartId: string | null;
  showHistoryStart: boolean;
  focusMessage: (messageId: string) => void;
  scrollToLatest: (smooth?: boolean) => Promise<void>;

  merge: (conversationId: string, messages: Message[]) => void;
  reload: () => Promise<Conversation[]>;

  send: MessageActions["send"];
  sendVoice: MessageActions["sendVoice"];
  recall: MessageActions["recall"];
  deleteMessage: MessageActions["deleteMessage"];
  recalledDrafts: MessageActions["recalledDrafts"];
  startReEdit: MessageActions["startReEdit"];
  cancelReEdit: MessageActions["cancelReEdit"];
  reEditing: boolean;
  quoteDraft: MessageQuote | null;
  quoteMessage: MessageActions["quoteMessage"];
  cancelQuote: MessageActions["cancelQuote"];
  locateQuote: MessageActions["locateQuote"];
  highlightedMessage: string;
  callActionLabel: string;
  handleCallAction: () => void;

  voiceDisabled: boolean;
  active: Conversation | undefined;
  activeName: string;
  activeAvatarId: number;
  activeReadSeq: DecimalText;
  visibleConversations: Conversation[];
  respondToRequest: (requestId: string, accept: boolean) => Promise<void>;
  selectedRequest: ContactRequest | undefined;
}

export type { Contact, ContactRequest, Conversation, Message, MessageQuote, ReadState };
