import { base64UrlToBytes, bytesToBase64Url } from "../lib/base64url";
import type { BackupSnapshotEntry, KeyBackup, PasswordBackup } from "../service";
import { aesGcmDecrypt, aesGcmEncrypt } from "./aes";
import { ownBytes, randomBytes } from "./bytes";

/**
 * Key backups, version 1: the 32-byte identity secret sealed with AES-256-GCM
 * (no additional data) under PBKDF2-HMAC-SHA256 of the sign-in password with
 * a 16-byte salt and 600,000 iterations.
 */

export const backupIterations = 600_000;
const encoder = new TextEncoder();

/** The backup key of a password and a salt (WebCrypto runs the iterations off the page's thread). */
export async function deriveBackupKey(password: string, salt: Uint8Array): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", encoder.encode(password), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: ownBytes(salt), iterations: backupIterations },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export interface SealedBackup {
  salt: string;
  nonce: string;
  ciphertext: string;
}

/** The secret sealed under the password with a fresh salt and nonce. */
export async function sealBackup(secret: Uint8Array, password: string): Promise<SealedBackup> {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const key = await deriveBackupKey(password, salt);
  const ciphertext = await aesGcmEncrypt(key, nonce, secret);
  return { salt: bytesToBase64Url(salt), nonce: bytesToBase64Url(nonce), ciphertext: bytesToBase64Url(ciphertext) };
}

/**
 * The secret of a version-1 backup under this password, or null when it is
 * another version, the password does not open it, or it is damaged.
 */
export async function openBackup(backup: KeyBackup, password: string): Promise<Uint8Array<ArrayBuffer> | null> {
  if (backup.version !== 1) return null;
  try {
    const key = await deriveBackupKey(password, base64UrlToBytes(backup.salt));
    return await aesGcmDecrypt(key, base64UrlToBytes(backup.nonce), base64UrlToBytes(backup.ciphertext));
  } catch {
    return null;
  }
}

/** The version-1 backups that the old password opens, sealed again under the new one. */
export async function reencryptBackups(
  backups: KeyBackup[],
  oldPassword: string,
  newPassword: string,
): Promise<PasswordBackup[]> {
  const result: PasswordBackup[] = [];
  for (const backup of backups) {
    const secret = await openBackup(backup, oldPassword);
    if (secret === null) continue;
    try {
      const sealed = await sealBackup(secret, newPassword);
      result.push({ deviceId: backup.deviceId, previousCiphertext: backup.ciphertext, ...sealed });
    } finally {
      secret.fill(0);
    }
  }
  return result;
}

/** Every backup the service gave, of any version, as the password change names them. */
export function backupSnapshot(backups: KeyBackup[]): BackupSnapshotEntry[] {
  return backups.map((backup) => ({ deviceId: backup.deviceId, ciphertext: backup.ciphertext }));
}
