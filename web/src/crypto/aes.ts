import { ownBytes } from "./bytes";

/** AES-256-GCM with a 128-bit tag appended to the ciphertext, through the platform's WebCrypto. */

export type AesKeyInput = CryptoKey | Uint8Array;

async function keyFor(key: AesKeyInput, usage: "encrypt" | "decrypt"): Promise<CryptoKey> {
  if (!(key instanceof Uint8Array)) return key;
  return crypto.subtle.importKey("raw", ownBytes(key), { name: "AES-GCM" }, false, [usage]);
}

function params(nonce: Uint8Array, additionalData?: Uint8Array): AesGcmParams {
  const algorithm: AesGcmParams = { name: "AES-GCM", iv: ownBytes(nonce), tagLength: 128 };
  if (additionalData !== undefined) algorithm.additionalData = ownBytes(additionalData);
  return algorithm;
}

export async function aesGcmEncrypt(
  key: AesKeyInput,
  nonce: Uint8Array,
  plaintext: Uint8Array,
  additionalData?: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  const cryptoKey = await keyFor(key, "encrypt");
  const data = plaintext.buffer instanceof ArrayBuffer ? (plaintext as Uint8Array<ArrayBuffer>) : ownBytes(plaintext);
  return new Uint8Array(await crypto.subtle.encrypt(params(nonce, additionalData), cryptoKey, data));
}

/** Rejects with the platform's OperationError when the tag does not verify. */
export async function aesGcmDecrypt(
  key: AesKeyInput,
  nonce: Uint8Array,
  ciphertext: Uint8Array,
  additionalData?: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  const cryptoKey = await keyFor(key, "decrypt");
  const data =
    ciphertext.buffer instanceof ArrayBuffer ? (ciphertext as Uint8Array<ArrayBuffer>) : ownBytes(ciphertext);
  return new Uint8Array(await crypto.subtle.decrypt(params(nonce, additionalData), cryptoKey, data));
}
