import { badRequest } from "./errors.ts";

export function bytesToBase64Url(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString("base64url");
}

const base64UrlPattern = /^[A-Za-z0-9_-]*={0,2}$/;

/** Decodes base64url (padding optional); null when the text is not base64url. */
export function base64UrlToBytes(text: string): Uint8Array | null {
  if (!base64UrlPattern.test(text)) return null;
  const body = text.replace(/=+$/, "");
  if (body.length % 4 === 1) return null;
  return new Uint8Array(Buffer.from(body, "base64url"));
}

/** A base64url field of an exact byte length, returned unpadded. */
export function fixedBytes(value: unknown, length: number, code: string): string {
  if (typeof value !== "string") throw badRequest(code);
  const bytes = base64UrlToBytes(value);
  if (!bytes || bytes.length !== length) throw badRequest(code);
  return bytesToBase64Url(bytes);
}

const decimalPattern = /^(0|[1-9][0-9]*)$/;

/** An unsigned decimal text as a big integer; null when it is not one. */
export function parseDecimal(text: unknown): bigint | null {
  if (typeof text !== "string" || text.length > 40 || !decimalPattern.test(text)) return null;
  return BigInt(text);
}

export function requireDecimal(text: unknown, code: string): bigint {
  const value = parseDecimal(text);
  if (value === null) throw badRequest(code);
  return value;
}
