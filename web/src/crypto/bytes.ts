import { base64UrlToBytes } from "../lib/base64url";

/** A copy over a fresh ArrayBuffer, the form WebCrypto's typings ask for. */
export function ownBytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const copy = new Uint8Array(bytes.length);
  copy.set(bytes);
  return copy;
}

/** Bytes from the platform's cryptographic random source. */
export function randomBytes(length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return bytes;
}

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i += 1) difference |= a[i]! ^ b[i]!;
  return difference === 0;
}

/** A binary field of a file's key material that must have one length; another length is the sender's fault. */
export function decodeFixedBytes(text: string, length: number, label: string): Uint8Array<ArrayBuffer> {
  const bytes = ownBytes(base64UrlToBytes(text));
  if (bytes.length !== length) throw new Error(`${label}无效，请让发送方重新发送文件`);
  return bytes;
}
