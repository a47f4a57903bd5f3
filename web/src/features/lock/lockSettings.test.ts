import { describe, expect, test } from "vitest";
import { defaultLockSettings, lockSettingsText, parseLockSettings, type LockSettings } from "./lockSettings";

const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

const salt = "0123456789abcdef0123456789abcdef";
const hash = "a".repeat(64);
const good: LockSettings = {
  enabled: true,
  minutes: 10,
  salt,
  hash,
  digits: 6,
  shortcutEnabled: true,
  shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "k" },
};

function stored(changes: Record<string, unknown>, remove: string[] = []): string {
  const value: Record<string, unknown> = { ...good, shortcut: { ...good.shortcut }, ...changes };
  for (const key of remove) delete value[key];
  return JSON.stringify(value);
}

describe("reading the stored settings", () => {
  test("the defaults: off, 3 minutes, Ctrl + Alt + L, and Ctrl + Cmd + L where the agent says Mac", () => {
    expect(parseLockSettings(null, linux)).toEqual({
      enabled: false,
      minutes: 3,
      salt: "",
      hash: "",
      digits: 4,
      shortcutEnabled: false,
      shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
    });
    expect(defaultLockSettings(mac).shortcut).toEqual({ ctrl: true, alt: false, meta: true, shift: false, key: "l" });
    expect(defaultLockSettings("something MAC-like").shortcut.meta).toBe(true);
  });

  test("a whole valid object is taken as it is", () => {
    expect(parseLockSettings(stored({}), linux)).toEqual(good);
    // Salt and hash are only checked for form while the lock is on.
    const off = stored({ enabled: false, salt: "", hash: "old" });
    expect(parseLockSettings(off, linux)).toEqual({ ...good, enabled: false, salt: "", hash: "old" });
    // What is written reads back the same.
    expect(parseLockSettings(lockSettingsText(good), linux)).toEqual(good);
  });

  test.each([
    ["unreadable JSON", "{enabled: true"],
    ["not an object", "[1]"],
    ["null", "null"],
    ["a missing key", stored({}, ["digits"])],
    ["enabled not a boolean", stored({ enabled: "true" })],
    ["minutes off the choices", stored({ minutes: 2 })],
    ["minutes as text", stored({ minutes: "3" })],
    ["digits 5", stored({ digits: 5 })],
    ["a 63-digit hash while enabled", stored({ hash: "a".repeat(63) })],
    ["an uppercase hash while enabled", stored({ hash: "A".repeat(64) })],
    ["a 31-digit salt while enabled", stored({ salt: salt.slice(1) })],
    ["an empty hash while enabled", stored({ hash: "" })],
    ["a salt that is not text, while disabled", stored({ enabled: false, salt: 5 })],
    ["a hash that is not text, while disabled", stored({ enabled: false, hash: null })],
    ["shortcutEnabled missing", stored({}, ["shortcutEnabled"])],
    ["a shortcut flag not a boolean", stored({ shortcut: { ...good.shortcut, alt: 0 } })],
    ["a shortcut without meta", stored({ shortcut: { ctrl: true, alt: false, shift: false, key: "k" } })],
    ["an uppercase shortcut key", stored({ shortcut: { ...good.shortcut, key: "K" } })],
    ["a two-character key", stored({ shortcut: { ...good.shortcut, key: "kk" } })],
    ["a non-ASCII letter as key", stored({ shortcut: { ...good.shortcut, key: "é" } })],
    ["a full-width digit as key", stored({ shortcut: { ...good.shortcut, key: "１" } })],
  ])("%s gives the whole default object", (_case, text) => {
    expect(parseLockSettings(text, linux)).toEqual(defaultLockSettings(linux));
  });
});
