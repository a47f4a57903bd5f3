import { lockTexts } from "./texts";

export const pinHashIterations = 210_000;
export const pinSaltBytes = 16;

/** Exactly 4 or exactly 6 ASCII digits. */
export function isValidPin(text: string): boolean {
  return /^(?:[0-9]{4}|[0-9]{6})$/.test(text);
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function pageSubtle(): SubtleCrypto | undefined {
  return globalThis.crypto?.subtle;
}

/**
 * PBKDF2-SHA256 of the PIN with the salt text's own UTF-8 bytes as salt (the
 * hex characters, not the bytes they spell), as 64 lowercase hex digits.
 */
export async function hashPin(
  pin: string,
  salt: string,
  subtle: SubtleCrypto | undefined = pageSubtle(),
): Promise<string> {
  if (!subtle) throw new Error(lockTexts.noSecureCrypto);
  const encoder = new TextEncoder();
  const key = await subtle.importKey("raw", encoder.encode(pin), "PBKDF2", false, ["deriveBits"]);
  const bits = await subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-256", salt: encoder.encode(salt), iterations: pinHashIterations },
    key,
    256,
  );
  return hex(new Uint8Array(bits));
}

/** A fresh salt: 16 random bytes as 32 lowercase hex digits. */
export function newPinSalt(
  random: (bytes: Uint8Array<ArrayBuffer>) => Uint8Array = (bytes) => crypto.getRandomValues(bytes),
): string {
  return hex(random(new Uint8Array(pinSaltBytes)));
}
