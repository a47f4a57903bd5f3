// In-memory stand-ins for the engine's tests: a pair of peer connections that
// deliver data-channel messages between themselves, an origin-private file
// system, a relay of signals between engines and a clock with timers.
import type { WebRtcSignalEvent } from "../../../service";
import type {
  LanChannel,
  LanFileHandle,
  LanFolder,
  LanMessageEvent,
  LanPeerConnection,
  LanStorage,
  LanWritable,
} from "../lanPlatform";
import type { LanSignalSocket, LanTransferEngine } from "../lanTransfer";

export class FakeClock {
  wall = 1_760_000_000_000;
  mono = 1_000;
  private timers: Array<{ at: number; run: () => void; id: number }> = [];
  private nextId = 1;

  now = () => this.wall;
  monotonic = () => this.mono;
  setTimer = (run: () => void, ms: number) => {
    const id = this.nextId++;
    this.timers.push({ at: this.mono + ms, run, id });
    return id;
  };
  clearTimer = (timer: unknown) => {
    this.timers = this.timers.filter((t) => t.id !== timer);
  };

  pending(): number[] {
    return this.timers.map((t) => t.at - this.mono);
  }

  advance(ms: number): void {
    const target = this.mono + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= target).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.wall += due.at - this.mono;
      this.mono = due.at;
      due.run();
    }
    this.wall += target - this.mono;
    this.mono = target;
  }
}

/** Lets queued deliveries run: each round yields to the event loop once. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export async function until(condition: () => boolean, rounds = 2_000): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  throw new Error("condition not reached");
}

export class FakeChannel implements LanChannel {
  binaryType: BinaryType = "blob";
  readyState: RTCDataChannelState = "connecting";
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: LanMessageEvent) => void) | null = null;
  remote: FakeChannel | null = null;
  /** What this side sent, in order. */
  readonly sent: Array<string | ArrayBuffer> = [];

  constructor(readonly label: string) {}

  send(data: string | ArrayBuffer): void {
    if (this.readyState !== "open") throw new Error("InvalidStateError: channel not open");
    const copy = typeof data === "string" ? data : data.slice(0);
    this.sent.push(copy);
    const remote = this.remote;
    queueMicrotask(() => {
      if (remote && remote.readyState === "open") remote.onmessage?.({ data: copy });
    });
  }

  close(): void {
    if (this.readyState === "closed") return;
    this.readyState = "closed";
    const remote = this.remote;
    queueMicrotask(() => remote?.closedByPeer());
  }

  open(): void {
    this.readyState = "open";
    this.onopen?.(new Event("open"));
  }

  closedByPeer(): void {
    if (this.readyState === "closed") return;
    this.readyState = "closed";
    this.onclose?.(new Event("close"));
  }
}

export class FakePeer implements LanPeerConnection {
  connectionState: RTCPeerConnectionState = "new";
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  onicecandidate: LanPeerConnection["onicecandidate"] = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;
  ondatachannel: ((event: { channel: LanChannel }) => void) | null = null;
  readonly channels: FakeChannel[] = [];
  readonly addedCandidates: RTCIceCandidateInit[] = [];
  partner: FakePeer | null = null;
  closed = false;

  constructor(
    private readonly network: FakeNetwork,
    readonly config: RTCConfiguration,
  ) {}

  createDataChannel(label: string): LanChannel {
    const channel = new FakeChannel(label);
    this.channels.push(channel);
    return channel;
  }

  async createOffer(): Promise<RTCSessionDescriptionInit> {
    return { type: "offer", sdp: `offer-${this.network.nextSdp()}` };
  }

  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    if (!this.remoteDescription) throw new Error("InvalidStateError: no remote offer");
    return { type: "answer", sdp: `answer-${this.network.nextSdp()}` };
  }

  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.localDescription = description;
    this.network.bySdp.set(description.sdp ?? "", this);
    const sdp = description.sdp;
    queueMicrotask(() => {
      if (this.closed) return;
      this.onicecandidate?.({
        candidate: {
          toJSON: () => ({
            candidate: `candidate:1 1 udp 1 10.213.0.1 9 typ host ${sdp}`,
            sdpMid: "0",
            sdpMLineIndex: 0,
          }),
        },
      });
      this.onicecandidate?.({ candidate: null });
    });
  }

  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.closed) throw new Error("InvalidStateError: closed");
    this.remoteDescription = description;
    this.partner = this.network.bySdp.get(description.sdp ?? "") ?? null;
    if (description.type === "answer" && this.partner) this.connect(this.partner);
  }

  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    if (!this.remoteDescription) throw new Error("InvalidStateError: no remote description");
    this.addedCandidates.push(candidate);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.connectionState = "closed";
    for (const channel of this.channels) channel.close();
  }

  setState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.(new Event("connectionstatechange"));
  }

  private connect(answerer: FakePeer): void {
    queueMicrotask(() => {
      for (const local of this.channels) {
        const remote = new FakeChannel(local.label);
        answerer.channels.push(remote);
        local.remote = remote;
        remote.remote = local;
        answerer.ondatachannel?.({ channel: remote });
        local.open();
        remote.open();
      }
      this.setState("connected");
      answerer.setState("connected");
    });
  }
}

export class FakeNetwork {
  readonly peers: FakePeer[] = [];
  readonly bySdp = new Map<string, FakePeer>();
  private sdpCount = 0;

  nextSdp(): number {
    this.sdpCount += 1;
    return this.sdpCount;
  }

  createPeer = (config: RTCConfiguration): LanPeerConnection => {
    const peer = new FakePeer(this, config);
    this.peers.push(peer);
    return peer;
  };
}

class FakeWritable implements LanWritable {
  private parts: Uint8Array[] = [];
  private done = false;

  constructor(private readonly file: FakeFile) {}

  async write(data: ArrayBuffer): Promise<void> {
    if (this.done) throw new Error("TypeError: stream closed");
    this.parts.push(new Uint8Array(data.slice(0)));
  }

  async close(): Promise<void> {
    if (this.done) throw new Error("TypeError: stream closed");
    this.done = true;
    this.file.bytes = concat(this.parts);
    this.file.writer = null;
  }

  async abort(): Promise<void> {
    this.done = true;
    this.file.writer = null;
  }
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export class FakeFile implements LanFileHandle {
  bytes: Uint8Array = new Uint8Array(0);
  writer: FakeWritable | null = null;

  async createWritable(): Promise<LanWritable> {
    const writer = new FakeWritable(this);
    this.writer = writer;
    return writer;
  }

  async getFile(): Promise<Blob> {
    return new Blob([this.bytes.slice(0) as Uint8Array<ArrayBuffer>]);
  }
}

export class FakeFolder implements LanFolder {
  readonly folders = new Map<string, FakeFolder>();
  readonly files = new Map<string, FakeFile>();

  async getDirectoryHandle(name: string, options: { create?: boolean } = {}): Promise<LanFolder> {
    let folder = this.folders.get(name);
    if (!folder) {
      if (!options.create) throw new Error("NotFoundError");
      folder = new FakeFolder();
      this.folders.set(name, folder);
    }
    return folder;
  }

  async getFileHandle(name: string, options: { create?: boolean } = {}): Promise<LanFileHandle> {
    if (name.includes("/") || name === "." || name === "..") throw new TypeError("invalid name");
    let file = this.files.get(name);
    if (!file) {
      if (!options.create) throw new Error("NotFoundError");
      file = new FakeFile();
      this.files.set(name, file);
    }
    return file;
  }

  async removeEntry(name: string): Promise<void> {
    const file = this.files.get(name);
    if (!file) throw new Error("NotFoundError");
    // As in the browser, a file being written cannot be removed.
    if (file.writer) throw new Error("NoModificationAllowedError");
    this.files.delete(name);
  }

  async *keys(): AsyncIterable<string> {
    for (const name of [...this.folders.keys(), ...this.files.keys()]) yield name;
  }
}

export class FakeStorage implements LanStorage {
  readonly root = new FakeFolder();
  quota: number | undefined = 10 * 1024 ** 3;
  usage: number | undefined = 0;

  async getDirectory(): Promise<LanFolder> {
    return this.root;
  }

  async estimate(): Promise<{ quota?: number; usage?: number }> {
    return { quota: this.quota, usage: this.usage };
  }

  lanFolder(): FakeFolder | undefined {
    return this.root.folders.get("vemora-lan");
  }
}

export type SentSignal = Omit<WebRtcSignalEvent, "senderDeviceId"> & { from: string };

/** Carries signals between engines the way the service does: to the named device, with the sender filled in. */
export class FakeRelay {
  readonly log: SentSignal[] = [];
  private readonly engines = new Map<string, LanTransferEngine>();
  /** When false, signals are only logged (a test plays the other side by hand). */
  deliver = true;

  socketFor(deviceId: string, engine?: LanTransferEngine): LanSignalSocket {
    if (engine) this.engines.set(deviceId, engine);
    return {
      webRtcSignal: (signal) => {
        this.log.push({ ...signal, from: deviceId });
        const target = this.engines.get(signal.targetDeviceId);
        if (!this.deliver || !target) return;
        queueMicrotask(() => target.handleSignal({ type: "webrtc", signal: { ...signal, senderDeviceId: deviceId } }));
      },
    };
  }

  kinds(from: string): string[] {
    return this.log.filter((s) => s.from === from).map((s) => s.kind);
  }
}

/** A signal as the relay hands it over: by default about transfer t1, from dev-a to dev-b. */
export function signalEvent(signal: Partial<WebRtcSignalEvent> & Pick<WebRtcSignalEvent, "kind" | "payload">) {
  return {
    type: "webrtc" as const,
    signal: {
      conversationId: "lan-v1",
      targetDeviceId: "dev-b",
      senderDeviceId: "dev-a",
      transferId: "t1",
      ...signal,
    },
  };
}
