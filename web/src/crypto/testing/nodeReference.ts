// An independent implementation of the file and backup formats on node:crypto
// (OpenSSL), for interoperability tests: nothing here shares code with the client.
import {
  createCipheriv,
  createDecipheriv,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  hkdfSync,
  pbkdf2Sync,
} from "node:crypto";

const pkcs8Prefix = Buffer.from("302e020100300506032b656e04220420", "hex");
const spkiPrefix = Buffer.from("302a300506032b656e032100", "hex");

export const b64url = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");
export const unb64url = (text: string) => new Uint8Array(Buffer.from(text, "base64url"));

const privateKey = (secret: Uint8Array) =>
  createPrivateKey({ key: Buffer.concat([pkcs8Prefix, secret]), format: "der", type: "pkcs8" });
const publicKey = (pub: Uint8Array) =>
  createPublicKey({ key: Buffer.concat([spkiPrefix, pub]), format: "der", type: "spki" });

export function nodePublicKey(secret: Uint8Array): Uint8Array {
  const spki = createPublicKey(privateKey(secret)).export({ format: "der", type: "spki" });
  return new Uint8Array(spki.subarray(spki.length - 32));
}

function sharedSecret(secret: Uint8Array, pub: Uint8Array): Buffer {
  return diffieHellman({ privateKey: privateKey(secret), publicKey: publicKey(pub) });
}

export const nodeShared = (secret: Uint8Array, pub: Uint8Array) => sharedSecret(secret, pub).toString("hex");

const wrapKey = (shared: Buffer) => Buffer.from(hkdfSync("sha256", shared, Buffer.alloc(0), "vemora-file-key-v1", 32));

export function gcmSeal(key: Uint8Array, nonce: Uint8Array, plaintext: Uint8Array, aad?: Uint8Array): Uint8Array {
  const cipher = createCipheriv("aes-256-gcm", key, nonce, { authTagLength: 16 });
  if (aad) cipher.setAAD(aad);
  return new Uint8Array(Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]));
}

export function gcmOpen(key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad?: Uint8Array): Uint8Array {
  const decipher = createDecipheriv("aes-256-gcm", key, nonce, { authTagLength: 16 });
  if (aad) decipher.setAAD(aad);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return new Uint8Array(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]));
}

function nonceOf(prefix: Uint8Array, index: number): Buffer {
  const nonce = Buffer.alloc(12);
  Buffer.from(prefix).copy(nonce, 0, 0, 8);
  nonce.writeUInt32BE(index, 8);
  return nonce;
}

export const nodeEncryptChunk = (key: Uint8Array, prefix: Uint8Array, index: number, plaintext: Uint8Array) =>
  gcmSeal(key, nonceOf(prefix, index), plaintext, Buffer.from(`vemora:${index}`));

export const nodeDecryptChunk = (key: Uint8Array, prefix: Uint8Array, index: number, sealed: Uint8Array) =>
  gcmOpen(key, nonceOf(prefix, index), sealed, Buffer.from(`vemora:${index}`));

export function nodeWrapFileKey(
  fileKey: Uint8Array,
  device: { deviceId: string; publicKey: string },
  ephemeralSecret: Uint8Array,
  nonce: Uint8Array,
) {
  const key = wrapKey(sharedSecret(ephemeralSecret, unb64url(device.publicKey)));
  return {
    deviceId: device.deviceId,
    ephemeralPublicKey: b64url(nodePublicKey(ephemeralSecret)),
    wrappedKey: b64url(gcmSeal(key, nonce, fileKey)),
    nonce: b64url(nonce),
  };
}

export function nodeUnwrapFileKey(
  envelope: { ephemeralPublicKey: string; wrappedKey: string; nonce: string },
  secret: Uint8Array,
): Uint8Array {
  const key = wrapKey(sharedSecret(secret, unb64url(envelope.ephemeralPublicKey)));
  return gcmOpen(key, unb64url(envelope.nonce), unb64url(envelope.wrappedKey));
}

const backupKey = (password: string, salt: Uint8Array) =>
  pbkdf2Sync(Buffer.from(password, "utf8"), salt, 600_000, 32, "sha256");

export function nodeSealBackup(secret: Uint8Array, password: string, salt: Uint8Array, nonce: Uint8Array) {
  return {
    salt: b64url(salt),
    nonce: b64url(nonce),
    ciphertext: b64url(gcmSeal(backupKey(password, salt), nonce, secret)),
  };
}

export function nodeOpenBackup(
  backup: { salt: string; nonce: string; ciphertext: string },
  password: string,
): Uint8Array {
  return gcmOpen(backupKey(password, unb64url(backup.salt)), unb64url(backup.nonce), unb64url(backup.ciphertext));
}
