import { isShortcutKey, type LockShortcut } from "./lockSettings";

/** The held modifiers then the key, e.g. "Ctrl + Alt + L". */
export function shortcutLabel(shortcut: LockShortcut): string {
  const parts: string[] = [];
  if (shortcut.ctrl) parts.push("Ctrl");
  if (shortcut.alt) parts.push("Alt");
  if (shortcut.meta) parts.push("Cmd");
  if (shortcut.shift) parts.push("Shift");
  parts.push(shortcut.key.toUpperCase());
  return parts.join(" + ");
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function shortcutMatches(press: KeyPress, shortcut: LockShortcut): boolean {
  return (
    press.ctrlKey === shortcut.ctrl &&
    press.altKey === shortcut.alt &&
    press.metaKey === shortcut.meta &&
    press.shiftKey === shortcut.shift &&
    press.key.toLowerCase() === shortcut.key
  );
}

export type RecordedPress =
  | { kind: "shortcut"; shortcut: LockShortcut }
  /** A letter or digit outside A–Z and 0–9 with a modifier: it could never be read back. */
  | { kind: "refused" }
  | { kind: "ignored" };

/** What the shortcut recorder makes of a key press (Escape is the recorder's own). */
export function recordShortcut(press: KeyPress): RecordedPress {
  if (!press.ctrlKey && !press.altKey && !press.metaKey) return { kind: "ignored" };
  const key = press.key.toLowerCase();
  if (isShortcutKey(key)) {
    return {
      kind: "shortcut",
      shortcut: { ctrl: press.ctrlKey, alt: press.altKey, meta: press.metaKey, shift: press.shiftKey, key },
    };
  }
  // A single character that is a letter or a number in some script.
  if ([...press.key].length === 1 && /^[\p{L}\p{N}]$/u.test(press.key)) return { kind: "refused" };
  return { kind: "ignored" };
}
