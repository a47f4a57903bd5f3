/**
 * How a call travels to the host, and the seam where tests put a fake host.
 *
 * Wire format of the desktop host: POST vemora-ipc://app/<command> with the
 * arguments as JSON text (Content-Type application/json) or raw bytes
 * (application/octet-stream) plus the caller's headers. The answer's
 * `x-vemora-answer` header says how to read its body: `json` (JSON text),
 * `raw` (the bytes) or `error` (the error text). Requests from pages that are
 * not the application's own are dropped by the host without an answer, so
 * fetch fails for them.
 *
 * A second wire, the same calls and answers: where the host's page extension
 * gives this page `window.__vemoraBridge` (main frames on the application's
 * origin only), calls go through its `call(command, contentType, headers,
 * body)`, which answers a HostAnswer directly (large bodies travel faster
 * there than through the scheme). Without that global, the scheme. Refused
 * calls reject on both wires. Where the extension serves the page, the host
 * reads no call body sent on the scheme and answers such a call with an error.
 *
 * Test seam: `setHostTransport(fake)` replaces the wire for every later call.
 * A fake receives each call as a HostRequest (the JSON text exactly as the
 * host would get it, or the raw bytes) and answers a HostAnswer; the helpers
 * jsonAnswer / rawAnswer / errorAnswer build them. Events are pushed with
 * `deliverHostEvent(event, payload)` (see events.ts); `listen`/`unlisten`
 * reach the fake as calls named "listen" ({event}) answering a numeric id,
 * and "unlisten" ({event, id}). In a browser harness that cannot reach this
 * module, set `window.__VEMORA_TEST_HOST__` to a HostTransport object before
 * the client starts. `setHostTransport(null)` restores the real wire.
 */

export const bridgeOrigin = "vemora-ipc://app";
export const answerHeader = "x-vemora-answer";
export const extensionGlobal = "__vemoraBridge";

export interface HostRequest {
  command: string;
  /** JSON text of the arguments object, or the raw bytes. */
  body: string | Uint8Array;
  contentType: "application/json" | "application/octet-stream";
  /** Extra request headers (raw-body commands). */
  headers: Record<string, string>;
}

export type HostAnswer =
  { kind: "json"; text: string } | { kind: "raw"; bytes: ArrayBuffer } | { kind: "error"; text: string };

export interface HostTransport {
  call(request: HostRequest): Promise<HostAnswer>;
}

/** The page extension's global, as the host gives it. */
export interface HostExtension {
  call(
    command: string,
    contentType: HostRequest["contentType"],
    headers: Record<string, string>,
    body: string | Uint8Array,
  ): Promise<HostAnswer>;
}

declare global {
  interface Window {
    /** Set by browser test harnesses that stand in for the host. */
    __VEMORA_TEST_HOST__?: HostTransport | boolean;
    /** Given by the desktop host's page extension. */
    __vemoraBridge?: HostExtension;
  }
}

export const jsonAnswer = (value: unknown): HostAnswer => ({ kind: "json", text: JSON.stringify(value ?? null) });
export const rawAnswer = (bytes: ArrayBuffer | Uint8Array): HostAnswer => ({
  kind: "raw",
  bytes: bytes instanceof ArrayBuffer ? bytes : copyToArrayBuffer(bytes),
});
export const errorAnswer = (text: string): HostAnswer => ({ kind: "error", text });

function copyToArrayBuffer(view: Uint8Array): ArrayBuffer {
  const copy = new Uint8Array(view.byteLength);
  copy.set(view);
  return copy.buffer;
}

async function readAnswer(response: Response): Promise<HostAnswer> {
  const kind = response.headers.get(answerHeader);
  if (kind === "raw") return { kind, bytes: await response.arrayBuffer() };
  const text = await response.text();
  if (kind === "json" || kind === "error") return { kind, text };
  return { kind: "error", text: text || `the host answered without an answer form (status ${response.status})` };
}

export const fetchTransport: HostTransport = {
  async call(request) {
    const response = await fetch(`${bridgeOrigin}/${request.command}`, {
      method: "POST",
      headers: { ...request.headers, "Content-Type": request.contentType },
      body: request.body as BodyInit,
    });
    return readAnswer(response);
  },
};

function hostExtension(): HostExtension | null {
  if (typeof window === "undefined") return null;
  const extension = window[extensionGlobal];
  return typeof extension === "object" && extension !== null && typeof extension.call === "function" ? extension : null;
}

/** Calls through the page extension; only used when its global exists. */
export const extensionTransport: HostTransport = {
  call(request) {
    const extension = hostExtension();
    if (!extension) return Promise.reject(new TypeError("the host's page extension is not there"));
    return extension.call(request.command, request.contentType, request.headers, request.body);
  },
};

let override: HostTransport | null = null;

/** Replaces the transport (tests); null restores the host's own. */
export function setHostTransport(transport: HostTransport | null): void {
  override = transport;
}

function harnessTransport(): HostTransport | null {
  if (typeof window === "undefined") return null;
  const harness = window.__VEMORA_TEST_HOST__;
  return typeof harness === "object" && harness !== null && typeof harness.call === "function" ? harness : null;
}

export function currentTransport(): HostTransport {
  return override ?? harnessTransport() ?? (hostExtension() ? extensionTransport : fetchTransport);
}

/** True when the page runs inside the desktop host (its bridge is reachable). */
export function isDesktopHost(): boolean {
  if (override || harnessTransport()) return true;
  if (typeof window === "undefined") return false;
  return window.location.protocol === "vemora:" || window.__VEMORA_TEST_HOST__ === true;
}
