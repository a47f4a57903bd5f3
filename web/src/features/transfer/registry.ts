import type { TransferRecord } from "../conversations";
import { apiBaseUrl, cookieCredentials, currentAccessToken, refreshSession } from "../../service";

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

export interface AuthedFetchDeps {
  fetch: typeof fetch;
  baseUrl: string;
  token: () => string | null;
  refresh: () => Promise<unknown>;
  credentials: () => RequestCredentials;
}

/**
 * A raw request to the service for bodies that are not JSON (chunks). A 401
 * refreshes the session once (unless another caller already did) and the
 * request goes once more.
 */
export function createAuthedFetch(deps: AuthedFetchDeps) {
  const send = (path: string, init: RequestInit, token: string | null) => {
    const headers = new Headers(init.headers);
    if (token) headers.set("Authorization", `Bearer ${token}`);
    else headers.delete("Authorization");
    return deps.fetch(`${deps.baseUrl}${path}`, { ...init, headers, credentials: deps.credentials() });
  };
  return async function authedFetch(path: string, init: RequestInit = {}): Promise<Response> {
    const sent = deps.token();
    const response = await send(path, init, sent);
    if (response.status !== 401 || !sent || init.signal?.aborted) return response;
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
