import { asError } from "../lib/errorText";
import { listen } from "./events";
import { invoke } from "./invoke";

/**
 * A peer connection with one ordered data channel, run by the host for pages
 * whose webview has no WebRTC of its own. The classes below take the shape of
 * the browser's RTCPeerConnection / RTCDataChannel as far as direct transfer
 * uses them; every operation is a host command and everything the connection
 * reports arrives as the host event `lan-peer-event`.
 *
 * Order: a peer's events are handed on strictly in the order the host sent
 * them. A binary message arrives as a notice only; its bytes are fetched from
 * the host before any later event of that peer is handed on, so a text sent
 * after a chunk never overtakes it. A channel's sends go to the host one call
 * at a time, in the order `send()` was called.
 */

export const lanPeerEvent = "lan-peer-event";
/** The largest message either side accepts (the host's SCTP association takes no more). */
export const lanPeerMessageLimit = 65_536;

export interface LanPeerCandidate {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

/** The payload of `lan-peer-event`. */
export type LanPeerEvent =
  | { peerId: string; kind: "icecandidate"; candidate: LanPeerCandidate | null }
  | { peerId: string; kind: "connectionstate"; state: RTCPeerConnectionState }
  | {
      peerId: string;
      kind: "datachannel";
      channelId: string;
      label: string;
      ordered: boolean;
      readyState: RTCDataChannelState;
    }
  | { peerId: string; kind: "channelopen" | "channelclose"; channelId: string }
  | { peerId: string; kind: "channelerror"; channelId: string; message: string }
  | { peerId: string; kind: "channeltext"; channelId: string; text: string }
  | { peerId: string; kind: "channelbytes"; channelId: string; size: number };

type ChannelEvent = Extract<LanPeerEvent, { channelId: string }>;

const connectionStates = new Set<string>(["new", "connecting", "connected", "disconnected", "failed", "closed"]);
const channelStates = new Set<string>(["connecting", "open", "closing", "closed"]);
/** Events kept while a peer is being created, in case the host speaks of it before its id is known here. */
const maxEarlyEvents = 1_024;

/** A host rejection (a text) as the Error a browser's peer connection would reject with. */
async function host<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (error) {
    throw asError(error);
  }
}

function invalidState(what: string): DOMException {
  return new DOMException(what, "InvalidStateError");
}

/** Runs an event handler the way the page runs its own: a throwing handler is reported and the next runs. */
function fire<E>(handler: ((event: E) => void) | null, event: E): void {
  if (!handler) return;
  try {
    handler(event);
  } catch (error) {
    console.error(error);
  }
}

function errorEvent(message: string): Event {
  return Object.assign(new Event("error"), { error: new Error(message), message });
}

function isEvent(value: unknown): value is LanPeerEvent {
  if (typeof value !== "object" || value === null) return false;
  const { peerId, kind } = value as { peerId?: unknown; kind?: unknown };
  return typeof peerId === "string" && typeof kind === "string";
}

const textEncoder = new TextEncoder();

/** The peers of this page by host id, and the one subscription that feeds them all. */
class PeerRegistry {
  private readonly peers = new Map<string, HostPeerConnection>();
  private subscription: Promise<void> | null = null;
  private creating = 0;
  private early: LanPeerEvent[] = [];

  private subscribe(): Promise<void> {
    if (!this.subscription) {
      const subscription = listen<unknown>(lanPeerEvent, (payload) => this.receive(payload)).then(
        () => undefined,
        (error: unknown) => {
          // The next peer asks again.
          if (this.subscription === subscription) this.subscription = null;
          throw error;
        },
      );
      this.subscription = subscription;
    }
    return this.subscription;
  }

  /** Creates the host's peer for `peer`; resolves with its id once events for it reach `peer`. */
  async open(peer: HostPeerConnection): Promise<string> {
    // The host sends events only to pages listening, so the subscription comes first.
    await host(this.subscribe());
    this.creating += 1;
    try {
      const answer = await host(invoke("lan_peer_create"));
      const peerId = (answer as { peerId?: unknown } | null)?.peerId;
      if (typeof peerId !== "string" || peerId === "") throw new Error("the host answered no peer id");
      const early = this.early.filter((event) => event.peerId === peerId);
      this.early = this.early.filter((event) => event.peerId !== peerId);
      if (!peer.closed) {
        this.peers.set(peerId, peer);
        for (const event of early) peer.receive(event);
      }
      return peerId;
    } finally {
      this.creating -= 1;
      if (this.creating === 0) this.early = [];
    }
  }

  forget(peerId: string): void {
    this.peers.delete(peerId);
  }

  private receive(payload: unknown): void {
    if (!isEvent(payload)) return;
    const peer = this.peers.get(payload.peerId);
    if (peer) peer.receive(payload);
    // Ids are never reused: an event of an unknown peer is of one closed here, or of one whose id is on its way.
    else if (this.creating > 0 && this.early.length < maxEarlyEvents) this.early.push(payload);
  }
}

const registry = new PeerRegistry();

/**
 * What the connection's handlers are handed, kept to what a caller may rely
 * on, so a caller's own narrower peer-connection types take these classes as
 * they are.
 */
export interface HostChannelView {
  binaryType: BinaryType;
  readonly readyState: RTCDataChannelState;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(): void;
}

export interface HostCandidateView {
  toJSON(): RTCIceCandidateInit;
}

/** A local candidate as the browser's RTCIceCandidate gives it. */
export class HostIceCandidate {
  readonly candidate: string;
  readonly sdpMid: string | null;
  readonly sdpMLineIndex: number | null;

  constructor(fields: LanPeerCandidate) {
    this.candidate = fields.candidate;
    this.sdpMid = fields.sdpMid;
    this.sdpMLineIndex = fields.sdpMLineIndex;
  }

  toJSON(): RTCIceCandidateInit {
    return { candidate: this.candidate, sdpMid: this.sdpMid, sdpMLineIndex: this.sdpMLineIndex };
  }
}

/** The data channel's face of a HostPeerConnection's channel. */
export class HostDataChannel implements HostChannelView {
  binaryType: BinaryType = "arraybuffer";
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  private state: RTCDataChannelState;
  private opened = false;
  /** No more sends go out: the channel broke or the other side closed it. */
  private stopped = false;
  private queuedBytes = 0;
  private tail: Promise<void> = Promise.resolve();

  /** @internal Made by HostPeerConnection. */
  constructor(
    private readonly peer: HostPeerConnection,
    private readonly channelId: Promise<string>,
    readonly label: string,
    readonly ordered: boolean,
    state: RTCDataChannelState,
  ) {
    this.state = state;
  }

  get readyState(): RTCDataChannelState {
    return this.state;
  }

  /** Bytes handed to `send()` that the host has not taken yet. */
  get bufferedAmount(): number {
    return this.queuedBytes;
  }

  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (this.state !== "open") throw invalidState(`the data channel is ${this.state}`);
    if (typeof data === "string") {
      const size = textEncoder.encode(data).byteLength;
      if (size > lanPeerMessageLimit) throw new TypeError(`a message of ${size} bytes is above the channel's limit`);
      this.enqueueSend(size, (peerId, channelId) => invoke("lan_channel_send_text", { peerId, channelId, text: data }));
      return;
    }
    // Copied now: the caller may reuse its buffer as soon as send returns.
    const view =
      data instanceof ArrayBuffer
        ? new Uint8Array(data)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    const bytes = view.slice();
    if (bytes.byteLength < 1 || bytes.byteLength > lanPeerMessageLimit) {
      throw new TypeError(`a binary message of ${bytes.byteLength} bytes is outside the channel's limits`);
    }
    this.enqueueSend(bytes.byteLength, (peerId, channelId) =>
      invoke("lan_channel_send_bytes", bytes, { headers: { "x-vemora-peer": peerId, "x-vemora-channel": channelId } }),
    );
  }

  close(): void {
    if (this.state === "closing" || this.state === "closed") return;
    this.state = "closing";
    // After the sends already queued, as a browser's channel finishes its pending messages first.
    this.enqueue(async (peerId, channelId) => {
      await invoke("lan_channel_close", { peerId, channelId }).catch(() => {});
      this.closed();
    });
  }

  /** @internal Resolves once every queued call has been answered. */
  drained(): Promise<void> {
    return this.tail;
  }

  /** @internal The connection closed: the channel is closed with it, without events. */
  peerClosed(): void {
    this.state = "closed";
  }

  /** @internal One event of this channel, in order; a promise when the next must wait for it. */
  receive(event: ChannelEvent): Promise<void> | undefined {
    switch (event.kind) {
      case "channelopen":
        this.open();
        return undefined;
      case "channelclose":
        this.stopped = true;
        this.queuedBytes = 0;
        this.closed();
        return undefined;
      case "channelerror":
        if (this.state === "open" || this.state === "connecting") {
          fire(this.onerror, errorEvent(typeof event.message === "string" ? event.message : "channel error"));
        }
        return undefined;
      case "channeltext":
        if (typeof event.text !== "string" || !this.receiving()) return undefined;
        fire(this.onmessage, { data: event.text });
        return undefined;
      case "channelbytes":
        // A closed channel takes no messages; what waits on the host goes with its peer.
        if (!this.receiving()) return undefined;
        return this.pull(typeof event.size === "number" ? event.size : -1);
    }
  }

  /** @internal A remote channel the host announced already open: its open event follows the announcement. */
  announced(): void {
    if (this.state === "open") this.open();
  }

  private open(): void {
    if (this.opened || (this.state !== "connecting" && this.state !== "open")) return;
    this.opened = true;
    this.state = "open";
    fire(this.onopen, new Event("open"));
  }

  private closed(): void {
    if (this.state === "closed") return;
    this.state = "closed";
    fire(this.onclose, new Event("close"));
  }

  /** Whether a message now is handed on; one arriving before the open notice opens the channel. */
  private receiving(): boolean {
    this.open();
    return this.state === "open" && !this.peer.closed;
  }

  private async pull(size: number): Promise<void> {
    let bytes: unknown;
    try {
      const [peerId, channelId] = await Promise.all([this.peer.peerId, this.channelId]);
      bytes = await host(invoke("lan_channel_receive", { peerId, channelId }));
      if (!(bytes instanceof ArrayBuffer)) throw new Error("the host answered a binary message without bytes");
      if (bytes.byteLength !== size) {
        throw new Error(`the host announced ${size} bytes and handed over ${bytes.byteLength}`);
      }
    } catch (error) {
      // A lost chunk breaks the stream: the channel ends rather than go on with a gap.
      this.broken(error);
      return;
    }
    if (this.state !== "open" || this.peer.closed) return;
    fire(this.onmessage, { data: this.binaryType === "blob" ? new Blob([bytes]) : bytes });
  }

  private enqueueSend(size: number, call: (peerId: string, channelId: string) => Promise<unknown>): void {
    this.queuedBytes += size;
    this.enqueue(async (peerId, channelId) => {
      try {
        await host(call(peerId, channelId));
      } finally {
        this.queuedBytes -= size;
      }
    });
  }

  private enqueue(step: (peerId: string, channelId: string) => Promise<void>): void {
    this.tail = this.tail
      .then(async () => {
        if (this.stopped) return;
        const [peerId, channelId] = await Promise.all([this.peer.peerId, this.channelId]);
        await step(peerId, channelId);
      })
      .catch((error: unknown) => this.broken(error));
  }

  /** A failed send or fetch: the error goes to the page, then the channel closes, and nothing queued goes out. */
  private broken(error: unknown): void {
    if (this.stopped) return;
    this.stopped = true;
    this.queuedBytes = 0;
    // Closed with its connection, or by the other side: nothing to tell.
    if (this.state === "closed") return;
    if (this.state !== "closing")
      fire(this.onerror, errorEvent(error instanceof Error ? error.message : String(error)));
    this.closed();
    void Promise.all([this.peer.peerId, this.channelId])
      .then(([peerId, channelId]) => invoke("lan_channel_close", { peerId, channelId }))
      .catch(() => {});
  }
}

/** The browser's RTCPeerConnection as far as direct transfer needs it, run by the host. */
export class HostPeerConnection {
  /** Handed a HostIceCandidate, or null once gathering is complete. */
  onicecandidate: ((event: { candidate: HostCandidateView | null }) => void) | null = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;
  /** Handed a HostDataChannel the other side opened. */
  ondatachannel: ((event: { channel: HostChannelView }) => void) | null = null;

  /** @internal The host's id of this peer; rejects when the host refused to make it. */
  readonly peerId: Promise<string>;
  private state: RTCPeerConnectionState = "new";
  private local: RTCSessionDescriptionInit | null = null;
  private remote: RTCSessionDescriptionInit | null = null;
  private isClosed = false;
  /** The peer's commands, one after another in call order. */
  private chain: Promise<unknown>;
  private readonly channels = new Map<string, HostDataChannel>();
  private readonly everyChannel: HostDataChannel[] = [];
  /** Local channels whose host id is on its way, so their early events can wait for it. */
  private channelsComing: Promise<unknown> | null = null;
  private channelsComingCount = 0;
  private readonly events: LanPeerEvent[] = [];
  private waiting = false;

  /** The host's peer knows no ICE servers: it offers host candidates only, so `config` adds nothing. */
  constructor(_config?: RTCConfiguration) {
    this.peerId = registry.open(this);
    this.peerId.catch(() => {});
    this.chain = this.peerId.catch(() => {});
  }

  get connectionState(): RTCPeerConnectionState {
    return this.state;
  }

  get localDescription(): RTCSessionDescriptionInit | null {
    return this.local;
  }

  get remoteDescription(): RTCSessionDescriptionInit | null {
    return this.remote;
  }

  /** @internal */
  get closed(): boolean {
    return this.isClosed;
  }

  createDataChannel(label: string, options: { ordered?: boolean } = {}): HostDataChannel {
    if (this.isClosed) throw invalidState("the peer connection is closed");
    const ordered = options.ordered ?? true;
    let channel: HostDataChannel | null = null;
    const channelId = this.run(async (peerId) => {
      const answer = await host(invoke("lan_peer_create_channel", { peerId, label, ordered }));
      const id = (answer as { channelId?: unknown } | null)?.channelId;
      if (typeof id !== "string" || id === "") throw new Error("the host answered no channel id");
      // Known before the queue goes on, so the channel's first event finds it.
      if (channel) this.addChannel(id, channel);
      return id;
    });
    channelId.catch(() => {});
    channel = new HostDataChannel(this, channelId, label, ordered, "connecting");
    this.everyChannel.push(channel);
    this.channelsComingCount += 1;
    const coming = channelId
      .catch(() => {})
      .finally(() => {
        this.channelsComingCount -= 1;
        if (this.channelsComingCount === 0) this.channelsComing = null;
      });
    this.channelsComing = coming;
    return channel;
  }

  createOffer(): Promise<RTCSessionDescriptionInit> {
    return this.run(async (peerId) => {
      const offer = await host(invoke("lan_peer_create_offer", { peerId }));
      return { type: offer.type, sdp: offer.sdp };
    });
  }

  createAnswer(): Promise<RTCSessionDescriptionInit> {
    return this.run(async (peerId) => {
      const answer = await host(invoke("lan_peer_create_answer", { peerId }));
      return { type: answer.type, sdp: answer.sdp };
    });
  }

  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    return this.describe(description, async (peerId, type, sdp) => {
      await host(invoke("lan_peer_set_local", { peerId, type, sdp }));
      this.local = { type, sdp };
    });
  }

  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    return this.describe(description, async (peerId, type, sdp) => {
      await host(invoke("lan_peer_set_remote", { peerId, type, sdp }));
      this.remote = { type, sdp };
    });
  }

  private describe(
    description: RTCSessionDescriptionInit,
    step: (peerId: string, type: "offer" | "answer", sdp: string) => Promise<void>,
  ): Promise<void> {
    const { type, sdp = "" } = description;
    // The host negotiates in one offer and one answer only.
    if (type !== "offer" && type !== "answer") {
      return Promise.reject(new TypeError(`a session description of type ${type} is not supported`));
    }
    return this.run((peerId) => step(peerId, type, sdp));
  }

  addIceCandidate(candidate?: RTCIceCandidateInit | null): Promise<void> {
    // No candidate, or an empty one, ends the remote candidates.
    const text = candidate?.candidate ?? "";
    const sdpMLineIndex = candidate?.sdpMLineIndex ?? 0;
    return this.run(async (peerId) => {
      await host(invoke("lan_peer_add_candidate", { peerId, candidate: text, sdpMLineIndex }));
    });
  }

  close(): void {
    if (this.isClosed) return;
    this.isClosed = true;
    this.state = "closed";
    this.events.length = 0;
    for (const channel of this.everyChannel) channel.peerClosed();
    // What the channels already had queued still goes out, then the host lets the peer go.
    const drained = Promise.all(this.everyChannel.map((channel) => channel.drained()));
    this.chain = this.chain
      .catch(() => {})
      .then(async () => {
        await drained;
        const peerId = await this.peerId;
        registry.forget(peerId);
        await invoke("lan_peer_close", { peerId });
      })
      .catch(() => {});
  }

  /** @internal One event of this peer from the host; handed on in order. */
  receive(event: LanPeerEvent): void {
    if (this.isClosed) return;
    this.events.push(event);
    this.dispatch();
  }

  private dispatch(): void {
    while (!this.waiting && !this.isClosed) {
      const event = this.events.shift();
      if (!event) return;
      let pending: Promise<void> | undefined;
      try {
        pending = this.handle(event);
      } catch (error) {
        console.error(error);
      }
      if (pending) {
        this.waiting = true;
        void pending.finally(() => {
          this.waiting = false;
          this.dispatch();
        });
      }
    }
  }

  private handle(event: LanPeerEvent): Promise<void> | undefined {
    switch (event.kind) {
      case "icecandidate": {
        const fields = event.candidate;
        const candidate =
          fields && typeof fields === "object" && typeof fields.candidate === "string"
            ? new HostIceCandidate({
                candidate: fields.candidate,
                sdpMid: typeof fields.sdpMid === "string" ? fields.sdpMid : null,
                sdpMLineIndex: typeof fields.sdpMLineIndex === "number" ? fields.sdpMLineIndex : null,
              })
            : null;
        fire(this.onicecandidate, { candidate });
        return undefined;
      }
      case "connectionstate":
        if (!connectionStates.has(event.state) || event.state === this.state) return undefined;
        this.state = event.state;
        fire(this.onconnectionstatechange, new Event("connectionstatechange"));
        return undefined;
      case "datachannel":
        this.remoteChannel(event);
        return undefined;
      case "channelopen":
      case "channelclose":
      case "channelerror":
      case "channeltext":
      case "channelbytes":
        return this.channelEvent(event);
      default:
        return undefined;
    }
  }

  private remoteChannel(event: Extract<LanPeerEvent, { kind: "datachannel" }>): void {
    const { channelId, label, ordered, readyState } = event;
    if (typeof channelId !== "string" || channelId === "" || this.channels.has(channelId)) return;
    const state = channelStates.has(readyState) ? readyState : "connecting";
    const channel = new HostDataChannel(
      this,
      Promise.resolve(channelId),
      typeof label === "string" ? label : "",
      ordered !== false,
      state,
    );
    this.everyChannel.push(channel);
    this.addChannel(channelId, channel);
    fire(this.ondatachannel, { channel });
    channel.announced();
  }

  private channelEvent(event: ChannelEvent): Promise<void> | undefined {
    const channel = this.channels.get(event.channelId);
    if (channel) return channel.receive(event);
    const coming = this.channelsComing;
    if (!coming) return undefined;
    // A local channel's event may come before the host's answer naming it.
    return coming.then(() => {
      if (!this.isClosed) return this.channels.get(event.channelId)?.receive(event);
    });
  }

  private addChannel(channelId: string, channel: HostDataChannel): void {
    this.channels.set(channelId, channel);
  }

  private run<T>(step: (peerId: string) => Promise<T>): Promise<T> {
    // A peer the host never made fails every call with the host's reason (awaiting its id rethrows it).
    const result = this.chain.then(async () => {
      if (this.isClosed) throw invalidState("the peer connection is closed");
      return step(await this.peerId);
    });
    this.chain = result.catch(() => {});
    return result;
  }
}
