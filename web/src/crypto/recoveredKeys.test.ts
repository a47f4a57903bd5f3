// @vitest-environment node
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, test } from "vitest";
import { errorAnswer, jsonAnswer, rawAnswer, setHostTransport, type HostAnswer, type HostRequest } from "../host";
import { bytesToBase64Url } from "../lib/base64url";
import { aesGcmDecrypt } from "./aes";
import { randomBytes } from "./bytes";
import {
  hostWrappingKeySealer,
  identityDatabaseName,
  keyStoreName,
  recoveredPrefix,
  RecoveredKeyStore,
  sealedWrappingKeyEntry,
  wrappingKeyEntry,
  type WrappingKeySealer,
} from "./recoveredKeys";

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

/**
 * Stores secrets for dev-b, dev-a and dev-b again, and checks that they come
 * back in key order with the later secret of dev-b in place of its first;
 * gives the two kept (dev-a's, then dev-b's).
 */
async function storeOutOfOrder(store: RecoveredKeyStore): Promise<[Uint8Array, Uint8Array]> {
  const [a, b, c] = [randomBytes(32), randomBytes(32), randomBytes(32)];
  await store.storeRecoveredKey("dev-b", b);
  await store.storeRecoveredKey("dev-a", a);
  await store.storeRecoveredKey("dev-b", c);
  expect(await store.listRecoveredKeys()).toEqual([
    { deviceId: "dev-a", secret: a },
    { deviceId: "dev-b", secret: c },
  ]);
  return [a, c];
}

describe("recovered-key store", () => {
  test("secrets come back in key order; a later secret of a device replaces its entry", async () => {
    const factory = new IDBFactory();
    const store = new RecoveredKeyStore(() => factory);
    await storeOutOfOrder(store);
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

/**
 * The host's data protection as one keyring sees it: a key sealed under one
 * keyring opens only there. `unreachable` makes every call fail as a keyring
 * that does not answer; `lockedOpens` answers that many opens as if the key
 * were not there (a locked keyring whose prompt was dismissed).
 */
function keyring(id: number) {
  const calls = { seal: 0, open: 0 };
  const ring = {
    calls,
    unreachable: false,
    lockedOpens: 0,
    sealer: {
      async seal(key: Uint8Array) {
        calls.seal += 1;
        if (ring.unreachable) throw new Error("系统密钥环没有及时响应");
        return Uint8Array.from([0xf5, id, ...key.map((b) => b ^ id)]);
      },
      async open(sealed: Uint8Array) {
        calls.open += 1;
        if (ring.unreachable) throw new Error("系统密钥环没有及时响应");
        if (ring.lockedOpens > 0) {
          ring.lockedOpens -= 1;
          return null;
        }
        if (sealed[0] !== 0xf5 || sealed[1] !== id) return null;
        return sealed.slice(2).map((b) => b ^ id);
      },
    } satisfies WrappingKeySealer,
  };
  return ring;
}

const hostStore = (factory: IDBFactory, ring: ReturnType<typeof keyring>) =>
  new RecoveredKeyStore(
    () => factory,
    () => ring.sealer,
  );

/** What a copy of the database gives by itself: every entry opened under every key object it holds. */
async function openedWithoutTheHost(factory: IDBFactory): Promise<string[]> {
  const { keys, values } = await dump(factory);
  const keyObjects = values.filter(
    (value): value is CryptoKey => typeof value === "object" && value !== null && "algorithm" in value,
  );
  const opened: string[] = [];
  for (let i = 0; i < keys.length; i += 1) {
    const entry = values[i] as { nonce?: Uint8Array; ciphertext?: Uint8Array; secret?: string };
    if (typeof entry.secret === "string") opened.push(String(keys[i]));
    if (!(entry.nonce instanceof Uint8Array && entry.ciphertext instanceof Uint8Array)) continue;
    for (const key of keyObjects) {
      const deviceId = String(keys[i]).slice(recoveredPrefix.length);
      const plain = await aesGcmDecrypt(key, entry.nonce, entry.ciphertext, new TextEncoder().encode(deviceId)).catch(
        () => null,
      );
      if (plain) opened.push(String(keys[i]));
    }
  }
  return opened;
}

/** The database as an earlier version left it: its key object, entries sealed under it, and a plain entry. */
async function earlierVersionStore(factory: IDBFactory, secrets: Record<string, Uint8Array>, plain: Uint8Array) {
  const earlier = new RecoveredKeyStore(() => factory);
  for (const [deviceId, secret] of Object.entries(secrets)) await earlier.storeRecoveredKey(deviceId, secret);
  await earlier.close();
  const database = await openRaw(factory);
  const tx = database.transaction(keyStoreName, "readwrite");
  tx.objectStore(keyStoreName).put({ secret: bytesToBase64Url(plain) }, "recovered:plain");
  await new Promise((resolve) => (tx.oncomplete = resolve));
  database.close();
}

describe("recovered-key store in the desktop host", () => {
  test("the database alone opens nothing: its wrapping key is kept only sealed by the host's keyring", async () => {
    const factory = new IDBFactory();
    const mine = keyring(1);
    const store = hostStore(factory, mine);
    const [a, c] = await storeOutOfOrder(store);
    await store.close();

    const { keys, values } = await dump(factory);
    expect(keys).toEqual(["recovered:dev-a", "recovered:dev-b", sealedWrappingKeyEntry]);
    expect(values[2]).toBeInstanceOf(Uint8Array);
    expect(await openedWithoutTheHost(factory)).toEqual([]);
    const everything = reachable(values).join(" ");
    for (const secret of [a, c]) expect(everything).not.toContain(Buffer.from(secret).toString("hex"));

    // The same database under another keyring (a copy in another account): nothing opens.
    const theirs = keyring(2);
    expect(await hostStore(factory, theirs).listRecoveredKeys()).toEqual([]);
    // Under this user's keyring, a new page reads them all, with one keyring call.
    const again = hostStore(factory, mine);
    mine.calls.open = 0;
    expect((await again.listRecoveredKeys()).map((k) => k.deviceId)).toEqual(["dev-a", "dev-b"]);
    await again.listRecoveredKeys();
    expect(mine.calls.open).toBe(1);
    await again.close();

    // Recovering a device in the copy starts a key of its own keyring there.
    const copy = hostStore(factory, theirs);
    const d = randomBytes(32);
    await copy.storeRecoveredKey("dev-d", d);
    expect(await copy.listRecoveredKeys()).toEqual([{ deviceId: "dev-d", secret: d }]);
  });

  test("entries of an earlier version are sealed anew on first use, and its key object is dropped", async () => {
    const factory = new IDBFactory();
    const [old1, old2, plain] = [randomBytes(32), randomBytes(32), randomBytes(32)];
    await earlierVersionStore(factory, { "old-1": old1, "old-2": old2 }, plain);
    expect((await openedWithoutTheHost(factory)).sort()).toEqual([
      "recovered:old-1",
      "recovered:old-2",
      "recovered:plain",
    ]);

    const mine = keyring(1);
    const store = hostStore(factory, mine);
    expect(await store.listRecoveredKeys()).toEqual([
      { deviceId: "old-1", secret: old1 },
      { deviceId: "old-2", secret: old2 },
      { deviceId: "plain", secret: plain },
    ]);
    await store.close();
    const { keys, values } = await dump(factory);
    expect(keys).toEqual(["recovered:old-1", "recovered:old-2", "recovered:plain", sealedWrappingKeyEntry]);
    expect(await openedWithoutTheHost(factory)).toEqual([]);
    expect(reachable(values).join(" ")).not.toContain(bytesToBase64Url(plain));
    // Nothing was lost: a later page reads all three under this keyring, and none under another.
    expect((await hostStore(factory, mine).listRecoveredKeys()).map((k) => k.secret)).toEqual([old1, old2, plain]);
    expect(await hostStore(factory, keyring(2)).listRecoveredKeys()).toEqual([]);
  });

  test("a store as the first use keeps what an earlier version recovered", async () => {
    const factory = new IDBFactory();
    const [old1, plain, fresh] = [randomBytes(32), randomBytes(32), randomBytes(32)];
    await earlierVersionStore(factory, { "old-1": old1 }, plain);
    const mine = keyring(1);
    await hostStore(factory, mine).storeRecoveredKey("new", fresh);
    expect(await hostStore(factory, mine).listRecoveredKeys()).toEqual([
      { deviceId: "new", secret: fresh },
      { deviceId: "old-1", secret: old1 },
      { deviceId: "plain", secret: plain },
    ]);
    expect(await openedWithoutTheHost(factory)).toEqual([]);
  });

  test("a keyring that does not answer changes nothing, and the secrets read once it answers", async () => {
    const factory = new IDBFactory();
    const [old1, plain, fresh] = [randomBytes(32), randomBytes(32), randomBytes(32)];
    await earlierVersionStore(factory, { "old-1": old1 }, plain);
    const before = await dump(factory);
    const mine = keyring(1);
    mine.unreachable = true;
    const store = hostStore(factory, mine);
    // Until they can be sealed anew, the earlier version's entries open as they are...
    expect((await store.listRecoveredKeys()).map((k) => k.secret)).toEqual([old1, plain]);
    // ... and nothing new is written unsealed.
    await expect(store.storeRecoveredKey("new", fresh)).rejects.toThrow("系统密钥环没有及时响应");
    expect(await dump(factory)).toEqual(before);

    mine.unreachable = false;
    await store.storeRecoveredKey("new", fresh);
    mine.unreachable = true;
    // Once sealed by the host, the entries need the host: its failure is the answer, not an empty list.
    const later = hostStore(factory, mine);
    await expect(later.listRecoveredKeys()).rejects.toThrow("系统密钥环没有及时响应");
    mine.unreachable = false;
    expect((await later.listRecoveredKeys()).map((k) => k.secret)).toEqual([fresh, old1, plain]);
  });

  test("a key that did not open while the keyring was locked is not replaced once it opens", async () => {
    const factory = new IDBFactory();
    const mine = keyring(1);
    const first = randomBytes(32);
    await hostStore(factory, mine).storeRecoveredKey("dev-1", first);
    mine.lockedOpens = 1;
    const store = hostStore(factory, mine);
    const second = randomBytes(32);
    await store.storeRecoveredKey("dev-2", second);
    expect(await hostStore(factory, mine).listRecoveredKeys()).toEqual([
      { deviceId: "dev-1", secret: first },
      { deviceId: "dev-2", secret: second },
    ]);
  });
});

describe("the host's sealing of the wrapping key", () => {
  afterEach(() => setHostTransport(null));

  test("the key goes out as base64url and comes back from the sealed bytes", async () => {
    const key = randomBytes(32);
    const sealed = new Uint8Array([0xff, 0x56, 0x44, 0x50, 1, 2, 3]);
    const seen: HostRequest[] = [];
    setHostTransport({
      call: async (request) => {
        seen.push(request);
        return request.command === "protect_wrapping_key" ? rawAnswer(sealed) : jsonAnswer(bytesToBase64Url(key));
      },
    });
    expect([...(await hostWrappingKeySealer.seal(key))]).toEqual([...sealed]);
    expect(seen[0]!.body).toBe(JSON.stringify({ key: bytesToBase64Url(key) }));
    expect(await hostWrappingKeySealer.open(sealed)).toEqual(key);
  });

  test.each<[string, HostAnswer, "null" | "rejects"]>([
    ["a key sealed elsewhere", jsonAnswer(null), "null"],
    ["a text that is no 32-byte key", jsonAnswer("c2hvcnQ"), "null"],
    ["a keyring that does not answer", errorAnswer("系统密钥环没有及时响应"), "rejects"],
  ])("opening: %s", async (_name, answer, outcome) => {
    setHostTransport({ call: async () => answer });
    const opening = hostWrappingKeySealer.open(new Uint8Array([1, 2, 3]));
    if (outcome === "null") await expect(opening).resolves.toBeNull();
    else await expect(opening).rejects.toThrow("系统密钥环没有及时响应");
  });

  test("a host that seals nothing (a stand-in without the command) fails the seal", async () => {
    setHostTransport({ call: async () => jsonAnswer(null) });
    await expect(hostWrappingKeySealer.seal(randomBytes(32))).rejects.toThrow();
  });
});
