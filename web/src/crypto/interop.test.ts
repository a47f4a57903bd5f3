// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, test, vi } from "vitest";

// Each backup key costs 600,000 PBKDF2 iterations: give a loaded machine room.
vi.setConfig({ testTimeout: 30_000 });
import { openBackup, reencryptBackups, sealBackup } from "./backup";
import { newBlake3 } from "./blake3";
import { decryptChunk, encryptChunk, FileKeys, type FileKeyServices } from "./fileCrypto";
import {
  b64url,
  nodeDecryptChunk,
  nodeEncryptChunk,
  nodeOpenBackup,
  nodePublicKey,
  nodeSealBackup,
  nodeShared,
  nodeUnwrapFileKey,
  nodeWrapFileKey,
} from "./testing/nodeReference";
import { useX25519Implementation, x25519Ephemeral, x25519PublicKey, x25519SharedSecret } from "./x25519";

const chunkSize = 4 * 1024 * 1024;
// Deep equality walks 4 MiB arrays element by element: compare large buffers as bytes.
const same = (a: Uint8Array, b: Uint8Array | undefined) => b !== undefined && Buffer.from(a).equals(Buffer.from(b));
const hex = (text: string) => Uint8Array.from(Buffer.from(text, "hex"));
const fill = (length: number, first: number) => Uint8Array.from({ length }, (_, i) => (first + i * 7) & 0xff);

// Fixed key material, as the reference script uses it.
const deviceSecret = hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
const devicePublic = nodePublicKey(deviceSecret);
const fileKey = fill(32, 1);
const noncePrefix = hex("0102030405060708");
const ephemeralSecret = fill(32, 99);
const envelopeNonce = fill(12, 200);

/** 4 MiB + 1 byte of seeded noise (xorshift32): two chunks, the second of one byte. */
function fixture(): Uint8Array {
  const bytes = new Uint8Array(chunkSize + 1);
  let x = 0x9e3779b9;
  for (let i = 0; i < bytes.length; i += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x & 0xff;
  }
  return bytes;
}
const plaintext = fixture();
const chunks = [plaintext.subarray(0, chunkSize), plaintext.subarray(chunkSize)];

/** getRandomValues answers the queued bytes of the asked length, in order. */
function stubRandom(queues: Record<number, Uint8Array[]>) {
  vi.spyOn(globalThis.crypto, "getRandomValues").mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
    const target = array as unknown as Uint8Array;
    const next = queues[target.length]?.shift();
    if (!next) throw new Error(`no stubbed random bytes of length ${target.length}`);
    target.set(next);
    return array;
  });
}

function services(over: Partial<FileKeyServices> = {}): FileKeyServices {
  const pair = { secret: new Uint8Array(deviceSecret), public: new Uint8Array(devicePublic) };
  return {
    publishDeviceKey: async () => pair,
    getIdentityKey: async () => pair,
    listRecoveredKeys: async () => [],
    fetchFileDevices: async () => ({
      devices: [{ deviceId: "dev-1", publicKey: b64url(devicePublic) }],
      missingMemberKeys: 0,
    }),
    ...over,
  };
}

afterEach(() => {
  vi.restoreAllMocks();
  useX25519Implementation(null);
});

describe.each(["webcrypto", "script"] as const)("files against node:crypto (X25519 by %s)", (implementation) => {
  test("a file sealed by the reference opens in the client", async () => {
    useX25519Implementation(implementation);
    const envelope = nodeWrapFileKey(
      fileKey,
      { deviceId: "dev-1", publicKey: b64url(devicePublic) },
      ephemeralSecret,
      envelopeNonce,
    );
    const sealed = chunks.map((chunk, i) => nodeEncryptChunk(fileKey, noncePrefix, i, chunk));
    const keys = new FileKeys(services());
    const key = await keys.unwrapFileKey({ keyEnvelopes: [envelope] }, "dev-1");
    expect(key).toEqual(fileKey);
    for (const [i, chunk] of sealed.entries())
      expect(same(await decryptChunk(key, noncePrefix, i, chunk), chunks[i])).toBe(true);
  });

  test("with its randomness fixed, the client writes the reference's bytes, and the reference opens them", async () => {
    useX25519Implementation(implementation);
    stubRandom({ 32: [fileKey, ephemeralSecret], 8: [noncePrefix], 12: [envelopeNonce] });
    const made = await new FileKeys(services()).createFileKey("conv-1", "dev-1");
    vi.restoreAllMocks();
    expect(made.fileKey).toEqual(fileKey);
    expect(made.noncePrefix).toEqual(noncePrefix);
    const reference = nodeWrapFileKey(
      fileKey,
      { deviceId: "dev-1", publicKey: b64url(devicePublic) },
      ephemeralSecret,
      envelopeNonce,
    );
    expect(made.envelopes).toEqual([reference]);
    expect(nodeUnwrapFileKey(made.envelopes[0]!, deviceSecret)).toEqual(fileKey);
    for (const [i, chunk] of chunks.entries()) {
      const ours = await encryptChunk(made.fileKey, made.noncePrefix, i, chunk);
      expect(same(ours, nodeEncryptChunk(fileKey, noncePrefix, i, chunk))).toBe(true);
      expect(same(nodeDecryptChunk(fileKey, noncePrefix, i, ours), chunk)).toBe(true);
    }
  });
});

describe.each(["webcrypto", "script"] as const)("X25519 by %s against node:crypto", (implementation) => {
  // WebKitGTK refuses private keys with a zero first byte; the client passes
  // the same clamped scalar with the lowest bit set, which must not change any answer.
  test.each([0x00, 0x01, 0x07, 0x08, 0xff])("secrets with first byte %i", async (first) => {
    useX25519Implementation(implementation);
    const secret = fill(32, 40);
    secret[0] = first;
    const peer = nodePublicKey(fill(32, 3));
    expect(await x25519PublicKey(secret)).toEqual(nodePublicKey(secret));
    const { publicKey, shared } = await x25519Ephemeral(secret, peer);
    expect(publicKey).toEqual(nodePublicKey(secret));
    expect(shared).toEqual(await x25519SharedSecret(secret, peer));
    expect(Buffer.from(shared).toString("hex")).toBe(nodeShared(secret, peer));
  });
});

describe("key backups against node:crypto", () => {
  const secret = fill(32, 17);

  test("a backup sealed by the client opens with the reference, and the other way round", async () => {
    const ours = await sealBackup(secret, "密码 pass-1");
    expect(nodeOpenBackup(ours, "密码 pass-1")).toEqual(secret);
    const theirs = nodeSealBackup(secret, "密码 pass-1", fill(16, 5), fill(12, 9));
    expect(await openBackup({ deviceId: "d", version: 1, ...theirs }, "密码 pass-1")).toEqual(secret);
    expect(await openBackup({ deviceId: "d", version: 1, ...theirs }, "pass-2")).toBeNull();
  });

  test("a backup re-sealed for a new password opens with the reference under that password", async () => {
    const theirs = nodeSealBackup(secret, "old-pass", fill(16, 5), fill(12, 9));
    const [resealed] = await reencryptBackups([{ deviceId: "d", version: 1, ...theirs }], "old-pass", "new-pass");
    expect(resealed).toMatchObject({ deviceId: "d", previousCiphertext: theirs.ciphertext });
    expect(resealed!.salt).not.toBe(theirs.salt);
    expect(nodeOpenBackup(resealed!, "new-pass")).toEqual(secret);
  });
});

describe("BLAKE3 against b3sum", () => {
  const folder = mkdtempSync(join(tmpdir(), "vemora-blake3-"));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const b3sum = (bytes: Uint8Array, name: string) => {
    const path = join(folder, name);
    writeFileSync(path, bytes);
    return execFileSync("b3sum", ["--no-names", path], { encoding: "utf8" }).trim();
  };
  const hexOf = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

  test("the whole 4 MiB + 1 byte fixture, and prefixes taken through clone on the way", () => {
    const hasher = newBlake3();
    const cut = 1_000_003;
    hasher.update(plaintext.subarray(0, cut));
    const atCut = hasher.clone().digest();
    hasher.update(plaintext.subarray(cut, chunkSize));
    const atChunk = hasher.clone().digest();
    hasher.update(plaintext.subarray(chunkSize));
    expect(hexOf(atCut)).toBe(b3sum(plaintext.subarray(0, cut), "cut.bin"));
    expect(hexOf(atChunk)).toBe(b3sum(plaintext.subarray(0, chunkSize), "chunk.bin"));
    expect(hexOf(hasher.digest())).toBe(b3sum(plaintext, "whole.bin"));
  });
});
