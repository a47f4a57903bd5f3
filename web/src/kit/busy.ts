import { useCallback, useEffect, useRef } from "react";

/**
 * Page-wide registry of long-running operations. While any token is held the
 * PIN lock does not lock.
 */
type Listener = () => void;

const tokens = new Set<symbol>();
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function isBusy(): boolean {
  return tokens.size > 0;
}

export function subscribeBusy(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Takes a fresh busy token; the returned release acts the first time only. */
export function markBusy(): () => void {
  const token = Symbol("busy");
  tokens.add(token);
  notify();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    tokens.delete(token);
    notify();
  };
}

export interface PendingOperationsHandle {
  /** Starts an operation; call the returned function when it ends. */
  begin(): () => void;
}

/**
 * Busy tokens owned by one component: every token still held when the
 * component goes away is released then.
 */
export function usePendingOperations(): PendingOperationsHandle {
  const pending = useRef(new Set<() => void>());
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const held = pending.current;
    return () => {
      alive.current = false;
      for (const end of [...held]) end();
      held.clear();
    };
  }, []);

  const begin = useCallback(() => {
    if (!alive.current) return () => {};
    const release = markBusy();
    const held = pending.current;
    const end = () => {
      held.delete(end);
      release();
    };
    held.add(end);
    return end;
  }, []);

  return { begin };
}

export { usePendingOperations as PendingOperations };
