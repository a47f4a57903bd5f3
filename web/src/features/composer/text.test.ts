import { describe, expect, test } from "vitest";
import { characterBoundary, cutToLength, maxComposerLength, spliceText } from "./text";

const smile = "😀"; // two UTF-16 units

describe("cuts take whole characters", () => {
  test("a text at the limit is kept, one past it is cut", () => {
    const full = "a".repeat(maxComposerLength);
    expect(cutToLength(full)).toBe(full);
    expect(cutToLength(full + "b")).toBe(full);
  });

  test("a pair across the limit goes whole", () => {
    const text = "a".repeat(maxComposerLength - 1) + smile;
    expect(text.length).toBe(maxComposerLength + 1);
    expect(cutToLength(text)).toBe("a".repeat(maxComposerLength - 1));
  });

  test("a boundary inside a pair moves before it", () => {
    expect(characterBoundary(`a${smile}b`, 2)).toBe(1);
    expect(characterBoundary(`a${smile}b`, 3)).toBe(3);
    expect(characterBoundary("abc", -4)).toBe(0);
    expect(characterBoundary("abc", 10)).toBe(3);
  });
});

describe("spliceText", () => {
  test.each<[string, string, number, number, string, string, number]>([
    ["at the caret", "你好世界", 2, 2, "，", "你好，世界", 3],
    ["over a selection", "你好世界", 0, 2, "再见", "再见世界", 2],
    ["a selection noted backwards", "abcdef", 4, 1, "X", "aXef", 2],
    // The draft got shorter while the clipboard was read: the noted place is past its end.
    ["offsets past the end of a shorter draft", "ab", 7, 9, "XY", "abXY", 4],
    ["a start inside a pair", `a${smile}b`, 2, 2, "X", `aX${smile}b`, 2],
    ["an end inside a pair takes the pair", `a${smile}b`, 1, 2, "X", "aXb", 2],
  ])("%s", (_name, text, start, end, inserted, expected, caret) => {
    expect(spliceText(text, start, end, inserted)).toEqual({ text: expected, caret });
  });

  test("pasting 10 characters into 16,380 keeps the first 16,384 and the caret at the end", () => {
    const text = "a".repeat(16_380);
    const result = spliceText(text, text.length, text.length, "0123456789");
    expect(result.text).toBe(text + "0123");
    expect(result.caret).toBe(maxComposerLength);
  });

  test.each<[string, string, number, number, string, string, number]>([
    // The user's text after the caret stays; the paste takes the room that is left.
    [
      "in the middle of a nearly full draft",
      "a".repeat(8_000) + "b".repeat(8_380),
      8_000,
      8_000,
      "0123456789",
      "a".repeat(8_000) + "0123" + "b".repeat(8_380),
      8_004,
    ],
    [
      "whole characters only",
      "a".repeat(maxComposerLength - 3),
      5,
      5,
      smile.repeat(3),
      "a".repeat(5) + smile + "a".repeat(maxComposerLength - 8),
      7,
    ],
    ["a full draft takes nothing", "a".repeat(maxComposerLength), 2, 2, "X", "a".repeat(maxComposerLength), 2],
    [
      "over a selection, the freed room counts",
      "a".repeat(maxComposerLength),
      0,
      3,
      "XYZW",
      "XYZ" + "a".repeat(maxComposerLength - 3),
      3,
    ],
    // A draft already past the limit (set from elsewhere) is never shortened by a paste.
    ["a draft past the limit", "a".repeat(maxComposerLength + 2), 0, 0, "X", "a".repeat(maxComposerLength + 2), 0],
  ])("pasting %s", (_name, text, start, end, inserted, expected, caret) => {
    const result = spliceText(text, start, end, inserted);
    expect(result.text === expected).toBe(true);
    expect(result.caret).toBe(caret);
  });
});
