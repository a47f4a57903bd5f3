import { base64UrlToBytes } from "../lib/base64url";
import { aesGcmDecrypt, aesGcmEncrypt } from "./aes";
import { ownBytes, randomBytes } from "./bytes";

/**
 * The secrets of the user's other devices recovered from their backups, kept
 * in the page's database "vemora-identity" (store "keys", keys outside the
 * values). A secret is stored only sealed with AES-256-GCM under a
 * non-extractable key that WebCrypto made here and that the database keeps as
 * a key object, so a copy of the database alone does not give the secrets.
 *
 * Entry "recovered:" + device id: { nonce, ciphertext } (Uint8Array; the
 * device id is the additional data, so an entry cannot be moved to another
 * device's name). An older plain entry { secret: base64url } is still read.
 * Entry "wrapping-key": the CryptoKey.
 */

export const identityDatabaseName = "vemora-identity";
export const keyStoreName = "keys";
export const wrappingKeyEntry = "wrapping-key";
export const recoveredPrefix = "recovered:";

export interface RecoveredKey {
  deviceId: string;
  secret: Uint8Array<ArrayBuffer>;
}

interface ProtectedEntry {
  nonce: Uint8Array;
  ciphertext: Uint8Array;
}

const encoder = new TextEncoder();

// Also true for a key read back from the database, whatever realm made it.
const isCryptoKey = (value: unknown): value is CryptoKey =>
  typeof value === "object" && value !== null && "algorithm" in value && "usages" in value && "type" in value;

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("database request failed"));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error("database transaction failed"));
    transaction.onabort = () => reject(transaction.error ?? new Error("database transaction aborted"));
  });
}

export class RecoveredKeyStore {
  private database: Promise<IDBDatabase> | null = null;
  private wrappingKey: Promise<CryptoKey> | null = null;

  constructor(private readonly factory: () => IDBFactory = () => globalThis.indexedDB) {}

  private open(): Promise<IDBDatabase> {
    if (!this.database) {
      const opening = new Promise<IDBDatabase>((resolve, reject) => {
        const request = this.factory().open(identityDatabaseName, 1);
        request.onupgradeneeded = () => {
          if (!request.result.objectStoreNames.contains(keyStoreName)) request.result.createObjectStore(keyStoreName);
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error ?? new Error("the key database cannot be opened"));
        request.onblocked = () => reject(new Error("the key database is blocked by another page"));
      });
      this.database = opening;
      opening.catch(() => {
        if (this.database === opening) this.database = null;
      });
    }
    return this.database;
  }

  /** The wrapping key, made on first use; two first uses at once still end with one key. */
  private key(): Promise<CryptoKey> {
    if (!this.wrappingKey) {
      const loading = this.loadOrMakeKey();
      this.wrappingKey = loading;
      loading.catch(() => {
        if (this.wrappingKey === loading) this.wrappingKey = null;
      });
    }
    return this.wrappingKey;
  }

  private async loadOrMakeKey(): Promise<CryptoKey> {
    const database = await this.open();
    const stored = await requestResult(
      database.transaction(keyStoreName).objectStore(keyStoreName).get(wrappingKeyEntry),
    );
    if (isCryptoKey(stored)) return stored;
    const made = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    const transaction = database.transaction(keyStoreName, "readwrite");
    const store = transaction.objectStore(keyStoreName);
    // Another page may have made one meanwhile: its key stays, ours is dropped.
    const again = await requestResult(store.get(wrappingKeyEntry));
    if (isCryptoKey(again)) return again;
    store.add(made, wrappingKeyEntry);
    await transactionDone(transaction);
    return made;
  }

  /** Keeps (or replaces) the recovered secret of a device, sealed. */
  async storeRecoveredKey(deviceId: string, secret: Uint8Array): Promise<void> {
    const key = await this.key();
    const nonce = randomBytes(12);
    const ciphertext = await aesGcmEncrypt(key, nonce, secret, encoder.encode(deviceId));
    const entry: ProtectedEntry = { nonce, ciphertext };
    const database = await this.open();
    const transaction = database.transaction(keyStoreName, "readwrite");
    transaction.objectStore(keyStoreName).put(entry, recoveredPrefix + deviceId);
    await transactionDone(transaction);
  }

  /** Every recovered secret in key order; an entry that cannot be read is left out. */
  async listRecoveredKeys(): Promise<RecoveredKey[]> {
    const database = await this.open();
    const store = database.transaction(keyStoreName).objectStore(keyStoreName);
    const [keys, values] = await Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())]);
    const found: RecoveredKey[] = [];
    for (let i = 0; i < keys.length; i += 1) {
      const name = keys[i];
      if (typeof name !== "string" || !name.startsWith(recoveredPrefix)) continue;
      const deviceId = name.slice(recoveredPrefix.length);
      const secret = await this.readEntry(deviceId, values[i]);
      if (secret) found.push({ deviceId, secret });
    }
    return found;
  }

  private async readEntry(deviceId: string, value: unknown): Promise<Uint8Array<ArrayBuffer> | null> {
    if (value === null || typeof value !== "object") return null;
    const entry = value as Partial<ProtectedEntry> & { secret?: unknown };
    try {
      if (entry.nonce instanceof Uint8Array && entry.ciphertext instanceof Uint8Array) {
        return await aesGcmDecrypt(await this.key(), entry.nonce, entry.ciphertext, encoder.encode(deviceId));
      }
      if (typeof entry.secret === "string") {
        const secret = ownBytes(base64UrlToBytes(entry.secret));
        return secret.length === 32 ? secret : null;
      }
    } catch {
      // A damaged entry (or one sealed under a key this database no longer has) opens nothing.
    }
    return null;
  }

  /** Closes the database (tests, and a page that deletes it). */
  async close(): Promise<void> {
    const database = this.database;
    this.database = null;
    this.wrappingKey = null;
    if (database) (await database.catch(() => null))?.close();
  }
}
