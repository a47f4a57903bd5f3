// The client's file and backup cryptography measured in the page's engine.
// Served by run.mjs, which hands out the reference vectors at /vectors and
// takes the results at /result.
import { deriveBackupKey, openBackup, sealBackup } from "../../web/src/crypto/backup";
import { newBlake3 } from "../../web/src/crypto/blake3";
import {
  chunkAdditionalData,
  chunkNonce,
  decryptChunk,
  encryptChunk,
  FileKeys,
  wrapForDevicesHere,
} from "../../web/src/crypto/fileCrypto";
import {
  platformHasX25519,
  useX25519Implementation,
  x25519PublicKey,
  x25519SharedSecret,
} from "../../web/src/crypto/x25519";
import { base64UrlToBytes, bytesToBase64Url } from "../../web/src/lib/base64url";

const log = document.getElementById("log")!;
const say = (line: string) => (log.textContent += `\n${line}`);

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
const fromHex = (text: string) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function random(length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(length, i + 65536)));
  return bytes;
}

/**
 * Runs the work while a 0 ms timer loop notes the longest time the page's
 * thread could not run a task (what a key press or a click would wait).
 */
async function timed<T>(work: () => Promise<T>): Promise<{ ms: number; longestBlockMs: number; result: T }> {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const start = performance.now();
  const result = await work();
  const ms = performance.now() - start;
  running = false;
  longest = Math.max(longest, performance.now() - last);
  return { ms, longestBlockMs: longest, result };
}

async function checks(vectors: Record<string, any>) {
  const out: Record<string, unknown> = {};
  const step = async <T>(label: string, work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (error) {
      throw new Error(`${label}: ${(error as Error)?.name} ${(error as Error)?.message}`);
    }
  };
  out.webcryptoX25519 = await platformHasX25519();
  for (const implementation of ["webcrypto", "script"] as const) {
    if (implementation === "webcrypto" && !out.webcryptoX25519) continue;
    useX25519Implementation(implementation);
    out[`x25519_${implementation}`] = hex(
      await step(`X25519 ${implementation}`, () =>
        x25519SharedSecret(fromHex(vectors.x25519.secret), fromHex(vectors.x25519.public)),
      ),
    );
    const keys = new FileKeys({
      publishDeviceKey: async () => {
        throw new Error("unused");
      },
      getIdentityKey: async () => ({ secret: fromHex(vectors.envelope.deviceSecret), public: new Uint8Array(32) }),
      listRecoveredKeys: async () => [],
      fetchFileDevices: async () => ({ devices: [], missingMemberKeys: 0 }),
    });
    out[`unwrap_${implementation}`] = hex(
      await step(`unwrap ${implementation}`, () =>
        keys.unwrapFileKey({ keyEnvelopes: [vectors.envelope.envelope] }, "dev-1"),
      ),
    );
  }
  // Both implementations on many random pairs: a leading zero byte in a
  // secret, a public key or a shared secret turns up about once in 256.
  if (out.webcryptoX25519) {
    let mismatches = 0;
    let previous = random(32);
    for (let i = 0; i < 1500; i += 1) {
      const secret = random(32);
      if (i % 4 === 0) secret[0] = 0;
      useX25519Implementation("webcrypto");
      const a = [await x25519PublicKey(secret), await x25519SharedSecret(secret, previous)];
      useX25519Implementation("script");
      const b = [await x25519PublicKey(secret), await x25519SharedSecret(secret, previous)];
      if (hex(a[0]!) !== hex(b[0]!) || hex(a[1]!) !== hex(b[1]!)) mismatches += 1;
      previous = b[0]!;
    }
    out.x25519Sweep = mismatches;
  }
  useX25519Implementation(null);
  const chunk = await encryptChunk(
    fromHex(vectors.chunk.key),
    fromHex(vectors.chunk.prefix),
    vectors.chunk.index,
    fromHex(vectors.chunk.plain),
  );
  out.chunk = hex(chunk);
  out.chunkBack = hex(
    await decryptChunk(fromHex(vectors.chunk.key), fromHex(vectors.chunk.prefix), vectors.chunk.index, chunk),
  );
  out.backupOpened = hex(
    (await openBackup({ deviceId: "d", version: 1, ...vectors.backup.sealed }, vectors.backup.password))!,
  );
  out.backupSealed = await sealBackup(fromHex(vectors.backup.secret), vectors.backup.password);
  const hasher = newBlake3().update(fromHex(vectors.blake3.plain).subarray(0, vectors.blake3.cut));
  out.blake3Prefix = hex(hasher.clone().digest());
  out.blake3 = hex(hasher.update(fromHex(vectors.blake3.plain).subarray(vectors.blake3.cut)).digest());
  return out;
}

async function chunkBench() {
  const key = random(32);
  const prefix = random(8);
  const plain = random(4 * 1024 * 1024);
  const rawKey = await crypto.subtle.importKey("raw", key, "AES-GCM", false, ["encrypt", "decrypt"]);
  const nonce = chunkNonce(prefix, 7);
  const aad = chunkAdditionalData(7);
  const params = { name: "AES-GCM", iv: nonce, additionalData: aad, tagLength: 128 };
  // WebKit's clock ticks in whole milliseconds: rounds of 10 runs. The client's
  // call and WebCrypto alone alternate round by round, so that the machine's
  // drift (other load, the collector) falls on both alike; the medians count.
  const rounds = 15;
  const perRound = 10;
  const round = async (work: () => Promise<unknown>) => {
    const start = performance.now();
    for (let i = 0; i < perRound; i += 1) await work();
    return (performance.now() - start) / perRound;
  };
  const compare = async (ours: () => Promise<unknown>, alone: () => Promise<unknown>) => {
    await ours();
    await alone();
    const a: number[] = [];
    const b: number[] = [];
    for (let i = 0; i < rounds; i += 1) {
      a.push(await round(ours));
      b.push(await round(alone));
    }
    return [median(a), median(b)] as const;
  };
  const sealed = await encryptChunk(key, prefix, 7, plain);
  const [encrypt, rawEncrypt] = await compare(
    () => encryptChunk(key, prefix, 7, plain),
    () => crypto.subtle.encrypt(params, rawKey, plain),
  );
  const [decrypt, rawDecrypt] = await compare(
    () => decryptChunk(key, prefix, 7, sealed),
    () => crypto.subtle.decrypt(params, rawKey, sealed),
  );
  return { encrypt, rawEncrypt, decrypt, rawDecrypt };
}

/** Microseconds per operation of the steps of one envelope, 1,000 of each in batches of 32. */
async function stepBench() {
  const secret = random(32);
  const pkcs8 = new Uint8Array([
    ...[0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x6e, 0x04, 0x22, 0x04, 0x20],
    ...secret,
  ]);
  pkcs8[16] |= 1;
  const privateKey = await crypto.subtle.importKey("pkcs8", pkcs8, { name: "X25519" }, false, ["deriveBits"]);
  const peerBytes = await x25519PublicKey(random(32));
  const peer = await crypto.subtle.importKey("raw", peerBytes, { name: "X25519" }, true, []);
  const shared = random(32);
  const aesKey = await crypto.subtle.importKey("raw", random(32), "AES-GCM", false, ["encrypt"]);
  const steps: Record<string, () => Promise<unknown>> = {
    "X25519 private import": () => crypto.subtle.importKey("pkcs8", pkcs8, { name: "X25519" }, false, ["deriveBits"]),
    "X25519 public import": () => crypto.subtle.importKey("raw", peerBytes, { name: "X25519" }, true, []),
    "X25519 deriveBits": () => crypto.subtle.deriveBits({ name: "X25519", public: peer }, privateKey, 256),
    "X25519 script": () => x25519SharedSecret(secret, peerBytes),
    "HKDF import + deriveKey": async () => {
      const m = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
      return crypto.subtle.deriveKey(
        { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: new Uint8Array(18) },
        m,
        { name: "AES-GCM", length: 256 },
        false,
        ["encrypt"],
      );
    },
    "AES-GCM encrypt 32 bytes": () => crypto.subtle.encrypt({ name: "AES-GCM", iv: random(12) }, aesKey, shared),
  };
  const out: Record<string, number> = {};
  for (const [name, work] of Object.entries(steps)) {
    useX25519Implementation(name === "X25519 script" ? "script" : null);
    const start = performance.now();
    for (let i = 0; i < 1000; i += 32) await Promise.all(Array.from({ length: 32 }, work));
    out[name] = ((performance.now() - start) / 1024) * 1000;
  }
  useX25519Implementation(null);
  return out;
}

async function wrapBench(count: number) {
  say(`making ${count} device keys…`);
  const devices = [];
  for (let i = 0; i < count; i += 1) {
    devices.push({ deviceId: `dev-${i}`, publicKey: bytesToBase64Url(await x25519PublicKey(random(32))) });
  }
  const fileKey = random(32);
  const keys = new FileKeys({
    publishDeviceKey: async () => ({ secret: new Uint8Array(32), public: new Uint8Array(32) }),
    getIdentityKey: async () => ({ secret: new Uint8Array(32), public: new Uint8Array(32) }),
    listRecoveredKeys: async () => [],
    fetchFileDevices: async () => ({ devices, missingMemberKeys: 0 }),
  });
  const results: Record<string, unknown> = {};
  const check = (envelopes: { wrappedKey: string }[]) => {
    if (envelopes.length !== count || base64UrlToBytes(envelopes[count - 1]!.wrappedKey).length !== 48) {
      throw new Error("wrong envelopes");
    }
  };
  say(`wrapping for ${count} devices (as the client does)…`);
  const client = await timed(() => keys.wrapFileKeyForConversation("c", fileKey));
  check(client.result);
  results["client (workers from 200 devices)"] = { ms: client.ms, longestBlockMs: client.longestBlockMs };
  for (const implementation of ["webcrypto", "script"] as const) {
    if (implementation === "webcrypto" && !(await platformHasX25519())) continue;
    useX25519Implementation(implementation);
    say(`wrapping for ${count} devices on the page (${implementation})…`);
    const run = await timed(() => wrapForDevicesHere(fileKey, devices));
    check(run.result);
    results[`page only, X25519 by ${implementation}`] = { ms: run.ms, longestBlockMs: run.longestBlockMs };
  }
  useX25519Implementation(null);
  return results;
}

async function main() {
  const vectors = await (await fetch("/vectors")).json();
  const result: Record<string, unknown> = { userAgent: navigator.userAgent, secure: isSecureContext };
  try {
    say("checks…");
    result.checks = await checks(vectors);
    say("chunks…");
    result.chunks = await chunkBench();
    say("backup key…");
    const salt = random(16);
    await deriveBackupKey("warm-up", salt);
    const pbkdf2 = await timed(() => deriveBackupKey("密码 password", salt));
    result.pbkdf2 = { ms: pbkdf2.ms, longestBlockMs: pbkdf2.longestBlockMs };
    const idle = await timed(() => new Promise((resolve) => setTimeout(resolve, 300)));
    result.idleLongestBlockMs = idle.longestBlockMs;
    result.steps = await stepBench();
    result.wrap = await wrapBench(Number(new URLSearchParams(location.search).get("devices") ?? "5000"));
  } catch (error) {
    result.error = `${(error as Error)?.name}: ${(error as Error)?.message}\n${(error as Error)?.stack ?? error}`;
  }
  say(JSON.stringify(result, null, 1));
  await fetch("/result", { method: "POST", body: JSON.stringify(result) });
}

void main();
