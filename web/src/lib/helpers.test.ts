import { describe, expect, test } from "vitest";
import { base64UrlToBytes, bytesToBase64Url } from "./base64url";
import { asError, errorText } from "./errorText";
import { markNetworkFailure } from "./networkFailure";
import { formatFileSize } from "./fileSize";
import { middleEllipsis } from "./ellipsis";
import { randomUuid } from "./uuid";
import { compareSeq, seqValue } from "./seq";

describe("errorText", () => {
  const fallback = "操作失败";
  test.each([
    [new Error("quote_unavailable"), "引用的原消息已撤回或不可访问，请取消引用后重新发送"],
    [new Error("ciphertext too small"), "文件分片不完整，请让发送方重新发送"],
    [new Error("OperationError: decrypt"), "文件分片不完整，请让发送方重新发送"],
    [
      new DOMException("The operation failed for an operation-specific reason", "OperationError"),
      "文件分片不完整，请让发送方重新发送",
    ],
    [new TypeError("Failed to fetch"), "网络连接失败，请检查网络后重试"],
    // WebKitGTK's fetch that cannot reach the server, word for word.
    [new TypeError("Load failed"), "网络连接失败，请检查网络后重试"],
    // Any other wording, once a fetch wrapper has marked it as a network failure.
    [
      markNetworkFailure(new TypeError("NetworkError when attempting to fetch resource.")),
      "网络连接失败，请检查网络后重试",
    ],
    [new TypeError("NetworkError when attempting to fetch resource."), fallback],
    [markNetworkFailure(new DOMException("The operation was aborted.", "AbortError")), fallback],
    [new Error("HTTP_500"), "文件服务请求失败，请重新登录后重试"],
    [new Error("unauthorized"), "文件服务请求失败，请重新登录后重试"],
    [asError("文件已移除，请重新添加"), "文件已移除，请重新添加"],
    ["文件已移除，请重新添加", fallback],
    [new Error("permission denied"), fallback],
    [null, fallback],
  ])("%s", (error, expected) => {
    expect(errorText(error, fallback)).toBe(expected);
  });
});

test.each([
  [0, "0.00 KB"],
  [-5, "0.00 KB"],
  [1234, "1.23 KB"],
  [12_345, "12.3 KB"],
  [999_999, "1000 KB"],
  [1_000_000, "1.00 MB"],
  [1_099_511_627_776, "1.10 TB"],
  [2_500_000_000_000_000, "2500 TB"],
])("formatFileSize(%d) = %s", (bytes, text) => {
  expect(formatFileSize(bytes)).toBe(text);
});

describe("middleEllipsis", () => {
  test("limits in code points, keeping equal ends", () => {
    const forty = "a".repeat(40);
    expect(middleEllipsis(forty)).toBe(forty);
    const name = `${"b".repeat(18)}XYZWV${"c".repeat(18)}`;
    expect(middleEllipsis(name.slice(0, 41))).toBe(`${"b".repeat(18)}...${name.slice(23, 41)}`);
    expect(middleEllipsis(name)).toBe(`${"b".repeat(18)}...${"c".repeat(18)}`);
  });

  test.each([
    [5, "a...j"],
    [4, "a..."],
    [3, "abc"],
    [1, "a"],
    [0, ""],
  ])("a limit of %d is never exceeded", (limit, expected) => {
    const short = middleEllipsis("abcdefghij", limit);
    expect(short).toBe(expected);
    expect(Array.from(short).length).toBeLessThanOrEqual(limit);
    expect(middleEllipsis("ab", limit)).toBe(limit >= 2 ? "ab" : "ab".slice(0, limit));
  });

  test("emoji count as one code point and are never cut", () => {
    const name = "😀".repeat(41);
    const short = middleEllipsis(name);
    expect(short).toBe(`${"😀".repeat(18)}...${"😀".repeat(18)}`);
    expect(middleEllipsis("😀".repeat(40))).toBe("😀".repeat(40));
  });
});

test("randomUuid is a version-4 UUID in lower case", () => {
  const ids = new Set(Array.from({ length: 50 }, randomUuid));
  expect(ids.size).toBe(50);
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test("sequence numbers compare as big integers", () => {
  expect(compareSeq("10", "9")).toBe(1);
  expect(compareSeq("9007199254740993", "9007199254740992")).toBe(1);
  expect(compareSeq("18446744073709551615", "18446744073709551614")).toBe(1);
  expect(compareSeq("007", "7")).toBe(0);
  expect(compareSeq(undefined, "0")).toBe(0);
  expect(compareSeq(null, "1")).toBe(-1);
  expect(seqValue("-3")).toBe(0n);
  expect(["10", "9", "9007199254740993", "2"].sort(compareSeq)).toEqual(["2", "9", "10", "9007199254740993"]);
});

test("base64url without padding, read with or without it", () => {
  const bytes = Uint8Array.from({ length: 32 }, (_, i) => (i * 37 + 250) & 0xff);
  const text = bytesToBase64Url(bytes);
  expect(text).toHaveLength(43);
  expect(text).toBe(Buffer.from(bytes).toString("base64url"));
  expect(base64UrlToBytes(text)).toEqual(bytes);
  expect(base64UrlToBytes(`${text}=`)).toEqual(bytes);
  expect(base64UrlToBytes(Buffer.from(bytes).toString("base64"))).toEqual(bytes);
  expect(() => base64UrlToBytes("a*b")).toThrow();
});
