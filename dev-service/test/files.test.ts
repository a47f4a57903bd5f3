import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import type { RunningService } from "../src/service.ts";
import { ENVELOPES_BODY_LIMIT, MAX_KEY_ENVELOPES } from "../src/api/files.ts";
import { CHUNK_SIZE } from "../src/state.ts";
import { TestSocket, call, conversationOf, signInAll, startTestService, type SignedIn } from "./helpers.ts";

const b64 = (n: number, fill: number) => Buffer.alloc(n, fill).toString("base64url");
const envelope = (deviceId: string, fill = 1) => ({
  deviceId,
  ephemeralPublicKey: b64(32, fill),
  wrappedKey: b64(48, fill),
  nonce: b64(12, fill),
});

describe("files", () => {
  let svc: RunningService;
  let lin: SignedIn;
  let su: SignedIn;
  let chen: SignedIn;
  let direct: string;

  before(async () => {
    svc = await startTestService({ seed: "demo" });
    [lin, su, chen] = await signInAll(svc, "10001", "10002", "10003");
    direct = conversationOf(svc, "DIRECT", "10001", "10002");
  });
  after(() => svc.close());

  const init = (size: string, extra: Record<string, unknown> = {}) =>
    call(svc, "POST", "/files/init", {
      token: lin.token,
      body: {
        conversationId: direct,
        filename: "报告.pdf",
        size,
        mime: "application/pdf",
        noncePrefix: b64(8, 7),
        encryptionVersion: 1,
        keyEnvelopes: [envelope(lin.deviceId)],
        ...extra,
      },
    });
  const put = (s: SignedIn, id: string, i: number | string, length: number) =>
    call(svc, "PUT", `/files/${id}/chunks/${i}`, { token: s.token, raw: new Uint8Array(length).fill(Number(i) + 1) });

  test("chunk counts follow the size in 4 MiB steps", async () => {
    const cases: [bigint, number][] = [
      [0n, 1],
      [1n, 1],
      [BigInt(CHUNK_SIZE), 1],
      [BigInt(CHUNK_SIZE) + 1n, 2],
      [10n * BigInt(CHUNK_SIZE), 10],
    ];
    for (const [size, count] of cases) {
      const reply = await init(size.toString());
      assert.equal(reply.status, 200);
      assert.equal(reply.json.chunkCount, count, `size ${size}`);
    }
  });

  test("init checks its fields", async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ["size as number", { size: 5 }, "invalid_size"],
      ["negative size", { size: "-1" }, "invalid_size"],
      ["short nonce prefix", { noncePrefix: b64(7, 1) }, "invalid_nonce_prefix"],
      ["version 2", { encryptionVersion: 2 }, "unsupported_encryption_version"],
      ["no envelopes", { keyEnvelopes: [] }, "invalid_key_envelopes"],
      ["short wrapped key", { keyEnvelopes: [{ ...envelope("d"), wrappedKey: b64(47, 1) }] }, "invalid_key_envelopes"],
      ["empty name", { filename: "" }, "invalid_filename"],
    ];
    for (const [name, extra, code] of cases) {
      const reply = await init("10", extra);
      assert.deepEqual([reply.status, reply.json.error], [400, code], name);
    }
  });

  test("an upload: chunk sizes are checked, completion waits for every chunk, then members read it", async () => {
    const size = CHUNK_SIZE + 10;
    const { id } = (await init(String(size))).json;
    assert.deepEqual((await call(svc, "GET", `/files/${id}/upload-status`, { token: lin.token })).json.missing, [0, 1]);
    const wrongSizes: [number, number][] = [
      [1, 10],
      [1, 27],
      [0, CHUNK_SIZE],
    ];
    for (const [i, length] of wrongSizes) {
      const reply = await put(lin, id, i, length);
      assert.deepEqual([reply.status, reply.json.error], [400, "invalid_chunk_size"], `chunk ${i} of ${length} bytes`);
    }
    for (const i of ["2", "-1", "01", "x"]) assert.equal((await put(lin, id, i, 26)).status, 400, `index ${i}`);
    assert.equal((await put(su, id, 1, 26)).status, 404, "a non-owner sees no unfinished file");
    assert.equal((await put(lin, id, 1, 26)).status, 204);
    assert.deepEqual((await call(svc, "GET", `/files/${id}/upload-status`, { token: lin.token })).json.missing, [0]);
    const early = await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 9) } });
    assert.deepEqual([early.status, early.json.error, early.json.missing], [409, "chunks_missing", [0]]);
    // Not sendable before completion.
    const unsent = await call(svc, "POST", `/conversations/${direct}/messages`, {
      token: lin.token,
      body: { clientMessageId: "f0", fileId: id },
    });
    assert.equal(unsent.json.error, "file_incomplete");
    assert.equal((await put(lin, id, 0, CHUNK_SIZE + 16)).status, 204);
    assert.equal(
      (await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 9) } })).status,
      204,
    );
    assert.equal((await put(lin, id, 1, 26)).json.error, "file_completed");
    assert.equal((await call(svc, "DELETE", `/files/${id}`, { token: lin.token })).status, 409);

    const meta = await call(svc, "GET", `/files/${id}`, { token: su.token });
    assert.equal(meta.status, 200);
    assert.deepEqual(
      [
        meta.json.conversationId,
        meta.json.ownerUserId,
        meta.json.chunkCount,
        meta.json.noncePrefix,
        meta.json.blake3,
        meta.json.mime,
      ],
      [direct, lin.userId, 2, b64(8, 7), b64(32, 9), "application/pdf"],
    );
    const chunk = await call(svc, "GET", `/files/${id}/chunks/1`, { token: su.token });
    assert.equal(chunk.status, 200);
    assert.equal(chunk.headers.get("content-type"), "application/octet-stream");
    assert.deepEqual(chunk.bytes, new Uint8Array(26).fill(2));
    for (const path of [`/files/${id}`, `/files/${id}/chunks/0`]) {
      assert.equal((await call(svc, "GET", path, { token: chen.token })).status, 404, `non-member ${path}`);
    }
  });

  test("a file message carries the file record, also over the socket", async () => {
    const { id } = (await init("5")).json;
    await put(lin, id, 0, 21);
    await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 3) } });
    const socket = await TestSocket.signedIn(svc, su.token);
    const sent = await call(svc, "POST", `/conversations/${direct}/messages`, {
      token: lin.token,
      body: { clientMessageId: "voice-1", fileId: id, voiceDurationMs: 3200 },
    });
    const m = sent.json.message;
    assert.equal(m.payloadKind, "FILE");
    assert.equal(m.text, null);
    assert.deepEqual(
      [
        m.file.id,
        m.file.conversationId,
        m.file.filename,
        m.file.size,
        m.file.chunkSize,
        m.file.chunkCount,
        m.file.voiceDurationMs,
        m.file.encryptionVersion,
      ],
      [id, direct, "报告.pdf", "5", CHUNK_SIZE, 1, 3200, 1],
    );
    assert.deepEqual(m.file.keyEnvelopes, [envelope(lin.deviceId)]);
    const frame = await socket.next((e) => e.body.case === "newMessage");
    if (frame.body.case !== "newMessage" || frame.body.value.payload?.body.case !== "file")
      assert.fail("no file message");
    const d = frame.body.value.payload.body.value;
    assert.deepEqual([d.fileId, d.size, d.chunkCount, d.voiceDurationMs, d.encryptionVersion], [id, 5n, 1n, 3200, 1]);
    assert.deepEqual(Buffer.from(d.blake3).toString("base64url"), b64(32, 3));
    assert.equal(d.keyEnvelopes[0]!.deviceId, lin.deviceId);
    socket.close();
    // A quote of a file names the file.
    const quoting = await call(svc, "POST", `/conversations/${direct}/messages`, {
      token: su.token,
      body: { clientMessageId: "qf", text: "收到", quoteMessageId: m.id },
    });
    assert.deepEqual([quoting.json.message.quote.kind, quoting.json.message.quote.summary], ["file", "[语音] 4秒"]);
  });

  test("the owner adds envelopes for new devices; an unfinished upload can be deleted", async () => {
    const { id } = (await init("1")).json;
    await put(lin, id, 0, 17);
    await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 1) } });
    const added = await call(svc, "POST", `/files/${id}/envelopes`, {
      token: lin.token,
      body: { keyEnvelopes: [envelope(lin.deviceId, 2), envelope("new-device", 3)] },
    });
    assert.equal(added.status, 204);
    const meta = (await call(svc, "GET", `/files/${id}`, { token: su.token })).json;
    assert.deepEqual(meta.keyEnvelopes, [envelope(lin.deviceId, 2), envelope("new-device", 3)]);
    assert.equal(
      (await call(svc, "POST", `/files/${id}/envelopes`, { token: su.token, body: { keyEnvelopes: [envelope("x")] } }))
        .status,
      403,
    );

    const unfinished = (await init("1")).json.id;
    assert.equal((await call(svc, "DELETE", `/files/${unfinished}`, { token: lin.token })).status, 204);
    assert.equal((await call(svc, "GET", `/files/${unfinished}/upload-status`, { token: lin.token })).status, 404);
  });

  test("file devices list every member device with a key and count members without one", async () => {
    const key = b64(32, 5);
    assert.equal((await call(svc, "PUT", "/devices/key", { token: lin.token, body: { publicKey: key } })).status, 204);
    assert.equal(
      (await call(svc, "PUT", "/devices/key", { token: lin.token, body: { publicKey: b64(31, 5) } })).status,
      400,
    );
    let answer = (await call(svc, "GET", `/conversations/${direct}/file-devices`, { token: lin.token })).json;
    assert.deepEqual(answer, { devices: [{ deviceId: lin.deviceId, publicKey: key }], missingMemberKeys: 1 });
    await call(svc, "PUT", "/devices/key", { token: su.token, body: { publicKey: b64(32, 6) } });
    answer = (await call(svc, "GET", `/conversations/${direct}/file-devices`, { token: lin.token })).json;
    assert.equal(answer.missingMemberKeys, 0);
    assert.equal(answer.devices.length, 2);
  });

  test("a recalled file message's file can no longer be read, by anyone", async () => {
    const { id } = (await init("3")).json;
    await put(lin, id, 0, 19);
    await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 4) } });
    const sent = await call(svc, "POST", `/conversations/${direct}/messages`, {
      token: lin.token,
      body: { clientMessageId: "rf", fileId: id },
    });
    for (const s of [lin, su])
      assert.equal((await call(svc, "GET", `/files/${id}/chunks/0`, { token: s.token })).status, 200);
    const recalled = await call(svc, "POST", `/conversations/${direct}/recall`, {
      token: lin.token,
      body: { messageId: sent.json.message.id },
    });
    assert.equal(recalled.json.message.file, null);
    for (const s of [lin, su]) {
      for (const path of [`/files/${id}`, `/files/${id}/chunks/0`]) {
        const reply = await call(svc, "GET", path, { token: s.token });
        assert.deepEqual([reply.status, reply.json.error], [404, "file_not_found"], path);
      }
    }
    const rewrap = await call(svc, "POST", `/files/${id}/envelopes`, {
      token: lin.token,
      body: { keyEnvelopes: [envelope("d2")] },
    });
    assert.equal(rewrap.status, 404);
  });

  test("the key envelopes of the largest group fit the body limit of init and envelopes; beyond it 413", async () => {
    const many = Array.from({ length: MAX_KEY_ENVELOPES }, (_, i) => envelope(`dev_${"x".repeat(20)}_${i}`));
    const created = await init("1", { keyEnvelopes: many });
    assert.equal(created.status, 200);
    const { id } = created.json;
    await put(lin, id, 0, 17);
    await call(svc, "POST", `/files/${id}/complete`, { token: lin.token, body: { blake3: b64(32, 1) } });
    assert.equal(
      (await call(svc, "POST", `/files/${id}/envelopes`, { token: lin.token, body: { keyEnvelopes: many } })).status,
      204,
    );
    assert.equal(
      (await call(svc, "GET", `/files/${id}`, { token: lin.token })).json.keyEnvelopes.length,
      MAX_KEY_ENVELOPES,
    );
    const tooMany = await init("1", { keyEnvelopes: [...many, envelope("one-more")] });
    assert.deepEqual([tooMany.status, tooMany.json.error], [400, "invalid_key_envelopes"]);
    // The limit still holds for these two, and the ordinary one for the rest.
    const padded = await init("1", { padding: "x".repeat(ENVELOPES_BODY_LIMIT) });
    assert.deepEqual([padded.status, padded.json.error], [413, "payload_too_large"]);
    const ordinary = await call(svc, "POST", "/contact-requests", {
      token: lin.token,
      body: { accountNumber: "10004", message: "x".repeat(1024 * 1024) },
    });
    assert.deepEqual([ordinary.status, ordinary.json.error], [413, "payload_too_large"]);
  });
});
