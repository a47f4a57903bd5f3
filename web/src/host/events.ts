import { invoke } from "./invoke";

/**
 * Events from the host. The host calls `window.__vemoraHost.receive(event,
 * payload)`, but only for events this page subscribed to with `listen`.
 */

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

/** Sent to a window's own page when the window gains or loses the focus. */
export const windowFocusEvent = "window-focus-changed";
export interface WindowFocusPayload {
  focused: boolean;
}

interface Listener {
  event: string;
  handler: EventHandler;
}

const listeners = new Map<number, Listener>();

/** Hands an event to this page's handlers (the host's entry point; fakes call it too). */
export function deliverHostEvent(event: string, payload: unknown): void {
  for (const listener of [...listeners.values()]) {
    if (listener.event !== event) continue;
    try {
      listener.handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

interface HostReceiver {
  receive(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __vemoraHost?: HostReceiver;
  }
}

function installReceiver(): void {
  if (typeof window === "undefined" || window.__vemoraHost) return;
  Object.defineProperty(window, "__vemoraHost", {
    value: Object.freeze({ receive: deliverHostEvent }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

installReceiver();

/**
 * Subscribes `handler` to a host event. Resolves with the function that
 * removes it; rejects with the host's error text when the subscription is
 * refused.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = await invoke("listen", { event });
  listeners.set(id, { event, handler: handler as EventHandler });
  return () => {
    void unlisten(event, id);
  };
}

/** Removes the subscription `id` of `event`; the page stops hearing it at once. */
export async function unlisten(event: string, id: number): Promise<void> {
  if (!listeners.delete(id)) return;
  try {
    await invoke("unlisten", { event, id });
  } catch (error) {
    console.error(error);
  }
}
