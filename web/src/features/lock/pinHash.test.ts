import { pbkdf2Sync } from "node:crypto";
import { expect, test, vi } from "vitest";
import { hashPin, isValidPin, newPinSalt, pinHashIterations } from "./pinHash";
import { lockTexts } from "./texts";

// Fixed vectors, worked out apart from this code (OpenSSL's PBKDF2 over the PIN and the salt text), so the
// hash a stored lock holds cannot drift unnoticed.
test.each([
  ["482913", "00ff00ff00ff00ff00ff00ff00ff00ff", "025e9d5ca0cbc0c5f364b5931dd63ac7738bc4631aedd1f029d5a74bf46a4efa"],
  ["2580", "0123456789abcdef0123456789abcdef", "b43d3e28c186ebf12f4c84128cef454bc8ec85f28c9b4f95812aa31992a2f060"],
])("the hash of PIN %s with salt %s", async (pin, salt, expected) => {
  await expect(hashPin(pin, salt)).resolves.toBe(expected);
});

test("the PIN hash is PBKDF2-SHA256 over the salt text's own characters, 210,000 rounds, 64 hex digits", async () => {
  const pin = "739102";
  const salt = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
  const hash = await hashPin(pin, salt);
  expect(pinHashIterations).toBe(210_000);
  expect(hash).toBe(pbkdf2Sync(pin, salt, 210_000, 32, "sha256").toString("hex"));
  // Not over the 16 bytes the salt's hex spells, nor with another round count.
  expect(hash).not.toBe(pbkdf2Sync(pin, Buffer.from(salt, "hex"), 210_000, 32, "sha256").toString("hex"));
  expect(hash).not.toBe(pbkdf2Sync(pin, salt, 209_999, 32, "sha256").toString("hex"));
});

test("without the page's cryptography the hash fails with its own text", async () => {
  vi.stubGlobal("crypto", {});
  try {
    await expect(hashPin("1234", "00")).rejects.toThrow(lockTexts.noSecureCrypto);
  } finally {
    vi.unstubAllGlobals();
  }
});

test("a new salt is 16 random bytes as 32 lowercase hex digits", () => {
  expect(newPinSalt((bytes) => bytes.fill(0xab))).toBe("ab".repeat(16));
  expect(newPinSalt()).toMatch(/^[0-9a-f]{32}$/);
});

test.each([
  ["1234", true],
  ["123456", true],
  ["12345", false],
  ["1234567", false],
  ["", false],
  ["12a4", false],
  [" 1234", false],
  ["١٢٣٤", false], // Arabic-Indic digits
  ["１２３４", false], // full-width digits
])("isValidPin(%j) is %s", (text, valid) => {
  expect(isValidPin(text)).toBe(valid);
});
