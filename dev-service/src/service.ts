// The stand-in service: HTTP under /api/v1, the WebSocket at /api/v1/ws and,
// when enabled, the test control under /__control.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { Clock } from "./clock.ts";
import { controlRouter } from "./control.ts";
import { defaultOptions, type Core, type ServiceOptions } from "./core.ts";
import { HttpError } from "./errors.ts";
import {
  RawAnswer,
  Router,
  corsHeaders,
  parseCookies,
  parseJsonBody,
  preflightHeaders,
  readBody,
  writeJson,
  type RequestContext,
} from "./http.ts";
import { PowChallenges } from "./pow.ts";
import { RealtimeHub } from "./realtime.ts";
import { Rules, type RequestLogEntry } from "./rules.ts";
import { applySeed, type SeedInfo } from "./seed.ts";
import { State } from "./state.ts";
import { registerAuth } from "./api/auth.ts";
import { registerContacts } from "./api/contacts.ts";
import { registerConversations } from "./api/conversations.ts";
import { registerDevices } from "./api/devices.ts";
import { registerFiles } from "./api/files.ts";
import { registerLan } from "./api/lan.ts";
import { registerMessages } from "./api/messages.ts";

export const API_PREFIX = "/api/v1";
const CONTROL_PREFIX = "/__control";
const LOG_LIMIT = 10_000;

export interface StartOptions extends Partial<ServiceOptions> {
  port?: number;
  seed?: string;
  /** The highest seq of every conversation before its first message. */
  seqBase?: bigint;
  testControl?: boolean;
  clock?: Clock;
  /** Lines about the service's own doings (not requests). */
  onLog?: (line: string) => void;
}

export interface RunningService {
  port: number;
  baseUrl: string;
  seed: SeedInfo;
  state: State;
  clock: Clock;
  core: Core;
  close(): Promise<void>;
}

export async function startService(opts: StartOptions = {}): Promise<RunningService> {
  const clock = opts.clock ?? new Clock();
  const options: ServiceOptions = { ...defaultOptions };
  for (const key of Object.keys(defaultOptions) as (keyof ServiceOptions)[]) {
    const value = opts[key];
    if (value !== undefined) options[key] = value;
  }
  const state = new State(clock, opts.seqBase ?? 0n);
  const seed = applySeed(state, opts.seed ?? "demo");
  const hub = new RealtimeHub(state, opts.onLog);
  const router = new Router();
  const core: Core = { state, clock, hub, options, router };
  const pow = new PowChallenges(clock, options.powTtlMs, options.powDifficulty);
  registerAuth(core, pow);
  registerDevices(core);
  registerContacts(core);
  registerConversations(core);
  registerMessages(core);
  registerFiles(core);
  registerLan(core);

  const rules = new Rules();
  const log: RequestLogEntry[] = [];
  let logIndex = 0;
  // Every socket the listener took, upgraded or held ones too: the server's
  // close waits for all of them, and it only ends the HTTP ones itself.
  const sockets = new Set<Socket>();
  const endAllSockets = () => {
    for (const socket of sockets) socket.destroy();
    sockets.clear();
  };
  // Answers the restart request first, then goes down.
  const restart = (downMs: number, whileDown: () => void) => {
    setTimeout(() => {
      const port = (server.address() as AddressInfo).port;
      hub.drop({});
      server.close(() => {
        whileDown();
        setTimeout(() => server.listen(port, "127.0.0.1"), downMs);
      });
      server.closeAllConnections();
      endAllSockets();
    }, 50);
  };
  const control = opts.testControl ? controlRouter(core, rules, log, pow, restart) : null;

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((err) => {
      opts.onLog?.(`internal error: ${err instanceof Error ? err.stack : String(err)}`);
      if (!res.headersSent) writeJson(res, 500, { error: "internal_error" }, corsHeaders(req));
      else res.destroy();
    });
  });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = (req.method ?? "GET").toUpperCase();
    const cors = corsHeaders(req);

    if (method === "OPTIONS") {
      const headers = preflightHeaders(req);
      res.writeHead(headers ? 204 : 403, headers ?? {});
      res.end();
      return;
    }

    let which: Router | null = null;
    let path = url.pathname;
    if (path === API_PREFIX || path.startsWith(`${API_PREFIX}/`)) {
      which = router;
      path = path.slice(API_PREFIX.length) || "/";
    } else if (control && (path === CONTROL_PREFIX || path.startsWith(`${CONTROL_PREFIX}/`))) {
      which = control;
      path = path.slice(CONTROL_PREFIX.length) || "/";
    }
    const ctx: RequestContext = {
      req,
      method,
      path,
      query: url.searchParams,
      params: {},
      body: undefined,
      raw: null,
      cookies: parseCookies(req.headers.cookie),
      responseHeaders: {},
      userId: null,
    };
    const logged = which === router;
    let status = 500;
    try {
      if (!which) throw new HttpError(404, "not_found");
      const found = which.match(method, path);
      if (found === null) throw new HttpError(404, "not_found");
      if (found === "method") throw new HttpError(405, "method_not_allowed");
      if (which === router) {
        const rule = rules.take(method, path);
        if (rule?.action === "stall") {
          await rules.stall(rule);
          if (rule.drop) {
            status = 0;
            res.destroy();
            return;
          }
        } else if (rule) throw new HttpError(rule.status, rule.error);
      }
      ctx.params = found.params;
      const bytes = await readBody(req, found.route.bodyLimit);
      if (found.route.rawBody) ctx.raw = bytes;
      else ctx.body = parseJsonBody(bytes);
      const answer = await found.route.handler(ctx);
      if (answer instanceof RawAnswer) {
        status = answer.status;
        res.writeHead(status, {
          ...cors,
          ...ctx.responseHeaders,
          "Content-Type": answer.contentType,
          "Content-Length": answer.bytes.length,
        });
        res.end(answer.bytes);
      } else {
        status = answer === undefined ? 204 : 200;
        writeJson(res, status, answer, { ...cors, ...ctx.responseHeaders });
      }
    } catch (err) {
      if (!(err instanceof HttpError)) throw err;
      status = err.status;
      writeJson(res, status, { error: err.code, ...err.extra }, { ...cors, ...ctx.responseHeaders });
    } finally {
      if (logged) {
        log.push({
          index: logIndex++,
          at: new Date(clock.now()).toISOString(),
          method,
          path: url.pathname + url.search,
          status,
          userId: ctx.userId,
          origin: req.headers.origin ?? null,
        });
        if (log.length > LOG_LIMIT) log.splice(0, log.length - LOG_LIMIT);
      }
    }
  }

  server.on("connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== `${API_PREFIX}/ws`) {
      socket.destroy();
      return;
    }
    // The socket's path under the API, as the fail and stall rules name it.
    const rule = rules.take("GET", "/ws");
    if (rule?.action === "fail") {
      socket.end(`HTTP/1.1 ${rule.status} Injected\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    if (rule?.drop) {
      void rules.stall(rule).then(() => socket.destroy());
      return;
    }
    if (rule) {
      // Held open without an answer; the handshake goes on once the stall ends, unless the client gave up.
      void rules.stall(rule).then(() => {
        if (!socket.destroyed) hub.handleUpgrade(req, socket, head);
      });
      return;
    }
    hub.handleUpgrade(req, socket, head);
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port ?? 47800, "127.0.0.1", () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;

  return {
    port,
    baseUrl: `http://127.0.0.1:${port}${API_PREFIX}`,
    seed,
    state,
    clock,
    core,
    close: () =>
      new Promise<void>((resolve) => {
        rules.clear();
        hub.close();
        server.close(() => resolve());
        server.closeAllConnections();
        endAllSockets();
      }),
  };
}
