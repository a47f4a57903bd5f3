import { currentWindow, isDesktopHost, type UnlistenFn } from "../../host";
import { isBusy as registryBusy, subscribeBusy as subscribeRegistry } from "../../kit";
import { pageRecords, type LocalRecords } from "../../lib/localRecords";
import { lockStateKey } from "./lockState";
import {
  copyLockSettings,
  defaultLockSettings,
  lockSettingsKey,
  lockSettingsText,
  parseLockSettings,
  type LockSettings,
} from "./lockSettings";
import { hashPin as pbkdf2Pin, isValidPin, newPinSalt } from "./pinHash";
import { shortcutMatches } from "./shortcut";
import { lockTexts } from "./texts";

export const idleCheckMs = 500;
export const lockoutAttempts = 5;
export const lockoutMs = 30_000;
/** Marks the shortcut recorder: the lock shortcut does not fire inside it. */
export const shortcutRecordingAttribute = "data-lock-shortcut-recording";
const lockedMarker = "locked";

export interface ClockSample {
  wall: number;
  monotonic: number;
}

/** The host window's focus: its change event and the query for the first value. */
export interface HostFocus {
  subscribe(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  isFocused(): Promise<boolean>;
}

export interface PasswordLockDeps {
  window: Window;
  /** Either storage may be missing or throw on use; both are then treated as empty. */
  localStorage: () => Storage;
  sessionStorage: () => Storage;
  /**
   * Where the settings are saved: a save is done only when this store has
   * them. Local storage keeps a copy for other windows and earlier versions.
   */
  records: LocalRecords;
  userAgent: string;
  wallClock: () => number;
  monotonicClock: () => number;
  setInterval: (run: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  hashPin: (pin: string, salt: string) => Promise<string>;
  newSalt: () => string;
  /** The desktop host's window focus; null in a plain browser page. */
  hostFocus: HostFocus | null;
  /**
   * Long operations that must not be cut off by locking, besides the page's
   * busy registry: running transfers, in the first place.
   */
  busy: () => boolean;
  /** Calls the listener whenever `busy` may have changed; returns the removal. */
  subscribeBusy: (listener: () => void) => () => void;
  logError: (message: string, error: unknown) => void;
  /** Raised by the user rather than by script (only such events count as activity). */
  isUserEvent: (event: Event) => boolean;
}

export interface PasswordLockOptions {
  busy?: () => boolean;
  subscribeBusy?: (listener: () => void) => () => void;
}

/** The page's own clocks, storage, crypto and host, for the platform word. */
export function pageLockDeps(platform: string, options: PasswordLockOptions = {}): PasswordLockDeps {
  const busy = options.busy ?? (() => false);
  const subscribeBusy = options.subscribeBusy;
  return {
    window,
    localStorage: () => window.localStorage,
    sessionStorage: () => window.sessionStorage,
    records: pageRecords,
    userAgent: navigator.userAgent,
    wallClock: () => Date.now(),
    monotonicClock: () => performance.now(),
    setInterval: (run, ms) => window.setInterval(run, ms),
    clearInterval: (handle) => window.clearInterval(handle as number),
    hashPin: (pin, salt) => pbkdf2Pin(pin, salt),
    newSalt: () => newPinSalt(),
    hostFocus:
      platform === "desktop" && isDesktopHost()
        ? { subscribe: (handler) => currentWindow.onFocusChanged(handler), isFocused: () => currentWindow.isFocused() }
        : null,
    busy: () => registryBusy() || busy(),
    subscribeBusy: (listener) => {
      const stops = [subscribeRegistry(listener), subscribeBusy?.(listener) ?? (() => {})];
      return () => stops.forEach((stop) => stop());
    },
    logError: (message, error) => console.error(message, error),
    isUserEvent: (event) => event.isTrusted,
  };
}

export interface LockSnapshot {
  settings: LockSettings;
  locked: boolean;
}

const activityEvents = [
  "pointerdown",
  "pointermove",
  "pointerup",
  "keydown",
  "wheel",
  "touchstart",
  "touchmove",
  "beforeinput",
  "input",
  "compositionstart",
  "compositionupdate",
  "compositionend",
  "paste",
  "cut",
  "drop",
] as const;

/** The events after which the target's editable element counts as the one last edited. */
const editingEvents = new Set([
  "input",
  "beforeinput",
  "keydown",
  "pointerdown",
  "touchstart",
  "paste",
  "cut",
  "compositionstart",
]);

const textInputTypes = new Set(["text", "search", "password", "email", "url", "tel", "number"]);

function editableAround(target: EventTarget | null): HTMLElement | null {
  const node = target as Node | null;
  const element = node && node.nodeType === 1 ? (node as Element) : (node?.parentElement ?? null);
  if (!element) return null;
  const found = element.closest("input, textarea, [contenteditable]:not([contenteditable='false'])");
  return found as HTMLElement | null;
}

/**
 * The local PIN lock of one signed-in user: the stored settings, the locked
 * flag with its session marker, idle detection, the lock shortcut, and
 * unlocking with a lockout after repeated wrong PINs.
 */
export class PasswordLock {
  private settings: LockSettings;
  private locked: boolean;
  private sample: ClockSample;
  private failures = 0;
  private lockoutUntil = 0;
  private hostFocused: boolean | null = null;
  private postponed = false;
  private lastEdited: Element | null = null;
  private composing: Element | null = null;
  private snapshot: LockSnapshot;
  private readonly listeners = new Set<() => void>();
  private stops: Array<() => void> = [];
  private running = false;
  /** Raised by every save, so a stored copy read meanwhile does not undo it. */
  private saves = 0;
  private storedRead = false;

  constructor(
    readonly userId: string,
    private readonly deps: PasswordLockDeps,
  ) {
    this.settings = this.readSettings();
    this.locked = this.settings.enabled && this.readMarker() === lockedMarker;
    this.sample = this.now();
    this.snapshot = { settings: this.settings, locked: this.locked };
  }

  // ----- the model's interface -----

  getSnapshot = (): LockSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  isLocked = (): boolean => this.locked;

  /** The settings at this moment, for a save built on the newest ones. */
  currentSettings = (): LockSettings => this.settings;

  lock = (): void => {
    if (!this.settings.enabled) return;
    this.locked = true;
    this.writeMarker(true);
    this.publish();
  };

  unlock = async (pin: string): Promise<void> => {
    if (this.deps.wallClock() < this.lockoutUntil) throw new Error(lockTexts.tooManyAttempts);
    const settings = this.settings;
    const matches = isValidPin(pin) && (await this.deps.hashPin(pin, settings.salt)) === settings.hash;
    if (!matches) {
      this.failures += 1;
      // Never reset by the lockout itself: after five failures each wrong PIN locks out again.
      if (this.failures >= lockoutAttempts) this.lockoutUntil = this.deps.wallClock() + lockoutMs;
      throw new Error(lockTexts.wrongPin);
    }
    if (this.settings !== settings) throw new Error(lockTexts.settingsChanged);
    this.failures = 0;
    this.lockoutUntil = 0;
    this.takeSample();
    this.setUnlocked();
  };

  save = async (next: LockSettings, newPin?: string): Promise<void> => {
    const result = copyLockSettings(next);
    if (newPin !== undefined) {
      if (!isValidPin(newPin)) throw new Error(lockTexts.invalidPin);
      result.salt = this.deps.newSalt();
      result.hash = await this.deps.hashPin(newPin, result.salt);
      result.digits = newPin.length as 4 | 6;
    }
    if (result.enabled && !result.hash) throw new Error(lockTexts.pinRequired);
    const key = lockSettingsKey(this.userId);
    const text = lockSettingsText(result);
    this.saves += 1;
    try {
      await this.deps.records.save(key, text);
    } catch {
      throw new Error(lockTexts.storageFailed);
    }
    try {
      this.deps.localStorage().setItem(key, text);
    } catch {
      // Only the copy: the settings are saved.
    }
    this.settings = result;
    if (!result.enabled) {
      this.locked = false;
      this.writeMarker(false);
    }
    // Any save starts the idle time afresh.
    this.takeSample();
    this.publish();
  };

  // ----- life cycle -----

  /** Starts listening and checking; `stop` undoes it. Safe to call again after stop. */
  start(): void {
    if (this.running) return;
    this.running = true;
    const win = this.deps.window;
    const on = <K extends keyof WindowEventMap | "visibilitychange">(
      type: K,
      handler: (event: K extends keyof WindowEventMap ? WindowEventMap[K] : Event) => void,
    ) => {
      win.addEventListener(type, handler as EventListener, true);
      this.stops.push(() => win.removeEventListener(type, handler as EventListener, true));
    };
    for (const type of activityEvents) on(type, this.onActivity);
    // Right after the activity listener, so the shortcut is seen before any element's own handler.
    on("keydown", this.onShortcut);
    on("focus", this.onFocus);
    on("blur", this.onBlur);
    on("pageshow", () => this.check(true));
    on("visibilitychange", () => this.check(true));
    on("storage", this.onStorage);

    const timer = this.deps.setInterval(() => this.check(), idleCheckMs);
    this.stops.push(() => this.deps.clearInterval(timer));
    this.stops.push(this.deps.subscribeBusy(() => this.check()));
    this.listenToHostFocus();
    this.readStoredSettings();
  }

  /**
   * The saved settings replace the copy read from local storage at start:
   * that copy may have lost the last save (local storage reaches the disk
   * later, or never). Without saved settings (those of an earlier version)
   * the copy stays in use.
   */
  private readStoredSettings(): void {
    if (this.storedRead) return;
    this.storedRead = true;
    const saves = this.saves;
    this.deps.records.load(lockSettingsKey(this.userId)).then(
      (text) => {
        if (text === null || saves !== this.saves) return;
        const wasEnabled = this.settings.enabled;
        this.settings = parseLockSettings(text, this.deps.userAgent);
        if (!this.settings.enabled) this.setUnlocked();
        else if (!wasEnabled) {
          this.locked = this.readMarker() === lockedMarker;
          this.takeSample();
        }
        this.publish();
        this.check();
      },
      (error: unknown) => this.deps.logError(lockTexts.storedSettingsReadFailed, error),
    );
  }

  stop(): void {
    this.running = false;
    const stops = this.stops;
    this.stops = [];
    for (const stop of stops) stop();
  }

  private listenToHostFocus(): void {
    const host = this.deps.hostFocus;
    if (!host) return;
    let active = true;
    let unlisten: UnlistenFn | null = null;
    this.stops.push(() => {
      active = false;
      unlisten?.();
    });
    host
      .subscribe((focused) => {
        if (active) this.onHostFocus(focused);
      })
      .then(
        (stopListening) => {
          if (!active) {
            stopListening();
            return;
          }
          unlisten = stopListening;
          host.isFocused().then(
            (focused) => {
              // An event that came meanwhile is newer than this answer.
              if (active && this.hostFocused === null) this.onHostFocus(focused);
            },
            (error: unknown) => this.deps.logError(lockTexts.focusSubscribeFailed, error),
          );
        },
        (error: unknown) => {
          if (active) this.deps.logError(lockTexts.focusSubscribeFailed, error);
        },
      );
  }

  // ----- idle detection -----

  /** The idle check; `fromFocus` when it follows the window coming into view or focus. */
  private check(fromFocus = false): void {
    if (this.locked) return;
    if (this.deps.busy() || (!fromFocus && this.isTyping())) {
      this.postponed = true;
      this.takeSample();
      return;
    }
    if (this.postponed) {
      this.postponed = false;
      if (!fromFocus) this.takeSample();
    }
    if (this.settings.enabled && !this.locked && this.idleMs() >= this.settings.minutes * 60_000) this.lock();
  }

  /** The larger of the two clocks: time asleep and a system clock set forward move only the wall clock. */
  private idleMs(): number {
    const now = this.now();
    return Math.max(now.wall - this.sample.wall, now.monotonic - this.sample.monotonic);
  }

  private attentive(): boolean {
    const doc = this.deps.window.document;
    if (doc.visibilityState !== "visible") return false;
    return this.hostFocused ?? doc.hasFocus();
  }

  /** Text being written that locking now would hide mid-sentence. */
  private isTyping(): boolean {
    if (!this.attentive()) return false;
    const focused = this.deps.window.document.activeElement;
    if (!focused || (focused !== this.lastEdited && focused !== this.composing)) return false;
    const composing = focused === this.composing;
    const tag = focused.tagName;
    if (tag === "TEXTAREA" || (tag === "INPUT" && textInputTypes.has((focused as HTMLInputElement).type))) {
      const field = focused as HTMLInputElement | HTMLTextAreaElement;
      if (field.disabled || field.readOnly) return false;
      return field.value.length > 0 || composing;
    }
    if ((focused as HTMLElement).isContentEditable) return (focused.textContent ?? "").length > 0 || composing;
    return false;
  }

  private onActivity = (event: Event): void => {
    if (editingEvents.has(event.type)) this.lastEdited = editableAround(event.target);
    if (event.type === "compositionstart") this.composing = editableAround(event.target);
    if (event.type === "compositionend") this.composing = null;
    this.check();
    // After the check: the first input after the idle limit locks instead of counting as activity.
    if (this.deps.isUserEvent(event) && this.attentive() && !this.locked) this.takeSample();
  };

  private onShortcut = (event: KeyboardEvent): void => {
    const { enabled, shortcutEnabled, shortcut } = this.settings;
    if (!enabled || !shortcutEnabled || !this.deps.isUserEvent(event) || !this.attentive()) return;
    const target = event.target as Element | null;
    if (target && typeof target.closest === "function" && target.closest(`[${shortcutRecordingAttribute}]`)) return;
    if (!shortcutMatches(event, shortcut)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.lock();
  };

  private onFocus = (event: FocusEvent): void => {
    if (event.target !== this.deps.window) return;
    this.check(true);
    if (this.deps.isUserEvent(event) && this.attentive() && !this.locked) this.takeSample();
  };

  private onBlur = (event: FocusEvent): void => {
    this.composing = null;
    if (event.target !== this.deps.window) this.lastEdited = null;
    this.check();
  };

  private onHostFocus(focused: boolean): void {
    if (focused === this.hostFocused) return;
    this.hostFocused = focused;
    if (!focused) this.composing = null;
    this.check(focused);
    if (focused && !this.locked) this.takeSample();
  }

  private onStorage = (event: StorageEvent): void => {
    if (event.key !== null && event.key !== lockSettingsKey(this.userId)) return;
    let area: Storage | null = null;
    try {
      area = this.deps.localStorage();
    } catch {
      // Without local storage there are no settings to follow.
    }
    if (event.storageArea !== null && event.storageArea !== area) return;
    const wasEnabled = this.settings.enabled;
    this.settings = this.readSettings();
    if (!this.settings.enabled) this.setUnlocked();
    else if (!wasEnabled) this.takeSample();
    this.publish();
    this.check();
  };

  // ----- state -----

  private now(): ClockSample {
    return { wall: this.deps.wallClock(), monotonic: this.deps.monotonicClock() };
  }

  private takeSample(): void {
    this.sample = this.now();
  }

  private setUnlocked(): void {
    this.locked = false;
    this.writeMarker(false);
    this.publish();
  }

  private publish(): void {
    const { settings, locked } = this;
    if (this.snapshot.settings === settings && this.snapshot.locked === locked) return;
    this.snapshot = { settings, locked };
    for (const listener of [...this.listeners]) listener();
  }

  private readSettings(): LockSettings {
    try {
      return parseLockSettings(this.deps.localStorage().getItem(lockSettingsKey(this.userId)), this.deps.userAgent);
    } catch {
      return defaultLockSettings(this.deps.userAgent);
    }
  }

  private readMarker(): string | null {
    try {
      return this.deps.sessionStorage().getItem(lockStateKey(this.userId));
    } catch {
      return null;
    }
  }

  private writeMarker(locked: boolean): void {
    try {
      const storage = this.deps.sessionStorage();
      if (locked) storage.setItem(lockStateKey(this.userId), lockedMarker);
      else storage.removeItem(lockStateKey(this.userId));
    } catch {
      // The marker only carries the lock over a reload; the flag in memory still holds.
    }
  }
}
