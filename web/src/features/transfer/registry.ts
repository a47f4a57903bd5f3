import type { TransferRecord } from "../conversations";
import { apiBaseUrl, cookieCredentials, currentAccessToken, refreshSession } from "../../service";
import { markNetworkFailure } from "../../lib/networkFailure";

export type { TransferRecord };

/** How long a finished transfer stays listed. */
export const transferRemovalDelayMs = 5000;

export const transferStatus = {
  waiting: "等待发送",
  uploading: "上传中",
  paused: "已暂停",
  failed: "失败",
  downloading: "下载中",
  done: "已完成",
  cancelled: "已取消",
} as const;

type Listener = () => void;

interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * The page-wide list of running and recently finished transfers. The
 * snapshot is a new array on every change and the same one between changes,
 * so it can back an external store.
 */
export class TransferRegistry {
  private readonly records = new Map<string, TransferRecord>();
  private readonly listeners = new Set<Listener>();
  private readonly removals = new Map<string, unknown>();
  private snapshot: TransferRecord[] = [];
  private readonly timers: Timers;

  constructor(
    timers: Timers = { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as number) },
  ) {
    this.timers = timers;
  }

  private changed(): void {
    this.snapshot = [...this.records.values()];
    for (const listener of [...this.listeners]) listener();
  }

  private cancelRemoval(id: string): void {
    const timer = this.removals.get(id);
    if (timer === undefined) return;
    this.timers.clearTimeout(timer);
    this.removals.delete(id);
  }

  put = (record: TransferRecord): void => {
    this.cancelRemoval(record.id);
    this.records.set(record.id, record);
    this.changed();
  };

  list = (): TransferRecord[] => this.snapshot;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  get = (id: string): TransferRecord | undefined => this.records.get(id);

  update = (fields: Partial<TransferRecord> & { id: string }): void => {
    const held = this.records.get(fields.id);
    this.put(held ? { ...held, ...fields } : (fields as TransferRecord));
  };

  finish = (id: string, status: string, fields: Partial<TransferRecord> = {}): void => {
    const held = this.records.get(id);
    if (!held) return;
    const record = { ...held, ...fields, id, status };
    this.put(record);
    if (status === transferStatus.failed && record.persistent === true) return;
    this.removals.set(
      id,
      this.timers.setTimeout(() => {
        this.removals.delete(id);
        if (this.records.delete(id)) this.changed();
      }, transferRemovalDelayMs),
    );
  };

  remove = (id: string): void => {
    this.cancelRemoval(id);
    if (this.records.delete(id)) this.changed();
  };
}

/** The one registry of the page. */
export const transferRegistry = new TransferRegistry();
export const putTransfer = transferRegistry.put;
export const listTransfers = transferRegistry.list;
export const subscribeTransfers = transferRegistry.subscribe;
export const updateTransfer = transferRegistry.update;
export const finishTransfer = transferRegistry.finish;
export const removeTransfer = transferRegistry.remove;

const busyStatuses = new Set<string>(["上传中", "下载中", "等待发送", "已暂停", "连接中", "传输中"]);

/** Whether the user is waiting for a transfer: the PIN lock does not lock meanwhile. */
export function isTransferBusy(records: readonly TransferRecord[] = listTransfers()): boolean {
  return records.some((r) => r.background !== true && busyStatuses.has(r.status));
}

export function abortError(message: string): Error {
  const error = new Error(message);
  error.name = "AbortError";
  return error;
}

export const transferStoppedText = "传输已终止";

/** Lets a transfer stop between its steps: a paused gate holds every waiter until resumed or aborted. */
export class PauseGate {
  paused = false;
  private readonly waiters = new Set<() => void>();

  pause(): void {
    this.paused = true;
  }

  resume(): void {
    this.paused = false;
    for (const wake of [...this.waiters]) wake();
  }

  async wait(signal?: AbortSignal): Promise<void> {
    while (this.paused && !signal?.aborted) {
      await new Promise<void>((resolve) => {
        const wake = () => {
          this.waiters.delete(wake);
          signal?.removeEventListener("abort", wake);
          resolve();
        };
        this.waiters.add(wake);
        signal?.addEventListener("abort", wake);
      });
    }
    if (signal?.aborted) throw abortError(transferStoppedText);
  }
}

/** A chunk request that showed no sign of life for too long; the transfer can be tried again. */
export class TransferStalledError extends Error {
  constructor(path: string) {
    super(`the service stopped answering ${path.split("?")[0]}`);
    this.name = "TimeoutError";
  }
}

/** How long a chunk request may go without any sign of life (its answer, or bytes of its body). */
export const chunkIdleTimeoutMs = 30_000;

/**
 * The slowest link a chunk body is given time for, in bytes per second: while
 * a body goes out, fetch shows no progress at all, so the wait for the answer
 * allows the time the body takes at this rate on top of the idle deadline.
 */
export const slowestSendRate = 32 * 1024;

function bodyBytes(body: BodyInit | null | undefined): number {
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
  if (body instanceof Blob) return body.size;
  return typeof body === "string" ? body.length : 0;
}

/** Statuses whose answer carries no body (a Response of them cannot be made with one). */
const bodilessStatuses = new Set([101, 204, 205, 304]);

export interface AuthedFetchDeps {
  fetch: typeof fetch;
  baseUrl: string;
  token: () => string | null;
  refresh: () => Promise<unknown>;
  credentials: () => RequestCredentials;
  /** Calls `fire` once after `ms`; answers the function that cancels it. */
  startTimer?: (ms: number, fire: () => void) => () => void;
  idleTimeoutMs?: number;
}

const pageTimer = (ms: number, fire: () => void) => {
  const timer = setTimeout(fire, ms);
  return () => clearTimeout(timer);
};

/**
 * A raw request to the service for bodies that are not JSON (chunks). A 401
 * refreshes the session once (unless another caller already did) and the
 * request goes once more.
 *
 * The webview never gives up on a request by itself: a service that accepts
 * a chunk and never answers would hold its transfer for good. So each request
 * is aborted once it shows no sign of life for the idle deadline (the wait
 * for the answer also allows the body's time at a slow link's rate); a slow
 * transfer that keeps moving is never cut. A stall fails with
 * `TransferStalledError`, a failure to reach the service is marked as a
 * network failure, and the caller's own abort ends it with the platform's
 * abort error.
 */
export function createAuthedFetch(deps: AuthedFetchDeps) {
  const startTimer = deps.startTimer ?? pageTimer;
  const idleMs = deps.idleTimeoutMs ?? chunkIdleTimeoutMs;

  const send = async (path: string, init: RequestInit, token: string | null): Promise<Response> => {
    const headers = new Headers(init.headers);
    if (token) headers.set("Authorization", `Bearer ${token}`);
    else headers.delete("Authorization");

    const controller = new AbortController();
    const outer = init.signal;
    const forward = () => controller.abort(outer?.reason);
    if (outer?.aborted) forward();
    else outer?.addEventListener("abort", forward, { once: true });
    let stalled: (error: Error) => void = () => {};
    const stall = new Promise<never>((_resolve, reject) => {
      stalled = reject;
    });
    stall.catch(() => undefined);
    let cancelTimer = () => {};
    const arm = (ms: number) => {
      cancelTimer();
      cancelTimer = startTimer(ms, () => {
        const error = new TransferStalledError(path);
        stalled(error);
        controller.abort(error);
      });
    };
    const end = () => {
      cancelTimer();
      cancelTimer = () => {};
      outer?.removeEventListener("abort", forward);
    };

    arm(idleMs + (bodyBytes(init.body) * 1000) / slowestSendRate);
    let response: Response;
    try {
      response = await Promise.race([
        deps.fetch(`${deps.baseUrl}${path}`, {
          ...init,
          headers,
          credentials: deps.credentials(),
          signal: controller.signal,
        }),
        stall,
      ]);
    } catch (error) {
      end();
      throw markNetworkFailure(error);
    }
    if (!response.body || bodilessStatuses.has(response.status)) {
      end();
      return response;
    }
    // The body runs under the same deadline, renewed by every piece that arrives.
    arm(idleMs);
    const reader = response.body.getReader();
    const body = new ReadableStream<Uint8Array>({
      async pull(stream) {
        try {
          const { done, value } = await Promise.race([reader.read(), stall]);
          if (done) {
            end();
            stream.close();
            return;
          }
          arm(idleMs);
          stream.enqueue(value);
        } catch (error) {
          end();
          stream.error(markNetworkFailure(error));
        }
      },
      cancel(reason) {
        end();
        return reader.cancel(reason);
      },
    });
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  };

  return async function authedFetch(path: string, init: RequestInit = {}): Promise<Response> {
    const sent = deps.token();
    const response = await send(path, init, sent);
    if (response.status !== 401 || !sent || init.signal?.aborted) return response;
    // The refused answer is not read: its body and its deadline end here.
    void response.body?.cancel().catch(() => undefined);
    if (deps.token() === sent) await deps.refresh();
    if (init.signal?.aborted) throw abortError("传输已取消");
    return send(path, init, deps.token());
  };
}

export const authedFetch = createAuthedFetch({
  fetch: (input, init) => fetch(input, init),
  baseUrl: apiBaseUrl,
  token: currentAccessToken,
  refresh: refreshSession,
  credentials: cookieCredentials,
});

/** The registry as the conversation controller reads it. */
export const transferSource = { listTransfers, subscribeTransfers };
