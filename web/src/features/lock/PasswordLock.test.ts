import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PasswordLock, type HostFocus, type PasswordLockDeps } from "./PasswordLock";
import { defaultLockSettings, lockSettingsKey, lockSettingsText, type LockSettings } from "./lockSettings";
import { lockStateKey } from "./lockState";
import { lockTexts } from "./texts";

const user = "u1";
const salt = "0123456789abcdef0123456789abcdef";
// A quick stand-in for PBKDF2: these tests are about timing and rules, not the hash.
const fakeHash = async (pin: string, withSalt: string) =>
  createHash("sha256").update(`${pin}:${withSalt}`).digest("hex");

async function settingsWithPin(pin: string, changes: Partial<LockSettings> = {}): Promise<LockSettings> {
  return {
    ...defaultLockSettings("Linux"),
    enabled: true,
    minutes: 1,
    salt,
    hash: await fakeHash(pin, salt),
    ...changes,
  };
}

interface Rig {
  lock: PasswordLock;
  deps: PasswordLockDeps;
  /** Moves both clocks (or only the wall clock: a sleep) and runs the 500 ms check once (unless `check` is false). */
  advance(ms: number, options?: { wallOnly?: boolean; check?: boolean }): void;
  tick(): void;
  focus(focused: boolean): void;
  setBusy(busy: boolean): void;
  /** Makes every later save fail: local storage throws and the record store rejects. */
  failWrites(): void;
  /** Makes every later save fail in the record store only: local storage still takes it. */
  failRecords(): void;
  /** The record store's texts by key. */
  records: Map<string, string>;
  logged: unknown[][];
}

function rig(
  options: {
    host?: "focused" | "unfocused" | "refused" | "none";
    hash?: PasswordLockDeps["hashPin"];
    records?: Map<string, string>;
    /** Holds the record store's first read until the promise settles. */
    firstRead?: Promise<void>;
  } = {},
): Rig {
  let wall = 1_700_000_000_000;
  let monotonic = 10_000;
  let interval: (() => void) | null = null;
  let busy = false;
  let failing = false;
  let failingRecords = false;
  const records = options.records ?? new Map<string, string>();
  const failingStorage = {
    getItem: (name: string) => window.localStorage.getItem(name),
    setItem: () => {
      throw new DOMException("full", "QuotaExceededError");
    },
  } as unknown as Storage;
  const busyListeners = new Set<() => void>();
  let focusHandler: ((focused: boolean) => void) | null = null;
  const logged: unknown[][] = [];
  const host = options.host ?? "focused";
  const hostFocus: HostFocus | null =
    host === "none"
      ? null
      : {
          subscribe: async (handler) => {
            if (host === "refused") throw "command `listen` not allowed for this window";
            focusHandler = handler;
            return () => {
              focusHandler = null;
            };
          },
          isFocused: async () => host === "focused",
        };
  const deps: PasswordLockDeps = {
    window,
    localStorage: () => (failing ? failingStorage : window.localStorage),
    sessionStorage: () => window.sessionStorage,
    records: {
      load: async (name) => {
        await options.firstRead;
        return records.get(name) ?? null;
      },
      save: async (name, text) => {
        if (failing || failingRecords) throw new DOMException("disk full", "UnknownError");
        records.set(name, text);
      },
    },
    userAgent: "Linux",
    wallClock: () => wall,
    monotonicClock: () => monotonic,
    setInterval: (run) => {
      interval = run;
      return 1;
    },
    clearInterval: () => {
      interval = null;
    },
    hashPin: options.hash ?? fakeHash,
    newSalt: () => salt,
    hostFocus,
    busy: () => busy,
    subscribeBusy: (listener) => {
      busyListeners.add(listener);
      return () => busyListeners.delete(listener);
    },
    logError: (...args) => logged.push(args),
    isUserEvent: (event) => !(event as Event & { scripted?: boolean }).scripted,
  };
  const lock = new PasswordLock(user, deps);
  return {
    lock,
    deps,
    advance(ms, { wallOnly = false, check = true } = {}) {
      wall += ms;
      if (!wallOnly) monotonic += ms;
      if (check) interval?.();
    },
    tick: () => interval?.(),
    focus: (focused) => focusHandler?.(focused),
    setBusy(value) {
      busy = value;
      for (const listener of [...busyListeners]) listener();
    },
    failWrites: () => {
      failing = true;
    },
    failRecords: () => {
      failingRecords = true;
    },
    records,
    logged,
  };
}

function store(settings: LockSettings) {
  localStorage.setItem(lockSettingsKey(user), lockSettingsText(settings));
}

const key = (init: KeyboardEventInit & { key: string }, scripted = false) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (scripted) Object.assign(event, { scripted: true });
  return event;
};

let started: PasswordLock[] = [];
async function start(r: Rig): Promise<Rig> {
  r.lock.start();
  started.push(r.lock);
  // The first known focus comes from the query after subscribing.
  await Promise.resolve();
  await Promise.resolve();
  await Promise.resolve();
  return r;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  for (const lock of started) lock.stop();
  started = [];
  document.body.innerHTML = "";
});

describe("start", () => {
  test("starts locked only when the lock is on and the marker says locked", async () => {
    sessionStorage.setItem(lockStateKey(user), "locked");
    expect(rig().lock.isLocked()).toBe(false);
    store(await settingsWithPin("1234"));
    expect(rig().lock.isLocked()).toBe(true);
    sessionStorage.setItem(lockStateKey(user), "1");
    expect(rig().lock.isLocked()).toBe(false);
  });
});

describe("idle detection", () => {
  test("an untouched window locks at the limit, and a user's key press restarts the time", async () => {
    store(await settingsWithPin("1234"));
    const r = await start(rig());
    r.advance(59_500);
    expect(r.lock.isLocked()).toBe(false);
    window.dispatchEvent(key({ key: "a" }));
    r.advance(59_500);
    expect(r.lock.isLocked()).toBe(false);
    // A scripted event is no activity.
    window.dispatchEvent(key({ key: "a" }, true));
    r.advance(500);
    expect(r.lock.isLocked()).toBe(true);
    expect(sessionStorage.getItem(lockStateKey(user))).toBe("locked");
  });

  // Four minutes awake, then two asleep: only the wall clock passes the five-minute limit.
  test.each([
    ["the next check locks", (r: Rig) => r.tick()],
    ["the first key press, before any check, locks instead of counting", () => window.dispatchEvent(key({ key: "a" }))],
  ])("time asleep counts (wall clock): %s", async (_name, wake) => {
    store(await settingsWithPin("1234", { minutes: 5 }));
    const r = await start(rig());
    r.advance(4 * 60_000);
    r.advance(2 * 60_000, { wallOnly: true, check: false });
    expect(r.lock.isLocked()).toBe(false);
    wake(r);
    expect(r.lock.isLocked()).toBe(true);
  });

  test("a key press right after a sleep, before the next check, locks", async () => {
    store(await settingsWithPin("1234", { minutes: 5 }));
    const r = await start(rig());
    r.deps.wallClock = (
      (base) => () =>
        base + 6 * 60_000
    )(r.deps.wallClock());
    window.dispatchEvent(key({ key: "x" }));
    expect(r.lock.isLocked()).toBe(true);
  });

  test("off: nothing locks, however long", () => {
    const r = rig();
    r.lock.start();
    started.push(r.lock);
    r.advance(3_600_000);
    expect(r.lock.isLocked()).toBe(false);
    r.lock.lock();
    expect(r.lock.isLocked()).toBe(false);
  });

  test("busy holds the lock off; the minute starts again when the work ends", async () => {
    store(await settingsWithPin("1234"));
    const r = await start(rig());
    r.setBusy(true);
    r.advance(10 * 60_000);
    expect(r.lock.isLocked()).toBe(false);
    r.setBusy(false);
    r.advance(59_500);
    expect(r.lock.isLocked()).toBe(false);
    r.advance(500);
    expect(r.lock.isLocked()).toBe(true);
  });

  test("text being typed in a focused field postpones locking; an empty focused field does not", async () => {
    store(await settingsWithPin("1234"));
    const r = await start(rig());
    const composer = document.createElement("textarea");
    document.body.append(composer);
    composer.focus();
    composer.value = "写到一半";
    composer.dispatchEvent(new InputEvent("input", { bubbles: true }));
    r.advance(5 * 60_000);
    expect(r.lock.isLocked()).toBe(false);
    composer.value = "";
    // The check that finds no more typing starts the time afresh.
    r.advance(500);
    r.advance(59_500);
    expect(r.lock.isLocked()).toBe(false);
    r.advance(500);
    expect(r.lock.isLocked()).toBe(true);
  });

  test("typing counts only while the window has the focus, and a read-only field is no typing", async () => {
    store(await settingsWithPin("1234"));
    const r = await start(rig());
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    field.value = "x";
    field.dispatchEvent(new InputEvent("input", { bubbles: true }));
    r.focus(false);
    r.advance(60_000);
    expect(r.lock.isLocked()).toBe(true);

    const s = await start(rig());
    field.readOnly = true;
    field.dispatchEvent(new InputEvent("input", { bubbles: true }));
    s.advance(60_000);
    expect(s.lock.isLocked()).toBe(true);
  });

  test("host focus: gaining it restarts the time; regaining it after the limit locks", async () => {
    store(await settingsWithPin("1234"));
    const r = await start(rig({ host: "unfocused" }));
    r.advance(50_000);
    r.focus(true);
    r.advance(50_000);
    expect(r.lock.isLocked()).toBe(false);
    r.focus(false);
    // A repeated report changes nothing.
    r.focus(false);
    r.advance(9_500);
    expect(r.lock.isLocked()).toBe(false);
    r.deps.wallClock = (
      (base) => () =>
        base + 60_000
    )(r.deps.wallClock());
    r.focus(true);
    expect(r.lock.isLocked()).toBe(true);
  });

  test("a refused subscription is logged with its text and the document's focus is used instead", async () => {
    const r = await start(rig({ host: "refused" }));
    expect(r.logged).toEqual([[lockTexts.focusSubscribeFailed, "command `listen` not allowed for this window"]]);
  });
});

describe("shortcut", () => {
  async function shortcutRig(host: "focused" | "unfocused" = "focused") {
    store(await settingsWithPin("1234", { shortcutEnabled: true }));
    return start(rig({ host }));
  }
  const ctrlAltL = { key: "l", ctrlKey: true, altKey: true };

  test("the shortcut locks at once, and no handler of the page sees the press", async () => {
    const r = await shortcutRig();
    const later = vi.fn();
    window.addEventListener("keydown", later, true);
    const event = key(ctrlAltL);
    document.body.dispatchEvent(event);
    window.removeEventListener("keydown", later, true);
    expect(r.lock.isLocked()).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(later).not.toHaveBeenCalled();
  });

  test.each([
    ["while recording a shortcut", "recording"],
    ["when the window has no focus", "unfocused"],
    ["from script", "scripted"],
    ["with another modifier held", "shift"],
  ])("does nothing %s", async (_case, kind) => {
    const r = await shortcutRig(kind === "unfocused" ? "unfocused" : "focused");
    const recorder = document.createElement("button");
    recorder.setAttribute("data-lock-shortcut-recording", "true");
    document.body.append(recorder);
    const target = kind === "recording" ? recorder : document.body;
    const event = key({ ...ctrlAltL, shiftKey: kind === "shift" }, kind === "scripted");
    target.dispatchEvent(event);
    expect(r.lock.isLocked()).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("unlocking", () => {
  async function lockedRig() {
    store(await settingsWithPin("2468"));
    sessionStorage.setItem(lockStateKey(user), "locked");
    return rig();
  }

  test("the right PIN unlocks and clears the marker", async () => {
    const r = await lockedRig();
    await expect(r.lock.unlock("1357")).rejects.toThrow(lockTexts.wrongPin);
    await expect(r.lock.unlock("24a8")).rejects.toThrow(lockTexts.wrongPin);
    await r.lock.unlock("2468");
    expect(r.lock.isLocked()).toBe(false);
    expect(sessionStorage.getItem(lockStateKey(user))).toBeNull();
  });

  test("five wrong PINs lock out for 30 s even for the right one; after that each wrong PIN locks out again", async () => {
    const r = await lockedRig();
    for (let i = 0; i < 5; i += 1) await expect(r.lock.unlock("0000")).rejects.toThrow(lockTexts.wrongPin);
    await expect(r.lock.unlock("2468")).rejects.toThrow(lockTexts.tooManyAttempts);
    r.advance(29_999);
    await expect(r.lock.unlock("2468")).rejects.toThrow(lockTexts.tooManyAttempts);
    r.advance(1);
    await expect(r.lock.unlock("0000")).rejects.toThrow(lockTexts.wrongPin);
    await expect(r.lock.unlock("2468")).rejects.toThrow(lockTexts.tooManyAttempts);
    r.advance(30_000);
    await r.lock.unlock("2468");
    expect(r.lock.isLocked()).toBe(false);
    // The count starts again after a success.
    r.lock.lock();
    for (let i = 0; i < 4; i += 1) await expect(r.lock.unlock("0000")).rejects.toThrow(lockTexts.wrongPin);
    await r.lock.unlock("2468");
  });

  test("settings replaced while the PIN is checked: the unlock fails with its own text", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const r = await (async () => {
      store(await settingsWithPin("2468"));
      sessionStorage.setItem(lockStateKey(user), "locked");
      return rig({ hash: async (pin, s) => (pin === "2468" ? (await gate, fakeHash(pin, s)) : fakeHash(pin, s)) });
    })();
    const unlocking = r.lock.unlock("2468");
    const current = r.lock.currentSettings();
    await r.lock.save({ ...current, minutes: 5 });
    release();
    await expect(unlocking).rejects.toThrow(lockTexts.settingsChanged);
    expect(r.lock.isLocked()).toBe(true);
  });
});

describe("saving", () => {
  test("a new PIN gets a fresh salt and its hash and length; the text is written under the user's key", async () => {
    const r = rig();
    await r.lock.save({ ...defaultLockSettings("Linux"), enabled: true }, "135790");
    const written = JSON.parse(localStorage.getItem(lockSettingsKey(user))!);
    expect(written).toMatchObject({ enabled: true, salt, hash: await fakeHash("135790", salt), digits: 6 });
    expect(r.lock.getSnapshot().settings.digits).toBe(6);
  });

  test.each([
    ["a PIN of five digits", { enabled: true }, "12345", lockTexts.invalidPin],
    ["enabled without any PIN", { enabled: true }, undefined, lockTexts.pinRequired],
  ])("refused: %s", async (_case, changes, pin, text) => {
    const r = rig();
    await expect(r.lock.save({ ...defaultLockSettings("Linux"), ...changes }, pin)).rejects.toThrow(text);
    expect(localStorage.getItem(lockSettingsKey(user))).toBeNull();
  });

  test("a failed write leaves settings and lock as they were", async () => {
    store(await settingsWithPin("2468"));
    sessionStorage.setItem(lockStateKey(user), "locked");
    const r = rig();
    const lock = r.lock;
    const before = lock.getSnapshot();
    r.failWrites();
    await expect(lock.save({ ...before.settings, enabled: false })).rejects.toThrow(lockTexts.storageFailed);
    expect(lock.isLocked()).toBe(true);
    expect(lock.currentSettings()).toEqual(before.settings);
    expect(sessionStorage.getItem(lockStateKey(user))).toBe("locked");
  });

  test("a save the record store refuses fails with its text and stays off, though local storage would take it", async () => {
    const r = await start(rig());
    r.failRecords();
    await expect(r.lock.save({ ...defaultLockSettings("Linux"), enabled: true }, "2468")).rejects.toThrow(
      lockTexts.storageFailed,
    );
    expect(r.lock.currentSettings().enabled).toBe(false);
    expect(localStorage.getItem(lockSettingsKey(user))).toBeNull();
    r.advance(3 * 60_000);
    expect(r.lock.isLocked()).toBe(false);
  });

  test("a save is done only once the record store has it; local storage gets a copy", async () => {
    const r = await start(rig());
    await r.lock.save({ ...defaultLockSettings("Linux"), enabled: true, minutes: 1 }, "2468");
    const text = r.records.get(lockSettingsKey(user));
    expect(JSON.parse(text!)).toMatchObject({ enabled: true, minutes: 1, hash: await fakeHash("2468", salt) });
    expect(localStorage.getItem(lockSettingsKey(user))).toBe(text);
  });

  test.each([
    ["local storage lost the last save", null, true],
    ["local storage holds an older copy", { enabled: false }, true],
    ["the record turned the lock off", { enabled: true }, false],
  ])("at start the stored record wins: %s", async (_case, copy, recordEnabled) => {
    if (copy) store(await settingsWithPin("1111", copy));
    const records = new Map([
      [lockSettingsKey(user), lockSettingsText(await settingsWithPin("2468", { enabled: recordEnabled, minutes: 1 }))],
    ]);
    const r = await start(rig({ records }));
    await vi.waitFor(() => expect(r.lock.currentSettings().enabled).toBe(recordEnabled));
    expect(r.lock.currentSettings().hash).toBe(await fakeHash("2468", salt));
    r.advance(60_000);
    expect(r.lock.isLocked()).toBe(recordEnabled);
  });

  test("settings of an earlier version, in local storage only, stay in use; a save made while the record is read is kept", async () => {
    store(await settingsWithPin("2468", { minutes: 10 }));
    let release!: () => void;
    const firstRead = new Promise<void>((resolve) => (release = resolve));
    const records = new Map([
      [lockSettingsKey(user), lockSettingsText(await settingsWithPin("1111", { minutes: 30 }))],
    ]);
    const r = await start(rig({ records, firstRead }));
    expect(r.lock.currentSettings().minutes).toBe(10);
    await r.lock.save({ ...r.lock.currentSettings(), minutes: 5 });
    release();
    await firstRead;
    await Promise.resolve();
    expect(r.lock.currentSettings().minutes).toBe(5);

    localStorage.clear();
    store(await settingsWithPin("2468", { minutes: 10 }));
    const older = await start(rig());
    await Promise.resolve();
    expect(older.lock.currentSettings()).toMatchObject({ enabled: true, minutes: 10 });
  });

  test("turning the lock off unlocks, and any save restarts the idle time", async () => {
    store(await settingsWithPin("2468"));
    const r = await start(rig());
    r.advance(59_000);
    await r.lock.save({ ...r.lock.currentSettings(), minutes: 1 });
    r.advance(59_000);
    expect(r.lock.isLocked()).toBe(false);
    r.advance(1_000);
    expect(r.lock.isLocked()).toBe(true);
    await r.lock.save({ ...r.lock.currentSettings(), enabled: false });
    expect(r.lock.isLocked()).toBe(false);
    expect(sessionStorage.getItem(lockStateKey(user))).toBeNull();
    expect(JSON.parse(localStorage.getItem(lockSettingsKey(user))!).hash).toBe(await fakeHash("2468", salt));
  });
});

describe("another window", () => {
  test("disabling the lock there unlocks here without a PIN; enabling it there starts the time here", async () => {
    const settings = await settingsWithPin("2468");
    store(settings);
    sessionStorage.setItem(lockStateKey(user), "locked");
    const r = await start(rig());
    const seen = vi.fn();
    r.lock.subscribe(seen);
    store({ ...settings, enabled: false });
    window.dispatchEvent(new StorageEvent("storage", { key: lockSettingsKey(user) }));
    expect(r.lock.isLocked()).toBe(false);
    expect(seen).toHaveBeenCalled();

    r.advance(10 * 60_000);
    store(settings);
    window.dispatchEvent(new StorageEvent("storage", { key: "vemora:password-lock:someone-else" }));
    expect(r.lock.getSnapshot().settings.enabled).toBe(false);
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(r.lock.getSnapshot().settings.enabled).toBe(true);
    expect(r.lock.isLocked()).toBe(false);
    r.advance(60_000);
    expect(r.lock.isLocked()).toBe(true);
  });
});
