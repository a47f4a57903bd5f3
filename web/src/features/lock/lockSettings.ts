/** The PIN lock's stored settings: their form, their defaults and how they are read back. */

export const lockSettingsKeyPrefix = "vemora:password-lock:";
export const lockMinuteChoices = [1, 3, 5, 10, 30] as const;
export type LockMinutes = (typeof lockMinuteChoices)[number];

export interface LockShortcut {
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
  shift: boolean;
  /** One lowercase ASCII letter or digit (see isShortcutKey). */
  key: string;
}

export interface LockSettings {
  enabled: boolean;
  minutes: LockMinutes;
  /** 32 lowercase hex digits once a PIN exists. */
  salt: string;
  /** 64 lowercase hex digits once a PIN exists. */
  hash: string;
  /** The length of the current PIN. */
  digits: 4 | 6;
  shortcutEnabled: boolean;
  shortcut: LockShortcut;
}

export function lockSettingsKey(userId: string): string {
  return `${lockSettingsKeyPrefix}${userId}`;
}

export function isMacUserAgent(userAgent: string): boolean {
  return /mac/i.test(userAgent);
}

export function defaultLockSettings(userAgent: string): LockSettings {
  const mac = isMacUserAgent(userAgent);
  return {
    enabled: false,
    minutes: 3,
    salt: "",
    hash: "",
    digits: 4,
    shortcutEnabled: false,
    shortcut: { ctrl: true, alt: !mac, meta: mac, shift: false, key: "l" },
  };
}

/**
 * The one rule for a shortcut's key, shared by the recorder and the reader:
 * a key the recorder accepts must read back, or the whole settings object
 * (PIN hash included) would fall back to the defaults.
 */
export function isShortcutKey(key: string): boolean {
  return /^[a-z0-9]$/.test(key);
}

const saltForm = /^[0-9a-f]{32}$/;
const hashForm = /^[0-9a-f]{64}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isShortcut(value: unknown): value is LockShortcut {
  return (
    isRecord(value) &&
    typeof value.ctrl === "boolean" &&
    typeof value.alt === "boolean" &&
    typeof value.meta === "boolean" &&
    typeof value.shift === "boolean" &&
    typeof value.key === "string" &&
    isShortcutKey(value.key)
  );
}

/** True when `value` is a settings object every rule holds for. */
export function isValidLockSettings(value: unknown): value is LockSettings {
  if (!isRecord(value)) return false;
  const { enabled, minutes, salt, hash, digits, shortcutEnabled, shortcut } = value;
  if (typeof enabled !== "boolean" || typeof shortcutEnabled !== "boolean") return false;
  if (!lockMinuteChoices.includes(minutes as LockMinutes)) return false;
  if (digits !== 4 && digits !== 6) return false;
  if (typeof salt !== "string" || typeof hash !== "string") return false;
  if (enabled && (!saltForm.test(salt) || !hashForm.test(hash))) return false;
  return isShortcut(shortcut);
}

/**
 * The settings in a stored text. Anything short of a whole valid object gives
 * the whole default object: a half-read object could lock with a broken hash.
 */
export function parseLockSettings(text: string | null, userAgent: string): LockSettings {
  if (text === null) return defaultLockSettings(userAgent);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultLockSettings(userAgent);
  }
  if (!isValidLockSettings(value)) return defaultLockSettings(userAgent);
  const { enabled, minutes, salt, hash, digits, shortcutEnabled, shortcut } = value;
  return {
    enabled,
    minutes,
    salt,
    hash,
    digits,
    shortcutEnabled,
    shortcut: { ctrl: shortcut.ctrl, alt: shortcut.alt, meta: shortcut.meta, shift: shortcut.shift, key: shortcut.key },
  };
}

/** The settings as they are written to storage (keys in the order they are read). */
export function lockSettingsText(settings: LockSettings): string {
  const { enabled, minutes, salt, hash, digits, shortcutEnabled, shortcut } = settings;
  const { ctrl, alt, meta, shift, key } = shortcut;
  return JSON.stringify({
    enabled,
    minutes,
    salt,
    hash,
    digits,
    shortcutEnabled,
    shortcut: { ctrl, alt, meta, shift, key },
  });
}

export function copyLockSettings(settings: LockSettings): LockSettings {
  return { ...settings, shortcut: { ...settings.shortcut } };
}
