// A small HTTP layer: routing by method and path pattern, JSON and raw bodies,
// CORS for the client's origins, the request log and injected failures.
import type { IncomingMessage, ServerResponse } from "node:http";
import { HttpError, badRequest, notFound } from "./errors.ts";

export interface RequestContext {
  req: IncomingMessage;
  method: string;
  /** Path below the API prefix, e.g. "/conversations/abc/messages". */
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  /** Parsed JSON body (undefined when there is none), or the raw bytes for raw routes. */
  body: unknown;
  raw: Buffer | null;
  cookies: Map<string, string>;
  /** Headers added to the answer (Set-Cookie and the like). */
  responseHeaders: Record<string, string | string[]>;
  /** User id of the request once authenticated, for the request log. */
  userId: string | null;
}

export type Answer =
  undefined | Record<string, unknown> | { status: number; json?: unknown; bytes?: Buffer; contentType?: string };

export class RawAnswer {
  constructor(
    readonly status: number,
    readonly bytes: Buffer,
    readonly contentType: string,
  ) {}
}

export type Handler = (ctx: RequestContext) => Promise<Answer | RawAnswer> | Answer | RawAnswer;

interface Route {
  method: string;
  segments: string[];
  handler: Handler;
  rawBody: boolean;
  /** Largest body accepted, in bytes. */
  bodyLimit: number;
}

export interface RouteOptions {
  /** The body is handed over as bytes (a file chunk), not read as JSON. */
  rawBody?: boolean;
  /** Largest body accepted; JSON_LIMIT unless the route needs more. */
  bodyLimit?: number;
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler, opts: RouteOptions = {}): void {
    this.routes.push({
      method,
      segments: split(pattern),
      handler,
      rawBody: opts.rawBody ?? false,
      bodyLimit: opts.bodyLimit ?? JSON_LIMIT,
    });
  }

  match(method: string, path: string): { route: Route; params: Record<string, string> } | "method" | null {
    const parts = split(path);
    let pathMatched = false;
    for (const route of this.routes) {
      const params = matchSegments(route.segments, parts);
      if (!params) continue;
      pathMatched = true;
      if (route.method === method) return { route, params };
    }
    return pathMatched ? "method" : null;
  }
}

function split(path: string): string[] {
  return path.split("/").filter((s) => s.length > 0);
}

function matchSegments(pattern: string[], parts: string[]): Record<string, string> | null {
  if (pattern.length !== parts.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const p = pattern[i]!;
    if (p.startsWith(":")) {
      let value: string;
      try {
        value = decodeURIComponent(parts[i]!);
      } catch {
        return null;
      }
      params[p.slice(1)] = value;
    } else if (p !== parts[i]) {
      return null;
    }
  }
  return params;
}

// --- CORS -------------------------------------------------------------------

const loopbackOrigin = /^http:\/\/(127\.0\.0\.1|localhost)(:[0-9]{1,5})?$/;

export function allowedOrigin(origin: string | undefined): boolean {
  if (!origin) return false;
  return origin === "vemora://app" || loopbackOrigin.test(origin);
}

export function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  if (!allowedOrigin(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin!,
    "Access-Control-Allow-Credentials": "true",
    Vary: "Origin",
  };
}

export function preflightHeaders(req: IncomingMessage): Record<string, string> | null {
  if (!allowedOrigin(req.headers.origin)) return null;
  const requested = req.headers["access-control-request-headers"];
  return {
    ...corsHeaders(req),
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers":
      typeof requested === "string" && requested.length > 0 ? requested : "Authorization, Content-Type",
    "Access-Control-Max-Age": "600",
  };
}

// --- bodies and cookies -----------------------------------------------------

export const JSON_LIMIT = 1024 * 1024;

export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"] ?? "0");
    if (declared > limit) {
      reject(new HttpError(413, "payload_too_large"));
      req.resume();
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let failed = false;
    req.on("data", (chunk: Buffer) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, "payload_too_large"));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on("error", (err) => {
      if (!failed) reject(err);
    });
  });
}

export function parseJsonBody(bytes: Buffer): unknown {
  if (bytes.length === 0) return undefined;
  try {
    return JSON.parse(bytes.toString("utf8"));
  } catch {
    throw badRequest("invalid_json");
  }
}

export function parseCookies(header: string | undefined): Map<string, string> {
  const cookies = new Map<string, string>();
  if (!header) return cookies;
  for (const part of header.split(";")) {
    const eq = part.indexOf("=");
    if (eq <= 0) continue;
    cookies.set(part.slice(0, eq).trim(), part.slice(eq + 1).trim());
  }
  return cookies;
}

export function writeJson(
  res: ServerResponse,
  status: number,
  value: unknown,
  headers: Record<string, string | string[]>,
): void {
  if (value === undefined || status === 204) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(value);
  res.writeHead(status, {
    ...headers,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
  });
  res.end(text);
}

export function routeNotFound(): HttpError {
  return notFound("not_found");
}
