import { rememberedPassword, rememberPassword } from "./password";
import {
  fetchConversations,
  fetchFileDevices,
  fetchKeyBackups,
  recoverDevices,
  submitPasswordChange,
  uploadDeviceKey,
  uploadKeyBackup,
} from "../service";
import type { FileKeyEnvelope } from "../service";
import { DeviceKeys, type DeviceSession } from "./deviceKeys";
import { FileKeys, type NewFileKey } from "./fileCrypto";
import { hostKeyFile, IdentityKeyHolder, type IdentityKeyPair } from "./identityKey";
import { hostWrappingKeySealer, RecoveredKeyStore, type RecoveredKey } from "./recoveredKeys";
import { isDesktopHost } from "../host";

/**
 * The key the service holds for one of the signed-in user's devices: the
 * service names it among the devices of the user's conversations.
 */
async function fetchOwnDeviceKey(deviceId: string): Promise<string | null> {
  for (const conversation of await fetchConversations()) {
    const { devices } = await fetchFileDevices(conversation.id);
    const own = devices.find((device) => device.deviceId === deviceId);
    if (own) return own.publicKey;
  }
  return null;
}

// The page's one device identity: the host's key file, the page's key
// database (its wrapping key sealed by the host where there is one) and the
// signed-in service.
const identity = new IdentityKeyHolder(hostKeyFile);
const recoveredKeys = new RecoveredKeyStore(
  () => globalThis.indexedDB,
  () => (isDesktopHost() ? hostWrappingKeySealer : null),
);
const deviceKeys = new DeviceKeys(
  identity,
  recoveredKeys,
  {
    publishDeviceKey: uploadDeviceKey,
    uploadKeyBackup,
    fetchKeyBackups,
    recoverDevices,
    fetchOwnDeviceKey,
    changePassword: submitPasswordChange,
  },
  { get: rememberedPassword, set: rememberPassword },
);
const fileKeys = new FileKeys({
  publishDeviceKey: () => deviceKeys.publishDeviceKey(),
  getIdentityKey: () => deviceKeys.getIdentityKey(),
  listRecoveredKeys: () => recoveredKeys.listRecoveredKeys(),
  fetchFileDevices,
});

/** This device's identity pair, loaded (or made) once per page. */
export const getIdentityKey = (): Promise<IdentityKeyPair> => deviceKeys.getIdentityKey();

/** Publishes this device's key, and its backup when the service needs one; see DeviceKeys. */
export const publishDeviceKey = (): Promise<IdentityKeyPair> => deviceKeys.publishDeviceKey();

/** Recovers the secrets of the user's devices from their backups; the count recovered. */
export const recoverKeyBackups = (): Promise<number> => deviceKeys.recoverKeyBackups();

/** Changes the sign-in password, re-sealing the key backups; fails with the service's codes. */
export const changePassword = (oldPassword: string, newPassword: string): Promise<void> =>
  deviceKeys.changePassword(oldPassword, newPassword);

/** At the start of a signed-in session: publish and recover (failures are the caller's to ignore). */
export const startDeviceKeySession = (session: DeviceSession): Promise<void> => deviceKeys.startSession(session);

/** At the end of a signed-in session. */
export const endDeviceKeySession = (): void => deviceKeys.endSession();

export const storeRecoveredKey = (deviceId: string, secret: Uint8Array): Promise<void> =>
  recoveredKeys.storeRecoveredKey(deviceId, secret);

export const listRecoveredKeys = (): Promise<RecoveredKey[]> => recoveredKeys.listRecoveredKeys();

/** A new file's key, nonce prefix and envelopes for every device of the conversation. */
export const createFileKey = (conversationId: string, ownDeviceId: string): Promise<NewFileKey> =>
  fileKeys.createFileKey(conversationId, ownDeviceId);

export const wrapFileKeyForConversation = (conversationId: string, fileKey: Uint8Array): Promise<FileKeyEnvelope[]> =>
  fileKeys.wrapFileKeyForConversation(conversationId, fileKey);

export const unwrapFileKey = (
  file: { keyEnvelopes?: FileKeyEnvelope[] | null },
  ownDeviceId: string,
): Promise<Uint8Array<ArrayBuffer>> => fileKeys.unwrapFileKey(file, ownDeviceId);
