// @vitest-environment node
import { describe, expect, test } from "vitest";
import { base64UrlToBytes, bytesToBase64Url } from "../lib/base64url";
import { errorText } from "../lib/errorText";
import type { FileKeyEnvelope } from "../service/records";
import { decodeFixedBytes, randomBytes } from "./bytes";
import {
  chunkAdditionalData,
  chunkNonce,
  decryptChunk,
  encryptChunk,
  FileKeys,
  missingMemberKeysText,
  noFileKeyForDeviceText,
  noOwnDeviceKeyText,
  undecryptableFileKeyText,
  wrapFileKey,
  type FileKeyServices,
} from "./fileCrypto";
import { x25519PublicKey } from "./x25519";

const prefix = Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8]);
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("chunk nonce and additional data", () => {
  test.each([
    [0, "0102030405060708" + "00000000"],
    [258, "0102030405060708" + "00000102"],
    [0xffff_ffff, "0102030405060708" + "ffffffff"],
  ])("chunk %d", (index, nonce) => {
    expect(Buffer.from(chunkNonce(prefix, index)).toString("hex")).toBe(nonce);
    expect(text(chunkAdditionalData(index))).toBe(`vemora:${index}`);
  });

  test("a longer prefix gives its first 8 bytes; the nonce is always 12 bytes", () => {
    const nonce = chunkNonce(Uint8Array.from([9, 9, 9, 9, 9, 9, 9, 9, 7, 7]), 1);
    expect(Array.from(nonce)).toEqual([9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1]);
  });

  test.each([
    ["a 7-byte prefix", prefix.subarray(0, 7), 0],
    ["an index of 2^32", prefix, 2 ** 32],
    ["a negative index", prefix, -1],
    ["a fractional index", prefix, 1.5],
  ])("%s is refused rather than wrapped or padded", async (_name, noncePrefix, index) => {
    await expect(encryptChunk(randomBytes(32), noncePrefix, index, new Uint8Array(4))).rejects.toThrow();
  });
});

describe("chunks", () => {
  test("a chunk opens only under its own index, and the failure reads as a damaged chunk", async () => {
    const key = randomBytes(32);
    const plain = new TextEncoder().encode("四个字节以上的内容");
    const sealed = await encryptChunk(key, prefix, 3, plain);
    expect(sealed.length).toBe(plain.length + 16);
    expect(text(await decryptChunk(key, prefix, 3, sealed))).toBe("四个字节以上的内容");
    const failure = await decryptChunk(key, prefix, 4, sealed).catch((error: unknown) => error);
    expect((failure as Error).name).toBe("OperationError");
    expect(errorText(failure, "下载失败")).toBe("文件分片不完整，请让发送方重新发送");
  });
});

describe("base64url and fixed lengths", () => {
  test("padding is optional when reading and never written; 32 bytes are 43 characters", () => {
    const bytes = Uint8Array.from([251, 255, 190, 1]);
    expect(bytesToBase64Url(bytes)).toBe("-_--AQ");
    expect(base64UrlToBytes("-_--AQ")).toEqual(bytes);
    expect(base64UrlToBytes("-_--AQ==")).toEqual(bytes);
    expect(bytesToBase64Url(new Uint8Array(32))).toHaveLength(43);
  });

  test("another length fails with the label's sentence", () => {
    expect(() => decodeFixedBytes(bytesToBase64Url(new Uint8Array(11)), 12, "文件密钥封装")).toThrow(
      "文件密钥封装无效，请让发送方重新发送文件",
    );
  });
});

async function devicePair() {
  const secret = randomBytes(32);
  return { secret, public: await x25519PublicKey(secret) };
}

describe("file keys", () => {
  async function setup(over: Partial<FileKeyServices> = {}) {
    const own = await devicePair();
    const other = await devicePair();
    const calls: string[] = [];
    const services: FileKeyServices = {
      publishDeviceKey: async () => (calls.push("publish"), own),
      getIdentityKey: async () => own,
      listRecoveredKeys: async () => [],
      fetchFileDevices: async (id) => {
        calls.push(`devices ${id}`);
        return {
          devices: [
            { deviceId: "own", publicKey: bytesToBase64Url(own.public) },
            { deviceId: "other", publicKey: bytesToBase64Url(other.public) },
          ],
          missingMemberKeys: 0,
        };
      },
      ...over,
    };
    return { own, other, calls, keys: new FileKeys(services) };
  }

  test("createFileKey publishes first, then wraps the key for every device in the service's order", async () => {
    const { keys, calls } = await setup();
    const made = await keys.createFileKey("c1", "own");
    expect(calls).toEqual(["publish", "devices c1"]);
    expect(made.fileKey).toHaveLength(32);
    expect(made.noncePrefix).toHaveLength(8);
    expect(made.envelopes.map((e) => e.deviceId)).toEqual(["own", "other"]);
    expect(await keys.unwrapFileKey({ keyEnvelopes: made.envelopes }, "own")).toEqual(made.fileKey);
  });

  test.each([
    ["members without keys", { missingMemberKeys: 1, ownListed: true }, missingMemberKeysText],
    ["this device not listed", { missingMemberKeys: 0, ownListed: false }, noOwnDeviceKeyText],
  ])("createFileKey stops on %s", async (_name, answer, sentence) => {
    const own = await devicePair();
    const { keys } = await setup({
      fetchFileDevices: async () => ({
        devices: answer.ownListed ? [{ deviceId: "own", publicKey: bytesToBase64Url(own.public) }] : [],
        missingMemberKeys: answer.missingMemberKeys,
      }),
    });
    await expect(keys.createFileKey("c1", "own")).rejects.toThrow(sentence);
  });

  test("wrapFileKeyForConversation checks neither missing members nor this device", async () => {
    const other = await devicePair();
    const { keys } = await setup({
      fetchFileDevices: async () => ({
        devices: [{ deviceId: "other", publicKey: bytesToBase64Url(other.public) }],
        missingMemberKeys: 3,
      }),
    });
    const envelopes = await keys.wrapFileKeyForConversation("c1", randomBytes(32));
    expect(envelopes.map((e) => e.deviceId)).toEqual(["other"]);
  });

  test.each([
    ["31 bytes", bytesToBase64Url(new Uint8Array(31))],
    ["a point of small order", bytesToBase64Url(new Uint8Array(32))],
  ])("a device key of %s fails the wrap", async (_name, publicKey) => {
    await expect(wrapFileKey(randomBytes(32), { deviceId: "d", publicKey })).rejects.toThrow();
  });

  test("unwrapFileKey: the two final sentences, and recovered keys after this device's", async () => {
    const { keys, own, other } = await setup();
    const fileKey = randomBytes(32);
    const forOwn = await wrapFileKey(fileKey, { deviceId: "own", publicKey: bytesToBase64Url(own.public) });
    const forOld = await wrapFileKey(fileKey, { deviceId: "old", publicKey: bytesToBase64Url(other.public) });
    const shortNonce: FileKeyEnvelope = { ...forOwn, nonce: bytesToBase64Url(new Uint8Array(11)) };

    await expect(keys.unwrapFileKey({ keyEnvelopes: [shortNonce] }, "own")).rejects.toThrow(undecryptableFileKeyText);
    await expect(keys.unwrapFileKey({ keyEnvelopes: [forOld] }, "own")).rejects.toThrow(noFileKeyForDeviceText);
    await expect(keys.unwrapFileKey({}, "own")).rejects.toThrow(noFileKeyForDeviceText);
    // A damaged envelope first does not hide a good one after it.
    expect(await keys.unwrapFileKey({ keyEnvelopes: [shortNonce, forOwn] }, "own")).toEqual(fileKey);

    const withRecovered = (await setup({ listRecoveredKeys: async () => [{ deviceId: "old", secret: other.secret }] }))
      .keys;
    expect(await withRecovered.unwrapFileKey({ keyEnvelopes: [forOld] }, "own")).toEqual(fileKey);
  });

  test("a key store that cannot be read fails only files that this device's own secret does not open", async () => {
    const storeFailure = new DOMException("the key database cannot be opened", "UnknownError");
    const { keys, own, other } = await setup({
      listRecoveredKeys: async () => {
        throw storeFailure;
      },
    });
    const fileKey = randomBytes(32);
    const forOwn = await wrapFileKey(fileKey, { deviceId: "own", publicKey: bytesToBase64Url(own.public) });
    const forOld = await wrapFileKey(fileKey, { deviceId: "old", publicKey: bytesToBase64Url(other.public) });
    expect(await keys.unwrapFileKey({ keyEnvelopes: [forOld, forOwn] }, "own")).toEqual(fileKey);
    await expect(keys.unwrapFileKey({ keyEnvelopes: [forOld] }, "own")).rejects.toBe(storeFailure);
  });
});
