/**
 * Page side of the host bridge: commands, events and window operations.
 *
 * Calls travel as POST vemora-ipc://app/<command> with JSON text or raw
 * bytes; the answer's `x-vemora-answer` header says how to read the body
 * (json, raw, error). The host delivers events by calling the receiver this
 * module installs on the window.
 */

export const bridgeOrigin = "vemora-ipc://app";
export const eventReceiverName = "__vemoraHostEvent";

export type EventHandler<T = unknown> = (payload: T) => void;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __vemoraHostEvent?: (event: string, payload: unknown) => void;
    /** Set by test harnesses that stand in for the host. */
    __VEMORA_TEST_HOST__?: boolean;
  }
}

/** True when the page runs inside the desktop host (its bridge is reachable). */
export function isDesktopHost(): boolean {
  return window.location.protocol === "vemora:" || window.__VEMORA_TEST_HOST__ === true;
}

async function readAnswer(response: Response): Promise<unknown> {
  const form = response.headers.get("x-vemora-answer");
  if (form === "raw") return response.arrayBuffer();
  if (form === "error") throw await response.text();
  const text = await response.text();
  if (form === "json") return text === "" ? null : JSON.parse(text);
  throw text || `bridge answer without a form (status ${response.status})`;
}

/**
 * Calls a host command. JSON arguments: invoke(name, {..}); raw body:
 * invoke(name, bytes, {headers}). Resolves with the decoded JSON value, null
 * or an ArrayBuffer; rejects with the host's error text.
 */
export async function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | ArrayBuffer | Uint8Array,
  options?: InvokeOptions,
): Promise<T> {
  const raw = args instanceof ArrayBuffer || args instanceof Uint8Array;
  const headers: Record<string, string> = {
    "Content-Type": raw ? "application/octet-stream" : "application/json",
    ...(options?.headers ?? {}),
  };
  const body: BodyInit = raw ? (args as BodyInit) : JSON.stringify(args ?? {});
  let response: Response;
  try {
    response = await fetch(`${bridgeOrigin}/${command}`, { method: "POST", headers, body });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  return (await readAnswer(response)) as T;
}

const handlers = new Map<string, Set<EventHandler>>();

function installReceiver(): void {
  if (window.__vemoraHostEvent) return;
  window.__vemoraHostEvent = (event: string, payload: unknown) => {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
}

/** Subscribes to a host event; resolves with the removal. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void> {
  installReceiver();
  let set = handlers.get(event);
  const first = !set || set.size === 0;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler as EventHandler);
  if (first) await invoke("listen", { event });
  return () => {
    const current = handlers.get(event);
    if (!current || !current.delete(handler as EventHandler)) return;
    if (current.size === 0) invoke("unlisten", { event }).catch(() => {});
  };
}

/** Operations on the window the page runs in. */
export const currentWindow = {
  close: () => invoke<null>("close"),
  isFocused: () => invoke<boolean>("is_focused"),
  minimize: () => invoke<null>("minimize"),
  startDragging: () => invoke<null>("start_dragging"),
  toggleMaximize: () => invoke<null>("toggle_maximize"),
};
