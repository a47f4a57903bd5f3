import { expect, test } from "vitest";
import { maxMessageTextLength, cutMessageText } from "./longText";

test.each<[string, string, string]>([
  ["a text of the limit stays whole", "a".repeat(maxMessageTextLength), "a".repeat(maxMessageTextLength)],
  ["a longer one is cut to the limit and marked", "b".repeat(4_000_000), `${"b".repeat(maxMessageTextLength)}…`],
  [
    "an emoji at the cut is never halved",
    `${"c".repeat(maxMessageTextLength - 1)}😀tail`,
    `${"c".repeat(maxMessageTextLength - 1)}…`,
  ],
  ["an empty text stays empty", "", ""],
])("%s", (_case, text, shown) => {
  expect(cutMessageText(text)).toBe(shown);
});
