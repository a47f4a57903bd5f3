import { base64UrlToBytes, bytesToBase64Url } from "../lib/base64url";
import type { FileDevice, FileKeyEnvelope } from "../service";
import { aesGcmDecrypt, aesGcmEncrypt } from "./aes";
import { decodeFixedBytes, ownBytes, randomBytes } from "./bytes";
import type { IdentityKeyPair } from "./identityKey";
import type { RecoveredKey } from "./recoveredKeys";
import { x25519Ephemeral, x25519SharedSecret } from "./x25519";

/**
 * File encryption, version 1: one random 32-byte key per file, the file sealed
 * chunk by chunk with AES-256-GCM, and the key wrapped for every receiving
 * device with an ephemeral X25519 agreement and HKDF-SHA256.
 */

export const fileKeyInfo = "vemora-file-key-v1";
const envelopeLabel = "文件密钥封装";
const encoder = new TextEncoder();

export const missingMemberKeysText = "会话中有成员尚未准备好文件密钥，请让对方登录后重试";
export const noOwnDeviceKeyText = "当前设备没有有效加密密钥";
export const undecryptableFileKeyText = "文件密钥无法解密，请恢复原设备密钥或让发送方重新发送";
export const noFileKeyForDeviceText = "当前设备没有该文件的解密密钥，请让发送方重新发送";

/** The highest chunk index: the nonce holds the index in 4 bytes and never wraps. */
export const maxChunkIndex = 0xffff_ffff;

function checkIndex(index: number): void {
  if (!Number.isInteger(index) || index < 0 || index > maxChunkIndex) {
    throw new RangeError(`chunk index ${index} is outside 0 to ${maxChunkIndex}`);
  }
}

/** Nonce of chunk `index`: the prefix's first 8 bytes, then the index as 4 bytes big-endian. */
export function chunkNonce(noncePrefix: Uint8Array, index: number): Uint8Array<ArrayBuffer> {
  checkIndex(index);
  // A shorter prefix would leave nonce bytes that every file shares.
  if (noncePrefix.length < 8) throw new Error(`nonce prefix of ${noncePrefix.length} bytes, 8 are needed`);
  const nonce = new Uint8Array(12);
  nonce.set(noncePrefix.subarray(0, 8));
  new DataView(nonce.buffer).setUint32(8, index, false);
  return nonce;
}

/** Additional data of chunk `index`: "vemora:" and the index in decimal. */
export function chunkAdditionalData(index: number): Uint8Array<ArrayBuffer> {
  checkIndex(index);
  return ownBytes(encoder.encode(`vemora:${index}`));
}

export async function encryptChunk(
  fileKey: Uint8Array,
  noncePrefix: Uint8Array,
  index: number,
  plaintext: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  return aesGcmEncrypt(fileKey, chunkNonce(noncePrefix, index), plaintext, chunkAdditionalData(index));
}

/** Rejects with the platform's OperationError when the chunk was altered or belongs to another index or file. */
export async function decryptChunk(
  fileKey: Uint8Array,
  noncePrefix: Uint8Array,
  index: number,
  ciphertext: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  return aesGcmDecrypt(fileKey, chunkNonce(noncePrefix, index), ciphertext, chunkAdditionalData(index));
}

async function wrappingKey(shared: Uint8Array, usage: "encrypt" | "decrypt"): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey("raw", ownBytes(shared), "HKDF", false, ["deriveKey"]);
  shared.fill(0);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: encoder.encode(fileKeyInfo) },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    [usage],
  );
}

/** The file key sealed for one device under a one-time X25519 pair. */
export async function wrapFileKey(fileKey: Uint8Array, device: FileDevice): Promise<FileKeyEnvelope> {
  const ephemeralSecret = randomBytes(32);
  try {
    const peer = ownBytes(base64UrlToBytes(device.publicKey));
    const { publicKey: ephemeralPublic, shared } = await x25519Ephemeral(ephemeralSecret, peer);
    const key = await wrappingKey(shared, "encrypt");
    const nonce = randomBytes(12);
    const wrapped = await aesGcmEncrypt(key, nonce, fileKey);
    return {
      deviceId: device.deviceId,
      ephemeralPublicKey: bytesToBase64Url(ephemeralPublic),
      wrappedKey: bytesToBase64Url(wrapped),
      nonce: bytesToBase64Url(nonce),
    };
  } finally {
    ephemeralSecret.fill(0);
  }
}

/** Envelopes made between two yields to the page, so input and drawing go on meanwhile. */
export const wrapBatch = 32;
/** From this many devices on the envelopes are made in workers, off the page's thread. */
export const workerWrapThreshold = 200;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** One envelope per device, in the devices' order, in batches on this thread. */
export async function wrapForDevicesHere(fileKey: Uint8Array, devices: FileDevice[]): Promise<FileKeyEnvelope[]> {
  const envelopes: FileKeyEnvelope[] = [];
  for (let start = 0; start < devices.length; start += wrapBatch) {
    if (start > 0) await yieldToPage();
    const batch = devices.slice(start, start + wrapBatch);
    envelopes.push(...(await Promise.all(batch.map((device) => wrapFileKey(fileKey, device)))));
  }
  return envelopes;
}

/** A worker that could not start or answer; the envelopes are then made on the page. */
class WorkerUnavailable extends Error {}

export interface WrapRequest {
  fileKey: Uint8Array;
  devices: FileDevice[];
}
export type WrapAnswer = { envelopes: FileKeyEnvelope[] } | { error: string };

function wrapInWorker(fileKey: Uint8Array, devices: FileDevice[]): Promise<FileKeyEnvelope[]> {
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./keyWrap.worker.ts", import.meta.url), { type: "module" });
    } catch (error) {
      reject(new WorkerUnavailable(String(error)));
      return;
    }
    worker.onmessage = (event: MessageEvent<WrapAnswer>) => {
      worker.terminate();
      if ("envelopes" in event.data) resolve(event.data.envelopes);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      reject(new WorkerUnavailable(event.message));
    };
    worker.postMessage({ fileKey, devices } satisfies WrapRequest);
  });
}

/**
 * One envelope per device, in the devices' order; one failing wrap fails the
 * whole. A large group's envelopes are made in a few workers at once (each
 * envelope costs two X25519 multiplications), a small group's on the page.
 */
export async function wrapForDevices(fileKey: Uint8Array, devices: FileDevice[]): Promise<FileKeyEnvelope[]> {
  if (devices.length >= workerWrapThreshold && typeof Worker !== "undefined") {
    const workers = Math.max(1, Math.min(6, (globalThis.navigator?.hardwareConcurrency ?? 2) - 1));
    const share = Math.ceil(devices.length / workers);
    const slices: FileDevice[][] = [];
    for (let start = 0; start < devices.length; start += share) slices.push(devices.slice(start, start + share));
    try {
      return (await Promise.all(slices.map((slice) => wrapInWorker(fileKey, slice)))).flat();
    } catch (error) {
      if (!(error instanceof WorkerUnavailable)) throw error;
    }
  }
  return wrapForDevicesHere(fileKey, devices);
}

async function openEnvelope(secret: Uint8Array, envelope: FileKeyEnvelope): Promise<Uint8Array<ArrayBuffer>> {
  const ephemeral = decodeFixedBytes(envelope.ephemeralPublicKey, 32, envelopeLabel);
  const wrapped = decodeFixedBytes(envelope.wrappedKey, 48, envelopeLabel);
  const nonce = decodeFixedBytes(envelope.nonce, 12, envelopeLabel);
  const key = await wrappingKey(await x25519SharedSecret(secret, ephemeral), "decrypt");
  return aesGcmDecrypt(key, nonce, wrapped);
}

/** What the file-key operations need from the device's identity and the service. */
export interface FileKeyServices {
  publishDeviceKey(): Promise<IdentityKeyPair>;
  getIdentityKey(): Promise<IdentityKeyPair>;
  listRecoveredKeys(): Promise<RecoveredKey[]>;
  fetchFileDevices(conversationId: string): Promise<{ devices: FileDevice[]; missingMemberKeys: number }>;
}

export interface NewFileKey {
  fileKey: Uint8Array<ArrayBuffer>;
  noncePrefix: Uint8Array<ArrayBuffer>;
  envelopes: FileKeyEnvelope[];
}

export class FileKeys {
  constructor(private readonly services: FileKeyServices) {}

  /** A new file's key, nonce prefix and one envelope per device of the conversation (before an upload). */
  async createFileKey(conversationId: string, ownDeviceId: string): Promise<NewFileKey> {
    await this.services.publishDeviceKey();
    const { devices, missingMemberKeys } = await this.services.fetchFileDevices(conversationId);
    if (missingMemberKeys > 0) throw new Error(missingMemberKeysText);
    if (!devices.some((device) => device.deviceId === ownDeviceId)) throw new Error(noOwnDeviceKeyText);
    const fileKey = randomBytes(32);
    const noncePrefix = randomBytes(8);
    const envelopes = await wrapForDevices(fileKey, devices);
    return { fileKey, noncePrefix, envelopes };
  }

  /** The key of an existing file wrapped again for the conversation's current devices (by its owner). */
  async wrapFileKeyForConversation(conversationId: string, fileKey: Uint8Array): Promise<FileKeyEnvelope[]> {
    await this.services.publishDeviceKey();
    const { devices } = await this.services.fetchFileDevices(conversationId);
    return wrapForDevices(fileKey, devices);
  }

  /**
   * The file key from the first envelope that this device's key, or else a
   * recovered key, opens. The recovered keys are read only when this device's
   * own secret opens nothing, so a key store that cannot be read fails only
   * the files that need it.
   */
  async unwrapFileKey(
    file: { keyEnvelopes?: FileKeyEnvelope[] | null },
    ownDeviceId: string,
  ): Promise<Uint8Array<ArrayBuffer>> {
    const envelopes = file.keyEnvelopes ?? [];
    let matched = false;
    const tryCandidate = async (candidate: { deviceId: string; secret: Uint8Array }) => {
      for (const envelope of envelopes) {
        if (envelope.deviceId !== candidate.deviceId) continue;
        matched = true;
        try {
          return await openEnvelope(candidate.secret, envelope);
        } catch {
          // A damaged or foreign envelope only decides which sentence ends the search.
        }
      }
      return null;
    };
    const own = await this.services.getIdentityKey();
    const opened = await tryCandidate({ deviceId: ownDeviceId, secret: own.secret });
    if (opened) return opened;
    for (const candidate of await this.services.listRecoveredKeys()) {
      const recovered = await tryCandidate(candidate);
      if (recovered) return recovered;
    }
    throw new Error(matched ? undecryptableFileKeyText : noFileKeyForDeviceText);
  }
}
