import { pbkdf2Sync } from "node:crypto";
import { expect, test, vi } from "vitest";
import { hashPin, isValidPin, newPinSalt, pinHashIterations } from "./pinHash";
import { lockTexts } from "./texts";

test("the PIN hash is PBKDF2-SHA256 over the salt text's own characters, 210,000 rounds, 64 hex digits", async () => {
  const salt = "00ff00ff00ff00ff00ff00ff00ff00ff";
  const expected = pbkdf2Sync("482913", salt, 210_000, 32, "sha256").toString("hex");
  expect(pinHashIterations).toBe(210_000);
  await expect(hashPin("482913", salt)).resolves.toBe(expected);
  // Not the 16 bytes the salt's hex spells.
  const fromBytes = pbkdf2Sync("482913", Buffer.from(salt, "hex"), 210_000, 32, "sha256").toString("hex");
  expect(expected).not.toBe(fromBytes);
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
