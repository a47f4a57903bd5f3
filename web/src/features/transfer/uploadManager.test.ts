// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { bytesToBase64Url, decryptChunk, encryptChunk, newBlake3 } from "../../crypto";
import { ApiError, type Message } from "../../service";
import { fileChunkSize } from "./fileBridge";
import { TransferRegistry, chunkIdleTimeoutMs, createAuthedFetch, isTransferBusy, slowestSendRate } from "./registry";
import { UploadManager, type UploadServices } from "./uploadManager";
import { UploadSessionStore, uploadSessionsKey } from "./uploadSessions";
import { memoryStorage } from "./testing/memoryStorage";

const fileKey = new Uint8Array(32).fill(7);
const noncePrefix = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);

function bytes(size: number, seed = 1): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) out[i] = (i * 31 + seed) & 0xff;
  return out;
}

const fileOf = (data: Uint8Array<ArrayBuffer>, name = "a.bin") =>
  new File([data], name, { type: "application/octet-stream" });

/** An in-memory service holding the chunks each file received. */
class FakeService {
  files = new Map<
    string,
    { chunkCount: number; chunks: Map<number, Uint8Array>; completed?: string; deleted?: boolean }
  >();
  puts: { id: string; index: number; size: number }[] = [];
  posts: { conversationId: string; fileId: string; clientMessageId: string }[] = [];
  inits = 0;
  failPut?: (index: number) => boolean;
  holdPost?: Promise<void>;
  next = 1;

  /** The file as the service holds it; one it no longer holds answers 404 file_not_found. */
  held(id: string) {
    const f = this.files.get(id);
    if (!f) throw new ApiError(404, "file_not_found");
    return f;
  }

  services(storage: Storage, extra: Partial<UploadServices> = {}): Partial<UploadServices> {
    return {
      initFile: (async (request: { size: string }) => {
        this.inits += 1;
        const id = `f${this.next++}`;
        const chunkCount = Math.max(1, Math.ceil(Number(request.size) / fileChunkSize));
        this.files.set(id, { chunkCount, chunks: new Map() });
        return { id, chunkCount };
      }) as UploadServices["initFile"],
      fileUploadStatus: async (id) => {
        const f = this.held(id);
        return [...Array(f.chunkCount).keys()].filter((i) => !f.chunks.has(i));
      },
      completeFile: async (id, digest) => {
        this.held(id).completed = digest;
        return null;
      },
      cancelFile: async (id) => {
        const f = this.files.get(id);
        if (f) f.deleted = true;
        return null;
      },
      sendFileMessage: async (conversationId, message) => {
        await this.holdPost;
        this.held(message.fileId);
        this.posts.push({ conversationId, fileId: message.fileId, clientMessageId: message.clientMessageId });
        return { id: `m-${message.fileId}`, conversationId } as unknown as Message;
      },
      putChunk: async (id, index, body) => {
        this.puts.push({ id, index, size: body.byteLength });
        if (this.failPut?.(index)) return new Response(null, { status: 500 });
        if (!this.files.has(id)) return Response.json({ error: "file_not_found" }, { status: 404 });
        this.files.get(id)!.chunks.set(index, body.slice());
        return new Response(null, { status: 204 });
      },
      createFileKey: async () => ({ fileKey: fileKey.slice(), noncePrefix: noncePrefix.slice(), envelopes: [] }),
      unwrapFileKey: async () => fileKey.slice(),
      store: new UploadSessionStore(() => storage),
      registry: new TransferRegistry(),
      markBusy: () => () => {},
      ...extra,
    };
  }

  async plaintext(id: string): Promise<Uint8Array> {
    const f = this.files.get(id)!;
    const parts: Uint8Array[] = [];
    for (let i = 0; i < f.chunkCount; i += 1) parts.push(await decryptChunk(fileKey, noncePrefix, i, f.chunks.get(i)!));
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
}

const auth = { deviceId: "d1", user: { id: "u1" } };

function setup(extra: Partial<UploadServices> = {}, storage = memoryStorage(), service = new FakeService()) {
  const sent: Message[] = [];
  const services = service.services(storage, extra);
  const manager = new UploadManager(auth, (m) => sent.push(m), services);
  return { manager, service, storage, sent, registry: services.registry!, store: services.store! };
}

/** Hashing and sealing several MiB takes a while on a busy machine: wait for an outcome up to 10 s. */
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 10_000 });

const digestOf = (data: Uint8Array) => bytesToBase64Url(newBlake3().update(data).digest());

describe("upload manager", () => {
  test("a file of 4 MiB + 1 byte goes as two chunk PUTs, the second 17 bytes, then complete and post", async () => {
    const { manager, service, sent, registry, storage } = setup();
    const data = bytes(fileChunkSize + 1);
    await manager.enqueue("c1", [fileOf(data)]);
    expect(service.puts.map((p) => [p.index, p.size])).toEqual([
      [0, fileChunkSize + 16],
      [1, 17],
    ]);
    expect(service.files.get("f1")!.completed).toBe(digestOf(data));
    expect(digestOf(await service.plaintext("f1"))).toBe(digestOf(data));
    expect(sent).toHaveLength(1);
    expect(registry.list()).toEqual([]);
    expect(JSON.parse(storage.getItem(uploadSessionsKey)!)).toEqual([]);
  });

  test("pause does not abort the request in flight: it finishes, the run holds at its next step, resume goes on", async () => {
    let releasePut!: () => void;
    const gate = new Promise<void>((r) => (releasePut = r));
    const service = new FakeService();
    const { manager, registry } = setup({}, memoryStorage(), service);
    const base = service.services(memoryStorage()).putChunk!;
    let inFlight: AbortSignal | undefined;
    (manager as unknown as { services: UploadServices }).services.putChunk = async (...args) => {
      if (args[1] === 0) {
        inFlight = args[3];
        await gate;
      }
      return base(...args);
    };
    const done = manager.enqueue("c1", [fileOf(bytes(fileChunkSize * 2 + 5))]);
    const record = () => registry.list()[0]!;
    // The first PUT has been made and waits for its answer.
    await eventually(() => expect(inFlight).toBeDefined());
    record().pause!();
    expect(record().status).toBe("已暂停");
    releasePut();
    await eventually(() => expect(record().transferred).toBe(fileChunkSize));
    await new Promise((r) => setTimeout(r, 20));
    // The request in flight was answered and counted; nothing more was sent while paused.
    expect(inFlight!.aborted).toBe(false);
    expect(service.puts.map((p) => p.index)).toEqual([0]);
    expect(service.files.get("f1")!.chunks.has(0)).toBe(true);
    expect(record().status).toBe("已暂停");
    record().resume!();
    await done;
    expect(service.puts.map((p) => p.index)).toEqual([0, 1, 2]);
  });

  test("cancel aborts, deletes the unfinished file, removes the row and releases the source", async () => {
    const service = new FakeService();
    service.failPut = () => false;
    let manager!: UploadManager;
    const { registry } = (() => {
      const s = setup({}, memoryStorage(), service);
      manager = s.manager;
      return s;
    })();
    const release = vi.fn();
    const data = bytes(fileChunkSize * 3);
    const native = {
      name: "n.bin",
      size: data.length,
      type: "",
      lastModified: 0,
      slice: (a: number, b: number) => ({ arrayBuffer: async () => data.slice(a, b).buffer }),
      release,
    };
    // A native attachment is released through its own release.
    Object.setPrototypeOf(native, (await import("./fileBridge")).NativeAttachment.prototype);
    const done = manager.enqueue("c1", [native]);
    await eventually(() => expect(service.puts.length).toBeGreaterThan(0));
    registry.list()[0]!.cancel!();
    await done;
    expect(registry.list()).toEqual([]);
    expect(service.files.get("f1")!.deleted).toBe(true);
    expect(service.posts).toEqual([]);
    expect(service.puts.length).toBeLessThan(3);
    expect(release).toHaveBeenCalledTimes(1);
  });

  test("a failed chunk fails the row; retry sends only what the service misses", async () => {
    const service = new FakeService();
    let failures = 1;
    service.failPut = (i) => i === 1 && failures-- > 0;
    const { manager, registry, sent } = setup({}, memoryStorage(), service);
    await manager.enqueue("c1", [fileOf(bytes(fileChunkSize * 2 + 3))]);
    expect(registry.list()[0]).toMatchObject({ status: "失败", error: "分片上传失败" });
    service.puts = [];
    registry.list()[0]!.retry!();
    await eventually(() => expect(sent).toHaveLength(1));
    expect(service.puts.map((p) => p.index)).toEqual([1, 2]);
  });

  test("after a restart only the missing chunks are uploaded, once the same file is picked", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    const data = bytes(fileChunkSize * 3 + 9);
    service.failPut = (i) => i === 2;
    const first = setup({}, storage, service);
    await first.manager.enqueue("c1", [fileOf(data)]);
    first.manager.dispose();
    service.failPut = undefined;
    service.puts = [];
    const picked = vi.fn(async () => fileOf(data));
    const second = setup({ pickFile: picked }, storage, service);
    second.manager.restore();
    const row = second.registry.list()[0]!;
    expect(row).toMatchObject({
      status: "失败",
      error: "上传尚未完成，请继续上传",
      filename: "a.bin",
      size: data.length,
    });
    const counted: Array<[number, number | undefined]> = [];
    second.registry.subscribe(() => {
      const r = second.registry.list()[0];
      if (r?.status === "上传中") counted.push([r.transferred, r.networkBytes]);
    });
    row.retry!();
    await eventually(() => expect(second.sent).toHaveLength(1));
    expect(picked).toHaveBeenCalledTimes(1);
    expect(service.puts.map((p) => p.index)).toEqual([2, 3]);
    // The chunks the service held count as done but not as sent: the speed sees only what was uploaded.
    expect(counted).toEqual([
      [0, 0],
      [fileChunkSize, 0],
      [2 * fileChunkSize, 0],
      [3 * fileChunkSize, fileChunkSize],
      [data.length, fileChunkSize + 9],
    ]);
    expect(digestOf(await service.plaintext("f1"))).toBe(digestOf(data));
    expect(service.inits).toBe(1);
  });

  test("a changed source fails with the mismatch text before any chunk, and the next retry asks again", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    const data = bytes(fileChunkSize * 2 + 1);
    service.failPut = (i) => i === 1;
    const first = setup({}, storage, service);
    await first.manager.enqueue("c1", [fileOf(data)]);
    first.manager.dispose();
    service.failPut = undefined;
    service.puts = [];
    const changed = bytes(data.length, 9);
    const picked = vi.fn(async () => fileOf(changed));
    const second = setup({ pickFile: picked }, storage, service);
    second.manager.restore();
    second.registry.list()[0]!.retry!();
    await eventually(() => expect(second.registry.list()[0]!.error).toBe("原文件内容不一致，请重新选择原文件"));
    expect(service.puts).toEqual([]);
    second.registry.list()[0]!.retry!();
    await eventually(() => expect(picked).toHaveBeenCalledTimes(2));
  });

  // A picked file changed on disk rejects every later read (each webview with its own error); a pasted
  // file's host read names the change in its text. Either way only a fresh pick of the file can go on.
  test.each([
    { source: "picked file, WebKit", failure: () => new DOMException("file gone", "NotFoundError"), pasted: false },
    {
      source: "picked file, Chromium",
      failure: () => new DOMException("unreadable", "NotReadableError"),
      pasted: false,
    },
    { source: "pasted file, host check", failure: () => "文件内容已变化，请移除后重新添加", pasted: true },
  ])("a source that can no longer be read ($source) is released and picked again on retry", async (c) => {
    const data = bytes(fileChunkSize * 2 + 3);
    const release = vi.fn();
    const changed = {
      name: "a.bin",
      size: data.length,
      type: "",
      lastModified: 0,
      // The first chunk reads; the file changes on disk before the second.
      slice: (a: number, b: number) => ({
        arrayBuffer: async () => {
          if (a > 0) throw c.failure();
          return data.slice(a, b).buffer;
        },
      }),
      release,
    };
    if (c.pasted) Object.setPrototypeOf(changed, (await import("./fileBridge")).NativeAttachment.prototype);
    const picked = vi.fn(async () => fileOf(data));
    const { manager, registry, service, sent } = setup({ pickFile: picked });
    await manager.enqueue("c1", [changed]);
    expect(registry.list()[0]).toMatchObject({
      status: "失败",
      error: c.pasted ? "文件内容已变化，请移除后重新添加" : "请重新选择原文件",
    });
    expect(release).toHaveBeenCalledTimes(1);
    expect(service.puts.map((p) => p.index)).toEqual([0]);
    registry.list()[0]!.retry!();
    await eventually(() => expect(sent).toHaveLength(1));
    expect(picked).toHaveBeenCalledTimes(1);
    // The fresh pick goes on where the service stands.
    expect(service.puts.map((p) => p.index)).toEqual([0, 1, 2]);
    expect(digestOf(await service.plaintext("f1"))).toBe(digestOf(data));
    expect(release).toHaveBeenCalledTimes(1);
  });

  test("a file of another name or size on retry is refused", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    service.failPut = () => true;
    const first = setup({}, storage, service);
    await first.manager.enqueue("c1", [fileOf(bytes(10))]);
    first.manager.dispose();
    const second = setup({ pickFile: async () => fileOf(bytes(11)) }, storage, service);
    second.manager.restore();
    second.registry.list()[0]!.retry!();
    await eventually(() => expect(second.registry.list()[0]!.error).toBe("请选择内容相同的原文件以继续上传"));
  });

  test("a restored session whose service holds chunks past the proven prefix starts over under a new key", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    const data = bytes(fileChunkSize * 2 + 1);
    service.failPut = (i) => i === 2;
    const first = setup({}, storage, service);
    await first.manager.enqueue("c1", [fileOf(data)]);
    first.manager.dispose();
    // The stored record lost its progress (a full storage): it claims one chunk proven while two are on the service.
    const records = JSON.parse(storage.getItem(uploadSessionsKey)!);
    records[0].verifiedChunks = 1;
    records[0].prefixDigest = digestOf(data.subarray(0, fileChunkSize));
    storage.setItem(uploadSessionsKey, JSON.stringify(records));
    service.failPut = undefined;
    service.puts = [];
    const second = setup(
      { pickFile: async () => fileOf(bytes(data.length, 5).fill(0, 0, fileChunkSize)) },
      storage,
      service,
    );
    // Same first chunk as the prefix? No: make it equal so the proof passes but chunk 1 differs.
    (second.manager as unknown as { services: UploadServices }).services.pickFile = async () => {
      const mixed = bytes(data.length, 5);
      mixed.set(data.subarray(0, fileChunkSize), 0);
      return fileOf(mixed);
    };
    second.manager.restore();
    second.registry.list()[0]!.retry!();
    await eventually(() => expect(second.sent).toHaveLength(1));
    expect(service.files.get("f1")!.deleted).toBe(true);
    expect(service.inits).toBe(2);
    expect(service.puts.map((p) => `${p.id}:${p.index}`)).toEqual(["f2:0", "f2:1", "f2:2"]);
  });

  test("a legacy session without a proven prefix never re-seals chunks under its old nonces", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    const data = bytes(100);
    service.files.set("old", { chunkCount: 1, chunks: new Map() });
    storage.setItem(
      uploadSessionsKey,
      JSON.stringify([
        {
          init: { id: "old", chunkCount: 1 },
          progressId: "upload:x",
          conversationId: "c1",
          filename: "a.bin",
          size: 100,
          crypto: { noncePrefix: bytesToBase64Url(noncePrefix), envelopes: [] },
        },
      ]),
    );
    const s = setup({ pickFile: async () => fileOf(data) }, storage, service);
    s.manager.restore();
    s.registry.list()[0]!.retry!();
    await eventually(() => expect(s.sent).toHaveLength(1));
    expect(service.puts.map((p) => p.id)).toEqual(["f1"]);
    expect(service.files.get("old")!.deleted).toBe(true);
  });

  test("completed or digest-holding sessions post after a restart without asking for the file", async () => {
    for (const completed of [true, false]) {
      const storage = memoryStorage();
      const service = new FakeService();
      service.files.set("done", { chunkCount: 1, chunks: new Map([[0, new Uint8Array(1)]]) });
      const record = {
        init: { id: "done", chunkCount: 1 },
        progressId: "upload:y",
        conversationId: "c1",
        clientMessageId: "cm",
        ownerId: "u1",
        filename: "a.bin",
        size: 1,
        digest: "DIGEST",
        verifiedChunks: 1,
        crypto: { noncePrefix: bytesToBase64Url(noncePrefix), envelopes: [] },
        ...(completed ? { completed: true } : {}),
      };
      storage.setItem(uploadSessionsKey, JSON.stringify([record]));
      const picked = vi.fn(async () => null);
      const s = setup({ pickFile: picked }, storage, service);
      s.manager.restore();
      s.registry.list()[0]!.retry!();
      await eventually(() => expect(s.sent).toHaveLength(1));
      expect(picked).not.toHaveBeenCalled();
      expect(service.posts[0]).toMatchObject({ fileId: "done", clientMessageId: "cm" });
      expect(service.files.get("done")!.completed).toBe(completed ? undefined : "DIGEST");
    }
  });

  test("a record of another user stays in storage and is not restored", () => {
    const storage = memoryStorage();
    const other = [
      {
        init: { id: "x", chunkCount: 1 },
        progressId: "upload:o",
        conversationId: "c",
        ownerId: "u2",
        crypto: { noncePrefix: "AQIDBAUGBwg", envelopes: [] },
      },
    ];
    storage.setItem(uploadSessionsKey, JSON.stringify(other));
    const s = setup({}, storage);
    s.manager.restore();
    expect(s.registry.list()).toEqual([]);
    expect(JSON.parse(storage.getItem(uploadSessionsKey)!)).toHaveLength(1);
  });

  test("resuming a queued upload resumes only its gate: it runs once, in its turn", async () => {
    const service = new FakeService();
    let releaseFirst!: () => void;
    const held = new Promise<void>((r) => (releaseFirst = r));
    const s = setup({}, memoryStorage(), service);
    const base = service.services(memoryStorage()).putChunk!;
    (s.manager as unknown as { services: UploadServices }).services.putChunk = async (...args) => {
      if (args[0] === "f1") await held;
      return base(...args);
    };
    const done = s.manager.enqueue("c1", [fileOf(bytes(10), "one"), fileOf(bytes(20), "two")]);
    await eventually(() => expect(s.registry.list()[0]!.status).toBe("上传中"));
    const second = () => s.registry.list().find((r) => r.filename === "two")!;
    expect(second().status).toBe("等待发送");
    second().pause!();
    expect(second().status).toBe("已暂停");
    second().resume!();
    expect(second().status).toBe("等待发送");
    await new Promise((r) => setTimeout(r, 10));
    expect(service.inits).toBe(1);
    releaseFirst();
    await done;
    expect(service.posts.map((p) => p.fileId)).toEqual(["f1", "f2"]);
    expect(service.puts.filter((p) => p.id === "f2")).toHaveLength(1);
  });

  test("a paused waiting task waits at its gate when its turn comes", async () => {
    const s = setup();
    const done = s.manager.enqueue("c1", [fileOf(bytes(10))]);
    s.registry.list()[0]!.pause!();
    await new Promise((r) => setTimeout(r, 10));
    expect(s.service.inits).toBe(0);
    expect(s.registry.list()[0]!.status).toBe("已暂停");
    s.registry.list()[0]!.resume!();
    await done;
    expect(s.sent).toHaveLength(1);
  });

  test("disposing during the final post drops the stored session: no second post after a restart", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    let releasePost!: () => void;
    service.holdPost = new Promise<void>((r) => (releasePost = r));
    const s = setup({}, storage, service);
    const done = s.manager.enqueue("c1", [fileOf(bytes(10))]);
    await eventually(() => expect(service.files.get("f1")?.completed).toBeDefined());
    s.manager.dispose();
    releasePost();
    await done;
    expect(service.posts).toHaveLength(1);
    const again = setup({}, storage, service);
    again.manager.restore();
    expect(again.registry.list()).toEqual([]);
  });

  test("cancelling a task whose file was completed sends no DELETE", async () => {
    const service = new FakeService();
    let releasePost!: () => void;
    service.holdPost = new Promise<void>((r) => (releasePost = r));
    const s = setup({}, memoryStorage(), service);
    const done = s.manager.enqueue("c1", [fileOf(bytes(10))]);
    await eventually(() => expect(service.files.get("f1")?.completed).toBeDefined());
    s.registry.list()[0]!.cancel!();
    releasePost();
    await done;
    expect(service.files.get("f1")!.deleted).toBeUndefined();
    expect(s.sent).toEqual([]);
  });

  test("a voice message enqueued while a large file uploads starts at once", async () => {
    const service = new FakeService();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const s = setup({}, memoryStorage(), service);
    const base = service.services(memoryStorage()).putChunk!;
    (s.manager as unknown as { services: UploadServices }).services.putChunk = async (...args) => {
      if (args[0] === "f1") await held;
      return base(...args);
    };
    const big = s.manager.enqueue("c1", [fileOf(bytes(100), "big")]);
    await eventually(() => expect(s.registry.list()[0]!.transferred).toBe(0));
    await eventually(() => expect(service.inits).toBe(1));
    await new Promise((r) => setTimeout(r, 10));
    await s.manager.enqueue("c1", [fileOf(bytes(10), "voice.mp3")], null, 3000);
    expect(service.posts.map((p) => p.fileId)).toEqual(["f2"]);
    release();
    await big;
  });
});

test("encryptChunk output is what the service stores (sanity of the fake)", async () => {
  const sealed = await encryptChunk(fileKey, noncePrefix, 0, bytes(1));
  expect(sealed.byteLength).toBe(17);
});

describe("chunk PUTs over the page's fetch", () => {
  /** The chunk PUT as the page makes it, over a fetch the test answers. */
  function pagePut(answer: (url: string, init: RequestInit) => Promise<Response>): UploadServices["putChunk"] {
    const authed = createAuthedFetch({
      fetch: ((url: RequestInfo | URL, init?: RequestInit) => answer(String(url), init ?? {})) as typeof fetch,
      baseUrl: "http://127.0.0.1:1/api/v1",
      token: () => "t1",
      refresh: async () => undefined,
      credentials: () => "same-origin",
    });
    return (fileId, index, body, signal) =>
      authed(`/files/${fileId}/chunks/${index}`, { method: "PUT", body: body as BodyInit, signal });
  }

  test("a PUT the service accepts and never answers fails the row after its deadline, keeps the session, and a retry goes on", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const storage = memoryStorage();
      const service = new FakeService();
      const fakePut = service.services(storage).putChunk!;
      let hang = true;
      const puts: string[] = [];
      const { manager, registry, sent } = setup(
        {
          putChunk: pagePut(async (url, init) => {
            puts.push(url);
            // Deaf to the abort too: only the page's own deadline can end it.
            if (hang) return new Promise<Response>(() => {});
            const [, id, , index] = url.split("/api/v1/")[1]!.split("/");
            return fakePut(id!, Number(index), init.body as Uint8Array, init.signal!);
          }),
        },
        storage,
        service,
      );
      const data = bytes(fileChunkSize + 10);
      const done = manager.enqueue("c1", [fileOf(data)]);
      await vi.waitFor(() => expect(puts).toHaveLength(1), { timeout: 10_000 });
      const row = () => registry.list()[0]!;
      expect(row().status).toBe("上传中");
      expect(isTransferBusy(registry.list())).toBe(true);
      // Pausing a hung request still leaves it hanging: nothing but the deadline ends it.
      row().pause!();
      const sendTime = ((fileChunkSize + 16) * 1000) / slowestSendRate;
      await vi.advanceTimersByTimeAsync(chunkIdleTimeoutMs + sendTime - 1000);
      expect(row().status).toBe("已暂停");
      await vi.advanceTimersByTimeAsync(2000);
      await done;
      expect(row()).toMatchObject({ status: "失败", error: "文件发送失败，请重试" });
      // The PIN lock may lock now: no transfer the user waits for is running.
      expect(isTransferBusy(registry.list())).toBe(false);
      expect(JSON.parse(storage.getItem(uploadSessionsKey)!)).toMatchObject([{ init: { id: "f1" } }]);

      hang = false;
      row().retry!();
      await vi.waitFor(() => expect(sent).toHaveLength(1), { timeout: 10_000 });
      expect(service.inits).toBe(1);
      expect(service.posts).toMatchObject([{ fileId: "f1" }]);
      expect(digestOf(await service.plaintext("f1"))).toBe(digestOf(data));
    } finally {
      vi.useRealTimers();
    }
  });

  test("a connection dropped under a PUT shows the network failure on the row (WebKitGTK's own error)", async () => {
    const { manager, registry } = setup({ putChunk: pagePut(() => Promise.reject(new TypeError("Load failed"))) });
    await manager.enqueue("c1", [fileOf(bytes(10))]);
    expect(registry.list()[0]).toMatchObject({ status: "失败", error: "网络连接失败，请检查网络后重试" });
  });
});

describe("an upload whose file the service forgot", () => {
  test("continuing after a restart starts over under a new key and sends the message once, under its client message id", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    const data = bytes(fileChunkSize + 5);
    service.failPut = (i) => i === 1;
    const first = setup({}, storage, service);
    await first.manager.enqueue("c1", [fileOf(data)]);
    const clientMessageId = first.manager.task(first.registry.list()[0]!.id)!.clientMessageId;
    first.manager.dispose();
    // The service dropped the unfinished file meanwhile.
    service.files.delete("f1");
    service.failPut = undefined;
    service.puts = [];
    let keys = 0;
    const second = setup(
      {
        pickFile: async () => fileOf(data),
        createFileKey: async () => {
          keys += 1;
          return { fileKey: fileKey.slice(), noncePrefix: noncePrefix.slice(), envelopes: [] };
        },
      },
      storage,
      service,
    );
    second.manager.restore();
    second.registry.list()[0]!.retry!();
    await eventually(() => expect(second.sent).toHaveLength(1));
    expect(keys).toBe(1);
    expect(service.puts.map((p) => `${p.id}:${p.index}`)).toEqual(["f2:0", "f2:1"]);
    expect(service.posts).toEqual([{ conversationId: "c1", fileId: "f2", clientMessageId }]);
    expect(digestOf(await service.plaintext("f2"))).toBe(digestOf(data));
    expect(second.registry.list()).toEqual([]);
    expect(JSON.parse(storage.getItem(uploadSessionsKey)!)).toEqual([]);
  });

  test("a file forgotten before its complete is sent anew in the same run", async () => {
    const service = new FakeService();
    const s = setup({}, memoryStorage(), service);
    const base = service.services(memoryStorage()).completeFile!;
    let forget = true;
    (s.manager as unknown as { services: UploadServices }).services.completeFile = async (id, digest) => {
      if (forget) {
        forget = false;
        service.files.delete(id);
      }
      return base(id, digest);
    };
    const data = bytes(300);
    await s.manager.enqueue("c1", [fileOf(data)]);
    expect(s.sent).toHaveLength(1);
    expect(service.posts.map((p) => p.fileId)).toEqual(["f2"]);
    expect(digestOf(await service.plaintext("f2"))).toBe(digestOf(data));
  });

  test("a restored session holding its digest whose file is gone asks for the file on the next retry and sends it anew", async () => {
    const storage = memoryStorage();
    const service = new FakeService();
    storage.setItem(
      uploadSessionsKey,
      JSON.stringify([
        {
          init: { id: "gone", chunkCount: 1 },
          progressId: "upload:z",
          conversationId: "c1",
          clientMessageId: "cm-z",
          ownerId: "u1",
          filename: "a.bin",
          size: 100,
          digest: "DIGEST",
          verifiedChunks: 1,
          crypto: { noncePrefix: bytesToBase64Url(noncePrefix), envelopes: [] },
        },
      ]),
    );
    const data = bytes(100);
    const picked = vi.fn(async () => fileOf(data));
    const s = setup({ pickFile: picked }, storage, service);
    s.manager.restore();
    s.registry.list()[0]!.retry!();
    await eventually(() => expect(s.registry.list()[0]).toMatchObject({ status: "失败", error: "请重新选择原文件" }));
    expect(picked).not.toHaveBeenCalled();
    s.registry.list()[0]!.retry!();
    await eventually(() => expect(s.sent).toHaveLength(1));
    expect(picked).toHaveBeenCalledTimes(1);
    expect(service.posts).toEqual([{ conversationId: "c1", fileId: "f1", clientMessageId: "cm-z" }]);
  });
});
