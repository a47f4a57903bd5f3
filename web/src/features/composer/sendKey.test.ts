import { describe, expect, test } from "vitest";
import { isSendKey, type SendKeyEvent } from "./sendKey";

const key = (over: Partial<SendKeyEvent>): SendKeyEvent => ({
  key: "Enter",
  keyCode: 13,
  shiftKey: false,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  isComposing: false,
  ...over,
});

describe("isSendKey", () => {
  // [case, event, sends with Enter, sends with Ctrl+Enter]
  test.each<[string, SendKeyEvent, boolean, boolean]>([
    ["Enter", key({}), true, false],
    ["Ctrl+Enter", key({ ctrlKey: true }), false, true],
    ["Meta+Enter", key({ metaKey: true }), false, true],
    ["Shift+Enter", key({ shiftKey: true }), false, false],
    ["Ctrl+Shift+Enter", key({ ctrlKey: true, shiftKey: true }), false, false],
    ["Alt+Enter", key({ altKey: true }), false, false],
    ["Ctrl+Alt+Enter", key({ ctrlKey: true, altKey: true }), false, false],
    ["Enter while composing (flag)", key({ isComposing: true }), false, false],
    ["Enter while composing (key code 229)", key({ keyCode: 229 }), false, false],
    ["Ctrl+Enter while composing", key({ ctrlKey: true, isComposing: true }), false, false],
    ["a letter", key({ key: "a", keyCode: 65 }), false, false],
    ["Ctrl+a letter", key({ key: "s", keyCode: 83, ctrlKey: true }), false, false],
  ])("%s", (_name, event, withEnter, withCtrlEnter) => {
    expect(isSendKey(event, false)).toBe(withEnter);
    expect(isSendKey(event, true)).toBe(withCtrlEnter);
  });
});
