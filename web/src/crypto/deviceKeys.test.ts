// @vitest-environment node
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, test, vi } from "vitest";
import { bytesToBase64Url } from "../lib/base64url";
import { ApiError } from "../service/api";
import type { KeyBackup } from "../service/records";
import { openBackup, sealBackup } from "./backup";
import { randomBytes } from "./bytes";
import { DeviceKeys, type DeviceKeyService } from "./deviceKeys";
import { FileKeys, wrapFileKey } from "./fileCrypto";
import { IdentityKeyHolder, sealedElsewhereTexts, type IdentityKeyFile } from "./identityKey";
import { RecoveredKeyStore, type RecoveredKey } from "./recoveredKeys";
import { x25519PublicKey } from "./x25519";

// Each backup key costs 600,000 PBKDF2 iterations: give a loaded machine room.
vi.setConfig({ testTimeout: 30_000 });

/** The service's device-key side in memory, with a log of the requests. */
class FakeService implements DeviceKeyService {
  log: string[] = [];
  keys = new Map<string, string>();
  backups: KeyBackup[] = [];
  password = "pw-1";
  refuse: string | null = null;
  recoverFails = false;

  constructor(private readonly deviceId: string) {}

  async publishDeviceKey(publicKey: string) {
    this.log.push("PUT /devices/key");
    this.keys.set(this.deviceId, publicKey);
  }
  async uploadKeyBackup(backup: { salt: string; nonce: string; ciphertext: string }) {
    this.log.push("PUT /devices/key-backup");
    this.backups = this.backups.filter((b) => b.deviceId !== this.deviceId);
    this.backups.push({ deviceId: this.deviceId, version: 1, ...backup });
  }
  async fetchKeyBackups() {
    this.log.push("GET /devices/key-backups");
    return this.backups.map((b) => ({ ...b }));
  }
  async fetchOwnDeviceKey(deviceId: string) {
    this.log.push("GET file-devices");
    return this.keys.get(deviceId) ?? null;
  }
  async recoverDevices(ids: string[]) {
    this.log.push(`POST /devices/recover ${ids.join(",")}`);
    if (this.recoverFails) throw new ApiError(500, "HTTP_500");
  }
  async changePassword(request: Parameters<DeviceKeyService["changePassword"]>[0]) {
    this.log.push("PUT /auth/password");
    if (this.refuse) throw new ApiError(409, this.refuse);
    this.lastChange = request;
  }
  lastChange: Parameters<DeviceKeyService["changePassword"]>[0] | null = null;
  own() {
    return this.backups.find((b) => b.deviceId === this.deviceId);
  }
}

class MemoryRecovered {
  entries = new Map<string, Uint8Array>();
  async storeRecoveredKey(deviceId: string, secret: Uint8Array) {
    this.entries.set(deviceId, new Uint8Array(secret));
  }
  async listRecoveredKeys(): Promise<RecoveredKey[]> {
    return [...this.entries].map(([deviceId, secret]) => ({ deviceId, secret: new Uint8Array(secret) }));
  }
}

async function pair() {
  const secret = randomBytes(32);
  return { secret, public: await x25519PublicKey(secret) };
}

/** A key file holding `text` (null: none), which records saves. */
function keyFile(text: string | null): IdentityKeyFile & { saved: string[] } {
  const saved: string[] = [];
  return {
    saved,
    load: async () => text,
    save: async (secret) => void saved.push(secret),
  };
}

async function setup(options: { file?: string | null; password?: string } = {}) {
  const existing = await pair();
  const file = keyFile(
    options.file === undefined
      ? `${bytesToBase64Url(existing.secret)}\n${bytesToBase64Url(existing.public)}\n`
      : options.file,
  );
  const service = new FakeService("dev-1");
  const recovered = new MemoryRecovered();
  let password = options.password ?? "pw-1";
  const keys = new DeviceKeys(new IdentityKeyHolder(file), recovered, service, {
    get: () => password,
    set: (next) => (password = next),
  });
  return {
    keys,
    service,
    recovered,
    existing,
    file,
    remembered: () => password,
    setPassword: (p: string) => (password = p),
  };
}

const backupOf = async (deviceId: string, secret: Uint8Array, password: string, version = 1): Promise<KeyBackup> => ({
  deviceId,
  version,
  ...(await sealBackup(secret, password)),
});

describe("publishDeviceKey", () => {
  test("without a remembered password only the public key is sent; recovery sends nothing", async () => {
    const { keys, service, existing } = await setup({ password: "" });
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    expect(service.log).toEqual(["PUT /devices/key"]);
    expect(service.keys.get("dev-1")).toBe(bytesToBase64Url(existing.public));
    expect(await keys.recoverKeyBackups()).toBe(0);
    expect(service.log).toEqual(["PUT /devices/key"]);
  });

  test("a missing backup is written once; concurrent and later runs for the same pair and password do nothing", async () => {
    const { keys, service, existing } = await setup();
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    const backup = service.own()!;
    expect(await openBackup(backup, "pw-1")).toEqual(existing.secret);
    service.log = [];
    await Promise.all([keys.publishDeviceKey(), keys.publishDeviceKey(), keys.publishDeviceKey()]);
    expect(service.log).toEqual([]);
    expect(service.own()).toEqual(backup);
  });

  test("concurrent runs for a newly remembered password share one: one key request, one backup", async () => {
    const { keys, service, setPassword } = await setup({ password: "" });
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    service.log = [];
    setPassword("pw-1");
    await Promise.all([1, 2, 3].map(() => keys.publishDeviceKey()));
    expect(service.log).toEqual(["PUT /devices/key", "GET /devices/key-backups", "PUT /devices/key-backup"]);
  });

  test("a backup sealed under a newer password is never overwritten by one under the password only remembered", async () => {
    const { keys, service, existing } = await setup();
    // The sign-in's own backup check fails; meanwhile another device changes the password to pw-2.
    const fetchKeyBackups = service.fetchKeyBackups.bind(service);
    service.fetchKeyBackups = async () => {
      throw new TypeError("Failed to fetch");
    };
    await keys.startSession({ userId: "u1", deviceId: "dev-1" }).catch(() => undefined);
    service.fetchKeyBackups = fetchKeyBackups;
    const newer = await backupOf("dev-1", existing.secret, "pw-2");
    service.backups = [newer];
    // A later run of the same session (before an upload) still remembers pw-1.
    await keys.publishDeviceKey();
    expect(service.own()).toEqual(newer);
    expect(service.log).not.toContain("PUT /devices/key-backup");
  });

  test("a backup of this device sealed under a password that changed meanwhile is replaced at the next sign-in", async () => {
    const { keys, service, existing, setPassword } = await setup();
    // Signed in under pw-1, the session's first backup fails to be written.
    const uploadKeyBackup = service.uploadKeyBackup.bind(service);
    service.uploadKeyBackup = async () => {
      throw new TypeError("Failed to fetch");
    };
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    service.uploadKeyBackup = uploadKeyBackup;
    // Another device changes the password to pw-2: this device had no backup to re-seal.
    // Still signed in under pw-1, this device writes its first backup afterwards.
    await keys.publishDeviceKey();
    expect(await openBackup(service.own()!, "pw-1")).toEqual(existing.secret);
    // Its next sign-in proves pw-2 current: the pw-1 backup is stale and replaced.
    keys.endSession();
    setPassword("pw-2");
    service.log = [];
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    expect(service.log).toContain("PUT /devices/key-backup");
    // Every device that knows the current password can recover this device's secret now.
    expect(await openBackup(service.own()!, "pw-2")).toEqual(existing.secret);
    expect(service.backups).toHaveLength(1);
  });

  test("a new pair on a surviving device id: the old secret is recovered before the backup is replaced", async () => {
    const { keys, service, recovered, file } = await setup({ file: null });
    const old = await pair();
    service.backups = [await backupOf("dev-1", old.secret, "pw-1")];
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    expect(file.saved).toHaveLength(1);
    expect(service.log).toEqual([
      "GET /devices/key-backups",
      "POST /devices/recover dev-1",
      "PUT /devices/key",
      "GET /devices/key-backups",
      "PUT /devices/key-backup",
    ]);
    expect(recovered.entries.get("dev-1")).toEqual(old.secret);
    const now = await keys.getIdentityKey();
    expect(await openBackup(service.own()!, "pw-1")).toEqual(now.secret);
  });

  test("a new pair whose recovery fails is still published, its old secret kept first; the failure is reported", async () => {
    const { keys, service, recovered } = await setup({ file: null });
    const old = await pair();
    service.backups = [await backupOf("dev-1", old.secret, "pw-1")];
    service.recoverFails = true;
    await expect(keys.startSession({ userId: "u1", deviceId: "dev-1" })).rejects.toThrow("HTTP_500");
    expect(service.log.slice(2)).toEqual(["PUT /devices/key", "GET /devices/key-backups", "PUT /devices/key-backup"]);
    expect(recovered.entries.get("dev-1")).toEqual(old.secret);
  });

  test("a backup of another pair of this device is kept as a recovered key before it is replaced", async () => {
    const { keys, service, recovered, existing, setPassword } = await setup({ password: "" });
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    const old = await pair();
    service.backups = [await backupOf("dev-1", old.secret, "pw-1")];
    setPassword("pw-1");
    service.log = [];
    await keys.publishDeviceKey();
    expect(recovered.entries.get("dev-1")).toEqual(old.secret);
    expect(service.log).toEqual(["PUT /devices/key", "GET /devices/key-backups", "PUT /devices/key-backup"]);
    expect(await openBackup(service.own()!, "pw-1")).toEqual(existing.secret);
  });

  test.each(["fetchKeyBackups", "uploadKeyBackup"] as const)(
    "the backup's %s failing: the key is still published, no backup is written, and the next run writes it",
    async (step) => {
      const { keys, service, existing } = await setup();
      const original = service[step].bind(service);
      service[step] = async () => {
        throw new ApiError(500, "internal_error");
      };
      // The recovery after it reads the backups too, and fails with them.
      await keys.startSession({ userId: "u1", deviceId: "dev-1" }).catch(() => undefined);
      expect(service.keys.get("dev-1")).toBe(bytesToBase64Url(existing.public));
      expect(service.own()).toBeUndefined();
      service[step] = original as never;
      service.log = [];
      await keys.publishDeviceKey();
      expect(service.log).toEqual(["PUT /devices/key", "GET /devices/key-backups", "PUT /devices/key-backup"]);
      expect(await openBackup(service.own()!, "pw-1")).toEqual(existing.secret);
    },
  );

  test("a failing key request rejects and the next call tries again", async () => {
    const { keys, service } = await setup();
    const original = service.publishDeviceKey.bind(service);
    service.publishDeviceKey = async () => {
      throw new TypeError("Failed to fetch");
    };
    await expect(keys.publishDeviceKey()).rejects.toThrow("Failed to fetch");
    service.publishDeviceKey = original;
    await keys.publishDeviceKey();
    expect(service.log).toEqual(["PUT /devices/key"]);
  });
});

describe("a key file the keyring cannot open", () => {
  const keyMissing = sealedElsewhereTexts[0]!;
  const foreign = sealedElsewhereTexts[1]!;
  const locked = "无法访问系统密钥环，未能读取身份密钥，请解锁密钥环后重试";

  /** A key file whose load fails with `failure` until `opens` is set. */
  function unreadableFile(failure: string) {
    const file = {
      failure: failure as string | null,
      text: null as string | null,
      saved: [] as string[],
      load: async () => {
        if (file.failure !== null) throw new Error(failure);
        return file.text;
      },
      save: async (secret: string, publicKey: string) => {
        file.saved.push(secret);
        file.text = `${secret}\n${publicKey}\n`;
      },
    };
    return file;
  }

  async function device(
    failure: string,
    arrange: (service: FakeService, mine: { secret: Uint8Array }) => Promise<void>,
  ) {
    const mine = await pair();
    const service = new FakeService("dev-1");
    service.keys.set("dev-1", bytesToBase64Url(mine.public));
    await arrange(service, mine);
    const file = unreadableFile(failure);
    const keys = new DeviceKeys(new IdentityKeyHolder(file), new MemoryRecovered(), service, {
      get: () => "pw-1",
      set: () => {},
    });
    return { mine, service, file, keys };
  }

  test.each([keyMissing, foreign])(
    "this device's own backup of the published pair gives it back, kept under the keyring in use (%s)",
    async (failure) => {
      const { mine, service, file, keys } = await device(failure, async (service, mine) => {
        service.backups = [await backupOf("dev-1", mine.secret, "pw-1")];
      });
      await keys.startSession({ userId: "u1", deviceId: "dev-1" });
      const restored = await keys.getIdentityKey();
      expect(restored.secret).toEqual(mine.secret);
      expect(file.saved).toEqual([bytesToBase64Url(mine.secret)]);
      // The key the service holds stays the same one.
      expect(service.keys.get("dev-1")).toBe(bytesToBase64Url(mine.public));
      const fileKey = randomBytes(32);
      const files = new FileKeys({
        publishDeviceKey: () => keys.publishDeviceKey(),
        getIdentityKey: () => keys.getIdentityKey(),
        listRecoveredKeys: async () => [],
        fetchFileDevices: async () => ({ devices: [], missingMemberKeys: 0 }),
      });
      const sent = {
        keyEnvelopes: [await wrapFileKey(fileKey, { deviceId: "dev-1", publicKey: bytesToBase64Url(mine.public) })],
      };
      expect(await files.unwrapFileKey(sent, "dev-1")).toEqual(fileKey);
    },
  );

  const deadEnds: [string, string, (service: FakeService, mine: { secret: Uint8Array }) => Promise<void>][] = [
    ["no backup of this device", keyMissing, async () => {}],
    [
      "a backup of another pair than the one published",
      foreign,
      async (service) => {
        service.backups = [await backupOf("dev-1", (await pair()).secret, "pw-1")];
      },
    ],
    [
      "a backup the password does not open",
      keyMissing,
      async (service, mine) => {
        service.backups = [await backupOf("dev-1", mine.secret, "another password")];
      },
    ],
    [
      "only other devices' backups",
      foreign,
      async (service, mine) => {
        service.backups = [await backupOf("dev-2", mine.secret, "pw-1")];
      },
    ],
  ];
  test.each(deadEnds)("%s: the keyring's text stands, nothing is saved or published", async (_, failure, arrange) => {
    const { mine, service, file, keys } = await device(failure, arrange);
    await expect(keys.startSession({ userId: "u1", deviceId: "dev-1" })).rejects.toThrow(failure);
    await expect(keys.publishDeviceKey()).rejects.toThrow(failure);
    expect(file.saved).toEqual([]);
    expect(service.log).not.toContain("PUT /devices/key");
    expect(service.log).not.toContain("PUT /devices/key-backup");
    expect(service.keys.get("dev-1")).toBe(bytesToBase64Url(mine.public));
  });

  test("a locked keyring asks nothing of the backups, and after the unlock the file itself opens", async () => {
    const { mine, service, file, keys } = await device(locked, async (service, mine) => {
      service.backups = [await backupOf("dev-1", mine.secret, "pw-1")];
    });
    await expect(keys.startSession({ userId: "u1", deviceId: "dev-1" })).rejects.toThrow(locked);
    expect(service.log).toEqual([]);
    file.failure = null;
    file.text = `${bytesToBase64Url(mine.secret)}\n${bytesToBase64Url(mine.public)}\n`;
    expect((await keys.publishDeviceKey()).secret).toEqual(mine.secret);
    expect(file.saved).toEqual([]);
  });
});

describe("recoverKeyBackups", () => {
  test("after the key file is lost, the old secret opens its files in every later session and after a reload", async () => {
    const service = new FakeService("dev-1");
    const old = await pair();
    service.backups = [await backupOf("dev-1", old.secret, "pw-1")];
    const fileKey = randomBytes(32);
    const oldFile = {
      keyEnvelopes: [await wrapFileKey(fileKey, { deviceId: "dev-1", publicKey: bytesToBase64Url(old.public) })],
    };
    // The key file is gone; the device id and the page's database survive, on every page below.
    let fileText: string | null = null;
    const file: IdentityKeyFile = {
      load: async () => fileText,
      save: async (secret, publicKey) => void (fileText = `${secret}\n${publicKey}\n`),
    };
    const database = new IDBFactory();
    const page = () => {
      const store = new RecoveredKeyStore(() => database);
      const keys = new DeviceKeys(new IdentityKeyHolder(file), store, service, { get: () => "pw-1", set: () => {} });
      const files = new FileKeys({
        publishDeviceKey: () => keys.publishDeviceKey(),
        getIdentityKey: () => keys.getIdentityKey(),
        listRecoveredKeys: () => store.listRecoveredKeys(),
        fetchFileDevices: async () => ({ devices: [], missingMemberKeys: 0 }),
      });
      return { keys, files, store };
    };
    const signedIn = { userId: "u1", deviceId: "dev-1" };

    const first = page();
    for (let session = 1; session <= 2; session += 1) {
      await first.keys.startSession(signedIn);
      expect(await first.files.unwrapFileKey(oldFile, "dev-1"), `session ${session}`).toEqual(fileKey);
      first.keys.endSession();
    }
    await first.store.close();
    expect(fileText).not.toBeNull();

    const reloaded = page();
    await reloaded.keys.startSession(signedIn);
    expect(await reloaded.files.unwrapFileKey(oldFile, "dev-1")).toEqual(fileKey);
    // This device's backup holds the new pair, so files wrapped for it now open too.
    const now = await reloaded.keys.getIdentityKey();
    expect(await openBackup(service.own()!, "pw-1")).toEqual(now.secret);
    await reloaded.store.close();
  });

  test("only version-1 backups that open to 32 bytes are kept; a later backup of a device replaces the earlier", async () => {
    const { keys, service, recovered } = await setup();
    const [a, b, c] = [await pair(), await pair(), await pair()];
    const short = { deviceId: "short", version: 1, ...(await sealBackup(randomBytes(31), "pw-1")) };
    service.backups = [
      await backupOf("dev-a", a.secret, "pw-1"),
      await backupOf("dev-v2", b.secret, "pw-1", 2),
      short,
      await backupOf("dev-other-pw", b.secret, "pw-9"),
      await backupOf("dev-a", c.secret, "pw-1"),
    ];
    expect(await keys.recoverKeyBackups()).toBe(2);
    expect(service.log).toEqual(["GET /devices/key-backups", "POST /devices/recover dev-a,dev-a"]);
    expect([...recovered.entries.keys()]).toEqual(["dev-a"]);
    expect(recovered.entries.get("dev-a")).toEqual(c.secret);
  });

  test("a failed recover request rejects; the keys stay stored", async () => {
    const { keys, service, recovered } = await setup();
    const a = await pair();
    service.backups = [await backupOf("dev-a", a.secret, "pw-1")];
    service.recoverFails = true;
    await expect(keys.recoverKeyBackups()).rejects.toThrow("HTTP_500");
    expect(recovered.entries.get("dev-a")).toEqual(a.secret);
  });
});

describe("changePassword", () => {
  test("re-seals what the old password opens, snapshots every backup, and remembers the new password", async () => {
    const { keys, service, remembered } = await setup();
    const [a, b] = [await pair(), await pair()];
    const v2 = await backupOf("dev-v2", b.secret, "pw-1", 2);
    const foreign = await backupOf("dev-x", b.secret, "other");
    const mine = await backupOf("dev-a", a.secret, "pw-1");
    service.backups = [mine, v2, foreign];
    await keys.changePassword("pw-1", "pw-new");
    const change = service.lastChange!;
    expect(change.oldPassword).toBe("pw-1");
    expect(change.newPassword).toBe("pw-new");
    expect(change.backupSnapshot).toEqual(
      [mine, v2, foreign].map((x) => ({ deviceId: x.deviceId, ciphertext: x.ciphertext })),
    );
    expect(change.backups.map((x) => [x.deviceId, x.previousCiphertext])).toEqual([["dev-a", mine.ciphertext]]);
    expect(await openBackup({ version: 1, ...change.backups[0]! }, "pw-new")).toEqual(a.secret);
    expect(remembered()).toBe("pw-new");
  });

  test("backup_changed reaches the caller unchanged and the old password stays remembered", async () => {
    const { keys, service, remembered } = await setup();
    service.refuse = "backup_changed";
    const failure = await keys.changePassword("pw-1", "pw-new").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).code).toBe("backup_changed");
    expect(remembered()).toBe("pw-1");
  });

  test("after a change on this device the next publish finds its backup current and writes nothing", async () => {
    const { keys, service } = await setup();
    await keys.startSession({ userId: "u1", deviceId: "dev-1" });
    await keys.changePassword("pw-1", "pw-new");
    // The fake service applies the change as the real one does.
    const applied = service.lastChange!.backups[0]!;
    service.backups = [
      {
        deviceId: applied.deviceId,
        version: 1,
        salt: applied.salt,
        nonce: applied.nonce,
        ciphertext: applied.ciphertext,
      },
    ];
    service.log = [];
    await keys.publishDeviceKey();
    expect(service.log).toEqual(["PUT /devices/key", "GET /devices/key-backups"]);
  });
});
