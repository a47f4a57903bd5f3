import { describe, expect, test } from "vitest";
import { findMentionQuery } from "./mentionQuery";

describe("findMentionQuery", () => {
  // [text with "|" at the caret, expected query or null, expected start]
  test.each<[string, string | null, number?]>([
    ["@|", "", 0],
    ["@张|", "张", 0],
    ["你好 @张|", "张", 3],
    ["你好@张三|", "张三", 2],
    ["请看，@123|", "123", 3],
    ["(@ab|", "ab", 1],
    ["\n@|", "", 1],
    ["abc@|", null],
    ["mail me at a@b|", null],
    ["x_@y|", null],
    ["9@y|", null],
    ["@@y|", null],
    ["@张 三|", null],
    ["@张\t|", null],
    ["没有提到|", null],
    ["@张|三", "张", 0],
    ["@a @b|", "b", 3],
    ["😀@表|", "表", 2],
  ])("%j", (marked, query, start) => {
    const caret = marked.indexOf("|");
    const text = marked.replace("|", "");
    const found = findMentionQuery(text, caret);
    if (query === null) {
      expect(found).toBeNull();
    } else {
      expect(found).toEqual({ start, end: caret, query });
    }
  });

  test("a caret past the end counts as the end", () => {
    expect(findMentionQuery("@李", 99)).toEqual({ start: 0, end: 2, query: "李" });
  });
});
