import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type * as HostModule from "./index";
import type { HostAnswer, HostRequest } from "./transport";

// Each test takes fresh modules: the peers and their one subscription are page-wide.
let host: typeof HostModule;

beforeEach(async () => {
  vi.resetModules();
  host = await import("./index");
});

afterEach(() => host.setHostTransport(null));

const flush = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

interface Gate {
  release(): void;
}

/** A host that answers each command as the native side would, logs every call and can hold answers back. */
function fakeHost() {
  const calls: HostRequest[] = [];
  const held = new Map<string, Array<() => void>>();
  const holding = new Set<string>();
  const failing = new Map<string, string>();
  const waiting: ArrayBuffer[] = [];
  let peers = 0;
  let channels = 0;
  let inFlight = 0;
  let maxInFlight = 0;
  const answer = (request: HostRequest): HostAnswer => {
    const error = failing.get(request.command);
    if (error !== undefined) return host.errorAnswer(error);
    switch (request.command) {
      case "listen":
        return host.jsonAnswer(7);
      case "lan_peer_create":
        return host.jsonAnswer({ peerId: `p${++peers}` });
      case "lan_peer_create_channel":
        return host.jsonAnswer({ channelId: `c${++channels}` });
      case "lan_peer_create_offer":
        return host.jsonAnswer({ type: "offer", sdp: "v=0 offer" });
      case "lan_peer_create_answer":
        return host.jsonAnswer({ type: "answer", sdp: "v=0 answer" });
      case "lan_channel_send_text":
      case "lan_channel_send_bytes":
        return host.jsonAnswer({ bufferedAmount: 10 });
      case "lan_channel_receive": {
        const bytes = waiting.shift();
        return bytes ? host.rawAnswer(bytes) : host.errorAnswer("no binary message waits");
      }
      default:
        return host.jsonAnswer(null);
    }
  };
  host.setHostTransport({
    async call(request) {
      calls.push(request);
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      try {
        if (holding.has(request.command)) {
          await new Promise<void>((resolve) => {
            const list = held.get(request.command) ?? [];
            list.push(resolve);
            held.set(request.command, list);
          });
        }
        return answer(request);
      } finally {
        inFlight -= 1;
      }
    },
  });
  return {
    calls,
    commands: () => calls.map((call) => call.command).filter((name) => name !== "listen"),
    /** The JSON texts of the calls of `command`, as sent. */
    bodies: (command: string) => calls.filter((call) => call.command === command).map((call) => call.body),
    hold(command: string): Gate {
      holding.add(command);
      return {
        release() {
          holding.delete(command);
          for (const resume of held.get(command)?.splice(0) ?? []) resume();
        },
      };
    },
    fail(command: string, text: string) {
      failing.set(command, text);
    },
    /** A binary message arrives: its bytes wait on the host and the page hears of it. */
    bytesArrive(peerId: string, channelId: string, bytes: Uint8Array, size = bytes.length) {
      waiting.push(bytes.slice().buffer);
      host.deliverHostEvent("lan-peer-event", { peerId, kind: "channelbytes", channelId, size });
    },
    maxInFlight: () => maxInFlight,
  };
}

const event = (payload: Record<string, unknown>) => host.deliverHostEvent("lan-peer-event", payload);

/** An offering peer with its channel open. */
async function openOfferer() {
  const wire = fakeHost();
  const pc = new host.HostPeerConnection({ iceServers: [] });
  const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
  await flush();
  event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
  return { wire, pc, channel };
}

describe("the host peer speaks the contract's commands", () => {
  test("offerer and answerer calls carry exactly the contract's arguments", async () => {
    const wire = fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
    const offer = await pc.createOffer();
    expect(offer).toEqual({ type: "offer", sdp: "v=0 offer" });
    await pc.setLocalDescription(offer);
    expect(pc.localDescription).toEqual({ type: "offer", sdp: "v=0 offer" });
    await pc.setRemoteDescription({ type: "answer", sdp: "v=0 remote" });
    expect(pc.remoteDescription).toEqual({ type: "answer", sdp: "v=0 remote" });
    await pc.addIceCandidate({
      candidate: "candidate:1 1 udp 2122260223 10.213.0.2 50000 typ host generation 0 ufrag x",
      sdpMid: "0",
      sdpMLineIndex: 0,
    });
    await pc.addIceCandidate({ candidate: "", sdpMid: "0", sdpMLineIndex: 0 });
    event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
    channel.send('{"type":"end"}');
    channel.send(new Uint8Array([1, 2, 3]).buffer);
    channel.close();
    pc.close();
    await flush();

    expect(wire.calls[0]).toMatchObject({ command: "listen", body: '{"event":"lan-peer-event"}' });
    const sent = wire.calls.slice(1).map(({ command, body, contentType, headers }) => ({
      command,
      body: typeof body === "string" ? body : [...body],
      contentType,
      headers,
    }));
    const json = (command: string, body: string) => ({
      command,
      body,
      contentType: "application/json",
      headers: {},
    });
    expect(sent).toEqual([
      json("lan_peer_create", "{}"),
      json("lan_peer_create_channel", '{"peerId":"p1","label":"vemora-lan-v1","ordered":true}'),
      json("lan_peer_create_offer", '{"peerId":"p1"}'),
      json("lan_peer_set_local", '{"peerId":"p1","type":"offer","sdp":"v=0 offer"}'),
      json("lan_peer_set_remote", '{"peerId":"p1","type":"answer","sdp":"v=0 remote"}'),
      json(
        "lan_peer_add_candidate",
        '{"peerId":"p1","candidate":"candidate:1 1 udp 2122260223 10.213.0.2 50000 typ host generation 0 ufrag x",' +
          '"sdpMLineIndex":0}',
      ),
      json("lan_peer_add_candidate", '{"peerId":"p1","candidate":"","sdpMLineIndex":0}'),
      json("lan_channel_send_text", '{"peerId":"p1","channelId":"c1","text":"{\\"type\\":\\"end\\"}"}'),
      {
        command: "lan_channel_send_bytes",
        body: [1, 2, 3],
        contentType: "application/octet-stream",
        headers: { "x-vemora-peer": "p1", "x-vemora-channel": "c1" },
      },
      json("lan_channel_close", '{"peerId":"p1","channelId":"c1"}'),
      json("lan_peer_close", '{"peerId":"p1"}'),
    ]);
  });

  test("the answerer's order: remote offer, answer, local answer", async () => {
    const wire = fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    await pc.setRemoteDescription({ type: "offer", sdp: "v=0 remote offer" });
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    expect(wire.commands()).toEqual([
      "lan_peer_create",
      "lan_peer_set_remote",
      "lan_peer_create_answer",
      "lan_peer_set_local",
    ]);
    expect(wire.bodies("lan_peer_set_local")).toEqual(['{"peerId":"p1","type":"answer","sdp":"v=0 answer"}']);
    expect(pc.localDescription?.sdp).toBe("v=0 answer");
  });

  test("the offer is asked for only after the host answered for the channel", async () => {
    const wire = fakeHost();
    const gate = wire.hold("lan_peer_create_channel");
    const pc = new host.HostPeerConnection({ iceServers: [] });
    pc.createDataChannel("vemora-lan-v1", { ordered: true });
    const offer = pc.createOffer();
    await flush();
    expect(wire.commands()).toEqual(["lan_peer_create", "lan_peer_create_channel"]);
    gate.release();
    await offer;
    expect(wire.commands()).toEqual(["lan_peer_create", "lan_peer_create_channel", "lan_peer_create_offer"]);
  });

  test("a host refusal rejects as an Error with the host's text", async () => {
    const wire = fakeHost();
    wire.fail("lan_peer_create", "at most 8 peers are open at a time");
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
    await expect(pc.createOffer()).rejects.toThrow(new Error("at most 8 peers are open at a time"));
    await expect(pc.setRemoteDescription({ type: "offer", sdp: "x" })).rejects.toBeInstanceOf(Error);
    expect(channel.readyState).toBe("connecting");
    pc.close();
    await flush();
    expect(wire.commands()).toEqual(["lan_peer_create"]);
  });

  test("calls after close reject, and closing twice closes once", async () => {
    const wire = fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    pc.close();
    pc.close();
    expect(pc.connectionState).toBe("closed");
    await expect(pc.createOffer()).rejects.toMatchObject({ name: "InvalidStateError" });
    expect(() => pc.createDataChannel("x", { ordered: true })).toThrow();
    await flush();
    expect(wire.commands()).toEqual(["lan_peer_create", "lan_peer_close"]);
  });

  test("one subscription serves every peer, and each peer hears only its own events", async () => {
    const wire = fakeHost();
    const peers = [1, 2, 3].map(() => new host.HostPeerConnection({ iceServers: [] }));
    const states = peers.map(() => [] as string[]);
    peers.forEach((pc, i) => {
      pc.onconnectionstatechange = () => states[i].push(pc.connectionState);
    });
    await Promise.all(peers.map((pc) => pc.peerId));
    event({ peerId: "p2", kind: "connectionstate", state: "connecting" });
    event({ peerId: "p9", kind: "connectionstate", state: "failed" });
    event({ peerId: "p3", kind: "connectionstate", state: "connected" });
    event({ kind: "connectionstate", state: "failed" });
    event({ peerId: "p1", kind: "connectionstate", state: "sideways" });
    expect(wire.calls.filter((call) => call.command === "listen")).toHaveLength(1);
    expect(states).toEqual([[], ["connecting"], ["connected"]]);
  });
});

describe("events reach the handlers in the host's order", () => {
  test("state changes are visible inside the handlers", async () => {
    fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
    const seen: string[] = [];
    pc.onconnectionstatechange = () => seen.push(`pc ${pc.connectionState}`);
    channel.onopen = () => seen.push(`open ${channel.readyState}`);
    channel.onclose = () => seen.push(`close ${channel.readyState}`);
    await flush();
    event({ peerId: "p1", kind: "connectionstate", state: "connected" });
    event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
    event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
    event({ peerId: "p1", kind: "channelclose", channelId: "c1" });
    event({ peerId: "p1", kind: "channelclose", channelId: "c1" });
    expect(seen).toEqual(["pc connected", "open open", "close closed"]);
  });

  test("local candidates arrive as candidates with toJSON, and null ends them", async () => {
    fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const seen: unknown[] = [];
    pc.onicecandidate = (e) => seen.push(e.candidate ? e.candidate.toJSON() : null);
    await pc.peerId;
    const candidate = { candidate: "candidate:1 1 UDP 2015363327 10.213.0.1 47747 typ host", sdpMid: "application0" };
    event({ peerId: "p1", kind: "icecandidate", candidate: { ...candidate, sdpMLineIndex: 0 } });
    event({ peerId: "p1", kind: "icecandidate", candidate: null });
    expect(seen).toEqual([{ ...candidate, sdpMLineIndex: 0 }, null]);
  });

  test("a text after a binary message waits until the bytes are fetched and handed on", async () => {
    const { wire, channel } = await openOfferer();
    const seen: unknown[] = [];
    channel.onmessage = (e) => seen.push(e.data);
    const gate = wire.hold("lan_channel_receive");
    wire.bytesArrive("p1", "c1", new Uint8Array([9, 8, 7]));
    event({ peerId: "p1", kind: "channeltext", channelId: "c1", text: '{"type":"ack","bytes":3}' });
    wire.bytesArrive("p1", "c1", new Uint8Array([6]));
    await flush();
    expect(seen).toEqual([]);
    gate.release();
    await flush();
    expect(seen.map((data) => (data instanceof ArrayBuffer ? [...new Uint8Array(data)] : data))).toEqual([
      [9, 8, 7],
      '{"type":"ack","bytes":3}',
      [6],
    ]);
    expect(wire.bodies("lan_channel_receive")).toEqual([
      '{"peerId":"p1","channelId":"c1"}',
      '{"peerId":"p1","channelId":"c1"}',
    ]);
  });

  test("a channel's events that come before the host named the channel wait for its name", async () => {
    const wire = fakeHost();
    const gate = wire.hold("lan_peer_create_channel");
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
    const seen: string[] = [];
    channel.onopen = () => seen.push("open");
    channel.onmessage = (e) => seen.push(String(e.data));
    await pc.peerId;
    event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
    event({ peerId: "p1", kind: "channeltext", channelId: "c1", text: "first" });
    event({ peerId: "p1", kind: "channeltext", channelId: "c7", text: "nobody's" });
    await flush();
    expect(seen).toEqual([]);
    gate.release();
    await flush();
    expect(seen).toEqual(["open", "first"]);
  });

  test("events the host sends before it answered the create are kept for the new peer", async () => {
    const wire = fakeHost();
    const gate = wire.hold("lan_peer_create");
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const states: string[] = [];
    pc.onconnectionstatechange = () => states.push(pc.connectionState);
    await flush();
    event({ peerId: "p1", kind: "connectionstate", state: "connecting" });
    event({ peerId: "p0", kind: "connectionstate", state: "failed" });
    gate.release();
    await pc.peerId;
    expect(states).toEqual(["connecting"]);
  });

  test("a channel the other side opened is announced, then opens once; closing it there sends no open", async () => {
    const wire = fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const seen: string[] = [];
    let second = true;
    pc.ondatachannel = ({ channel }) => {
      seen.push(`channel ${channel.readyState}`);
      channel.onopen = () => seen.push("open");
      channel.onmessage = (e) => seen.push(e.data instanceof ArrayBuffer ? `bytes ${e.data.byteLength}` : "text");
      if (!second) channel.close();
      second = false;
    };
    await pc.peerId;
    const announce = (channelId: string) =>
      event({
        peerId: "p1",
        kind: "datachannel",
        channelId,
        label: "vemora-lan-v1",
        ordered: true,
        readyState: "open",
      });
    announce("c5");
    event({ peerId: "p1", kind: "channelopen", channelId: "c5" });
    announce("c6");
    event({ peerId: "p1", kind: "channelopen", channelId: "c6" });
    wire.bytesArrive("p1", "c5", new Uint8Array(65_536));
    await flush();
    expect(seen).toEqual(["channel open", "open", "channel open", "bytes 65536"]);
    expect(wire.bodies("lan_channel_close")).toEqual(['{"peerId":"p1","channelId":"c6"}']);
  });

  test("after close no handler runs and no bytes are fetched", async () => {
    const { wire, pc, channel } = await openOfferer();
    let calls = 0;
    channel.onmessage = () => calls++;
    channel.onclose = () => calls++;
    pc.onconnectionstatechange = () => calls++;
    pc.close();
    expect(channel.readyState).toBe("closed");
    wire.bytesArrive("p1", "c1", new Uint8Array([1]));
    event({ peerId: "p1", kind: "connectionstate", state: "failed" });
    event({ peerId: "p1", kind: "channelclose", channelId: "c1" });
    await flush();
    expect(calls).toBe(0);
    expect(wire.commands()).not.toContain("lan_channel_receive");
  });
});

describe("sends", () => {
  test("go out one call at a time in the order they were made", async () => {
    const { wire, channel } = await openOfferer();
    const gate = wire.hold("lan_channel_send_bytes");
    channel.send(new Uint8Array(100).buffer);
    channel.send("a");
    const reused = new Uint8Array([5, 5]);
    channel.send(reused);
    reused.fill(0);
    expect(channel.bufferedAmount).toBe(103);
    await flush();
    expect(wire.commands().slice(-1)).toEqual(["lan_channel_send_bytes"]);
    gate.release();
    await flush();
    expect(wire.commands().slice(2)).toEqual([
      "lan_channel_send_bytes",
      "lan_channel_send_text",
      "lan_channel_send_bytes",
    ]);
    expect([...(wire.calls.at(-1)!.body as Uint8Array)]).toEqual([5, 5]);
    expect(wire.maxInFlight()).toBe(1);
    expect(channel.bufferedAmount).toBe(0);
  });

  test.each<[string, "connecting" | "open", () => string | ArrayBuffer, string]>([
    ["before the channel opened", "connecting", () => "x", "InvalidStateError"],
    ["an empty binary message", "open", () => new ArrayBuffer(0), "TypeError"],
    ["65,537 bytes", "open", () => new ArrayBuffer(65_537), "TypeError"],
    ["a text above 64 KiB in UTF-8", "open", () => "字".repeat(21_846), "TypeError"],
  ])("refuse at once: %s", async (_name, state, data, error) => {
    fakeHost();
    const pc = new host.HostPeerConnection({ iceServers: [] });
    const channel = pc.createDataChannel("vemora-lan-v1", { ordered: true });
    await flush();
    if (state === "open") event({ peerId: "p1", kind: "channelopen", channelId: "c1" });
    let thrown: unknown = null;
    try {
      channel.send(data());
    } catch (e) {
      thrown = e;
    }
    expect((thrown as Error | null)?.name).toBe(error);
  });

  test("a failed send reports an error, then closes the channel, and drops the rest", async () => {
    const { wire, channel } = await openOfferer();
    const seen: string[] = [];
    channel.onerror = (e) => seen.push(`error ${(e as Event & { message: string }).message} ${channel.readyState}`);
    channel.onclose = () => seen.push(`close ${channel.readyState}`);
    wire.fail("lan_channel_send_bytes", "no open channel c1");
    channel.send(new Uint8Array(4).buffer);
    channel.send("after");
    await flush();
    expect(seen).toEqual(["error no open channel c1 open", "close closed"]);
    expect(wire.commands().slice(2)).toEqual(["lan_channel_send_bytes", "lan_channel_close"]);
    expect(() => channel.send("again")).toThrow();
  });

  test("a failed fetch of a binary message breaks the channel instead of leaving a gap", async () => {
    const { wire, channel } = await openOfferer();
    const seen: string[] = [];
    channel.onerror = () => seen.push("error");
    channel.onclose = () => seen.push("close");
    channel.onmessage = (e) => seen.push(String(e.data));
    event({ peerId: "p1", kind: "channelbytes", channelId: "c1", size: 4 });
    event({ peerId: "p1", kind: "channeltext", channelId: "c1", text: "later" });
    await flush();
    expect(seen).toEqual(["error", "close"]);
    expect(wire.commands().slice(2)).toEqual(["lan_channel_receive", "lan_channel_close"]);
  });

  test("bytes of another size than announced break the channel", async () => {
    const { wire, channel } = await openOfferer();
    const seen: string[] = [];
    channel.onerror = () => seen.push("error");
    channel.onmessage = () => seen.push("message");
    wire.bytesArrive("p1", "c1", new Uint8Array(3));
    wire.bytesArrive("p1", "c1", new Uint8Array(3), 2);
    wire.bytesArrive("p1", "c1", new Uint8Array(2));
    await flush();
    expect(seen).toEqual(["message", "error"]);
  });

  test("closing lets queued sends go first, then the channel, then the peer", async () => {
    const { wire, pc, channel } = await openOfferer();
    const gate = wire.hold("lan_channel_send_text");
    let closes = 0;
    channel.onclose = () => closes++;
    channel.send('{"type":"closed"}');
    channel.close();
    channel.close();
    expect(channel.readyState).toBe("closing");
    pc.close();
    await flush();
    expect(wire.commands().slice(2)).toEqual(["lan_channel_send_text"]);
    gate.release();
    await flush();
    expect(wire.commands().slice(2)).toEqual(["lan_channel_send_text", "lan_channel_close", "lan_peer_close"]);
    // Closed with its connection: as in the browser, no close event.
    expect(closes).toBe(0);
  });

  test.each([
    ["before", true],
    ["after", false],
  ])("closing a channel alone ends in one close event when the host reports it %s its answer", async (_when, early) => {
    const { wire, channel } = await openOfferer();
    let closes = 0;
    channel.onclose = () => closes++;
    const gate = wire.hold("lan_channel_close");
    channel.close();
    await flush();
    if (early) event({ peerId: "p1", kind: "channelclose", channelId: "c1" });
    gate.release();
    await flush();
    if (!early) event({ peerId: "p1", kind: "channelclose", channelId: "c1" });
    expect(channel.readyState).toBe("closed");
    expect(closes).toBe(1);
    expect(wire.bodies("lan_channel_close")).toHaveLength(1);
  });
});
