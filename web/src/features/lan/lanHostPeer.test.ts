// The engine on the desktop host's peer connections: every peer operation is a
// host command and every peer event a host event, with an in-memory network
// standing in for the host's WebRTC stack.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { blake3 } from "@noble/hashes/blake3.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import type * as FakeHostModule from "../../host/testing/lanPeerFakeHost";
import type * as EngineModule from "./lanTransfer";
import type * as PlatformModule from "./lanPlatform";
import { FakeClock, FakeNetwork, FakeRelay, FakeStorage, until } from "./testing/lanTestDoubles";
import { lanTexts } from "./texts";

let host: typeof import("../../host");
let fakeHostModule: typeof FakeHostModule;
let engines: typeof EngineModule;
let platform: typeof PlatformModule;

beforeEach(async () => {
  // Fresh modules: the host peers' subscription and registry are page-wide.
  vi.resetModules();
  host = await import("../../host");
  fakeHostModule = await import("../../host/testing/lanPeerFakeHost");
  engines = await import("./lanTransfer");
  platform = await import("./lanPlatform");
});

afterEach(() => {
  host.setHostTransport(null);
  vi.unstubAllGlobals();
});

function content(size: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  let x = 11;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

function setup() {
  const network = new FakeNetwork();
  const fake = new fakeHostModule.LanPeerFakeHost({
    createPeer: network.createPeer,
    emit: (event, payload) => host.deliverHostEvent(event, payload),
  });
  host.setHostTransport(fake);
  const relay = new FakeRelay();
  const clock = new FakeClock();
  const side = (deviceId: string) => {
    const storage = new FakeStorage();
    const downloads: Array<{ file: Blob; name: string }> = [];
    const engine = new engines.LanTransferEngine({
      createPeer: platform.platformPeerFactory(),
      storage,
      now: clock.now,
      monotonic: clock.monotonic,
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
      newId: () => `${deviceId}-t1`,
      download: async (file, name) => {
        downloads.push({ file, name });
        return null;
      },
    });
    engine.attachSocket(relay.socketFor(deviceId, engine));
    engine.setVisible(true);
    return { engine, storage, downloads };
  };
  /** Lets the wait after a lost connection run out, once the engine has started it. */
  const graceRunsOut = async () => {
    await until(() => clock.pending().includes(engines.lanLossGraceMs));
    clock.advance(engines.lanLossGraceMs);
  };
  return { fake, network, relay, a: side("dev-a"), b: side("dev-b"), graceRunsOut };
}

describe("direct transfer over the host's peer connections", () => {
  test("a file of several chunks arrives whole, and both peers are let go", async () => {
    const { fake, a, b } = setup();
    const bytes = content(3 * 65_536 + 17);
    await a.engine.send(new File([bytes], "报告.pdf", { type: "application/pdf" }), "dev-b");
    await until(() => b.engine.list()[0]?.accept !== undefined);
    await b.engine.list()[0]!.accept!();
    await until(() => a.engine.list()[0]?.status === "已完成" && b.engine.list()[0]?.status === "已完成");
    await until(() => fake.openPeers() === 0);

    await b.engine.list()[0]!.save!();
    const saved = new Uint8Array(await b.downloads[0]!.file.arrayBuffer());
    expect(b.downloads[0]!.name).toBe("报告.pdf");
    expect(bytesToHex(blake3(saved))).toBe(bytesToHex(blake3(bytes)));
    expect(b.engine.list()[0]!.transferred).toBe(bytes.length);

    const commands = fake.log.map((entry) => entry.command);
    expect(commands.filter((name) => name === "listen")).toHaveLength(1);
    expect(commands.filter((name) => name === "lan_channel_send_bytes")).toHaveLength(4);
    expect(commands.filter((name) => name === "lan_channel_receive")).toHaveLength(4);
    // The offerer's order, as webrtcbin needs it: the channel before the offer.
    const offerer = fake.log.filter((entry) => entry.args?.peerId === "p1").map((entry) => entry.command);
    expect(offerer.slice(0, 3)).toEqual(["lan_peer_create_channel", "lan_peer_create_offer", "lan_peer_set_local"]);
    expect(offerer.at(-1)).toBe("lan_peer_close");
  });

  test("a send the host refuses fails the transfer on both sides instead of waiting for an ack", async () => {
    const { fake, a, b, relay, graceRunsOut } = setup();
    const call = fake.call.bind(fake);
    fake.call = async (request) =>
      request.command === "lan_channel_send_bytes" ? host.errorAnswer("the channel is not open") : call(request);
    await a.engine.send(new File([content(1000)], "a.bin"), "dev-b");
    await until(() => b.engine.list()[0]?.accept !== undefined);
    await b.engine.list()[0]!.accept!();
    await graceRunsOut();
    await until(() => a.engine.list()[0]?.status === "失败");
    expect(a.engine.list()[0]!.error).toBe(lanTexts.channelError);
    expect(relay.kinds("dev-a")).toContain("cancel");
    // The receiver saw its channel close at the same moment and heard no
    // reason within the same wait: both sides stop, as failed.
    await until(() => b.engine.list()[0]?.status === "失败");
    expect(b.engine.list()[0]!.error).toBe(lanTexts.peerLeft);
    await until(() => fake.openPeers() === 0);
  });

  test("the host losing the peer ends the transfer as a failed direct connection", async () => {
    const { fake, network, a, b, graceRunsOut } = setup();
    await a.engine.send(new File([content(10)], "a.bin"), "dev-b");
    await until(() => b.engine.list()[0]?.accept !== undefined);
    network.peers[0]!.setState("failed");
    await graceRunsOut();
    await until(() => a.engine.list()[0]?.status === "失败");
    expect(a.engine.list()[0]!.error).toBe(lanTexts.iceFailed);
    // Its cancel stops the waiting offer on the other side, and both peers are let go.
    await until(() => b.engine.list()[0]?.status === "已取消");
    await until(() => fake.openPeers() === 0);
  });
});

describe("which peer connections a window gets", () => {
  const fakeOpfs = () => new FakeStorage();

  test("the webview's own RTCPeerConnection comes first, also inside the host", () => {
    class Browser {
      constructor(readonly config: RTCConfiguration) {}
    }
    vi.stubGlobal("RTCPeerConnection", Browser);
    host.setHostTransport({ call: async () => host.jsonAnswer(null) });
    const create = platform.platformPeerFactory();
    expect(create?.({ iceServers: [] })).toBeInstanceOf(Browser);
  });

  test("inside the desktop host without WebRTC, the host's peers, and the panel's engine is supported", () => {
    expect((globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection).toBeUndefined();
    host.setHostTransport({ call: async () => host.jsonAnswer({ peerId: "p1" }) });
    const create = platform.platformPeerFactory();
    expect(create?.({ iceServers: [] })).toBeInstanceOf(host.HostPeerConnection);
    expect(new engines.LanTransferEngine({ storage: fakeOpfs() }).supported()).toBe(true);
  });

  test("a plain browser window without WebRTC has none, and the engine says it is not supported", () => {
    expect(host.isDesktopHost()).toBe(false);
    expect(platform.platformPeerFactory()).toBeNull();
    expect(new engines.LanTransferEngine({ storage: fakeOpfs() }).supported()).toBe(false);
  });
});
