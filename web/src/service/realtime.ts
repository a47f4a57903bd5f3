import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import { apiBaseUrl, currentAccessToken } from "./api";
import { bytesToBase64Url } from "../lib/base64url";
import { cutMessageText, maxMessageTextBytes } from "../lib/longText";
import {
  AuthenticateSchema,
  EnvelopeSchema,
  TypingSchema,
  WebRtcSignalSchema,
  type Envelope,
  type NewMessage,
} from "./gen/vemora/v1/envelope_pb";
import type { Message, MessageFile } from "./records";

export interface WebRtcSignalEvent {
  conversationId: string;
  targetDeviceId: string;
  senderDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export type RealtimeEvent =
  | { type: "authenticated" }
  | { type: "message"; message: Message }
  | { type: "messageRecalled"; conversationId: string; messageId: string; recalledAt: string }
  | { type: "receipt"; conversationId: string; userId: string; seq: string }
  | { type: "typing"; conversationId: string; userId: string; active: boolean }
  | { type: "profileUpdated"; userId: string; displayName: string; avatarId: number }
  | { type: "contactsChanged" }
  | { type: "webrtc"; signal: WebRtcSignalEvent }
  | { type: "disconnected" };

export type RealtimeReceiver = (event: RealtimeEvent) => void;

/** The part of a WebSocket the connection uses. */
export interface RealtimeSocket {
  binaryType: BinaryType;
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: Uint8Array): void;
  close(): void;
}

export interface RealtimeDeps {
  createSocket: (url: string) => RealtimeSocket;
  /** Uniform in [0, 1). */
  random: () => number;
}

const socketOpen = 1;

const defaultDeps: RealtimeDeps = {
  createSocket: (url) => new WebSocket(url) as unknown as RealtimeSocket,
  random: Math.random,
};

/** The WebSocket address: the API address + "/ws" with a ws: or wss: scheme. */
export function realtimeUrl(
  base: string = apiBaseUrl,
  pageHref: string = globalThis.location?.href ?? "http://localhost/",
): string {
  const url = new URL(`${base}/ws`, pageHref);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.toString();
}

/** Wait before reconnect number retry + 1: 500 ms doubling up to 30 s, plus up to 300 ms. */
export function reconnectDelay(retry: number, random: () => number): number {
  return Math.min(30_000, 500 * 2 ** retry) + random() * 300;
}

function messageFile(conversationId: string, file: NonNullable<NewMessage["payload"]>["body"]): MessageFile | null {
  if (file.case !== "file") return null;
  const d = file.value;
  return {
    id: d.fileId,
    conversationId,
    filename: d.filename,
    size: d.size.toString(),
    mime: d.mime,
    chunkSize: Number(d.chunkSize),
    chunkCount: Number(d.chunkCount),
    blake3: bytesToBase64Url(d.blake3),
    noncePrefix: bytesToBase64Url(d.noncePrefix),
    encryptionVersion: d.encryptionVersion,
    voiceDurationMs: d.voiceDurationMs ?? 0,
    keyEnvelopes: d.keyEnvelopes.map((e) => ({
      deviceId: e.deviceId,
      ephemeralPublicKey: bytesToBase64Url(e.ephemeralPublicKey),
      wrappedKey: bytesToBase64Url(e.wrappedKey),
      nonce: bytesToBase64Url(e.nonce),
    })),
  };
}

const utf8 = new TextDecoder();

/**
 * A frame's plain text. One far longer than a message holds is decoded only
 * as far as the kept part reaches (decoding megabytes alone stalls the page):
 * those bytes always give more than the kept length, so it is cut and marked.
 */
function plainText(bytes: Uint8Array): string {
  return cutMessageText(
    utf8.decode(bytes.length <= maxMessageTextBytes ? bytes : bytes.subarray(0, maxMessageTextBytes)),
  );
}

/** The `Message` record of a new-message frame. */
export function messageFromFrame(m: NewMessage): Message {
  const body = m.payload?.body ?? { case: undefined };
  return {
    id: m.id,
    conversationId: m.conversationId,
    senderUserId: m.senderUserId,
    senderDeviceId: m.senderDeviceId,
    clientMessageId: m.clientMessageId,
    seq: m.seq.toString(),
    payloadKind: body.case === "file" ? "FILE" : body.case === "encrypted" ? "ENCRYPTED" : "PLAIN",
    text: body.case === "plain" ? plainText(body.value) : null,
    encryptedPayload: null,
    file: messageFile(m.conversationId, body),
    acceptedAt: m.acceptedAt,
    quote: m.quote
      ? {
          messageId: m.quote.messageId,
          seq: m.quote.seq,
          senderUserId: m.quote.senderUserId,
          senderName: m.quote.senderName,
          kind: m.quote.kind,
          summary: cutMessageText(m.quote.summary),
          recalled: m.quote.recalled,
        }
      : null,
  };
}

/** The event of one decoded frame, or null for frames the client does not act on. */
export function eventFromEnvelope(envelope: Envelope): RealtimeEvent | null {
  const body = envelope.body;
  switch (body.case) {
    case "authenticated":
      return { type: "authenticated" };
    case "newMessage":
      return { type: "message", message: messageFromFrame(body.value) };
    case "receipt":
      return body.value.kind === "RECALL"
        ? {
            type: "messageRecalled",
            conversationId: body.value.conversationId,
            messageId: body.value.messageId,
            recalledAt: body.value.occurredAt,
          }
        : {
            type: "receipt",
            conversationId: body.value.conversationId,
            userId: body.value.recipientUserId,
            seq: body.value.seq.toString(),
          };
    case "typing":
      return {
        type: "typing",
        conversationId: body.value.conversationId,
        userId: body.value.userId,
        active: body.value.active,
      };
    case "profileUpdated":
      return {
        type: "profileUpdated",
        userId: body.value.userId,
        displayName: body.value.displayName,
        avatarId: body.value.avatarId,
      };
    case "contactsChanged":
      return { type: "contactsChanged" };
    case "webRtcSignal":
      return {
        type: "webrtc",
        signal: {
          conversationId: body.value.conversationId,
          targetDeviceId: body.value.targetDeviceId,
          senderDeviceId: body.value.senderDeviceId,
          transferId: body.value.transferId,
          kind: body.value.kind,
          payload: body.value.payload,
        },
      };
    default:
      return null;
  }
}

/**
 * The one WebSocket of a signed-in page: authenticates with the current access
 * token on open, turns frames into events for its receiver, and reconnects
 * with a growing delay after every close until stopped.
 */
export class RealtimeConnection {
  private socket: RealtimeSocket | null = null;
  private retry = 0;
  private stopped = false;
  private connectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly receiver: RealtimeReceiver;
  private readonly deps: RealtimeDeps;

  constructor(receiver: RealtimeReceiver, deps: Partial<RealtimeDeps> = {}) {
    this.receiver = receiver;
    this.deps = { ...defaultDeps, ...deps };
  }

  start(): void {
    this.stopped = false;
    if (this.connectTimer !== null || this.reconnectTimer !== null || this.socket) return;
    this.connectTimer = setTimeout(() => {
      this.connectTimer = null;
      this.connect();
    }, 0);
  }

  stop(): void {
    this.stopped = true;
    if (this.connectTimer !== null) clearTimeout(this.connectTimer);
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.connectTimer = null;
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = null;
      socket.onmessage = null;
      socket.onerror = null;
      socket.onclose = null;
      try {
        socket.close();
      } catch {
        // Closing a socket that never opened may throw; it is forgotten either way.
      }
    }
  }

  send(body: Envelope["body"]): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== socketOpen) return;
    socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body })));
  }

  webRtcSignal(signal: Omit<WebRtcSignalEvent, "senderDeviceId">): void {
    this.send({
      case: "webRtcSignal",
      value: create(WebRtcSignalSchema, {
        conversationId: signal.conversationId,
        targetDeviceId: signal.targetDeviceId,
        transferId: signal.transferId,
        kind: signal.kind,
        payload: signal.payload,
      }),
    });
  }

  typing(conversationId: string, userId: string, active: boolean): void {
    this.send({ case: "typing", value: create(TypingSchema, { conversationId, userId, active }) });
  }

  private connect(): void {
    const token = currentAccessToken();
    if (this.stopped || !token) return;
    let socket: RealtimeSocket;
    try {
      socket = this.deps.createSocket(realtimeUrl());
    } catch {
      // A socket the platform refuses to create (a bad address, too many
      // sockets) is one failed attempt: the next one follows as after a close.
      this.scheduleReconnect();
      return;
    }
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    socket.onopen = () => {
      this.send({ case: "authenticate", value: create(AuthenticateSchema, { accessToken: token }) });
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => this.closed(socket);
  }

  private receive(data: unknown): void {
    if (!(data instanceof ArrayBuffer) && !ArrayBuffer.isView(data)) return;
    const bytes =
      data instanceof ArrayBuffer
        ? new Uint8Array(data)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    let envelope: Envelope;
    try {
      envelope = fromBinary(EnvelopeSchema, bytes);
    } catch {
      return;
    }
    const event = eventFromEnvelope(envelope);
    if (!event) return;
    if (event.type === "authenticated") this.retry = 0;
    this.receiver(event);
  }

  private closed(socket: RealtimeSocket): void {
    // A socket that was replaced or stopped no longer drives the connection.
    if (socket !== this.socket) return;
    this.socket = null;
    this.receiver({ type: "disconnected" });
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.stopped) return;
    const delay = reconnectDelay(this.retry, this.deps.random);
    this.retry += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }
}
