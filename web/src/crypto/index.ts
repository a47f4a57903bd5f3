// Cryptography of the client: the sign-in proof of work, this device's
// identity and its key backups, and the end-to-end encryption of files.
export * from "./password";
export * from "./pow";
export { bytesToBase64Url, base64UrlToBytes } from "../lib/base64url";
export { decodeFixedBytes } from "./bytes";
export {
  getIdentityKey,
  publishDeviceKey,
  recoverKeyBackups,
  changePassword,
  startDeviceKeySession,
  endDeviceKeySession,
  storeRecoveredKey,
  listRecoveredKeys,
  createFileKey,
  wrapFileKeyForConversation,
  unwrapFileKey,
} from "./device";
export { deriveBackupKey, reencryptBackups, backupIterations } from "./backup";
export {
  invalidIdentityKeyText,
  loadOrCreateIdentityKey,
  parseIdentityKeyText,
  type IdentityKeyPair,
} from "./identityKey";
export type { DeviceSession } from "./deviceKeys";
export type { RecoveredKey } from "./recoveredKeys";
export {
  chunkNonce,
  chunkAdditionalData,
  encryptChunk,
  decryptChunk,
  wrapFileKey,
  maxChunkIndex,
  missingMemberKeysText,
  noOwnDeviceKeyText,
  undecryptableFileKeyText,
  noFileKeyForDeviceText,
  type NewFileKey,
} from "./fileCrypto";
export { newBlake3, type Blake3Hasher } from "./blake3";
export { platformHasX25519, x25519Implementation } from "./x25519";
