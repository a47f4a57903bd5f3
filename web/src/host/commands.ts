/**
 * The host's commands as the page calls them: for each name the JSON
 * arguments it sends (or the headers of a raw-body command) and the answer it
 * gets back. The desktop's command table and the window shell's own
 * operations are the source; a name missing here cannot be called typed.
 */

/** An unsigned 64-bit argument: a bigint reaches the host with all its digits. */
export type U64 = number | bigint;

/** One message of the local message cache, as the page writes it. */
export interface CachedMessage {
  id: string;
  conversationId: string;
  senderUserId: string;
  /** Written as a JSON integer with every digit. */
  seq: bigint;
  /** Empty for a message without text. */
  text: string;
  /** Stored and returned unchanged. */
  acceptedAt: string;
  /** The whole message record as JSON text. */
  messageJson?: string;
}

/**
 * One message as the cache answers it. The answer is read as plain JSON, so a
 * sequence number beyond 2^53 is not exact here; nothing shown is read back
 * from the cache.
 */
export interface CachedMessageAnswer extends Omit<CachedMessage, "seq"> {
  seq: number;
}

/** One file found on the clipboard; a failed entry has an empty handle and its error text. */
export interface ClipboardFileEntry {
  handle: string;
  name: string;
  size: number;
  /** Milliseconds since 1970. */
  modified: number;
  error: string | null;
}

/** A card's box in the popup window, in CSS pixels from the window's top left corner. */
export interface CardArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One new-message card of the notification popup. */
export interface MessageNotification {
  /** The message id. */
  id: string;
  conversationId: string;
  sessionId: string;
  /** Cut to 100 characters by the host. */
  title: string;
  /** Cut to 160 characters by the host. */
  body: string;
  unreadCount: number;
}

/** Payload of the host event asking the main window to open a conversation. */
export interface OpenConversationPayload {
  conversationId: string;
  sessionId: string;
}

interface JsonCommand<A, R> {
  args: A;
  answer: R;
}

interface RawCommand<H extends string, R> {
  headers: H;
  answer: R;
}

type NoArgs = undefined;

export interface HostCommands {
  // Message cache.
  cache_messages: JsonCommand<{ messages: CachedMessage[] }, null>;
  cached_messages: JsonCommand<{ conversationId: string }, CachedMessageAnswer[]>;
  // Identity key and device name.
  load_identity_key: JsonCommand<NoArgs, string | null>;
  save_identity_key: JsonCommand<{ secret: string; public: string }, null>;
  /** The sealed form of the recovered-key store's wrapping key (43 base64url characters). */
  protect_wrapping_key: JsonCommand<{ key: string }, ArrayBuffer>;
  /** The body is the sealed key; null when it was sealed elsewhere and never opens here. */
  unprotect_wrapping_key: RawCommand<never, string | null>;
  get_device_name: JsonCommand<NoArgs, string>;
  /** The theme the main window is painted in at the next start, before its page draws. */
  set_window_theme: JsonCommand<{ theme: "light" | "dark" }, null>;
  // Clipboard and pasted files.
  clipboard_text: JsonCommand<NoArgs, string>;
  clipboard_files: JsonCommand<NoArgs, ClipboardFileEntry[]>;
  release_attachment: JsonCommand<{ handle: string }, null>;
  read_attachment_range: JsonCommand<{ handle: string; start: U64; end: U64 }, ArrayBuffer>;
  copy_text_to_clipboard: JsonCommand<{ text: string }, null>;
  copy_file_to_clipboard: RawCommand<"x-vemora-filename", null>;
  // Downloaded files.
  cached_file_exists: JsonCommand<{ userId: string; fileId: string }, boolean>;
  read_downloaded_file: JsonCommand<{ userId: string; fileId: string; start: U64; end: U64 }, ArrayBuffer>;
  open_downloaded_file: JsonCommand<{ userId: string; fileId: string }, null>;
  reveal_downloaded_file: JsonCommand<{ userId: string; fileId: string }, null>;
  store_downloaded_file: RawCommand<"x-vemora-user" | "x-vemora-file" | "x-vemora-filename", null>;
  /** True when saved, false when the user cancelled the dialog. */
  save_downloaded_file: JsonCommand<{ userId: string; fileId: string }, boolean>;
  // Notification popups.
  message_notifications: JsonCommand<NoArgs, MessageNotification[]>;
  set_notification_session: JsonCommand<{ sessionId: string; hideContent: boolean }, null>;
  set_notification_privacy: JsonCommand<{ sessionId: string; hideContent: boolean }, null>;
  set_notification_hovered: JsonCommand<{ hovered: boolean }, null>;
  set_notification_card_areas: JsonCommand<{ areas: CardArea[] }, null>;
  show_message_notification: JsonCommand<{ notification: MessageNotification }, null>;
  open_message_notification: JsonCommand<{ id: string }, null>;
  clear_notification_session: JsonCommand<{ sessionId: string }, null>;
  dismiss_message_notification: JsonCommand<{ id: string }, null>;
  dismiss_conversation_notifications: JsonCommand<{ conversationId: string }, null>;
  // The host's peer connections (for a webview without its own).
  lan_peer_create: JsonCommand<NoArgs, { peerId: string }>;
  lan_peer_create_channel: JsonCommand<{ peerId: string; label: string; ordered: boolean }, { channelId: string }>;
  lan_peer_create_offer: JsonCommand<{ peerId: string }, { type: "offer"; sdp: string }>;
  lan_peer_create_answer: JsonCommand<{ peerId: string }, { type: "answer"; sdp: string }>;
  lan_peer_set_local: JsonCommand<{ peerId: string; type: "offer" | "answer"; sdp: string }, null>;
  lan_peer_set_remote: JsonCommand<{ peerId: string; type: "offer" | "answer"; sdp: string }, null>;
  /** `candidate` "" ends the remote candidates. */
  lan_peer_add_candidate: JsonCommand<{ peerId: string; candidate: string; sdpMLineIndex: number }, null>;
  lan_channel_send_text: JsonCommand<{ peerId: string; channelId: string; text: string }, { bufferedAmount: number }>;
  /** 1 to 65,536 bytes. */
  lan_channel_send_bytes: RawCommand<"x-vemora-peer" | "x-vemora-channel", { bufferedAmount: number }>;
  /** The channel's oldest waiting binary message. */
  lan_channel_receive: JsonCommand<{ peerId: string; channelId: string }, ArrayBuffer>;
  lan_channel_close: JsonCommand<{ peerId: string; channelId: string }, null>;
  lan_peer_close: JsonCommand<{ peerId: string }, null>;
  // The window shell's own operations.
  close: JsonCommand<NoArgs, null>;
  is_focused: JsonCommand<NoArgs, boolean>;
  minimize: JsonCommand<NoArgs, null>;
  start_dragging: JsonCommand<NoArgs, null>;
  toggle_maximize: JsonCommand<NoArgs, null>;
  listen: JsonCommand<{ event: string }, number>;
  unlisten: JsonCommand<{ event: string; id: number }, null>;
}

export type HostCommandName = keyof HostCommands;

/** The whole file as the request body: bytes, or a blob read into bytes for the call. */
export type RawBody = ArrayBuffer | ArrayBufferView | Blob;

/** What follows the name in a call of `C`. */
export type HostCommandParams<C extends HostCommandName> =
  HostCommands[C] extends RawCommand<infer H, unknown>
    ? [body: RawBody, options: { headers: Record<H, string> }]
    : HostCommands[C] extends JsonCommand<infer A, unknown>
      ? [A] extends [undefined]
        ? [args?: Record<string, never>]
        : [args: A]
      : never;

export type HostAnswerOf<C extends HostCommandName> = HostCommands[C]["answer"];
