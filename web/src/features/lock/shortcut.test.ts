import { expect, test } from "vitest";
import { recordShortcut, shortcutLabel, shortcutMatches, type KeyPress } from "./shortcut";
import { defaultLockSettings, parseLockSettings, lockSettingsText } from "./lockSettings";

const press = (key: string, mods: Partial<Omit<KeyPress, "key">> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

test("labels name the held modifiers in order, then the key in upper case", () => {
  expect(shortcutLabel(defaultLockSettings("Linux").shortcut)).toBe("Ctrl + Alt + L");
  expect(shortcutLabel({ ctrl: true, alt: true, meta: true, shift: true, key: "9" })).toBe(
    "Ctrl + Alt + Cmd + Shift + 9",
  );
});

test("a press matches on all four modifiers and the lower-cased key", () => {
  const shortcut = { ctrl: true, alt: false, meta: false, shift: true, key: "a" };
  expect(shortcutMatches(press("A", { ctrlKey: true, shiftKey: true }), shortcut)).toBe(true);
  expect(shortcutMatches(press("a", { ctrlKey: true }), shortcut)).toBe(false);
  expect(shortcutMatches(press("a", { ctrlKey: true, shiftKey: true, altKey: true }), shortcut)).toBe(false);
  expect(shortcutMatches(press("b", { ctrlKey: true, shiftKey: true }), shortcut)).toBe(false);
});

test.each([
  ["Shift + A alone", press("A", { shiftKey: true }), "ignored"],
  ["a plain letter", press("l"), "ignored"],
  ["Ctrl alone", press("Control", { ctrlKey: true }), "ignored"],
  ["Ctrl + Alt + ArrowUp", press("ArrowUp", { ctrlKey: true, altKey: true }), "ignored"],
  ["Ctrl + Alt + a comma", press(",", { ctrlKey: true, altKey: true }), "ignored"],
  ["Ctrl + é", press("é", { ctrlKey: true }), "refused"],
  ["Alt + Cyrillic Д", press("Д", { altKey: true }), "refused"],
  ["Ctrl + full-width 1", press("１", { ctrlKey: true }), "refused"],
  ["Ctrl + 中", press("中", { ctrlKey: true }), "refused"],
])("the recorder: %s is %s", (_case, keyPress, kind) => {
  expect(recordShortcut(keyPress).kind).toBe(kind);
});

test("the recorder keeps what the reader takes: Ctrl + Shift + A is saved as Ctrl + Shift + A and reads back", () => {
  const recorded = recordShortcut(press("A", { ctrlKey: true, shiftKey: true }));
  expect(recorded).toEqual({
    kind: "shortcut",
    shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "a" },
  });
  if (recorded.kind !== "shortcut") return;
  expect(shortcutLabel(recorded.shortcut)).toBe("Ctrl + Shift + A");
  const settings = { ...defaultLockSettings("Linux"), enabled: true, salt: "0".repeat(32), hash: "1".repeat(64) };
  const text = lockSettingsText({ ...settings, shortcut: recorded.shortcut });
  expect(parseLockSettings(text, "Linux")).toEqual({ ...settings, shortcut: recorded.shortcut });
  expect(recordShortcut(press("7", { metaKey: true }))).toMatchObject({
    kind: "shortcut",
    shortcut: { key: "7", meta: true },
  });
});
