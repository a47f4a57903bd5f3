import { blake3 } from "@noble/hashes/blake3.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import type { RealtimeEvent, WebRtcSignalEvent } from "../../service";
import { randomUuid } from "../../lib/uuid";
import {
  platformDownload,
  platformPeerFactory,
  platformStorage,
  type LanChannel,
  type LanFileHandle,
  type LanFolder,
  type LanPeerConnection,
  type LanSaveOutcome,
  type LanStorage,
  type LanWritable,
} from "./lanPlatform";
import { lanTexts } from "./texts";

export const lanChunkSize = 65_536;
export const lanMaxLive = 4;
export const lanMaxFileSize = 1_099_511_627_776;
export const lanMaxNameLength = 255;
export const lanFolderName = "vemora-lan";
export const lanCleanupAgeMs = 86_400_000;
export const lanConversationId = "lan-v1";
export const lanChannelLabel = "vemora-lan-v1";
const maxBufferedCandidates = 128;
const storageMargin = 1.05;
/**
 * How long a lost connection waits for the other device's own word before it
 * counts as a failure: a device that cancels sends "cancel" through the
 * service and then closes the connection, and the close may arrive first.
 */
export const lanLossGraceMs = 3_000;

export type LanStatus = "等待接收" | "连接中" | "传输中" | "已完成" | "已取消" | "失败";

export interface LanTransferRecord {
  id: string;
  deviceId: string;
  filename: string;
  mime: string;
  size: number;
  transferred: number;
  speed: number;
  outgoing: boolean;
  status: LanStatus;
  accept?: () => Promise<void>;
  save?: () => Promise<void>;
  error?: string;
  /** How the last save of a received file ended, where the window knows it. */
  saved?: { ok: boolean; text: string };
}

/** The part of the realtime connection that carries signals. */
export interface LanSignalSocket {
  webRtcSignal(signal: Omit<WebRtcSignalEvent, "senderDeviceId">): void;
}

export interface LanOffer {
  name: string;
  size: number;
  mime: string;
}

type Hasher = ReturnType<typeof blake3.create>;

interface LanPeer {
  pc: LanPeerConnection;
  offer: LanOffer;
  remoteSdp: string;
  remoteSet: boolean;
  remoteCandidates: RTCIceCandidateInit[];
  localCandidates: RTCIceCandidateInit[];
  ready: boolean;
  received: number;
  /** The message being processed (receiver), so a second one arriving meanwhile is caught. */
  pending: object | null;
  hasher: Hasher;
  started: number;
  channel: LanChannel | null;
  expected: number;
  ackWaiter: (() => void) | null;
  timer: unknown;
  /** The connection is gone and the transfer fails with this text unless the other device says why first. */
  lost: string | null;
  complete: boolean;
  folder: LanFolder | null;
  entryName: string;
  handle: LanFileHandle | null;
  writable: LanWritable | null;
}

export interface LanDeps {
  /** Null where the window offers no peer connections. */
  createPeer: ((config: RTCConfiguration) => LanPeerConnection) | null;
  /** Null where the window has no origin-private file system. */
  storage: LanStorage | null;
  /** Wall clock, ms since 1970. */
  now: () => number;
  /** Monotonic clock, ms. */
  monotonic: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  newId: () => string;
  /** Resolves with how the save ended, or null where the webview does not tell. */
  download: (file: Blob, name: string) => Promise<LanSaveOutcome | null>;
}

function platformDeps(): LanDeps {
  return {
    createPeer: platformPeerFactory(),
    storage: platformStorage(),
    now: () => Date.now(),
    monotonic: () => performance.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    newId: randomUuid,
    download: platformDownload,
  };
}

const chineseCharacter = /[\u3400-\u9fff]/;

export function isLanTransferEnded(record: Pick<LanTransferRecord, "status">): boolean {
  return record.status === "已完成" || record.status === "已取消" || record.status === "失败";
}

/** A transfer that locking the screen would break: connecting, moving bytes, or an offer of ours waiting. */
export function isLanTransferBusy(record: Pick<LanTransferRecord, "status" | "outgoing">): boolean {
  return record.status === "连接中" || record.status === "传输中" || (record.outgoing && record.status === "等待接收");
}

/** The offer of an "offer" signal when it is well formed, else null. */
export function parseLanOffer(payload: string): { sdp: string; offer: LanOffer } | null {
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { sdp, offer } = value as { sdp?: unknown; offer?: unknown };
  if (typeof sdp !== "string" || typeof offer !== "object" || offer === null) return null;
  const { name, size, mime } = offer as { name?: unknown; size?: unknown; mime?: unknown };
  if (typeof name !== "string" || name.length < 1 || name.length > lanMaxNameLength) return null;
  if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 1 || size > lanMaxFileSize) return null;
  return {
    sdp,
    offer: { name, size, mime: typeof mime === "string" && mime !== "" ? mime : "application/octet-stream" },
  };
}

function bytesOf(data: unknown): ArrayBuffer | null {
  if (data instanceof ArrayBuffer) return data;
  if (ArrayBuffer.isView(data)) {
    return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) as ArrayBuffer;
  }
  return null;
}

/**
 * Ends a stream whose file is about to be removed. The webview keeps an
 * aborted stream's staging file open (and may write it back onto the entry
 * later); a closed one is done with for good, so the removal after it holds.
 * Abort only when closing fails.
 */
async function finishStream(writable: LanWritable): Promise<void> {
  try {
    await writable.close();
  } catch {
    await writable.abort().catch(() => {});
  }
}

function messageType(value: unknown): string | undefined {
  return typeof value === "object" && value !== null
    ? ((value as { type?: unknown }).type as string | undefined)
    : undefined;
}

/**
 * Direct transfers between the user's own devices: the list of transfers, the
 * signalling over the realtime connection, the data-channel protocol (64 KiB
 * chunks, each acknowledged before the next) and the timers. One per page.
 */
export class LanTransferEngine {
  private readonly records = new Map<string, LanTransferRecord>();
  private snapshot: LanTransferRecord[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly peers = new Map<string, LanPeer>();
  private readonly entries = new Map<string, string>();
  /** Partly written files being removed, by transfer id. */
  private readonly drops = new Map<string, Promise<void>>();
  private socket: LanSignalSocket | null = null;
  private visible = false;
  private readonly deps: LanDeps;

  constructor(deps: Partial<LanDeps> = {}) {
    this.deps = { ...platformDeps(), ...deps };
  }

  /** Whether this window can take part: peer connections and the private file system. */
  supported(): boolean {
    return this.deps.createPeer !== null && this.deps.storage !== null;
  }

  list(): LanTransferRecord[] {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  update(id: string, fields: Partial<LanTransferRecord>): void {
    const record = this.records.get(id);
    if (!record) return;
    const next: LanTransferRecord = { ...record, ...fields };
    for (const key of Object.keys(fields) as Array<keyof LanTransferRecord>) {
      if (fields[key] === undefined) delete next[key];
    }
    this.records.set(id, next);
    this.changed();
  }

  private changed(): void {
    this.snapshot = [...this.records.values()];
    for (const listener of [...this.listeners]) listener();
  }

  liveCount(): number {
    return this.peers.size;
  }

  busy(): boolean {
    return this.snapshot.some(isLanTransferBusy);
  }

  attachSocket(socket: LanSignalSocket | null): void {
    if (socket) {
      this.socket = socket;
      this.setVisible(this.visible);
      return;
    }
    this.socket = null;
    for (const [id, peer] of [...this.peers]) {
      if (peer.complete) this.end(id, "已完成");
      else this.end(id, "失败", lanTexts.connectionLost);
    }
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    this.socket?.webRtcSignal({
      conversationId: lanConversationId,
      targetDeviceId: "",
      transferId: "",
      kind: "presence",
      payload: visible ? "visible" : "hidden",
    });
    if (!visible) for (const id of [...this.peers.keys()]) this.cancel(id);
  }

  close(): void {
    this.setVisible(false);
    for (const id of [...this.records.keys()]) this.discard(id);
    this.records.clear();
    this.changed();
  }

  private signal(id: string, kind: string, payload?: unknown): void {
    const record = this.records.get(id);
    if (!record || !this.socket) return;
    this.socket.webRtcSignal({
      conversationId: lanConversationId,
      targetDeviceId: record.deviceId,
      transferId: id,
      kind,
      payload: payload === undefined ? "" : JSON.stringify(payload),
    });
  }

  private createPeer(id: string, deviceId: string, offer: LanOffer, outgoing: boolean): LanPeer {
    if (this.peers.size >= lanMaxLive) throw new Error(lanTexts.tooMany);
    const createPeer = this.deps.createPeer;
    if (!createPeer) throw new Error(lanTexts.panel.unsupported);
    const pc = createPeer({ iceServers: [] });
    const peer: LanPeer = {
      pc,
      offer,
      remoteSdp: "",
      remoteSet: false,
      remoteCandidates: [],
      localCandidates: [],
      ready: false,
      received: 0,
      pending: null,
      hasher: blake3.create(),
      started: this.deps.monotonic(),
      channel: null,
      expected: 0,
      ackWaiter: null,
      timer: null,
      lost: null,
      complete: false,
      folder: null,
      entryName: "",
      handle: null,
      writable: null,
    };
    this.peers.set(id, peer);
    this.records.set(id, {
      id,
      deviceId,
      filename: offer.name,
      mime: offer.mime,
      size: offer.size,
      transferred: 0,
      speed: 0,
      outgoing,
      status: "等待接收",
    });
    this.changed();
    pc.onicecandidate = (event) => {
      if (!event.candidate || this.peers.get(id) !== peer) return;
      const candidate = event.candidate.toJSON();
      if (peer.ready) this.signal(id, "candidate", candidate);
      else peer.localCandidates.push(candidate);
    };
    pc.onconnectionstatechange = () => {
      if (this.peers.get(id) !== peer) return;
      // A receiver that has verified and stored the file is done, whatever the
      // connection does after it (a sender closing at once ends it as failed).
      if (pc.connectionState === "failed" && peer.complete) this.end(id, "已完成");
      else if (pc.connectionState === "failed") this.lose(id, peer, lanTexts.iceFailed);
      else if (pc.connectionState === "disconnected") this.armTimeout(id, 15_000);
    };
    this.armTimeout(id, 120_000);
    return peer;
  }

  private armTimeout(id: string, ms = 60_000): void {
    const peer = this.peers.get(id);
    // A lost connection's own timer stands.
    if (!peer || peer.lost !== null) return;
    if (peer.timer !== null) this.deps.clearTimer(peer.timer);
    peer.timer = this.deps.setTimer(() => {
      if (this.peers.get(id) !== peer) return;
      peer.timer = null;
      if (peer.complete) {
        this.end(id, "已完成");
        return;
      }
      this.signal(id, "cancel");
      this.end(id, "失败", lanTexts.timeout);
    }, ms);
  }

  private reportProgress(id: string, bytes: number): void {
    const peer = this.peers.get(id);
    if (!peer) return;
    peer.received = bytes;
    const seconds = (this.deps.monotonic() - peer.started) / 1000;
    this.update(id, { transferred: bytes, status: "传输中", speed: bytes / Math.max(0.001, seconds) });
    this.armTimeout(id);
  }

  private end(id: string, status: LanStatus, error?: string): void {
    const peer = this.peers.get(id);
    if (!peer) return;
    this.peers.delete(id);
    if (peer.timer !== null) this.deps.clearTimer(peer.timer);
    peer.timer = null;
    const waiter = peer.ackWaiter;
    peer.ackWaiter = null;
    waiter?.();
    const pc = peer.pc;
    pc.onicecandidate = null;
    pc.onconnectionstatechange = null;
    pc.ondatachannel = null;
    const channel = peer.channel;
    if (channel) {
      channel.onopen = null;
      channel.onclose = null;
      channel.onerror = null;
      channel.onmessage = null;
      try {
        channel.close();
      } catch {
        // A channel that never opened may refuse to close; the connection goes below.
      }
    }
    try {
      pc.close();
    } catch {
      // Already closed.
    }
    if (status !== "已完成") {
      const dropped: Promise<void> = this.dropPartialFile(peer).finally(() => {
        if (this.drops.get(id) === dropped) this.drops.delete(id);
      });
      this.drops.set(id, dropped);
    }
    this.update(id, { status, error, accept: undefined, speed: 0 });
  }

  private async dropPartialFile(peer: LanPeer): Promise<void> {
    const { writable, folder, entryName } = peer;
    peer.writable = null;
    if (writable) await finishStream(writable);
    if (!folder || entryName === "") return;
    try {
      await folder.removeEntry(entryName);
    } catch {
      // Left for the clean-up.
    }
  }

  /**
   * The connection went away before the file was through: nothing more moves,
   * and the transfer fails with `error` after a short wait, unless the other
   * device's "cancel" arrives meanwhile and ends it as cancelled.
   */
  private lose(id: string, peer: LanPeer, error: string): void {
    if (this.peers.get(id) !== peer || peer.lost !== null) return;
    peer.lost = error;
    const waiter = peer.ackWaiter;
    peer.ackWaiter = null;
    waiter?.();
    if (peer.timer !== null) this.deps.clearTimer(peer.timer);
    peer.timer = this.deps.setTimer(() => {
      if (this.peers.get(id) !== peer) return;
      peer.timer = null;
      peer.lost = null;
      this.fail(id, new Error(error));
    }, lanLossGraceMs);
  }

  private fail(id: string, error: unknown): void {
    const peer = this.peers.get(id);
    if (!peer) return;
    // A reception verified and stored is done: nothing that comes after it (a
    // stray message, a channel error) takes the file back or tells the sender
    // to give up. Its close, "closed" or its timer end it as done.
    if (peer.complete) return;
    // What breaks on a lost connection (a send, a write) waits for the loss's own ending.
    if (peer.lost !== null) return;
    this.signal(id, "cancel");
    const message = error instanceof Error ? error.message : "";
    this.end(id, "失败", chineseCharacter.test(message) ? message : lanTexts.generic);
  }

  cancel(id: string): void {
    const peer = this.peers.get(id);
    if (!peer) return;
    if (peer.complete) {
      this.end(id, "已完成");
      return;
    }
    this.signal(id, "cancel");
    this.end(id, "已取消");
  }

  discard(id: string): void {
    this.cancel(id);
    const entryName = this.entries.get(id);
    this.entries.delete(id);
    // After the stream of a reception cut short is finished, or the removal finds the file busy.
    const finished = this.drops.get(id) ?? Promise.resolve();
    void finished.then(() => this.removeStored(id, entryName));
    if (this.records.delete(id)) this.changed();
  }

  /** Removes a received file: by its stored entry name, else every entry stored for this id. */
  private async removeStored(id: string, entryName: string | undefined): Promise<void> {
    const storage = this.deps.storage;
    if (!storage) return;
    try {
      const folder = await (await storage.getDirectory()).getDirectoryHandle(lanFolderName);
      if (entryName !== undefined) {
        await folder.removeEntry(entryName);
        return;
      }
      // Entries are named "<accepted at>-<id>", so the id alone never names one.
      const suffix = `-${id}`;
      const names: string[] = [];
      for await (const name of folder.keys()) if (name.endsWith(suffix)) names.push(name);
      for (const name of names) await folder.removeEntry(name).catch(() => {});
    } catch {
      // Nothing stored, or no folder yet.
    }
  }

  async cleanup(): Promise<void> {
    const storage = this.deps.storage;
    if (!storage) return;
    try {
      const folder = await (await storage.getDirectory()).getDirectoryHandle(lanFolderName, { create: true });
      const kept = new Set(this.entries.values());
      const now = this.deps.now();
      const stale: string[] = [];
      for await (const name of folder.keys()) {
        const dash = name.indexOf("-");
        const acceptedAt = Number(dash < 0 ? name : name.slice(0, dash));
        if (acceptedAt > 0 && now - acceptedAt > lanCleanupAgeMs && !kept.has(name)) stale.push(name);
      }
      for (const name of stale) await folder.removeEntry(name).catch(() => {});
    } catch {
      // The clean-up is best effort; it runs again when the panel next opens.
    }
  }

  /** Offers a file to another device; resolves once the offer is sent (or the transfer failed on the way). */
  async send(file: Blob & { name: string }, deviceId: string): Promise<string> {
    if (!this.visible || !this.socket) throw new Error(lanTexts.notVisible);
    if (file.size <= 0 || file.size > lanMaxFileSize) throw new Error(lanTexts.badSize);
    const id = this.deps.newId();
    const offer: LanOffer = { name: file.name, size: file.size, mime: file.type || "application/octet-stream" };
    const peer = this.createPeer(id, deviceId, offer, true);
    const live = () => this.peers.get(id) === peer;
    try {
      const channel = peer.pc.createDataChannel(lanChannelLabel, { ordered: true });
      channel.binaryType = "arraybuffer";
      peer.channel = channel;
      channel.onerror = () => this.lose(id, peer, lanTexts.channelError);
      // A channel that closes before the receiver confirmed the file: the receiver is gone.
      channel.onclose = () => this.lose(id, peer, lanTexts.peerLeft);
      channel.onmessage = (event) => {
        if (live() && peer.lost === null) this.senderMessage(id, peer, event.data);
      };
      channel.onopen = () => {
        if (!live()) return;
        peer.started = this.deps.monotonic();
        this.armTimeout(id);
        this.pump(id, peer, file, channel).catch((error: unknown) => this.fail(id, error));
      };
      const description = await peer.pc.createOffer();
      await peer.pc.setLocalDescription(description);
      if (!live()) return id;
      this.signal(id, "offer", { sdp: peer.pc.localDescription?.sdp ?? description.sdp, offer });
      this.markReady(id, peer);
    } catch (error) {
      this.fail(id, error);
    }
    return id;
  }

  private markReady(id: string, peer: LanPeer): void {
    peer.ready = true;
    const queued = peer.localCandidates.splice(0);
    for (const candidate of queued) this.signal(id, "candidate", candidate);
  }

  private senderMessage(id: string, peer: LanPeer, data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(typeof data === "string" ? data : String(data));
    } catch (error) {
      this.fail(id, error);
      return;
    }
    const type = messageType(message);
    if (type === "ack") {
      const bytes = (message as { bytes?: unknown }).bytes;
      if (
        typeof bytes !== "number" ||
        !Number.isSafeInteger(bytes) ||
        bytes !== peer.expected ||
        bytes <= peer.received
      ) {
        this.fail(id, new Error(lanTexts.badAck));
        return;
      }
      this.reportProgress(id, bytes);
      const waiter = peer.ackWaiter;
      peer.ackWaiter = null;
      waiter?.();
      return;
    }
    if (type === "complete" && peer.received === peer.offer.size) {
      peer.channel?.send(JSON.stringify({ type: "closed" }));
      this.end(id, "已完成");
      return;
    }
    this.fail(id, new Error(lanTexts.badConfirmation));
  }

  /** Stop-and-wait: one chunk in flight, the next only after its ack. */
  private async pump(id: string, peer: LanPeer, file: Blob, channel: LanChannel): Promise<void> {
    const live = () => this.peers.get(id) === peer && peer.lost === null;
    for (let offset = 0; offset < file.size; offset += lanChunkSize) {
      if (!live()) return;
      const piece = await file.slice(offset, Math.min(offset + lanChunkSize, file.size)).arrayBuffer();
      if (!live()) return;
      peer.hasher.update(new Uint8Array(piece));
      peer.expected = offset + piece.byteLength;
      const acked = new Promise<void>((resolve) => {
        peer.ackWaiter = resolve;
      });
      channel.send(piece);
      await acked;
    }
    if (live()) channel.send(JSON.stringify({ type: "end", hash: bytesToHex(peer.hasher.digest()) }));
  }

  handleSignal(event: Extract<RealtimeEvent, { type: "webrtc" }>): void {
    const signal = event.signal;
    if (signal.conversationId !== lanConversationId || !this.visible) return;
    const id = signal.transferId;
    if (signal.kind === "offer") {
      this.receiveOffer(signal);
      return;
    }
    const peer = this.peers.get(id);
    const record = this.records.get(id);
    if (!peer || !record || record.deviceId !== signal.senderDeviceId) return;
    void this.peerSignal(id, peer, record, signal).catch((error: unknown) => this.fail(id, error));
  }

  private async peerSignal(id: string, peer: LanPeer, record: LanTransferRecord, signal: WebRtcSignalEvent) {
    switch (signal.kind) {
      case "cancel":
      case "reject":
        this.end(id, peer.complete ? "已完成" : "已取消");
        return;
      case "answer": {
        // Only the sender takes an answer, and only the first.
        if (!record.outgoing || peer.remoteSdp !== "") return;
        this.update(id, { status: "连接中" });
        this.armTimeout(id);
        const { sdp } = JSON.parse(signal.payload) as { sdp?: unknown };
        if (typeof sdp !== "string" || sdp === "") throw new Error(lanTexts.generic);
        peer.remoteSdp = sdp;
        await peer.pc.setRemoteDescription({ type: "answer", sdp });
        await this.remoteDescriptionSet(id, peer);
        return;
      }
      case "candidate": {
        const candidate = JSON.parse(signal.payload) as RTCIceCandidateInit | null;
        if (candidate === null || typeof candidate !== "object") return;
        if (peer.remoteSet) await peer.pc.addIceCandidate(candidate);
        else if (peer.remoteCandidates.length < maxBufferedCandidates) peer.remoteCandidates.push(candidate);
        return;
      }
      default:
        return;
    }
  }

  private async remoteDescriptionSet(id: string, peer: LanPeer): Promise<void> {
    if (this.peers.get(id) !== peer) return;
    peer.remoteSet = true;
    const buffered = peer.remoteCandidates.splice(0);
    for (const candidate of buffered) await peer.pc.addIceCandidate(candidate);
  }

  private receiveOffer(signal: WebRtcSignalEvent): void {
    const id = signal.transferId;
    // An id that is listed, live or ended, is taken: an ended record keeps its file and its save action.
    if (id === "" || this.peers.has(id) || this.records.has(id)) return;
    const parsed = parseLanOffer(signal.payload);
    if (!parsed) return;
    let peer: LanPeer;
    try {
      peer = this.createPeer(id, signal.senderDeviceId, parsed.offer, false);
    } catch {
      return;
    }
    peer.remoteSdp = parsed.sdp;
    this.update(id, { accept: () => this.accept(id) });
    const live = () => this.peers.get(id) === peer;
    peer.pc.ondatachannel = (event) => {
      if (!live()) return;
      const channel = event.channel;
      if (peer.channel) {
        channel.close();
        return;
      }
      channel.binaryType = "arraybuffer";
      peer.channel = channel;
      peer.started = this.deps.monotonic();
      channel.onclose = () => {
        if (!live()) return;
        if (peer.complete) this.end(id, "已完成");
        else this.lose(id, peer, lanTexts.peerLeft);
      };
      channel.onerror = () => {
        if (!live()) return;
        // The sender closing without "closed" shows as an error before the close in some webviews.
        if (peer.complete) this.end(id, "已完成");
        else this.lose(id, peer, lanTexts.channelError);
      };
      channel.onmessage = (message) => {
        if (!live() || peer.lost !== null) return;
        if (peer.pending) {
          this.fail(id, new Error(lanTexts.tooFast));
          return;
        }
        const processing = {};
        peer.pending = processing;
        this.receiverMessage(id, peer, channel, message.data)
          .catch((error: unknown) => this.fail(id, error))
          .finally(() => {
            if (peer.pending === processing) peer.pending = null;
          });
      };
    };
  }

  private async receiverMessage(id: string, peer: LanPeer, channel: LanChannel, data: unknown): Promise<void> {
    const live = () => this.peers.get(id) === peer && peer.lost === null;
    const bytes = bytesOf(data);
    if (bytes) {
      const length = bytes.byteLength;
      const writable = peer.writable;
      if (!writable || length < 1 || length > lanChunkSize || peer.received + length > peer.offer.size) {
        throw new Error(lanTexts.badChunk);
      }
      await writable.write(bytes);
      if (!live()) return;
      peer.hasher.update(new Uint8Array(bytes));
      this.reportProgress(id, peer.received + length);
      // Processing ends with the ack: the sender may answer it at once.
      peer.pending = null;
      channel.send(JSON.stringify({ type: "ack", bytes: peer.received }));
      return;
    }
    let message: unknown;
    try {
      message = typeof data === "string" ? JSON.parse(data) : null;
    } catch {
      message = null;
    }
    const type = messageType(message);
    if (type === "end" && !peer.complete) {
      const hash = (message as { hash?: unknown }).hash;
      if (peer.received !== peer.offer.size || hash !== bytesToHex(peer.hasher.digest())) {
        throw new Error(lanTexts.badDigest);
      }
      const writable = peer.writable;
      const handle = peer.handle;
      if (!writable || !handle) throw new Error(lanTexts.badDigest);
      await writable.close();
      peer.writable = null;
      if (!live()) return;
      peer.complete = true;
      const name = peer.offer.name;
      this.update(id, {
        save: () => this.save(id, handle, name),
        status: "已完成",
        speed: 0,
      });
      peer.pending = null;
      channel.send(JSON.stringify({ type: "complete" }));
      this.armTimeout(id, 10_000);
      return;
    }
    if (type === "closed" && peer.complete) {
      this.end(id, "已完成");
      return;
    }
    throw new Error(lanTexts.badMessage);
  }

  private async save(id: string, handle: LanFileHandle, name: string): Promise<void> {
    this.update(id, { saved: undefined });
    const outcome = await this.deps.download(await handle.getFile(), name);
    if (!outcome) return;
    this.update(id, {
      saved: outcome.ok
        ? { ok: true, text: `${lanTexts.savedTo}${outcome.name ?? name}` }
        : { ok: false, text: lanTexts.saveFailed },
    });
  }

  async accept(id: string): Promise<void> {
    const peer = this.peers.get(id);
    // Accepted once: the action goes with the first call.
    if (!peer || !this.records.get(id)?.accept) return;
    const live = () => this.peers.get(id) === peer;
    this.update(id, { accept: undefined, status: "连接中" });
    this.armTimeout(id);
    try {
      const storage = this.deps.storage;
      if (!storage) throw new Error(lanTexts.noStreamingStorage);
      const { quota, usage } = await storage.estimate().catch(() => ({}) as { quota?: number; usage?: number });
      if (typeof quota === "number" && typeof usage === "number" && quota - usage < storageMargin * peer.offer.size) {
        throw new Error(lanTexts.noSpace);
      }
      if (!live()) return;
      const folder = await (await storage.getDirectory()).getDirectoryHandle(lanFolderName, { create: true });
      const entryName = `${this.deps.now()}-${id}`;
      this.entries.set(id, entryName);
      peer.folder = folder;
      peer.entryName = entryName;
      const handle = await folder.getFileHandle(entryName, { create: true });
      const writable = await handle.createWritable();
      if (!live()) {
        await finishStream(writable);
        await folder.removeEntry(entryName).catch(() => {});
        return;
      }
      peer.handle = handle;
      peer.writable = writable;
      await peer.pc.setRemoteDescription({ type: "offer", sdp: peer.remoteSdp });
      await this.remoteDescriptionSet(id, peer);
      const answer = await peer.pc.createAnswer();
      await peer.pc.setLocalDescription(answer);
      if (!live()) return;
      this.signal(id, "answer", { sdp: peer.pc.localDescription?.sdp ?? answer.sdp });
      this.markReady(id, peer);
    } catch (error) {
      this.fail(id, error);
    }
  }
}

// The page's one engine and the functions the rest of the client calls.
export const lanEngine = new LanTransferEngine();

export const lanSupported = () => lanEngine.supported();
export const listLanTransfers = () => lanEngine.list();
export const subscribeLanTransfers = (listener: () => void) => lanEngine.subscribe(listener);
export const updateLanTransfer = (id: string, fields: Partial<LanTransferRecord>) => lanEngine.update(id, fields);
export const attachLanSocket = (socket: LanSignalSocket | null) => lanEngine.attachSocket(socket);
export const setLanVisible = (visible: boolean) => lanEngine.setVisible(visible);
export const closeLan = () => lanEngine.close();
export const sendLanFile = (file: File, deviceId: string) => lanEngine.send(file, deviceId);
export const handleLanSignal = (event: Extract<RealtimeEvent, { type: "webrtc" }>) => lanEngine.handleSignal(event);
export const acceptLanTransfer = (id: string) => lanEngine.accept(id);
export const cancelLanTransfer = (id: string) => lanEngine.cancel(id);
export const discardLanTransfer = (id: string) => lanEngine.discard(id);
export const cleanupLanFiles = () => lanEngine.cleanup();
/** True while a direct transfer would break if the screen locked now. */
export const isLanBusy = () => lanEngine.busy();
