// @vitest-environment node
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, test } from "vitest";
import { bytesToBase64Url } from "../lib/base64url";
import { randomBytes } from "./bytes";
import { identityDatabaseName, keyStoreName, RecoveredKeyStore, wrappingKeyEntry } from "./recoveredKeys";

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

async function openRaw(factory: IDBFactory): Promise<IDBDatabase> {
  const r = factory.open(identityDatabaseName, 1);
  r.onupgradeneeded = () => r.result.createObjectStore(keyStoreName);
  return request(r);
}

/** Every entry of the store as it lies in the database. */
async function dump(factory: IDBFactory): Promise<{ keys: IDBValidKey[]; values: unknown[] }> {
  const database = await openRaw(factory);
  const store = database.transaction(keyStoreName).objectStore(keyStoreName);
  const [keys, values] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
  database.close();
  return { keys, values };
}

/** All bytes and texts reachable from a value, as hex, for searching. */
function reachable(value: unknown, found: string[] = []): string[] {
  if (value instanceof Uint8Array) found.push(Buffer.from(value).toString("hex"));
  else if (value instanceof ArrayBuffer) found.push(Buffer.from(value).toString("hex"));
  else if (typeof value === "string") found.push(value, Buffer.from(value).toString("hex"));
  else if (value && typeof value === "object") for (const inner of Object.values(value)) reachable(inner, found);
  return found;
}

describe("recovered-key store", () => {
  test("secrets come back in key order; a later secret of a device replaces its entry", async () => {
    const factory = new IDBFactory();
    const store = new RecoveredKeyStore(() => factory);
    const [a, b, c] = [randomBytes(32), randomBytes(32), randomBytes(32)];
    await store.storeRecoveredKey("dev-b", b);
    await store.storeRecoveredKey("dev-a", a);
    await store.storeRecoveredKey("dev-b", c);
    expect(await store.listRecoveredKeys()).toEqual([
      { deviceId: "dev-a", secret: a },
      { deviceId: "dev-b", secret: c },
    ]);
    // A new page (a new store object) reads them with the key the database kept.
    await store.close();
    expect((await new RecoveredKeyStore(() => factory).listRecoveredKeys()).map((k) => k.deviceId)).toEqual([
      "dev-a",
      "dev-b",
    ]);
  });

  test("the database holds no raw secret, only sealed entries and a non-extractable key object", async () => {
    const factory = new IDBFactory();
    const store = new RecoveredKeyStore(() => factory);
    const secret = randomBytes(32);
    await Promise.all([store.storeRecoveredKey("dev-1", secret), store.storeRecoveredKey("dev-2", randomBytes(32))]);
    await store.close();
    const { keys, values } = await dump(factory);
    expect(keys).toEqual(["recovered:dev-1", "recovered:dev-2", wrappingKeyEntry]);
    const wrapping = values[2] as CryptoKey;
    expect(wrapping.extractable).toBe(false);
    expect(wrapping.algorithm).toMatchObject({ name: "AES-GCM", length: 256 });
    const everything = reachable(values.slice(0, 2)).join(" ");
    const secretHex = Buffer.from(secret).toString("hex");
    for (const form of [secretHex, bytesToBase64Url(secret), Buffer.from(secret).toString("base64")]) {
      expect(everything).not.toContain(form);
    }
    // Nor any 8-byte stretch of it: the entry is not the secret in another layout.
    for (let i = 0; i + 16 <= secretHex.length; i += 2) expect(everything).not.toContain(secretHex.slice(i, i + 16));
  });

  test("an older plain entry is still read; a damaged entry is left out", async () => {
    const factory = new IDBFactory();
    const plain = randomBytes(32);
    const database = await openRaw(factory);
    const tx = database.transaction(keyStoreName, "readwrite");
    tx.objectStore(keyStoreName).put({ secret: bytesToBase64Url(plain) }, "recovered:old");
    tx.objectStore(keyStoreName).put({ nonce: new Uint8Array(12), ciphertext: new Uint8Array(48) }, "recovered:broken");
    tx.objectStore(keyStoreName).put({ note: "not a key" }, "settings");
    await new Promise((resolve) => (tx.oncomplete = resolve));
    database.close();
    const store = new RecoveredKeyStore(() => factory);
    expect(await store.listRecoveredKeys()).toEqual([{ deviceId: "old", secret: plain }]);
    // Recovering that device again writes the protected form over the plain one.
    await store.storeRecoveredKey("old", plain);
    await store.close();
    const { values } = await dump(factory);
    expect(reachable(values).join(" ")).not.toContain(bytesToBase64Url(plain));
  });
});
