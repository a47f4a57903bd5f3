// A stand-in for the desktop host's side of the peer-connection commands, for
// tests: it keeps the host's rules (ids it mints, at most 8 peers, 64 KiB
// messages, binary messages waiting in a queue per channel until fetched,
// events only while the page listens) and runs each peer on a peer connection
// it is given: the browser's own in a browser test, an in-memory one in unit
// tests. Install it with setHostTransport or as window.__VEMORA_TEST_HOST__.
import { lanPeerEvent, lanPeerMessageLimit, type HostChannelView, type LanPeerEvent } from "../lanPeer";
import {
  errorAnswer,
  jsonAnswer,
  rawAnswer,
  type HostAnswer,
  type HostRequest,
  type HostTransport,
} from "../transport";

/** A channel of the peer connection it runs on: the shape the page's own side hands out. */
export type FakeHostChannel = HostChannelView;

export interface FakeHostPeer {
  readonly connectionState: RTCPeerConnectionState;
  onicecandidate: ((event: { candidate: { toJSON(): RTCIceCandidateInit } | null }) => void) | null;
  onconnectionstatechange: ((event: Event) => void) | null;
  ondatachannel: ((event: { channel: FakeHostChannel }) => void) | null;
  createDataChannel(label: string, options: { ordered: boolean }): FakeHostChannel;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate?: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

export interface LanPeerFakeHostOptions {
  /** Makes the peer connection behind one host peer. */
  createPeer: (config: RTCConfiguration) => FakeHostPeer;
  /** Hands an event to the page (deliverHostEvent, or window.__vemoraHost.receive). */
  emit: (event: string, payload: unknown) => void;
  /** Answers every other command; JSON null when absent. */
  other?: (request: HostRequest) => Promise<HostAnswer>;
}

interface Channel {
  channel: FakeHostChannel;
  waiting: ArrayBuffer[];
  opened: boolean;
  closed: boolean;
}

interface Peer {
  pc: FakeHostPeer;
  channels: Map<string, Channel>;
}

const maxPeers = 8;
// The host's own texts.
const noPeer = "直连不存在或已关闭";
const noChannel = "数据通道不存在或已关闭";

export class LanPeerFakeHost implements HostTransport {
  private readonly peers = new Map<string, Peer>();
  private readonly listening = new Map<number, string>();
  private nextListen = 1;
  private nextPeer = 1;
  private nextChannel = 1;
  /** Every command received, in order, with its arguments (or byte count). */
  readonly log: Array<{ command: string; args?: Record<string, unknown>; size?: number }> = [];

  constructor(private readonly options: LanPeerFakeHostOptions) {}

  async call(request: HostRequest): Promise<HostAnswer> {
    const args = typeof request.body === "string" ? (JSON.parse(request.body) as Record<string, unknown>) : undefined;
    this.log.push(args ? { command: request.command, args } : { command: request.command, size: request.body.length });
    try {
      return await this.answer(request, args ?? {});
    } catch (error) {
      return errorAnswer(error instanceof Error ? error.message : String(error));
    }
  }

  /** Peers not closed yet. */
  openPeers(): number {
    return this.peers.size;
  }

  private send(event: LanPeerEvent): void {
    if ([...this.listening.values()].includes(lanPeerEvent)) this.options.emit(lanPeerEvent, event);
  }

  private peer(args: Record<string, unknown>): Peer {
    const peer = this.peers.get(String(args.peerId));
    if (!peer) throw new Error(noPeer);
    return peer;
  }

  private channel(peer: Peer, channelId: unknown): Channel {
    const channel = peer.channels.get(String(channelId));
    if (!channel) throw new Error(noChannel);
    return channel;
  }

  private async answer(request: HostRequest, args: Record<string, unknown>): Promise<HostAnswer> {
    switch (request.command) {
      case "listen": {
        const id = this.nextListen++;
        this.listening.set(id, String(args.event));
        return jsonAnswer(id);
      }
      case "unlisten":
        this.listening.delete(Number(args.id));
        return jsonAnswer(null);
      case "lan_peer_create":
        return jsonAnswer({ peerId: this.create() });
      case "lan_peer_create_channel": {
        const peer = this.peer(args);
        const channel = peer.pc.createDataChannel(String(args.label), { ordered: args.ordered !== false });
        return jsonAnswer({ channelId: this.watch(String(args.peerId), peer, channel) });
      }
      case "lan_peer_create_offer":
        return jsonAnswer(await this.peer(args).pc.createOffer());
      case "lan_peer_create_answer":
        return jsonAnswer(await this.peer(args).pc.createAnswer());
      case "lan_peer_set_local":
        await this.peer(args).pc.setLocalDescription({ type: args.type as RTCSdpType, sdp: String(args.sdp) });
        return jsonAnswer(null);
      case "lan_peer_set_remote":
        await this.peer(args).pc.setRemoteDescription({ type: args.type as RTCSdpType, sdp: String(args.sdp) });
        return jsonAnswer(null);
      case "lan_peer_add_candidate": {
        const pc = this.peer(args).pc;
        const candidate = String(args.candidate);
        if (candidate === "") await pc.addIceCandidate();
        else await pc.addIceCandidate({ candidate, sdpMLineIndex: Number(args.sdpMLineIndex) });
        return jsonAnswer(null);
      }
      case "lan_channel_send_text": {
        const { channel, closed } = this.channel(this.peer(args), args.channelId);
        if (closed) throw new Error(noChannel);
        if (new TextEncoder().encode(String(args.text)).length > lanPeerMessageLimit)
          throw new Error("消息超过 64 KiB");
        channel.send(String(args.text));
        return jsonAnswer({ bufferedAmount: buffered(channel) });
      }
      case "lan_channel_send_bytes": {
        const body = request.body;
        if (typeof body === "string") throw new Error("lan_channel_send_bytes takes a raw body");
        const peer = this.peer({ peerId: request.headers["x-vemora-peer"] });
        const { channel, closed } = this.channel(peer, request.headers["x-vemora-channel"]);
        if (closed) throw new Error(noChannel);
        if (body.length < 1) throw new Error("消息不能为空");
        if (body.length > lanPeerMessageLimit) throw new Error("消息超过 64 KiB");
        channel.send(body.slice().buffer);
        return jsonAnswer({ bufferedAmount: buffered(channel) });
      }
      case "lan_channel_receive": {
        // What arrived before the channel closed is still handed out.
        const bytes = this.channel(this.peer(args), args.channelId).waiting.shift();
        if (!bytes) throw new Error("没有待读取的数据");
        return rawAnswer(bytes);
      }
      case "lan_channel_close": {
        const peer = this.peer(args);
        const entry = this.channel(peer, args.channelId);
        if (entry.closed) return jsonAnswer(null);
        // The page hears of it at once, before the answer; the other side's report is dropped.
        entry.closed = true;
        entry.channel.close();
        this.send({ peerId: String(args.peerId), kind: "channelclose", channelId: String(args.channelId) });
        return jsonAnswer(null);
      }
      case "lan_peer_close": {
        // No events for it from now on; closing it again answers null.
        const peer = this.peers.get(String(args.peerId));
        this.peers.delete(String(args.peerId));
        peer?.pc.close();
        return jsonAnswer(null);
      }
      default:
        return this.options.other ? this.options.other(request) : jsonAnswer(null);
    }
  }

  private create(): string {
    if (this.peers.size >= maxPeers) throw new Error(`at most ${maxPeers} peers are open at a time`);
    const peerId = `p${this.nextPeer++}`;
    const pc = this.options.createPeer({ iceServers: [] });
    const peer: Peer = { pc, channels: new Map() };
    this.peers.set(peerId, peer);
    const live = () => this.peers.get(peerId) === peer;
    pc.onicecandidate = (event) => {
      if (!live()) return;
      const json = event.candidate?.toJSON();
      this.send({
        peerId,
        kind: "icecandidate",
        candidate: json
          ? { candidate: json.candidate ?? "", sdpMid: json.sdpMid ?? null, sdpMLineIndex: json.sdpMLineIndex ?? null }
          : null,
      });
    };
    pc.onconnectionstatechange = () => {
      if (live()) this.send({ peerId, kind: "connectionstate", state: pc.connectionState });
    };
    pc.ondatachannel = (event) => {
      if (!live()) return;
      const channel = event.channel;
      const channelId = this.watch(peerId, peer, channel);
      this.send({
        peerId,
        kind: "datachannel",
        channelId,
        label: (channel as { label?: string }).label ?? "",
        ordered: (channel as { ordered?: boolean }).ordered ?? true,
        readyState: channel.readyState,
      });
      if (channel.readyState === "open") this.opened(peerId, peer, channelId);
    };
    return peerId;
  }

  private watch(peerId: string, peer: Peer, channel: FakeHostChannel): string {
    const channelId = `c${this.nextChannel++}`;
    const entry: Channel = { channel, waiting: [], opened: false, closed: false };
    peer.channels.set(channelId, entry);
    const live = () => this.peers.get(peerId) === peer && !entry.closed;
    channel.binaryType = "arraybuffer";
    channel.onopen = () => this.opened(peerId, peer, channelId);
    channel.onclose = () => {
      if (!live()) return;
      entry.closed = true;
      this.send({ peerId, kind: "channelclose", channelId });
    };
    channel.onerror = () => {
      if (live()) this.send({ peerId, kind: "channelerror", channelId, message: "data channel error" });
    };
    channel.onmessage = (event) => {
      if (!live()) return;
      const data = event.data;
      if (typeof data === "string") {
        this.send({ peerId, kind: "channeltext", channelId, text: data });
      } else if (data instanceof ArrayBuffer) {
        entry.waiting.push(data);
        this.send({ peerId, kind: "channelbytes", channelId, size: data.byteLength });
      }
    };
    return channelId;
  }

  /** Sent once per channel, as the host drops the repeat of a channel announced open. */
  private opened(peerId: string, peer: Peer, channelId: string): void {
    const entry = peer.channels.get(channelId);
    if (!entry || entry.opened || entry.closed || this.peers.get(peerId) !== peer) return;
    entry.opened = true;
    this.send({ peerId, kind: "channelopen", channelId });
  }
}

function buffered(channel: FakeHostChannel): number {
  return (channel as { bufferedAmount?: number }).bufferedAmount ?? 0;
}
