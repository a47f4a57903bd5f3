import { describe, expect, test } from "vitest";
import { blake3 } from "@noble/hashes/blake3.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import {
  LanTransferEngine,
  isLanTransferBusy,
  lanChunkSize,
  lanLossGraceMs,
  parseLanOffer,
  type LanTransferRecord,
} from "./lanTransfer";
import {
  type FakeChannel,
  FakeClock,
  FakeNetwork,
  type FakePeer,
  FakeRelay,
  FakeStorage,
  settle,
  signalEvent,
  until,
} from "./testing/lanTestDoubles";
import type { LanSaveOutcome } from "./lanPlatform";
import { lanTexts } from "./texts";

function bytes(size: number, seed = 7): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

function fileOf(content: Uint8Array<ArrayBuffer>, name = "报告.pdf", type = "application/pdf"): File {
  return new File([content], name, { type });
}

interface Side {
  engine: LanTransferEngine;
  storage: FakeStorage;
  downloads: Array<{ file: Blob; name: string }>;
  /** What the webview says of the next save. */
  saving: { outcome: LanSaveOutcome | null };
}

function makeSide(
  relay: FakeRelay,
  clock: FakeClock,
  network: FakeNetwork,
  deviceId: string,
  ids: string[] = [],
): Side {
  const storage = new FakeStorage();
  const downloads: Side["downloads"] = [];
  const saving: Side["saving"] = { outcome: null };
  let n = 0;
  const engine = new LanTransferEngine({
    createPeer: network.createPeer,
    storage,
    now: clock.now,
    monotonic: clock.monotonic,
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    newId: () => ids[n++] ?? `${deviceId}-t${n}`,
    download: async (file, name) => {
      downloads.push({ file, name });
      return saving.outcome;
    },
  });
  engine.attachSocket(relay.socketFor(deviceId, engine));
  engine.setVisible(true);
  return { engine, storage, downloads, saving };
}

function setup() {
  const relay = new FakeRelay();
  const clock = new FakeClock();
  const network = new FakeNetwork();
  const a = makeSide(relay, clock, network, "dev-a");
  const b = makeSide(relay, clock, network, "dev-b");
  return { relay, clock, network, a, b };
}

/** a offers the file to b; resolves with b's record of the offer once it is listed. */
async function offerToB({ a, b }: { a: Side; b: Side }, file: File): Promise<LanTransferRecord> {
  await a.engine.send(file, "dev-b");
  await until(() => b.engine.list().length === 1);
  return only(b.engine);
}

const only = (engine: LanTransferEngine): LanTransferRecord => {
  const list = engine.list();
  expect(list).toHaveLength(1);
  return list[0]!;
};

function channelMessages(channel: FakeChannel): string[] {
  return channel.sent.map((m) => (typeof m === "string" ? JSON.parse(m).type : `bytes:${m.byteLength}`));
}

describe("a transfer between two engines", () => {
  test.each([
    ["one byte", 1],
    ["exactly one chunk", lanChunkSize],
    ["one byte past a chunk", lanChunkSize + 1],
    ["200 KiB", 200 * 1024],
  ])("%s arrives whole, in 64 KiB chunks each acknowledged", async (_label, size) => {
    const { a, b, network, relay } = setup();
    const content = bytes(size);
    await a.engine.send(fileOf(content), "dev-b");
    expect(only(a.engine)).toMatchObject({ outgoing: true, status: "等待接收", size, filename: "报告.pdf" });
    await until(() => b.engine.list().length === 1);
    const offered = only(b.engine);
    expect(offered).toMatchObject({ outgoing: false, status: "等待接收", deviceId: "dev-a", mime: "application/pdf" });
    expect(offered.accept).toBeTypeOf("function");

    await offered.accept!();
    await until(() => only(a.engine).status === "已完成" && only(b.engine).status === "已完成").catch(() => {
      throw new Error(JSON.stringify([only(a.engine), only(b.engine), relay.log]));
    });
    expect(only(a.engine)).toMatchObject({ transferred: size, speed: 0 });
    expect(only(a.engine).error).toBeUndefined();
    await only(b.engine).save!();
    expect(b.downloads).toHaveLength(1);
    expect(b.downloads[0]!.name).toBe("报告.pdf");
    expect(new Uint8Array(await b.downloads[0]!.file.arrayBuffer())).toEqual(content);

    const [senderPeer, receiverPeer] = network.peers as [FakePeer, FakePeer];
    expect(senderPeer.config.iceServers).toEqual([]);
    const chunks = Math.ceil(size / lanChunkSize);
    const sent = channelMessages(senderPeer.channels[0]!);
    expect(sent.filter((m) => m.startsWith("bytes:"))).toHaveLength(chunks);
    expect(sent.slice(-2)).toEqual(["end", "closed"]);
    const got = channelMessages(receiverPeer.channels[0]!);
    expect(got).toEqual([...Array(chunks).fill("ack"), "complete"]);
    const acks = receiverPeer.channels[0]!.sent.slice(0, chunks).map((m) => JSON.parse(m as string).bytes);
    expect(acks.at(-1)).toBe(size);
    expect(senderPeer.channels[0]!.label).toBe("vemora-lan-v1");
    // Both sides' candidates crossed over.
    expect(senderPeer.addedCandidates).toHaveLength(1);
    expect(receiverPeer.addedCandidates).toHaveLength(1);
    expect(relay.kinds("dev-b").filter((k) => k !== "presence")).toEqual(["answer", "candidate"]);
    // The received file sits in the private folder under "<accepted at>-<id>".
    const stored = [...b.storage.lanFolder()!.files.keys()];
    expect(stored).toEqual([expect.stringMatching(new RegExp(`^\\d+-${offered.id}$`))]);
  });

  test("the sender's record goes 等待接收 → 连接中 → 传输中 → 已完成", async () => {
    const { a, b } = setup();
    const seen: string[] = [];
    a.engine.subscribe(() => {
      const status = a.engine.list()[0]?.status;
      if (status && seen.at(-1) !== status) seen.push(status);
    });
    await (
      await offerToB({ a, b }, fileOf(bytes(3 * lanChunkSize)))
    ).accept!();
    await until(() => only(a.engine).status === "已完成");
    expect(seen).toEqual(["等待接收", "连接中", "传输中", "已完成"]);
  });
});

describe("offers", () => {
  const good = { sdp: "x", offer: { name: "a.txt", size: 10, mime: "text/plain" } };
  test.each([
    ["an empty name", { ...good, offer: { ...good.offer, name: "" } }],
    ["a 256-character name", { ...good, offer: { ...good.offer, name: "n".repeat(256) } }],
    ["size 0", { ...good, offer: { ...good.offer, size: 0 } }],
    ["a fractional size", { ...good, offer: { ...good.offer, size: 1.5 } }],
    ["a size above 1 TiB", { ...good, offer: { ...good.offer, size: 1_099_511_627_777 } }],
    ["a size as text", { ...good, offer: { ...good.offer, size: "10" } }],
    ["no sdp", { offer: good.offer }],
    ["no offer", { sdp: "x" }],
  ])("with %s is ignored", (_label, payload) => {
    expect(parseLanOffer(JSON.stringify(payload))).toBeNull();
  });

  test("unparsable text is ignored, and the limits themselves are taken", () => {
    expect(parseLanOffer("{")).toBeNull();
    expect(
      parseLanOffer(JSON.stringify({ ...good, offer: { name: "n".repeat(255), size: 1_099_511_627_776 } })),
    ).toEqual({
      sdp: "x",
      offer: { name: "n".repeat(255), size: 1_099_511_627_776, mime: "application/octet-stream" },
    });
  });

  test("a bad offer lists nothing and is not answered; signals of another conversation or while hidden are ignored", async () => {
    const { b, relay } = setup();
    const offer = (payload: unknown, conversationId = "lan-v1", transferId = "t1") =>
      b.engine.handleSignal(
        signalEvent({ conversationId, transferId, kind: "offer", payload: JSON.stringify(payload) }),
      );
    offer({ ...good, offer: { ...good.offer, name: "" } });
    offer(good, "conv-1");
    offer(good, "lan-v1", "");
    expect(b.engine.list()).toEqual([]);
    b.engine.setVisible(false);
    offer(good);
    expect(b.engine.list()).toEqual([]);
    b.engine.setVisible(true);
    offer(good);
    expect(only(b.engine)).toMatchObject({ id: "t1", filename: "a.txt", deviceId: "dev-a", status: "等待接收" });
    await settle();
    expect(relay.kinds("dev-b").filter((k) => k !== "presence")).toEqual([]);
  });
});

describe("sending", () => {
  test.each([
    ["an empty file", 0],
    ["a file above 1 TiB", 1_099_511_627_777],
  ])("%s is refused", async (_label, size) => {
    const { a } = setup();
    const file = { name: "big.bin", size, type: "", slice: () => new Blob() } as unknown as File;
    await expect(a.engine.send(file, "dev-b")).rejects.toThrow(lanTexts.badSize);
    expect(a.engine.list()).toEqual([]);
  });

  test("nothing is sent while hidden or without a connection", async () => {
    const { a } = setup();
    a.engine.setVisible(false);
    await expect(a.engine.send(fileOf(bytes(5)), "dev-b")).rejects.toThrow(lanTexts.notVisible);
    a.engine.setVisible(true);
    a.engine.attachSocket(null);
    await expect(a.engine.send(fileOf(bytes(5)), "dev-b")).rejects.toThrow(lanTexts.notVisible);
  });

  test("a fifth live transfer is refused on the sending side, and a fifth offer is ignored", async () => {
    const { a, b } = setup();
    for (let i = 0; i < 4; i++) await a.engine.send(fileOf(bytes(10), `f${i}.bin`), "dev-b");
    await expect(a.engine.send(fileOf(bytes(10), "f4.bin"), "dev-b")).rejects.toThrow(lanTexts.tooMany);
    expect(a.engine.list()).toHaveLength(4);
    await until(() => b.engine.list().length === 4);

    // A third device offers a fifth transfer to b: ignored.
    b.engine.handleSignal(
      signalEvent({
        senderDeviceId: "dev-c",
        transferId: "fifth",
        kind: "offer",
        payload: JSON.stringify({ sdp: "s", offer: { name: "x", size: 1, mime: "" } }),
      }),
    );
    expect(b.engine.list().map((r) => r.id)).not.toContain("fifth");

    // Once one ends, there is room again.
    a.engine.cancel(a.engine.list()[0]!.id);
    await expect(a.engine.send(fileOf(bytes(10), "f5.bin"), "dev-b")).resolves.toBeTypeOf("string");
  });
});

/** The engine under test receives; the test plays the sender with a bare fake peer. */
async function manualSender(size: number) {
  const { relay, clock, network, b } = setup();
  relay.deliver = false;
  const remote = network.createPeer({ iceServers: [] }) as FakePeer;
  const channel = remote.createDataChannel("vemora-lan-v1") as FakeChannel;
  const offer = await remote.createOffer();
  await remote.setLocalDescription(offer);
  b.engine.handleSignal(
    signalEvent({
      kind: "offer",
      payload: JSON.stringify({ sdp: offer.sdp, offer: { name: "in.bin", size, mime: "" } }),
    }),
  );
  await only(b.engine).accept!();
  const answer = relay.log.find((s) => s.kind === "answer")!;
  await remote.setRemoteDescription({ type: "answer", sdp: JSON.parse(answer.payload).sdp });
  await until(() => channel.readyState === "open");
  const record = () => only(b.engine);
  const acks = () => channel.remote!.sent.map((m) => JSON.parse(m as string));
  /** Sends content of one chunk at most and its digest; resolves once the receiver completed. */
  const sendWhole = async (content: Uint8Array<ArrayBuffer>) => {
    channel.send(content.buffer.slice(0));
    await until(() => acks().length === 1);
    channel.send(JSON.stringify({ type: "end", hash: bytesToHex(blake3(content)) }));
    await until(() => record().status === "已完成");
  };
  const peer = () => (b.engine as unknown as { peers: Map<string, { pc: FakePeer }> }).peers.get("t1")!.pc;
  return { relay, clock, b, channel, record, acks, sendWhole, peer };
}

/** The engine under test sends; the test plays the receiver. */
async function manualReceiver(content: Uint8Array<ArrayBuffer>) {
  const { relay, clock, network, a } = setup();
  relay.deliver = false;
  await a.engine.send(fileOf(content, "out.bin"), "dev-b");
  const offerSignal = relay.log.find((s) => s.kind === "offer")!;
  const remote = network.createPeer({ iceServers: [] }) as FakePeer;
  let channel: FakeChannel | null = null;
  remote.ondatachannel = (event) => {
    channel = event.channel as FakeChannel;
  };
  await remote.setRemoteDescription({ type: "offer", sdp: JSON.parse(offerSignal.payload).sdp });
  const answer = await remote.createAnswer();
  await remote.setLocalDescription(answer);
  a.engine.handleSignal(
    signalEvent({
      targetDeviceId: "dev-a",
      senderDeviceId: "dev-b",
      transferId: offerSignal.transferId,
      kind: "answer",
      payload: JSON.stringify({ sdp: answer.sdp }),
    }),
  );
  await until(() => channel !== null);
  const ch = channel as unknown as FakeChannel;
  // The first chunk is on its way.
  await until(() => ch.remote!.sent.length > 0);
  return { relay, clock, a, channel: ch, record: () => only(a.engine), id: offerSignal.transferId };
}

describe("the receiver's rules", () => {
  test.each([
    ["65,537 bytes", [lanChunkSize + 1]],
    ["an empty chunk", [0]],
    ["a chunk passing the offered size", [lanChunkSize, lanChunkSize]],
  ])("%s fails the transfer and sends cancel", async (_label, sizes) => {
    const s = await manualSender(lanChunkSize + 10);
    for (const size of sizes) {
      s.channel.send(bytes(size).buffer);
      await until(() => s.acks().length > 0 || s.record().status === "失败", 200).catch(() => {});
    }
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.badChunk);
    expect(s.relay.kinds("dev-b")).toContain("cancel");
    await settle();
    // The partly written file is gone.
    expect([...s.b.storage.lanFolder()!.files.keys()]).toEqual([]);
  });

  test("a wrong digest at the end fails with the integrity text", async () => {
    const content = bytes(1000);
    const s = await manualSender(1000);
    s.channel.send(content.buffer.slice(0));
    await until(() => s.acks().length === 1);
    expect(s.acks()).toEqual([{ type: "ack", bytes: 1000 }]);
    expect(s.record()).toMatchObject({ status: "传输中", transferred: 1000 });
    s.channel.send(JSON.stringify({ type: "end", hash: "0".repeat(64) }));
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.badDigest);
  });

  test("an end before every byte arrived fails with the integrity text, the right digest completes", async () => {
    const content = bytes(1000);
    const early = await manualSender(1000);
    early.channel.send(JSON.stringify({ type: "end", hash: bytesToHex(blake3(content)) }));
    await until(() => early.record().status === "失败");
    expect(early.record().error).toBe(lanTexts.badDigest);

    const s = await manualSender(1000);
    await s.sendWhole(content);
    expect(s.acks().at(-1)).toEqual({ type: "complete" });
    expect(s.record().save).toBeTypeOf("function");
  });

  test("a second message before the first is written fails as too fast", async () => {
    const s = await manualSender(3 * lanChunkSize);
    s.channel.send(bytes(lanChunkSize).buffer);
    s.channel.send(bytes(lanChunkSize).buffer);
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.tooFast);
  });

  test.each([
    ["an unknown message", JSON.stringify({ type: "hello" })],
    ["unparsable text", "not json"],
    ["closed before completion", JSON.stringify({ type: "closed" })],
  ])("%s fails with the message text", async (_label, text) => {
    const s = await manualSender(10);
    s.channel.send(text);
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.badMessage);
  });

  describe("a reception verified and stored stays completed", () => {
    test.each([
      ["a channel error", (c: FakeChannel) => c.remote!.onerror?.(new Event("error"))],
      ["a second end", (c: FakeChannel) => c.send(JSON.stringify({ type: "end", hash: "0".repeat(64) }))],
      ["an unknown message", (c: FakeChannel) => c.send(JSON.stringify({ type: "hello" }))],
      ["a stray chunk", (c: FakeChannel) => c.send(bytes(5).buffer)],
    ])("after %s", async (_label, after) => {
      const content = bytes(10);
      const s = await manualSender(10);
      await s.sendWhole(content);
      after(s.channel);
      await settle();
      // And the sender's channel goes without "closed".
      s.channel.close();
      await settle();
      expect(s.record()).toMatchObject({ status: "已完成" });
      expect(s.record().error).toBeUndefined();
      expect(s.relay.kinds("dev-b")).not.toContain("cancel");
      expect(s.b.engine.liveCount()).toBe(0);
      const stored = [...s.b.storage.lanFolder()!.files.keys()];
      expect(stored).toHaveLength(1);
      await s.record().save!();
      expect(new Uint8Array(await s.b.downloads[0]!.file.arrayBuffer())).toEqual(content);
    });
  });

  test("a new offer with the id of a listed, ended transfer is refused; the record and its file stay", async () => {
    const s = await manualSender(10);
    await s.sendWhole(bytes(10));
    s.channel.send(JSON.stringify({ type: "closed" }));
    await until(() => s.b.engine.liveCount() === 0);
    const before = s.record();
    const answers = s.relay.kinds("dev-b").filter((k) => k === "answer").length;
    s.b.engine.handleSignal(
      signalEvent({ kind: "offer", payload: JSON.stringify({ sdp: "again", offer: { name: "new.bin", size: 3 } }) }),
    );
    await settle();
    expect(s.record()).toBe(before);
    expect(s.record()).toMatchObject({ status: "已完成", filename: "in.bin" });
    expect(s.record().save).toBeTypeOf("function");
    expect(s.b.engine.liveCount()).toBe(0);
    expect(s.relay.kinds("dev-b").filter((k) => k === "answer")).toHaveLength(answers);
    expect([...s.b.storage.lanFolder()!.files.keys()]).toHaveLength(1);

    // So is one for a failed transfer that is still listed.
    const t = await manualSender(10);
    t.channel.close();
    await settle();
    t.clock.advance(lanLossGraceMs);
    await until(() => t.record().status === "失败");
    t.b.engine.handleSignal(
      signalEvent({ kind: "offer", payload: JSON.stringify({ sdp: "again", offer: { name: "new.bin", size: 3 } }) }),
    );
    await settle();
    expect(t.record()).toMatchObject({ status: "失败", filename: "in.bin", error: lanTexts.peerLeft });
    expect(t.record().accept).toBeUndefined();
  });

  test("the sender closing the channel early fails as disconnected", async () => {
    const s = await manualSender(10);
    s.channel.close();
    await settle();
    s.clock.advance(lanLossGraceMs);
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.peerLeft);
  });
});

describe("the sender's rules", () => {
  test("an ack with an unexpected count fails with 接收进度无效", async () => {
    const s = await manualReceiver(bytes(2 * lanChunkSize));
    s.channel.send(JSON.stringify({ type: "ack", bytes: 1000 }));
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(lanTexts.badAck);
    expect(s.relay.kinds("dev-a")).toContain("cancel");
  });

  test.each([
    ["an unknown message", JSON.stringify({ type: "what" }), lanTexts.badConfirmation],
    ["complete before every byte", JSON.stringify({ type: "complete" }), lanTexts.badConfirmation],
    ["unparsable text", "{", lanTexts.generic],
  ])("%s fails the transfer", async (_label, text, error) => {
    const s = await manualReceiver(bytes(2 * lanChunkSize));
    s.channel.send(text);
    await until(() => s.record().status === "失败");
    expect(s.record().error).toBe(error);
  });

  test("one chunk in flight: the next waits for the ack", async () => {
    const s = await manualReceiver(bytes(3 * lanChunkSize));
    await settle();
    expect(s.channel.remote!.sent).toHaveLength(1);
    s.channel.send(JSON.stringify({ type: "ack", bytes: lanChunkSize }));
    await until(() => s.channel.remote!.sent.length === 2);
    await settle();
    expect(s.channel.remote!.sent).toHaveLength(2);
    expect(s.record()).toMatchObject({ status: "传输中", transferred: lanChunkSize });
  });
});

/**
 * The other device ending a transfer: its "cancel" goes through the service,
 * its connection closes over the network, and either may arrive first. Each
 * way the connection can go (as seen by a receiver and by a sender), with the
 * cancel after it, or with no word at all.
 */
describe("a connection lost mid-way", () => {
  type Lose = (t: { channel: FakeChannel; pc: FakePeer }) => void;
  const ways: Array<[string, "receiver" | "sender", Lose, string]> = [
    ["the channel closes", "receiver", ({ channel }) => channel.closedByPeer(), lanTexts.peerLeft],
    ["the channel errs", "receiver", ({ channel }) => channel.onerror?.(new Event("error")), lanTexts.channelError],
    ["the connection fails", "receiver", ({ pc }) => pc.setState("failed"), lanTexts.iceFailed],
    ["the channel errs", "sender", ({ channel }) => channel.onerror?.(new Event("error")), lanTexts.channelError],
    ["the channel closes", "sender", ({ channel }) => channel.closedByPeer(), lanTexts.peerLeft],
    ["the connection fails", "sender", ({ pc }) => pc.setState("failed"), lanTexts.iceFailed],
  ];

  async function underWay(side: "receiver" | "sender") {
    if (side === "receiver") {
      const s = await manualSender(3 * lanChunkSize);
      s.channel.send(bytes(lanChunkSize).buffer);
      await until(() => s.acks().length === 1);
      const cancel = () =>
        s.b.engine.handleSignal(signalEvent({ kind: "cancel", payload: "", targetDeviceId: "dev-b" }));
      // The engine's own end of the channel: what the sender's close reaches.
      const own = s.channel.remote!;
      return {
        ...s,
        engine: s.b.engine,
        storage: s.b.storage,
        own: { channel: own, pc: s.peer() },
        cancel,
        sentBy: "dev-b",
      };
    }
    const s = await manualReceiver(bytes(3 * lanChunkSize));
    const cancel = () =>
      s.a.engine.handleSignal(
        signalEvent({
          kind: "cancel",
          payload: "",
          transferId: s.id,
          targetDeviceId: "dev-a",
          senderDeviceId: "dev-b",
        }),
      );
    const pc = (s.a.engine as unknown as { peers: Map<string, { pc: FakePeer }> }).peers.get(s.id)!.pc;
    return {
      ...s,
      engine: s.a.engine,
      storage: s.a.storage,
      own: { channel: s.channel.remote!, pc },
      cancel,
      sentBy: "dev-a",
    };
  }

  test.each(ways)("%s (%s), then the other device's cancel arrives: 已取消", async (_how, side, lose) => {
    const t = await underWay(side);
    lose(t.own);
    await settle();
    expect(t.record().status).not.toBe("失败");
    t.cancel();
    await until(() => t.record().status === "已取消");
    expect(t.record().error).toBeUndefined();
    // A cancelled transfer is not cancelled back.
    expect(t.relay.kinds(t.sentBy)).not.toContain("cancel");
    t.clock.advance(60_000);
    expect(t.record().status).toBe("已取消");
    await settle();
    if (side === "receiver") expect([...t.storage.lanFolder()!.files.keys()]).toEqual([]);
  });

  test.each(ways)("%s (%s) with no word from the other device: 失败 with its text", async (_how, side, lose, error) => {
    const t = await underWay(side);
    lose(t.own);
    await settle();
    // Nothing more moves meanwhile, and no other timer ends it first.
    expect(t.clock.pending()).toEqual([lanLossGraceMs]);
    t.clock.advance(lanLossGraceMs - 1);
    expect(t.record().status).not.toBe("失败");
    t.clock.advance(1);
    expect(t.record()).toMatchObject({ status: "失败", error, speed: 0 });
    expect(t.relay.kinds(t.sentBy)).toContain("cancel");
    await settle();
    if (side === "receiver") expect([...t.storage.lanFolder()!.files.keys()]).toEqual([]);
  });
});

describe("timers", () => {
  test("an offer not accepted within 120 s fails both sides with the timeout text", async () => {
    const { a, b, clock, relay } = setup();
    relay.deliver = true;
    await offerToB({ a, b }, fileOf(bytes(10)));
    clock.advance(119_999);
    expect(only(a.engine).status).toBe("等待接收");
    clock.advance(1);
    expect(only(a.engine)).toMatchObject({ status: "失败", error: lanTexts.timeout });
    expect(only(b.engine)).toMatchObject({ status: "失败", error: lanTexts.timeout });
    expect(only(b.engine).accept).toBeUndefined();
    expect(relay.kinds("dev-a")).toContain("cancel");
  });

  test("a disconnected connection gets 15 s; a completed receiver ends 10 s later without closed", async () => {
    const s = await manualSender(10);
    await s.sendWhole(bytes(10));
    expect(s.clock.pending()).toEqual([10_000]);
    s.clock.advance(10_000);
    expect(s.record()).toMatchObject({ status: "已完成" });
    expect(s.relay.kinds("dev-b")).not.toContain("cancel");

    const t = await manualSender(10);
    t.peer().setState("disconnected");
    expect(t.clock.pending()).toEqual([15_000]);
    t.clock.advance(15_000);
    expect(t.record()).toMatchObject({ status: "失败", error: lanTexts.timeout });
  });

  test("an ICE failure ends the transfer with the no-relay text", async () => {
    const s = await manualSender(10);
    s.peer().setState("failed");
    s.clock.advance(lanLossGraceMs);
    expect(s.record()).toMatchObject({ status: "失败", error: lanTexts.iceFailed });

    // Once the file is verified and stored, a failing connection ends it as done.
    const t = await manualSender(10);
    await t.sendWhole(bytes(10));
    t.peer().setState("failed");
    expect(t.record()).toMatchObject({ status: "已完成" });
    expect(t.record().error).toBeFalsy();
  });
});

describe("candidates and the connection", () => {
  test("candidates before the user accepts are buffered up to 128 and added once the offer is applied", async () => {
    const { b, network, relay } = setup();
    relay.deliver = false;
    const signal = (kind: string, payload: string) => b.engine.handleSignal(signalEvent({ kind, payload }));
    signal("offer", JSON.stringify({ sdp: "remote-offer", offer: { name: "a", size: 5, mime: "" } }));
    for (let i = 0; i < 129; i++)
      signal("candidate", JSON.stringify({ candidate: `c${i}`, sdpMid: "0", sdpMLineIndex: 0 }));
    // A candidate from another device is not taken.
    b.engine.handleSignal(signalEvent({ senderDeviceId: "dev-x", kind: "candidate", payload: "{}" }));
    await settle();
    const pc = network.peers[0] as FakePeer;
    expect(pc.addedCandidates).toEqual([]);
    await only(b.engine).accept!();
    expect(pc.addedCandidates.map((c) => c.candidate)).toEqual(Array.from({ length: 128 }, (_, i) => `c${i}`));
    signal("candidate", JSON.stringify({ candidate: "late", sdpMid: "0", sdpMLineIndex: 0 }));
    await settle();
    expect(pc.addedCandidates.at(-1)!.candidate).toBe("late");
  });

  test("losing the realtime connection fails running transfers and ends a completed one as done", async () => {
    const done = await manualSender(10);
    await done.sendWhole(bytes(10));
    done.b.engine.attachSocket(null);
    expect(done.record()).toMatchObject({ status: "已完成" });
    expect(done.record().error).toBeUndefined();
    expect(done.b.engine.liveCount()).toBe(0);

    const running = await manualSender(100);
    running.channel.send(bytes(10).buffer);
    await until(() => running.acks().length === 1);
    running.b.engine.attachSocket(null);
    expect(running.record()).toMatchObject({ status: "失败", error: lanTexts.connectionLost, speed: 0 });
  });

  test("cancel from the other device ends as 已取消; hiding cancels every live transfer", async () => {
    const { a, b, relay } = setup();
    await a.engine.send(fileOf(bytes(10), "one"), "dev-b");
    await a.engine.send(fileOf(bytes(10), "two"), "dev-b");
    await until(() => b.engine.list().length === 2);
    b.engine.cancel(b.engine.list()[0]!.id);
    await until(() => a.engine.list()[0]!.status === "已取消");
    expect(b.engine.list()[0]).toMatchObject({ status: "已取消" });
    a.engine.setVisible(false);
    expect(a.engine.list()[1]).toMatchObject({ status: "已取消" });
    expect(relay.log.filter((s) => s.from === "dev-a").at(-2)).toMatchObject({ kind: "presence", payload: "hidden" });
    await until(() => b.engine.list()[1]!.status === "已取消");
  });
});

describe("saving a received file", () => {
  test.each<[string, LanSaveOutcome | null, LanTransferRecord["saved"]]>([
    ["stored", { ok: true, name: "in (1).bin" }, { ok: true, text: "已保存到下载文件夹：in (1).bin" }],
    ["refused", { ok: false, error: "No space left on device" }, { ok: false, text: lanTexts.saveFailed }],
    ["not told (a browser's own downloads)", null, undefined],
  ])("a save the webview reports as %s shows it on the record", async (_label, outcome, saved) => {
    const s = await manualSender(10);
    await s.sendWhole(bytes(10));
    s.b.saving.outcome = outcome;
    await s.record().save!();
    expect(s.b.downloads.map((d) => d.name)).toEqual(["in.bin"]);
    expect(s.record().saved).toEqual(saved);
    expect(s.record()).toMatchObject({ status: "已完成" });
    expect(s.record().save).toBeTypeOf("function");
    // Saving again starts afresh: a failure is not left over from the last try.
    s.b.saving.outcome = null;
    await s.record().save!();
    expect(s.record().saved).toBeUndefined();
  });
});

describe("storage", () => {
  test("accepting without a private file system or without room fails with its text", async () => {
    for (const [storage, error] of [
      [null, lanTexts.noStreamingStorage],
      [Object.assign(new FakeStorage(), { quota: 1000, usage: 990 }), lanTexts.noSpace],
    ] as const) {
      const relay = new FakeRelay();
      relay.deliver = false;
      const clock = new FakeClock();
      const engine = new LanTransferEngine({
        createPeer: new FakeNetwork().createPeer,
        storage,
        setTimer: clock.setTimer,
        clearTimer: clock.clearTimer,
      });
      engine.attachSocket(relay.socketFor("dev-b", engine));
      engine.setVisible(true);
      engine.handleSignal(
        signalEvent({ kind: "offer", payload: JSON.stringify({ sdp: "s", offer: { name: "a", size: 10, mime: "" } }) }),
      );
      await only(engine).accept!();
      expect(only(engine)).toMatchObject({ status: "失败", error });
      expect(relay.kinds("dev-b")).toContain("cancel");
    }
  });

  test("a double accept opens one file and sends one answer", async () => {
    const { a, b, relay } = setup();
    const accept = (await offerToB({ a, b }, fileOf(bytes(100)))).accept!;
    await Promise.all([accept(), accept()]);
    await until(() => only(a.engine).status === "已完成");
    expect(relay.kinds("dev-b").filter((k) => k === "answer")).toHaveLength(1);
    expect(b.storage.lanFolder()!.files.size).toBe(1);
  });

  test("the clean-up removes received files older than 24 hours unless accepted in this page", async () => {
    const s = await manualSender(10);
    const folder = s.b.storage.lanFolder()!;
    const mine = [...folder.files.keys()][0]!;
    const now = s.clock.now();
    for (const name of [`${now - 25 * 3_600_000}-old`, `${now - 23 * 3_600_000}-young`, "notes", "0-zero", "x-y"]) {
      await folder.getFileHandle(name, { create: true });
    }
    await s.b.engine.cleanup();
    expect([...folder.files.keys()].sort()).toEqual(
      [mine, `${now - 23 * 3_600_000}-young`, "0-zero", "notes", "x-y"].sort(),
    );
  });

  test("discarding a received file removes its stored entry and the record", async () => {
    const { a, b } = setup();
    const { id, accept } = await offerToB({ a, b }, fileOf(bytes(100)));
    await accept!();
    await until(() => only(b.engine).status === "已完成");
    const folder = b.storage.lanFolder()!;
    await folder.getFileHandle("12-other", { create: true });
    expect(folder.files.size).toBe(2);
    b.engine.discard(id);
    expect(b.engine.list()).toEqual([]);
    await settle();
    expect([...folder.files.keys()]).toEqual(["12-other"]);
  });

  test("closing removes every record and its files and announces hidden", async () => {
    const { a, b, relay } = setup();
    await (
      await offerToB({ a, b }, fileOf(bytes(100)))
    ).accept!();
    await until(() => only(b.engine).status === "已完成");
    b.engine.close();
    expect(b.engine.list()).toEqual([]);
    await settle();
    expect(b.storage.lanFolder()!.files.size).toBe(0);
    expect(relay.log.filter((s) => s.from === "dev-b").at(-1)).toMatchObject({ kind: "presence", payload: "hidden" });
  });
});

test.each([
  ["连接中", false, true],
  ["传输中", true, true],
  ["等待接收", true, true],
  ["等待接收", false, false],
  ["已完成", true, false],
  ["失败", false, false],
] as const)("a transfer %s (outgoing %s) keeps the lock away: %s", (status, outgoing, busy) => {
  expect(isLanTransferBusy({ status, outgoing })).toBe(busy);
});
