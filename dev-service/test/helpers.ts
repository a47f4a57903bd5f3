// Shared pieces of the contract suite: a service on a free port, a small HTTP
// client, sign-in with a solved proof of work and a WebSocket that collects frames.
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import WebSocket from "ws";
import { Clock } from "../src/clock.ts";
import { AuthenticateSchema, EnvelopeSchema, type Envelope } from "../src/gen/vemora/v1/envelope_pb.ts";
import { solvePow } from "../src/pow.ts";
import { startService, type RunningService, type StartOptions } from "../src/service.ts";

export const PASSWORD = "vemora-demo";

export async function startTestService(opts: StartOptions = {}): Promise<RunningService> {
  return startService({ port: 0, powDifficulty: 4, testControl: true, clock: new Clock(), ...opts });
}

export interface Reply {
  status: number;
  json: any;
  headers: Headers;
  bytes: Uint8Array;
}

export interface RequestOptions {
  token?: string | null;
  body?: unknown;
  raw?: Uint8Array;
  headers?: Record<string, string>;
}

export async function call(
  svc: RunningService,
  method: string,
  path: string,
  opts: RequestOptions = {},
): Promise<Reply> {
  const headers: Record<string, string> = { ...opts.headers };
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  let body: Uint8Array | string | undefined;
  if (opts.raw) {
    headers["Content-Type"] = "application/octet-stream";
    body = opts.raw;
  } else if (opts.body !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(opts.body);
  }
  const url = path.startsWith("/__control") ? `http://127.0.0.1:${svc.port}${path}` : `${svc.baseUrl}${path}`;
  const res = await fetch(url, { method, headers, body });
  const bytes = new Uint8Array(await res.arrayBuffer());
  let json: any = null;
  if ((res.headers.get("content-type") ?? "").includes("json") && bytes.length > 0) {
    json = JSON.parse(new TextDecoder().decode(bytes));
  }
  return { status: res.status, json, headers: res.headers, bytes };
}

export async function solvedPow(svc: RunningService) {
  const challenge = (await call(svc, "POST", "/auth/pow/challenge", { body: {} })).json;
  return { challengeId: challenge.challengeId as string, nonce: solvePow(challenge.payload, challenge.difficulty) };
}

/** A login request's body; the client is the Linux desktop one unless told it is the web client. */
export function loginBody(
  accountNumber: string,
  pow: unknown,
  password = PASSWORD,
  opts: { deviceId?: string; clientKind?: "NATIVE" | "WEB" } = {},
) {
  const clientKind = opts.clientKind ?? "NATIVE";
  return {
    accountNumber,
    password,
    deviceName: "Linux (test)",
    platform: clientKind === "WEB" ? "WEB" : "LINUX",
    clientKind,
    ...(opts.deviceId ? { deviceId: opts.deviceId } : {}),
    pow,
  };
}

export interface SignedIn {
  accessToken: string;
  refreshToken: string;
  sessionId: string;
  deviceId: string;
  userId: string;
  token: string;
}

export async function signIn(
  svc: RunningService,
  accountNumber: string,
  opts: { password?: string; deviceId?: string; clientKind?: "NATIVE" | "WEB" } = {},
): Promise<SignedIn> {
  const reply = await call(svc, "POST", "/auth/login", {
    body: loginBody(accountNumber, await solvedPow(svc), opts.password, opts),
  });
  if (reply.status !== 200)
    throw new Error(`sign-in of ${accountNumber} failed: ${reply.status} ${JSON.stringify(reply.json)}`);
  const j = reply.json;
  return { ...j, userId: j.user.id, token: j.accessToken };
}

/** Signs the accounts in at once; the sessions come back in the order given. */
export function signInAll(svc: RunningService, ...accountNumbers: string[]): Promise<SignedIn[]> {
  return Promise.all(accountNumbers.map((n) => signIn(svc, n)));
}

export function userId(svc: RunningService, accountNumber: string): string {
  return svc.state.usersByNumber.get(accountNumber)!.id;
}

export function conversationOf(svc: RunningService, kind: "DIRECT" | "GROUP", ...accountNumbers: string[]) {
  const ids = accountNumbers.map((n) => userId(svc, n));
  const found = [...svc.state.conversations.values()].find(
    (c) => c.kind === kind && c.members.size === ids.length && ids.every((id) => c.members.has(id)),
  );
  if (!found) throw new Error(`no ${kind} conversation of ${accountNumbers.join(", ")}`);
  return found.id;
}

/** A realtime connection that keeps every envelope it receives. */
export class TestSocket {
  readonly frames: Envelope[] = [];
  private waiters: { pick: (e: Envelope) => boolean; resolve: (e: Envelope) => void }[] = [];
  private cursor = 0;
  readonly closed: Promise<number>;

  private constructor(readonly ws: WebSocket) {
    ws.on("message", (data, isBinary) => {
      if (!isBinary) return;
      const envelope = fromBinary(EnvelopeSchema, new Uint8Array(data as Buffer));
      this.frames.push(envelope);
      this.waiters = this.waiters.filter((w) => {
        if (!w.pick(envelope)) return true;
        w.resolve(envelope);
        return false;
      });
    });
    this.closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  }

  static async open(svc: RunningService): Promise<TestSocket> {
    const ws = new WebSocket(`ws://127.0.0.1:${svc.port}/api/v1/ws`);
    await new Promise<void>((resolve, reject) => {
      ws.once("open", () => resolve());
      ws.once("error", reject);
    });
    return new TestSocket(ws);
  }

  /** Opens and authenticates; resolves once the service answered "authenticated". */
  static async signedIn(svc: RunningService, token: string): Promise<TestSocket> {
    const socket = await TestSocket.open(svc);
    socket.send({ case: "authenticate", value: create(AuthenticateSchema, { accessToken: token }) });
    await socket.next((e) => e.body.case === "authenticated");
    return socket;
  }

  send(body: Envelope["body"]): void {
    this.ws.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body })));
  }

  /** The next frame (after those already taken) that matches; frames before it are skipped. */
  next(pick: (e: Envelope) => boolean): Promise<Envelope> {
    for (; this.cursor < this.frames.length; this.cursor++) {
      const e = this.frames[this.cursor]!;
      if (pick(e)) {
        this.cursor++;
        return Promise.resolve(e);
      }
    }
    return new Promise((resolve) => {
      this.waiters.push({
        pick,
        resolve: (e) => {
          this.cursor = this.frames.length;
          resolve(e);
        },
      });
    });
  }

  /** Frames received so far whose body is of the given case. */
  bodies(kind: NonNullable<Envelope["body"]["case"]>) {
    return this.frames.filter((e) => e.body.case === kind).map((e) => e.body.value);
  }

  close(): void {
    this.ws.close();
  }
}

/**
 * Waits until every socket has received a message posted as `as` in the
 * conversation: frames pushed to a socket before it have then all arrived.
 */
export async function barrier(
  svc: RunningService,
  conversationId: string,
  as: string,
  sockets: TestSocket[],
): Promise<void> {
  const text = `barrier-${Math.random()}`;
  const reply = await call(svc, "POST", "/__control/post", { body: { as, conversationId, text } });
  if (reply.status !== 200) throw new Error(`barrier failed: ${reply.status}`);
  await Promise.all(
    sockets.map((s) => s.next((e) => e.body.case === "newMessage" && e.body.value.id === reply.json.message.id)),
  );
}

const b64 = (n: number, fill: number) => Buffer.alloc(n, fill).toString("base64url");

/** Uploads a one-byte file to the conversation and sends it; answers the message. */
export async function sendFile(
  svc: RunningService,
  s: SignedIn,
  conversationId: string,
  file: { filename: string; mime: string; clientMessageId: string; voiceDurationMs?: number },
) {
  const envelope = { deviceId: s.deviceId, ephemeralPublicKey: b64(32, 1), wrappedKey: b64(48, 1), nonce: b64(12, 1) };
  const init = await call(svc, "POST", "/files/init", {
    token: s.token,
    body: {
      conversationId,
      filename: file.filename,
      size: "1",
      mime: file.mime,
      noncePrefix: b64(8, 1),
      encryptionVersion: 1,
      keyEnvelopes: [envelope],
    },
  });
  const id = init.json.id;
  await call(svc, "PUT", `/files/${id}/chunks/0`, { token: s.token, raw: new Uint8Array(17) });
  await call(svc, "POST", `/files/${id}/complete`, { token: s.token, body: { blake3: b64(32, 2) } });
  const body: Record<string, unknown> = { clientMessageId: file.clientMessageId, fileId: id };
  if (file.voiceDurationMs) body.voiceDurationMs = file.voiceDurationMs;
  const sent = await call(svc, "POST", `/conversations/${conversationId}/messages`, { token: s.token, body });
  if (sent.status !== 200)
    throw new Error(`sending ${file.filename} failed: ${sent.status} ${JSON.stringify(sent.json)}`);
  return sent.json.message;
}
