import { x25519 as nobleX25519 } from "@noble/curves/ed25519.js";
import { ownBytes } from "./bytes";

/**
 * X25519 (RFC 7748) over raw 32-byte keys. The platform's WebCrypto does it
 * off the page's thread where it has the algorithm (WebKitGTK and Chromium
 * both do); elsewhere the audited pure-script implementation stands in.
 */

// PKCS #8 wrapping of a raw X25519 private key (RFC 8410): WebCrypto imports
// private X25519 keys only in this form or as JWK.
const pkcs8Prefix = Uint8Array.from([
  0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x6e, 0x04, 0x22, 0x04, 0x20,
]);
const basePoint = (() => {
  const u = new Uint8Array(32);
  u[0] = 9;
  return u;
})();

// RFC 7748 section 6.1, Alice's pair: a platform whose answer differs is not used.
const probeSecret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const probePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

const fromHex = (hex: string) => Uint8Array.from(hex.match(/../g)!, (pair) => parseInt(pair, 16));
const toHex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

async function platformMultiply(secret: Uint8Array, point: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const pkcs8 = new Uint8Array(pkcs8Prefix.length + 32);
  pkcs8.set(pkcs8Prefix);
  pkcs8.set(secret, pkcs8Prefix.length);
  try {
    const privateKey = await crypto.subtle.importKey("pkcs8", pkcs8, { name: "X25519" }, false, ["deriveBits"]);
    const publicKey = await crypto.subtle.importKey("raw", ownBytes(point), { name: "X25519" }, true, []);
    return new Uint8Array(await crypto.subtle.deriveBits({ name: "X25519", public: publicKey }, privateKey, 256));
  } finally {
    pkcs8.fill(0);
  }
}

async function scriptMultiply(secret: Uint8Array, point: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  return ownBytes(nobleX25519.scalarMult(secret, point));
}

let chosen: Promise<typeof platformMultiply> | null = null;

/** Whether this page's WebCrypto has X25519 and gets the RFC's answer with it. */
export async function platformHasX25519(): Promise<boolean> {
  try {
    const answer = await platformMultiply(fromHex(probeSecret), basePoint);
    return toHex(answer) === probePublic;
  } catch {
    return false;
  }
}

function multiplier(): Promise<typeof platformMultiply> {
  chosen ??= platformHasX25519().then((has) => (has ? platformMultiply : scriptMultiply));
  return chosen;
}

/** Which implementation this page uses ("webcrypto" or "script"), for diagnostics and benchmarks. */
export async function x25519Implementation(): Promise<"webcrypto" | "script"> {
  return (await multiplier()) === platformMultiply ? "webcrypto" : "script";
}

function checkLength(bytes: Uint8Array, what: string): void {
  if (!(bytes instanceof Uint8Array) || bytes.length !== 32) throw new Error(`X25519 ${what} must be 32 bytes`);
}

/** The public key of a 32-byte secret (clamped inside the multiplication). */
export async function x25519PublicKey(secret: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  checkLength(secret, "secret");
  return (await multiplier())(secret, basePoint);
}

/**
 * The shared secret of a secret and a peer's public key. A point of small
 * order gives all zeros, which is refused: such a key carries no secret.
 */
export async function x25519SharedSecret(secret: Uint8Array, publicKey: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  checkLength(secret, "secret");
  checkLength(publicKey, "public key");
  const shared = await (await multiplier())(secret, publicKey);
  if (shared.every((byte) => byte === 0)) throw new Error("X25519 public key of small order");
  return shared;
}

/** Lets a test or benchmark pin the implementation; null chooses again. */
export function useX25519Implementation(which: "webcrypto" | "script" | null): void {
  chosen = which === null ? null : Promise.resolve(which === "webcrypto" ? platformMultiply : scriptMultiply);
}
