import { protectWrappingKey, unprotectWrappingKey } from "../host";
import { base64UrlToBytes, bytesToBase64Url } from "../lib/base64url";
import { asError } from "../lib/errorText";
import { aesGcmDecrypt, aesGcmEncrypt } from "./aes";
import { ownBytes, randomBytes, sameBytes } from "./bytes";

/**
 * The secrets of the user's other devices recovered from their backups, kept
 * in the page's database "vemora-identity" (store "keys", keys outside the
 * values). A secret is stored only sealed with AES-256-GCM under the store's
 * wrapping key.
 *
 * Entry "recovered:" + device id: { nonce, ciphertext } (Uint8Array; the
 * device id is the additional data, so an entry cannot be moved to another
 * device's name). An older plain entry { secret: base64url } is still read.
 *
 * In the desktop host the wrapping key is kept only sealed by the host's data
 * protection (entry "sealed-wrapping-key": the sealed bytes), as the identity
 * key is: WebKitGTK writes even a non-extractable key object into the
 * database file as its raw bytes, so the database alone must not hold a key
 * that opens the entries. Entries of earlier versions, sealed under such a key
 * object (entry "wrapping-key") or plain, are sealed anew under the host's key
 * on first use, and the key object is then dropped.
 *
 * In a plain browser there is no host to seal with: the wrapping key is a
 * non-extractable key object in the database ("wrapping-key"), the most a
 * page can do by itself.
 */

export const identityDatabaseName = "vemora-identity";
export const keyStoreName = "keys";
export const wrappingKeyEntry = "wrapping-key";
export const sealedWrappingKeyEntry = "sealed-wrapping-key";
export const recoveredPrefix = "recovered:";

export interface RecoveredKey {
  deviceId: string;
  secret: Uint8Array<ArrayBuffer>;
}

/** Seals the store's 32-byte wrapping key for this user of this computer. */
export interface WrappingKeySealer {
  seal(key: Uint8Array): Promise<Uint8Array>;
  /**
   * The key again; null when the sealed key is not this user's (sealed under
   * another keyring or account, damaged): it will never open here. Rejects
   * when it cannot be opened now (a keyring that does not answer).
   */
  open(sealed: Uint8Array): Promise<Uint8Array | null>;
}

/** The desktop host's data protection. */
export const hostWrappingKeySealer: WrappingKeySealer = {
  async seal(key) {
    let sealed: Uint8Array;
    try {
      sealed = await protectWrappingKey(bytesToBase64Url(key));
    } catch (failure) {
      throw asError(failure);
    }
    if (sealed.length === 0) throw new Error("the host did not seal the key");
    return sealed;
  },
  async open(sealed) {
    let text: string | null;
    try {
      text = await unprotectWrappingKey(sealed);
    } catch (failure) {
      throw asError(failure);
    }
    if (text === null) return null;
    try {
      const key = ownBytes(base64UrlToBytes(text));
      return key.length === 32 ? key : null;
    } catch {
      return null;
    }
  },
};

interface ProtectedEntry {
  nonce: Uint8Array;
  ciphertext: Uint8Array;
}

/** The store as it lies in the database. */
interface StoredKeys {
  sealed: Uint8Array | null;
  legacy: CryptoKey | null;
  recovered: [name: string, value: unknown][];
}

/** The host-sealed wrapping key: `key` null when there is none usable here; `seen` the sealed entry read. */
interface HostKey {
  key: CryptoKey | null;
  seen: Uint8Array | null;
}

const encoder = new TextEncoder();

// Also true for a key read back from the database, whatever realm made it.
const isCryptoKey = (value: unknown): value is CryptoKey =>
  typeof value === "object" && value !== null && "algorithm" in value && "usages" in value && "type" in value;

const isPlainEntry = (value: unknown): boolean =>
  typeof value === "object" && value !== null && typeof (value as { secret?: unknown }).secret === "string";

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

async function readStore(database: IDBDatabase): Promise<StoredKeys> {
  const store = database.transaction(keyStoreName).objectStore(keyStoreName);
  const [keys, values] = await Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())]);
  const stored: StoredKeys = { sealed: null, legacy: null, recovered: [] };
  keys.forEach((name, i) => {
    const value: unknown = values[i];
    if (name === sealedWrappingKeyEntry && value instanceof Uint8Array) stored.sealed = value;
    else if (name === wrappingKeyEntry && isCryptoKey(value)) stored.legacy = value;
    else if (typeof name === "string" && name.startsWith(recoveredPrefix)) stored.recovered.push([name, value]);
  });
  return stored;
}

/** The entry's secret: opened under `key` (protected form) or decoded (plain form); null when neither works. */
async function openEntry(
  deviceId: string,
  value: unknown,
  key: CryptoKey | null,
): Promise<Uint8Array<ArrayBuffer> | null> {
  if (value === null || typeof value !== "object") return null;
  const entry = value as Partial<ProtectedEntry> & { secret?: unknown };
  try {
    if (entry.nonce instanceof Uint8Array && entry.ciphertext instanceof Uint8Array) {
      if (!key) return null;
      return await aesGcmDecrypt(key, entry.nonce, entry.ciphertext, encoder.encode(deviceId));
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

async function sealEntry(key: CryptoKey, deviceId: string, secret: Uint8Array): Promise<ProtectedEntry> {
  const nonce = randomBytes(12);
  const ciphertext = await aesGcmEncrypt(key, nonce, secret, encoder.encode(deviceId));
  return { nonce, ciphertext };
}

/** The raw key as a non-extractable key object; the raw bytes are wiped. */
async function importWrappingKey(raw: Uint8Array): Promise<CryptoKey> {
  try {
    return await crypto.subtle.importKey("raw", ownBytes(raw), { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
  } finally {
    raw.fill(0);
  }
}

const sameSealedEntry = (value: unknown, seen: Uint8Array | null): boolean =>
  seen === null ? value === undefined : value instanceof Uint8Array && sameBytes(value, seen);

export class RecoveredKeyStore {
  private database: Promise<IDBDatabase> | null = null;
  private wrappingKey: Promise<CryptoKey> | null = null;
  private hostKey: Promise<HostKey> | null = null;

  /** `sealer` gives the host's data protection, or null where there is no host (a plain browser). */
  constructor(
    private readonly factory: () => IDBFactory = () => globalThis.indexedDB,
    private readonly sealer: () => WrappingKeySealer | null = () => null,
  ) {}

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

  /** The browser's wrapping key, made on first use; two first uses at once still end with one key. */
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

  /**
   * The host-sealed wrapping key, loaded once per page (concurrent callers
   * share one load); entries of earlier versions are sealed anew under it
   * first. A key found missing or foreign is looked for again next time.
   */
  private loadHostKey(sealer: WrappingKeySealer): Promise<HostKey> {
    if (!this.hostKey) {
      const loading = this.readHostKey(sealer);
      this.hostKey = loading;
      const forget = () => {
        if (this.hostKey === loading) this.hostKey = null;
      };
      loading.then((held) => {
        if (!held.key) forget();
      }, forget);
    }
    return this.hostKey;
  }

  private async readHostKey(sealer: WrappingKeySealer): Promise<HostKey> {
    const database = await this.open();
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const stored = await readStore(database);
      let key: CryptoKey | null = null;
      if (stored.sealed) {
        const raw = await sealer.open(stored.sealed);
        if (!raw) return { key: null, seen: stored.sealed };
        key = await importWrappingKey(raw);
      }
      const earlier = stored.legacy !== null || stored.recovered.some(([, value]) => isPlainEntry(value));
      if (!earlier) return { key, seen: stored.sealed };
      const resealed = await this.reseal(database, sealer, stored, key);
      if (resealed) return resealed;
      // Another page changed the sealed key meanwhile: read what it wrote.
    }
    throw new Error("the key database keeps changing under this page");
  }

  /** A new wrapping key and its sealed form. */
  private async newKey(sealer: WrappingKeySealer): Promise<{ key: CryptoKey; sealed: Uint8Array }> {
    const raw = randomBytes(32);
    let sealed: Uint8Array;
    try {
      sealed = await sealer.seal(raw);
    } catch (failure) {
      raw.fill(0);
      throw failure;
    }
    return { key: await importWrappingKey(raw), sealed };
  }

  /**
   * Seals the entries of earlier versions (under the key object, or plain)
   * under the host-sealed key (`key`, or a new one), in one transaction that
   * also drops the key object. Null when the sealed key changed meanwhile.
   */
  private async reseal(
    database: IDBDatabase,
    sealer: WrappingKeySealer,
    stored: StoredKeys,
    key: CryptoKey | null,
  ): Promise<HostKey | null> {
    const made = key ? null : await this.newKey(sealer);
    const wrapping = key ?? made!.key;
    const resealed: [string, ProtectedEntry][] = [];
    for (const [name, value] of stored.recovered) {
      const deviceId = name.slice(recoveredPrefix.length);
      if (key) {
        const current = await openEntry(deviceId, value, key);
        if (current) {
          current.fill(0);
          continue;
        }
      }
      const secret = await openEntry(deviceId, value, stored.legacy);
      if (!secret) continue;
      try {
        resealed.push([name, await sealEntry(wrapping, deviceId, secret)]);
      } finally {
        secret.fill(0);
      }
    }
    const transaction = database.transaction(keyStoreName, "readwrite");
    const done = transactionDone(transaction);
    const store = transaction.objectStore(keyStoreName);
    if (!sameSealedEntry(await requestResult(store.get(sealedWrappingKeyEntry)), stored.sealed)) {
      transaction.abort();
      await done.catch(() => undefined);
      return null;
    }
    if (made) store.put(made.sealed, sealedWrappingKeyEntry);
    for (const [name, entry] of resealed) store.put(entry, name);
    if (stored.legacy) store.delete(wrappingKeyEntry);
    await done;
    return { key: wrapping, seen: made ? made.sealed : stored.sealed };
  }

  /**
   * The host-sealed key to store under: the one kept, or a new one when there
   * is none or the one kept is sealed elsewhere (its entries never open here,
   * and recovering the devices again writes them anew).
   */
  private async keyForStoring(sealer: WrappingKeySealer): Promise<CryptoKey> {
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const held = await this.loadHostKey(sealer);
      if (held.key) return held.key;
      const { key, sealed } = await this.newKey(sealer);
      if (held.seen) {
        // A keyring that was locked when the key was read may open it now that it has sealed ours.
        const raw = await sealer.open(held.seen).catch(() => null);
        if (raw) {
          raw.fill(0);
          this.hostKey = null;
          continue;
        }
      }
      const database = await this.open();
      const transaction = database.transaction(keyStoreName, "readwrite");
      const done = transactionDone(transaction);
      const store = transaction.objectStore(keyStoreName);
      if (!sameSealedEntry(await requestResult(store.get(sealedWrappingKeyEntry)), held.seen)) {
        transaction.abort();
        await done.catch(() => undefined);
        continue;
      }
      store.put(sealed, sealedWrappingKeyEntry);
      await done;
      this.hostKey = Promise.resolve({ key, seen: sealed });
      return key;
    }
    throw new Error("the key database keeps changing under this page");
  }

  /** Keeps (or replaces) the recovered secret of a device, sealed. */
  async storeRecoveredKey(deviceId: string, secret: Uint8Array): Promise<void> {
    const sealer = this.sealer();
    const key = sealer ? await this.keyForStoring(sealer) : await this.key();
    const entry = await sealEntry(key, deviceId, secret);
    const database = await this.open();
    const transaction = database.transaction(keyStoreName, "readwrite");
    transaction.objectStore(keyStoreName).put(entry, recoveredPrefix + deviceId);
    await transactionDone(transaction);
  }

  /** Every recovered secret in key order; an entry that cannot be read is left out. */
  async listRecoveredKeys(): Promise<RecoveredKey[]> {
    const database = await this.open();
    let stored = await readStore(database);
    if (stored.recovered.length === 0) return [];
    const sealer = this.sealer();
    const keys: (CryptoKey | null)[] = [];
    if (!sealer) {
      keys.push(await this.key());
    } else {
      try {
        keys.push((await this.loadHostKey(sealer)).key);
        stored = await readStore(database);
      } catch (failure) {
        // Until they can be sealed anew, entries of earlier versions still open as they are.
        if (stored.sealed) throw failure;
      }
      // An earlier version run again after this one may have written under its key object.
      keys.push(stored.legacy);
    }
    const found: RecoveredKey[] = [];
    for (const [name, value] of stored.recovered) {
      const deviceId = name.slice(recoveredPrefix.length);
      for (const key of keys) {
        const secret = await openEntry(deviceId, value, key);
        if (secret) {
          found.push({ deviceId, secret });
          break;
        }
      }
    }
    return found;
  }

  /** Closes the database (tests, and a page that deletes it). */
  async close(): Promise<void> {
    const database = this.database;
    this.database = null;
    this.wrappingKey = null;
    this.hostKey = null;
    if (database) (await database.catch(() => null))?.close();
  }
}
