// The realtime connection: one WebSocket per signed-in page, binary Envelope
// frames, the access token as the first frame.
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import { WebSocketServer, type RawData, type WebSocket } from "ws";
import {
  AuthenticatedSchema,
  EnvelopeSchema,
  ProtocolErrorSchema,
  TypingSchema,
  WebRtcSignalSchema,
  type Envelope,
  type WebRtcSignal,
} from "./gen/vemora/v1/envelope_pb.ts";
import type { Session, State } from "./state.ts";

export type Body = Envelope["body"];

interface Connection {
  socket: WebSocket;
  session: Session | null;
}

const AUTH_TIMEOUT_MS = 10_000;
/** Close code sent when the first frame does not authenticate. */
export const CLOSE_UNAUTHORIZED = 4401;
export const LAN_CONVERSATION = "lan-v1";
export const LAN_PRESENCE_MS = 15_000;

export class RealtimeHub {
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  private readonly connections = new Set<Connection>();

  constructor(
    private readonly state: State,
    private readonly onEvent: (text: string) => void = () => {},
  ) {}

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    this.server.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
  }

  private accept(socket: WebSocket): void {
    const connection: Connection = { socket, session: null };
    this.connections.add(connection);
    const timer = setTimeout(() => {
      if (!connection.session) socket.close(CLOSE_UNAUTHORIZED, "authentication required");
    }, AUTH_TIMEOUT_MS);
    socket.on("message", (data, isBinary) => {
      if (!isBinary) return;
      let envelope: Envelope;
      try {
        envelope = fromBinary(EnvelopeSchema, toBytes(data));
      } catch {
        return;
      }
      this.receive(connection, envelope);
    });
    socket.on("close", () => {
      clearTimeout(timer);
      this.connections.delete(connection);
    });
    socket.on("error", () => socket.terminate());
  }

  private receive(connection: Connection, envelope: Envelope): void {
    const body = envelope.body;
    if (!connection.session) {
      if (body.case !== "authenticate") {
        this.refuse(connection);
        return;
      }
      const session = this.state.sessionsByAccess.get(body.value.accessToken);
      if (!session || session.revoked || session.accessExpiresAt <= this.state.clock.now()) {
        this.refuse(connection);
        return;
      }
      connection.session = session;
      this.send(connection, {
        case: "authenticated",
        value: create(AuthenticatedSchema, { userId: session.userId, deviceId: session.deviceId }),
      });
      this.onEvent(`socket authenticated user=${session.userId} device=${session.deviceId}`);
      return;
    }
    const session = connection.session;
    if (body.case === "webRtcSignal") this.relaySignal(session, body.value);
    else if (body.case === "typing") this.relayTyping(session, body.value.conversationId, body.value.active);
  }

  private refuse(connection: Connection): void {
    this.send(connection, {
      case: "error",
      value: create(ProtocolErrorSchema, { code: "unauthorized", message: "invalid access token" }),
    });
    connection.socket.close(CLOSE_UNAUTHORIZED, "unauthorized");
  }

  /** Signals pass only between devices of one user; the service names the sender. */
  private relaySignal(session: Session, signal: WebRtcSignal): void {
    const device = this.state.devices.get(session.deviceId);
    if (!device) return;
    if (signal.kind === "presence" && signal.targetDeviceId === "") {
      device.lanVisibleUntil = signal.payload === "visible" ? this.state.clock.now() + LAN_PRESENCE_MS : 0;
      return;
    }
    const target = this.state.devices.get(signal.targetDeviceId);
    if (!target || target.userId !== session.userId || target.id === session.deviceId) return;
    const relayed = create(WebRtcSignalSchema, { ...signal, senderDeviceId: session.deviceId });
    for (const c of this.connections) {
      if (c.session && c.session.deviceId === target.id && c.session.userId === session.userId) {
        this.send(c, { case: "webRtcSignal", value: relayed });
      }
    }
  }

  private relayTyping(session: Session, conversationId: string, active: boolean): void {
    const conversation = this.state.conversations.get(conversationId);
    if (!conversation || !conversation.members.has(session.userId)) return;
    const others = [...conversation.members.keys()].filter((id) => id !== session.userId);
    this.pushToUsers(others, {
      case: "typing",
      value: create(TypingSchema, { conversationId, userId: session.userId, active }),
    });
  }

  private send(connection: Connection, body: Body): void {
    if (connection.socket.readyState !== connection.socket.OPEN) return;
    connection.socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body })), {
      binary: true,
    });
  }

  /** Sends a body to every authenticated socket of the given users, but those of one session. */
  pushToUsers(userIds: Iterable<string>, body: Body, exceptSessionId?: string): void {
    const targets = new Set(userIds);
    for (const c of this.connections) {
      if (!c.session || !targets.has(c.session.userId)) continue;
      if (exceptSessionId && c.session.id === exceptSessionId) continue;
      this.send(c, body);
    }
  }

  online(userId: string): boolean {
    for (const c of this.connections) if (c.session?.userId === userId) return true;
    return false;
  }

  deviceConnected(deviceId: string): boolean {
    for (const c of this.connections) if (c.session?.deviceId === deviceId) return true;
    return false;
  }

  /** Closes the sockets of a session (after a sign-out) or of a user (test control); all when neither is given. */
  drop(filter: { sessionId?: string; userId?: string } = {}): number {
    let count = 0;
    for (const c of this.connections) {
      if (filter.sessionId && c.session?.id !== filter.sessionId) continue;
      if (filter.userId && c.session?.userId !== filter.userId) continue;
      c.socket.terminate();
      this.connections.delete(c);
      count++;
    }
    return count;
  }

  close(): void {
    for (const c of this.connections) c.socket.terminate();
    this.connections.clear();
    this.server.close();
  }
}

function toBytes(data: RawData): Uint8Array {
  if (Array.isArray(data)) return new Uint8Array(Buffer.concat(data));
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}
