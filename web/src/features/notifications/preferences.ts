import { useCallback, useMemo, useSyncExternalStore } from "react";
import { notificationTexts as t } from "./texts";

/** A switch's value and its setter. */
export interface BooleanPreference {
  value: boolean;
  set(value: boolean): void;
}

/** Hooks of the two per-user preferences. */
export interface PreferenceHooks {
  useHideContent(userId: string): BooleanPreference;
  useSendWithCtrlEnter(userId: string): BooleanPreference;
}

/** A per-user switch kept in local storage as the text "true" or "false". */
export interface PreferenceDefinition {
  /** The storage key of a user's value. */
  key(userId: string): string;
  /** Logged when the value cannot be saved. */
  saveFailed: string;
}

export const hideContentPreference: PreferenceDefinition = {
  key: (userId) => `vemora-hide-notification-content:${userId}`,
  saveFailed: t.hideContentSaveFailed,
};

export const ctrlEnterPreference: PreferenceDefinition = {
  key: (userId) => `vemora-send-with-ctrl-enter:${userId}`,
  saveFailed: t.ctrlEnterSaveFailed,
};

export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/**
 * The switches of this page. Each key is read once, on first use, and then
 * held in memory: a failing write keeps the new value for the rest of the
 * page's life rather than snapping the switch back.
 */
export class PreferenceStore {
  private readonly values = new Map<string, boolean>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly storage: () => PreferenceStorage | null,
    private readonly log: (text: string, error?: unknown) => void = (text, error) => console.error(text, error),
  ) {}

  get(key: string): boolean {
    let value = this.values.get(key);
    if (value === undefined) {
      try {
        value = this.storage()?.getItem(key) === "true";
      } catch {
        value = false;
      }
      this.values.set(key, value);
    }
    return value;
  }

  set(key: string, value: boolean, saveFailed: string): void {
    this.values.set(key, value);
    for (const listener of [...this.listeners]) listener();
    try {
      const storage = this.storage();
      if (!storage) throw new Error("local storage is not available");
      storage.setItem(key, value ? "true" : "false");
    } catch (error) {
      this.log(saveFailed, error);
    }
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

function pageStorage(): PreferenceStorage | null {
  return globalThis.localStorage ?? null;
}

/** The one store of this page. */
export const pagePreferences = new PreferenceStore(pageStorage);

/** A user's switch of `definition`, and its setter. */
export function usePreference(
  definition: PreferenceDefinition,
  userId: string,
  store: PreferenceStore = pagePreferences,
): BooleanPreference {
  const key = definition.key(userId);
  const read = useCallback(() => store.get(key), [store, key]);
  const value = useSyncExternalStore(store.subscribe, read, read);
  const set = useCallback((next: boolean) => store.set(key, next, definition.saveFailed), [store, key, definition]);
  return useMemo(() => ({ value, set }), [value, set]);
}

/** The two switches as the conversation controller takes them. */
export const notificationPreferences: PreferenceHooks = {
  useHideContent: (userId) => usePreference(hideContentPreference, userId),
  useSendWithCtrlEnter: (userId) => usePreference(ctrlEnterPreference, userId),
};
