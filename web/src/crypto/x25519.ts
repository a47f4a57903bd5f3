import { x25519 as nobleX25519 } from "@noble/curves/ed25519.js";
import { base64UrlToBytes } from "../lib/base64url";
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

let basePointKey: Promise<CryptoKey> | null = null;

function importPoint(point: Uint8Array): Promise<CryptoKey> {
  if (point === basePoint) {
    basePointKey ??= crypto.subtle.importKey("raw", ownBytes(basePoint), { name: "X25519" }, true, []);
    return basePointKey;
  }
  return crypto.subtle.importKey("raw", ownBytes(point), { name: "X25519" }, true, []);
}

async function importSecret(secret: Uint8Array, extractable = false): Promise<CryptoKey> {
  const pkcs8 = new Uint8Array(pkcs8Prefix.length + 32);
  pkcs8.set(pkcs8Prefix);
  pkcs8.set(secret, pkcs8Prefix.length);
  // WebKitGTK refuses a private key whose first byte is zero (one key in 256)
  // with a DataError. The multiplication clears the low three bits of that
  // byte anyway (RFC 7748 clamping), so setting the lowest bit gives the same
  // scalar and a key the engine takes.
  if (pkcs8[pkcs8Prefix.length] === 0) pkcs8[pkcs8Prefix.length] = 1;
  try {
    return await crypto.subtle.importKey("pkcs8", pkcs8, { name: "X25519" }, extractable, ["deriveBits"]);
  } finally {
    pkcs8.fill(0);
  }
}

async function deriveWith(privateKey: CryptoKey, point: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const publicKey = await importPoint(point);
  return new Uint8Array(await crypto.subtle.deriveBits({ name: "X25519", public: publicKey }, privateKey, 256));
}

/**
 * The public half of an imported private key. The engine works it out on
 * import already (WebKitGTK's import costs about one multiplication), so it is
 * read from the key's JWK form rather than multiplied again.
 */
async function publicOf(privateKey: CryptoKey): Promise<Uint8Array<ArrayBuffer>> {
  const jwk = await crypto.subtle.exportKey("jwk", privateKey);
  const publicKey = ownBytes(base64UrlToBytes(jwk.x ?? ""));
  if (publicKey.length !== 32) throw new Error("X25519 key without its public half");
  return publicKey;
}

async function platformMultiply(secret: Uint8Array, point: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  if (point === basePoint) return publicOf(await importSecret(secret, true));
  return deriveWith(await importSecret(secret), point);
}

/** Public key and shared secret of one secret, importing it once. */
async function platformPair(
  secret: Uint8Array,
  peer: Uint8Array,
): Promise<[Uint8Array<ArrayBuffer>, Uint8Array<ArrayBuffer>]> {
  const privateKey = await importSecret(secret, true);
  return Promise.all([publicOf(privateKey), deriveWith(privateKey, peer)]);
}

async function scriptMultiply(secret: Uint8Array, point: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  return ownBytes(nobleX25519.scalarMult(secret, point));
}

let chosen: Promise<typeof platformMultiply> | null = null;

// A secret whose first byte is zero and whose public key begins with a zero
// byte too: the engine must take the one and give all 32 bytes of the other.
const zeroEdgeSecret = "0081b99a129ad1c2b49412c09fed3227f9da8e8e7a632afc26c8e2963008fbba";

/**
 * Whether this page's WebCrypto has X25519 and agrees with the script
 * implementation on the RFC's pair and on a pair with zero bytes at the edges.
 */
export async function platformHasX25519(): Promise<boolean> {
  try {
    for (const secret of [probeSecret, zeroEdgeSecret]) {
      const answer = await platformMultiply(fromHex(secret), basePoint);
      const expected = secret === probeSecret ? probePublic : toHex(nobleX25519.getPublicKey(fromHex(secret)));
      if (toHex(answer) !== expected) return false;
    }
    return true;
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

/**
 * For a one-time secret: its public key and the shared secret with a peer's
 * public key (the pair an envelope needs), with the secret imported once.
 */
export async function x25519Ephemeral(
  secret: Uint8Array,
  peerPublicKey: Uint8Array,
): Promise<{ publicKey: Uint8Array<ArrayBuffer>; shared: Uint8Array<ArrayBuffer> }> {
  checkLength(secret, "secret");
  checkLength(peerPublicKey, "public key");
  const [publicKey, shared] =
    (await multiplier()) === platformMultiply
      ? await platformPair(secret, peerPublicKey)
      : [await scriptMultiply(secret, basePoint), await scriptMultiply(secret, peerPublicKey)];
  if (shared.every((byte) => byte === 0)) throw new Error("X25519 public key of small order");
  return { publicKey, shared };
}

/** Lets a test or benchmark pin the implementation; null chooses again. */
export function useX25519Implementation(which: "webcrypto" | "script" | null): void {
  chosen = which === null ? null : Promise.resolve(which === "webcrypto" ? platformMultiply : scriptMultiply);
}
