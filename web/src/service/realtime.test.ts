import { create, fromBinary, toBinary, type MessageInitShape } from "@bufbuild/protobuf";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { clearTokens, setAccessToken } from "./api";
import { EnvelopeSchema, type Envelope } from "./gen/vemora/v1/envelope_pb";
import {
  RealtimeConnection,
  eventFromEnvelope,
  realtimeUrl,
  reconnectDelay,
  type RealtimeEvent,
  type RealtimeSocket,
} from "./realtime";

class FakeSocket implements RealtimeSocket {
  binaryType: BinaryType = "blob";
  readyState = 0;
  onopen: RealtimeSocket["onopen"] = null;
  onmessage: RealtimeSocket["onmessage"] = null;
  onerror: RealtimeSocket["onerror"] = null;
  onclose: RealtimeSocket["onclose"] = null;
  sent: Envelope[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(data: Uint8Array) {
    this.sent.push(decode(data));
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  frame(envelope: MessageInitShape<typeof EnvelopeSchema>) {
    const bytes = toBinary(EnvelopeSchema, create(EnvelopeSchema, envelope));
    this.onmessage?.({ data: bytes.slice().buffer } as MessageEvent);
  }
  raw(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
}

const decode = (data: Uint8Array) => fromBinary(EnvelopeSchema, data);

let sockets: FakeSocket[];
let events: RealtimeEvent[];
let random: number;

function connection() {
  return new RealtimeConnection((event) => events.push(event), {
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    random: () => random,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  events = [];
  random = 0;
  setAccessToken("tok-1");
});

afterEach(() => {
  vi.useRealTimers();
  clearTokens();
});

async function started() {
  const c = connection();
  c.start();
  await vi.advanceTimersByTimeAsync(0);
  return c;
}

test("opens on the API address with ws:, binary frames as buffers, and authenticates first", async () => {
  const c = await started();
  expect(sockets).toHaveLength(1);
  expect(sockets[0]!.url).toBe(realtimeUrl());
  expect(sockets[0]!.url).toMatch(/^ws:\/\/.*\/api\/v1\/ws$/);
  expect(sockets[0]!.binaryType).toBe("arraybuffer");
  c.typing("c1", "u1", true); // not open yet: dropped
  sockets[0]!.open();
  expect(sockets[0]!.sent).toHaveLength(1);
  expect(sockets[0]!.sent[0]).toMatchObject({
    protocolVersion: 1,
    requestId: "",
    body: { case: "authenticate", value: { accessToken: "tok-1" } },
  });
  c.webRtcSignal({ conversationId: "lan", targetDeviceId: "d2", transferId: "t", kind: "offer", payload: "{}" });
  expect(sockets[0]!.sent[1]!.body).toMatchObject({
    case: "webRtcSignal",
    value: {
      conversationId: "lan",
      targetDeviceId: "d2",
      senderDeviceId: "",
      transferId: "t",
      kind: "offer",
      payload: "{}",
    },
  });
  c.stop();
});

test.each([
  ["http://127.0.0.1:47800/api/v1", "http://x/", "ws://127.0.0.1:47800/api/v1/ws"],
  ["https://chat.example/api/v1", "vemora://app/", "wss://chat.example/api/v1/ws"],
  ["https://chat.example/api", "vemora://app/", "wss://chat.example/api/ws"],
  ["/api/v1", "https://page.example/index.html", "wss://page.example/api/v1/ws"],
])("realtimeUrl(%s) from %s", (base, page, url) => {
  expect(realtimeUrl(base, page)).toBe(url);
});

describe("frames to events", () => {
  const bytes = (...values: number[]) => Uint8Array.from(values);
  test.each<[string, MessageInitShape<typeof EnvelopeSchema>["body"], RealtimeEvent | null]>([
    ["authenticated", { case: "authenticated", value: { userId: "u", deviceId: "d" } }, { type: "authenticated" }],
    [
      "plain message with a seq above 2^53 and a quote",
      {
        case: "newMessage",
        value: {
          id: "m1",
          conversationId: "c1",
          senderUserId: "u2",
          senderDeviceId: "d2",
          clientMessageId: "cm",
          seq: 9007199254740993n,
          acceptedAt: "2026-01-01T00:00:00Z",
          payload: { body: { case: "plain", value: new TextEncoder().encode("你好") } },
          quote: {
            messageId: "m0",
            seq: "18446744073709551615",
            senderUserId: "u1",
            senderName: "林舟",
            kind: "TEXT",
            summary: "在吗",
            recalled: true,
          },
        },
      },
      {
        type: "message",
        message: {
          id: "m1",
          conversationId: "c1",
          senderUserId: "u2",
          senderDeviceId: "d2",
          clientMessageId: "cm",
          seq: "9007199254740993",
          payloadKind: "PLAIN",
          text: "你好",
          encryptedPayload: null,
          file: null,
          acceptedAt: "2026-01-01T00:00:00Z",
          quote: {
            messageId: "m0",
            seq: "18446744073709551615",
            senderUserId: "u1",
            senderName: "林舟",
            kind: "TEXT",
            summary: "在吗",
            recalled: true,
          },
        },
      },
    ],
    [
      "message without payload",
      { case: "newMessage", value: { id: "m2", conversationId: "c1", seq: 5n } },
      {
        type: "message",
        message: {
          id: "m2",
          conversationId: "c1",
          senderUserId: "",
          senderDeviceId: "",
          clientMessageId: "",
          seq: "5",
          payloadKind: "PLAIN",
          text: null,
          encryptedPayload: null,
          file: null,
          acceptedAt: "",
          quote: null,
        },
      },
    ],
    [
      "file message",
      {
        case: "newMessage",
        value: {
          id: "m3",
          conversationId: "c9",
          seq: 1n,
          payload: {
            body: {
              case: "file",
              value: {
                fileId: "f1",
                filename: "a.txt",
                size: 18446744073709551615n,
                mime: "text/plain",
                blake3: bytes(0xfb, 0xff),
                chunkSize: 4194304n,
                chunkCount: 3n,
                noncePrefix: bytes(1, 2, 3),
                encryptionVersion: 1,
                keyEnvelopes: [
                  { deviceId: "d1", ephemeralPublicKey: bytes(0xff), wrappedKey: bytes(0), nonce: bytes(9, 9) },
                ],
              },
            },
          },
        },
      },
      {
        type: "message",
        message: {
          id: "m3",
          conversationId: "c9",
          senderUserId: "",
          senderDeviceId: "",
          clientMessageId: "",
          seq: "1",
          payloadKind: "FILE",
          text: null,
          encryptedPayload: null,
          acceptedAt: "",
          quote: null,
          file: {
            id: "f1",
            conversationId: "c9",
            filename: "a.txt",
            size: "18446744073709551615",
            mime: "text/plain",
            chunkSize: 4194304,
            chunkCount: 3,
            blake3: "-_8",
            noncePrefix: "AQID",
            encryptionVersion: 1,
            voiceDurationMs: 0,
            keyEnvelopes: [{ deviceId: "d1", ephemeralPublicKey: "_w", wrappedKey: "AA", nonce: "CQk" }],
          },
        },
      },
    ],
    [
      "encrypted message keeps no bytes",
      { case: "newMessage", value: { id: "m4", payload: { body: { case: "encrypted", value: bytes(1) } } } },
      {
        type: "message",
        message: {
          id: "m4",
          conversationId: "",
          senderUserId: "",
          senderDeviceId: "",
          clientMessageId: "",
          seq: "0",
          payloadKind: "ENCRYPTED",
          text: null,
          encryptedPayload: null,
          file: null,
          acceptedAt: "",
          quote: null,
        },
      },
    ],
    [
      "recall receipt",
      {
        case: "receipt",
        value: {
          conversationId: "c1",
          messageId: "m1",
          recipientUserId: "u",
          seq: 3n,
          kind: "RECALL",
          occurredAt: "t1",
        },
      },
      { type: "messageRecalled", conversationId: "c1", messageId: "m1", recalledAt: "t1" },
    ],
    [
      "read receipt with a large seq",
      {
        case: "receipt",
        value: {
          conversationId: "c1",
          messageId: "m1",
          recipientUserId: "u3",
          seq: 18446744073709551615n,
          kind: "READ",
          occurredAt: "t",
        },
      },
      { type: "receipt", conversationId: "c1", userId: "u3", seq: "18446744073709551615" },
    ],
    [
      "typing",
      { case: "typing", value: { conversationId: "c1", userId: "u2", active: true } },
      { type: "typing", conversationId: "c1", userId: "u2", active: true },
    ],
    [
      "profile",
      { case: "profileUpdated", value: { userId: "u2", displayName: "苏晴", avatarId: 8 } },
      { type: "profileUpdated", userId: "u2", displayName: "苏晴", avatarId: 8 },
    ],
    ["contacts", { case: "contactsChanged", value: {} }, { type: "contactsChanged" }],
    [
      "signal",
      {
        case: "webRtcSignal",
        value: {
          conversationId: "lan",
          targetDeviceId: "d1",
          senderDeviceId: "d2",
          transferId: "t",
          kind: "answer",
          payload: "p",
        },
      },
      {
        type: "webrtc",
        signal: {
          conversationId: "lan",
          targetDeviceId: "d1",
          senderDeviceId: "d2",
          transferId: "t",
          kind: "answer",
          payload: "p",
        },
      },
    ],
    ["hello", { case: "hello", value: { minimumVersion: 1, maximumVersion: 1 } }, null],
    ["error", { case: "error", value: { code: "x", message: "y" } }, null],
    ["no body", undefined, null],
  ])("%s", async (_name, body, expected) => {
    const c = await started();
    sockets[0]!.open();
    sockets[0]!.frame({ protocolVersion: 7, body });
    expect(events).toEqual(expected ? [expected] : []);
    c.stop();
  });

  test("text frames and undecodable frames are dropped and the connection stays", async () => {
    const c = await started();
    sockets[0]!.open();
    sockets[0]!.raw('{"type":"authenticated"}');
    sockets[0]!.raw(Uint8Array.from([0xff, 0xff, 0xff]).buffer);
    sockets[0]!.frame({ body: { case: "contactsChanged", value: {} } });
    expect(events).toEqual([{ type: "contactsChanged" }]);
    expect(sockets).toHaveLength(1);
    c.stop();
  });
});

describe("reconnecting", () => {
  test.each([
    [0, 0, 500],
    [0, 0.999, 799.7],
    [1, 0, 1000],
    [5, 0, 16000],
    [6, 0, 30000],
    [6, 0.5, 30150],
    [40, 0, 30000],
  ])("delay after %d retries with random %d is %d ms", (retry, r, ms) => {
    expect(reconnectDelay(retry, () => r)).toBeCloseTo(ms, 6);
  });

  async function nextSocketAfter(ms: number) {
    const before = sockets.length;
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(sockets.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets.length).toBe(before + 1);
    return sockets.at(-1)!;
  }

  test("closes without authentication grow the wait to 30 s; authenticated resets it", async () => {
    random = 0.5;
    const c = await started();
    const waits = [650, 1150, 2150, 4150, 8150, 16150, 30150, 30150];
    for (const wait of waits) {
      sockets.at(-1)!.drop();
      await nextSocketAfter(wait);
    }
    expect(events.filter((e) => e.type === "disconnected")).toHaveLength(waits.length);
    const socket = sockets.at(-1)!;
    socket.open();
    // Only the service's authenticated frame resets the count, not an open or other frames.
    socket.frame({ body: { case: "contactsChanged", value: {} } });
    socket.drop();
    await nextSocketAfter(30150);
    sockets.at(-1)!.open();
    sockets.at(-1)!.frame({ body: { case: "authenticated", value: {} } });
    sockets.at(-1)!.drop();
    await nextSocketAfter(650);
    c.stop();
  });

  test("a reconnect uses the token current then; without a token nothing is scheduled", async () => {
    const c = await started();
    sockets[0]!.drop();
    setAccessToken("tok-2");
    await vi.advanceTimersByTimeAsync(500);
    sockets[1]!.open();
    expect(sockets[1]!.sent[0]!.body).toMatchObject({ case: "authenticate", value: { accessToken: "tok-2" } });
    clearTokens();
    sockets[1]!.drop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(2);
    expect(vi.getTimerCount()).toBe(0);
    c.stop();
  });

  test("a socket that cannot be created, in the first attempt or a reconnect, is retried with the growing wait", async () => {
    let refusals = 0;
    const c = new RealtimeConnection((event) => events.push(event), {
      createSocket: (url) => {
        if (refusals > 0) {
          refusals -= 1;
          throw new DOMException("refused", "SyntaxError");
        }
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      random: () => random,
    });
    refusals = 1;
    c.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(sockets).toHaveLength(1);
    // Inside the reconnect timer: two refusals, then a socket after 1 s and 2 s more.
    refusals = 2;
    sockets[0]!.drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(sockets).toHaveLength(2);
    expect(events.filter((e) => e.type === "disconnected")).toHaveLength(1);
    c.stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a close of a socket that is no longer current changes nothing", async () => {
    const c = await started();
    const first = sockets[0]!;
    first.drop();
    await vi.advanceTimersByTimeAsync(500);
    const eventsBefore = events.length;
    first.onclose?.({} as CloseEvent); // a late second close of the old socket
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(2);
    expect(events.length).toBe(eventsBefore);
    c.stop();
  });
});

describe("stop", () => {
  test("detaches every handler, closes the socket and sends no disconnected event", async () => {
    const c = await started();
    const socket = sockets[0]!;
    socket.open();
    c.stop();
    expect(socket.closed).toBe(true);
    expect([socket.onopen, socket.onmessage, socket.onerror, socket.onclose]).toEqual([null, null, null, null]);
    c.send({ case: "typing", value: { conversationId: "c", userId: "u", active: false } as never });
    expect(socket.sent).toHaveLength(1);
    expect(events).toEqual([]);
  });

  test.each([
    ["before the first connect", async () => {}],
    [
      "during a reconnect wait",
      async () => {
        await vi.advanceTimersByTimeAsync(0);
        sockets[0]!.drop();
      },
    ],
  ])("nothing opens after stop %s", async (_name, before) => {
    const c = connection();
    c.start();
    await before();
    const opened = sockets.length;
    c.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(opened);
  });

  test("start, stop, start (a double effect) leaves exactly one live socket", async () => {
    const c = connection();
    c.start();
    c.stop();
    c.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(1);
    sockets[0]!.drop();
    c.stop();
    c.start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(2);
    c.stop();
  });
});

describe("oversized texts in frames", () => {
  const frameText = (text: string) => {
    const envelope = create(EnvelopeSchema, {
      body: {
        case: "newMessage",
        value: {
          id: "m1",
          conversationId: "c1",
          seq: 1n,
          payload: { body: { case: "plain", value: new TextEncoder().encode(text) } },
          quote: { messageId: "m0", summary: text },
        },
      },
    });
    const event = eventFromEnvelope(fromBinary(EnvelopeSchema, toBinary(EnvelopeSchema, envelope)));
    if (event?.type !== "message") throw new Error("no message event");
    return event.message;
  };

  test.each<[string, string, string]>([
    ["Latin letters", "a".repeat(4_000_000), "a"],
    ["Chinese characters", "长".repeat(4_000_000), "长"],
    ["emoji (two units each)", "😀".repeat(2_000_000), "😀"],
    ["a mix", "长a😀".repeat(1_000_000), ""],
  ])("a 4,000,000-unit text of %s keeps its first 16,384 units and is marked", (_case, text, unit) => {
    const message = frameText(text);
    const kept = message.text!;
    expect(kept.endsWith("…")).toBe(true);
    expect(kept.length).toBeLessThanOrEqual(16_385);
    expect(kept.length).toBeGreaterThanOrEqual(16_384);
    expect(text.startsWith(kept.slice(0, -1))).toBe(true);
    if (unit) expect(kept.slice(0, -1)).toBe(unit.repeat((kept.length - 1) / unit.length));
    expect(message.quote!.summary).toBe(kept);
  });

  test("a text of exactly the limit arrives whole", () => {
    const text = "长".repeat(16_384);
    expect(frameText(text).text).toBe(text);
  });
});
