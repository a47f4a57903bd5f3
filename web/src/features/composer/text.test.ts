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

  test("the cut after a paste in the middle keeps whole characters and the caret inside the text", () => {
    const text = "a".repeat(maxComposerLength - 2);
    const result = spliceText(text, 5, 5, smile.repeat(3));
    expect(result.text.length).toBe(maxComposerLength);
    expect(result.text.slice(5, 9)).toBe(smile + smile);
    expect(result.caret).toBe(11);
  });
});
