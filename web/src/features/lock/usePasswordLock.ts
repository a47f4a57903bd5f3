import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { PasswordLock, pageLockDeps, type PasswordLockDeps, type PasswordLockOptions } from "./PasswordLock";
import type { LockSettings } from "./lockSettings";

/** What the signed-in layout and the lock's screens use of the lock. */
export interface PasswordLockModel {
  settings: LockSettings;
  locked: boolean;
  save: (settings: LockSettings, newPin?: string) => Promise<void>;
  unlock: (pin: string) => Promise<void>;
  lock: () => void;
  /** The locked flag at this moment (for callbacks that outlive a render). */
  isLocked: () => boolean;
  /** The settings at this moment, newer than `settings` while a save is landing. */
  currentSettings: () => LockSettings;
}

export interface UsePasswordLockOptions extends PasswordLockOptions {
  /** Replaces the page's clocks, storage and host (tests). */
  deps?: PasswordLockDeps;
}

/**
 * The PIN lock of the signed-in user on this device. Create it first in the
 * signed-in layout: the first render already knows whether the client is locked.
 */
export function usePasswordLock(
  userId: string,
  platform: string,
  options: UsePasswordLockOptions = {},
): PasswordLockModel {
  // The latest predicates, so a new function each render needs no restart.
  const busyRef = useRef(options.busy);
  const subscribeRef = useRef(options.subscribeBusy);
  busyRef.current = options.busy;
  subscribeRef.current = options.subscribeBusy;
  const [lock] = useState(
    () =>
      new PasswordLock(
        userId,
        options.deps ??
          pageLockDeps(platform, {
            busy: () => busyRef.current?.() ?? false,
            subscribeBusy: (listener) => subscribeRef.current?.(listener) ?? (() => {}),
          }),
      ),
  );
  useEffect(() => {
    lock.start();
    return () => lock.stop();
  }, [lock]);
  const { settings, locked } = useSyncExternalStore(lock.subscribe, lock.getSnapshot);
  return useMemo(
    () => ({
      settings,
      locked,
      save: lock.save,
      unlock: lock.unlock,
      lock: lock.lock,
      isLocked: lock.isLocked,
      currentSettings: lock.currentSettings,
    }),
    [lock, settings, locked],
  );
}
