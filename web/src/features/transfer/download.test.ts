// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { IDBFactory, IDBKeyRange, IDBObjectStore } from "fake-indexeddb";
import { bytesToBase64Url, encryptChunk, newBlake3 } from "../../crypto";
import type { FileMeta, MessageFile } from "../../service";
import { BlobCache } from "./blobCache";
import { DownloadChunkCache, DownloadSessionStore } from "./downloadStores";
import { Downloader, type DownloadServices } from "./downloader";
import { FileCardController } from "./fileCard";
import { PauseGate, TransferRegistry, chunkIdleTimeoutMs, createAuthedFetch, isTransferBusy } from "./registry";
import { memoryStorage } from "./testing/memoryStorage";

const key = new Uint8Array(32).fill(3);
const prefix = new Uint8Array([9, 8, 7, 6, 5, 4, 3, 2]);
const auth = { sessionId: "s1", deviceId: "d1", user: { id: "u1" } };

/** A file sealed in `count` chunks of `chunk` bytes, served by a fake service. */
async function sealedFile(count: number, chunk = 1000, mime = "application/pdf") {
  const plain = Array.from({ length: count }, (_, i) => new Uint8Array(chunk).fill(i + 1));
  const sealed = await Promise.all(plain.map((p, i) => encryptChunk(key, prefix, i, p)));
  const hasher = newBlake3();
  for (const p of plain) hasher.update(p);
  const meta: FileMeta = {
    conversationId: "c1",
    ownerUserId: "u2",
    chunkCount: count,
    noncePrefix: bytesToBase64Url(prefix),
    blake3: bytesToBase64Url(hasher.digest()),
    mime,
    keyEnvelopes: [],
  };
  const file = {
    id: "f1",
    conversationId: "c1",
    filename: "report.pdf",
    size: String(count * chunk),
    mime,
    voiceDurationMs: 0,
  } as MessageFile;
  return { plain, sealed, meta, file };
}

function services(fixture: Awaited<ReturnType<typeof sealedFile>>, extra: Partial<DownloadServices> = {}) {
  const fetched: number[] = [];
  const cache = new BlobCache();
  cache.setSession({ sessionId: "s1", userId: "u1" });
  const s: Partial<DownloadServices> = {
    blobCache: cache,
    registry: new TransferRegistry(),
    sessions: new DownloadSessionStore(memoryStorage),
    chunks: new DownloadChunkCache(
      () => idb,
      () => IDBKeyRange,
    ),
    isFileCachedLocally: async () => false,
    publishDeviceKey: async () => undefined,
    fetchFileMeta: async () => fixture.meta,
    unwrapFileKey: async () => key,
    wrapFileKeyForConversation: async () => [],
    addFileEnvelopes: async () => null,
    fetchChunk: async (_id, index) => {
      fetched.push(index);
      return new Response(fixture.sealed[index]!.slice());
    },
    ...extra,
  };
  const storage = memoryStorage();
  s.sessions = new DownloadSessionStore(() => storage);
  const idb = new IDBFactory();
  s.chunks = new DownloadChunkCache(
    () => idb,
    () => IDBKeyRange,
  );
  return { s, fetched, cache, downloader: new Downloader(s) };
}

function runOf(fixture: { file: MessageFile }, overrides: Partial<Parameters<Downloader["run"]>[0]> = {}) {
  return {
    file: fixture.file,
    auth,
    gate: new PauseGate(),
    signal: new AbortController().signal,
    cancelled: () => false,
    background: true,
    onProgress: () => {},
    onLocal: () => {},
    ...overrides,
  };
}

const text = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

describe("download pipeline", () => {
  test("fetches, verifies, caches the blob, and leaves no session, chunk or record behind", async () => {
    const fixture = await sealedFile(3);
    const { s, fetched, cache, downloader } = services(fixture);
    const progress: number[] = [];
    const blob = await downloader.run(runOf(fixture, { onProgress: (p) => progress.push(p) }));
    expect(blob.type).toBe("application/pdf");
    expect((await text(blob)).slice(0, 3)).toEqual(new Uint8Array([1, 1, 1]));
    expect(blob.size).toBe(3000);
    expect(fetched).toEqual([0, 1, 2]);
    expect(progress.at(-1)).toBe(1);
    expect(cache.get(cache.capture({ sessionId: "s1", userId: "u1" }), "f1")).toBe(blob);
    expect(s.sessions!.load()).toEqual([]);
    expect(await s.chunks!.get("f1", 0)).toBeUndefined();
    expect(s.registry!.list()).toEqual([]);
  });

  test("a download cancelled at chunk 3 of 10 resumes fetching from chunk 3 on", async () => {
    const fixture = await sealedFile(10);
    const { s, fetched, downloader } = services(fixture);
    let cancelled = false;
    const controller = new AbortController();
    const first = downloader.run(
      runOf(fixture, {
        cancelled: () => cancelled,
        signal: controller.signal,
        onProgress: (p) => {
          if (p >= 0.3 && !cancelled) {
            cancelled = true;
            controller.abort();
          }
        },
      }),
    );
    await expect(first).rejects.toThrow("下载已取消");
    expect(fetched).toEqual([0, 1, 2]);
    expect(s.sessions!.get("f1")).toMatchObject({ transferred: 3000, size: 10000 });
    fetched.length = 0;
    const counted: Array<[number, number]> = [];
    const blob = await downloader.run(runOf(fixture, { onProgress: (p, bytes) => counted.push([p, bytes]) }));
    expect(fetched).toEqual([3, 4, 5, 6, 7, 8, 9]);
    expect(blob.size).toBe(10000);
    // The chunks the cache gave back count as done, not as fetched: the speed sees only the network.
    expect(counted.slice(1, 4)).toEqual([
      [0.1, 0],
      [0.2, 0],
      [0.3, 0],
    ]);
    expect(counted.at(-1)).toEqual([1, 7000]);
  });

  test("clearing one file's chunks removes them by their key range, without reading other files' chunks", async () => {
    const idb = new IDBFactory();
    const chunks = new DownloadChunkCache(
      () => idb,
      () => IDBKeyRange,
    );
    // Ids that sort around "f1", and one that has it as a prefix.
    const ids = ["f0", "f1", "f10", "f2"];
    for (const id of ids) for (let i = 0; i < 3; i += 1) await chunks.put(id, i, new Uint8Array([i]));
    const reads = ["openCursor", "openKeyCursor", "getAll", "getAllKeys", "get", "count"] as const;
    const spies = reads.map((name) => vi.spyOn(IDBObjectStore.prototype, name));
    try {
      await chunks.clear("f1");
      for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
    for (const id of ids) {
      const left = await Promise.all([0, 1, 2].map((i) => chunks.get(id, i)));
      expect(left.map((c) => c?.[0])).toEqual(id === "f1" ? [undefined, undefined, undefined] : [0, 1, 2]);
    }
  });

  test("a digest mismatch fails, is neither cached nor kept as chunks", async () => {
    const fixture = await sealedFile(2);
    fixture.meta.blake3 = bytesToBase64Url(new Uint8Array(32));
    const { s, cache, downloader } = services(fixture);
    await expect(downloader.run(runOf(fixture))).rejects.toThrow("文件完整性校验失败");
    expect(cache.bytes).toBe(0);
    expect(await s.chunks!.get("f1", 0)).toBeUndefined();
    expect(s.registry!.list()[0]).toMatchObject({ status: "失败" });
  });

  test("a stored chunk that does not decrypt is dropped and fetched once more", async () => {
    const fixture = await sealedFile(2);
    const { s, fetched, downloader } = services(fixture);
    await s.chunks!.put("f1", 0, new Uint8Array(1016));
    await s.chunks!.put("f1", 1, fixture.sealed[1]!);
    const blob = await downloader.run(runOf(fixture));
    expect(fetched).toEqual([0]);
    expect(blob.size).toBe(2000);
  });

  test("a file without its conversation, and a refused chunk, fail with their texts", async () => {
    const fixture = await sealedFile(1);
    const noConversation = services({ ...fixture, meta: { ...fixture.meta, conversationId: "" } });
    await expect(noConversation.downloader.run(runOf(fixture))).rejects.toThrow("文件会话信息缺失，请让发送方重新发送");
    const refused = services(fixture, { fetchChunk: async () => new Response(null, { status: 404 }) });
    await expect(refused.downloader.run(runOf(fixture))).rejects.toThrow("无法读取文件分片");
  });

  test("a stored copy is read in 4 MiB windows and marks the card local", async () => {
    const fixture = await sealedFile(1);
    fixture.file.size = String(9 * 1024 * 1024);
    const windows: [number, number][] = [];
    const { downloader } = services(fixture, {
      isFileCachedLocally: async () => true,
      readDownloadedFile: async (_u, _f, start, end) => {
        windows.push([start, end]);
        return new ArrayBuffer(end - start);
      },
    });
    const onLocal = vi.fn();
    const blob = await downloader.run(runOf(fixture, { onLocal }));
    expect(windows).toEqual([
      [0, 4194304],
      [4194304, 8388608],
      [8388608, 9437184],
    ]);
    expect(blob.size).toBe(9437184);
    expect(onLocal).toHaveBeenCalled();
  });

  test("the owner's download wraps the key again for the conversation; its failure changes nothing", async () => {
    const fixture = await sealedFile(1);
    fixture.meta.ownerUserId = "u1";
    const posted = vi.fn(async () => {
      throw new Error("down");
    });
    const { downloader } = services(fixture, { addFileEnvelopes: posted });
    await downloader.run(runOf(fixture));
    await vi.waitFor(() => expect(posted).toHaveBeenCalled());
  });
});

describe("blob cache", () => {
  const mb = (n: number) => new Blob([new Uint8Array(n * 1024 * 1024)]);

  test("binds to one session; another session empties it; a stale lease never matches", () => {
    const cache = new BlobCache();
    cache.setSession({ sessionId: "a", userId: "u" });
    const lease = cache.capture({ sessionId: "a", userId: "u" });
    expect(cache.put(lease, "f", mb(1))).toBe(true);
    cache.setSession({ sessionId: "a", userId: "u" });
    expect(cache.get(lease, "f")).toBeDefined();
    cache.setSession({ sessionId: "b", userId: "u" });
    expect(cache.bytes).toBe(0);
    expect(cache.put(lease, "f", mb(1))).toBe(false);
    expect(cache.capture({ sessionId: "a", userId: "u" })).toBeUndefined();
  });

  // Hundreds of MiB of blobs: a busy machine needs more than the default time.
  test("a 200 MiB file is never cached; 100 MiB into a cache holding 60 MiB evicts the oldest", () => {
    const cache = new BlobCache();
    cache.setSession({ sessionId: "a", userId: "u" });
    const lease = cache.capture({ sessionId: "a", userId: "u" });
    expect(cache.put(lease, "huge", new Blob([new Uint8Array(200 * 1024 * 1024)]))).toBe(false);
    cache.put(lease, "x", mb(30));
    cache.put(lease, "y", mb(30));
    cache.get(lease, "x");
    cache.put(lease, "z", mb(100));
    expect(cache.get(lease, "y")).toBeUndefined();
    expect(cache.get(lease, "x")).toBeUndefined();
    expect(cache.bytes).toBe(100 * 1024 * 1024);
  }, 30_000);
});

describe("file card", () => {
  function card(fixture: Awaited<ReturnType<typeof sealedFile>>, extra = {}) {
    const { downloader, fetched, s } = services(fixture);
    const stored: string[] = [];
    const actions: string[] = [];
    const controller = new FileCardController(fixture.file, auth, {
      downloader,
      isFileCachedLocally: async () => stored.length > 0,
      storeDownloadedFile: async (_u, file) => void stored.push(file.filename),
      runDownloadedFileAction: async (verb) => {
        actions.push(verb);
        return null;
      },
      markBusy: () => () => {},
      createObjectURL: () => "blob:preview",
      revokeObjectURL: () => {},
      inDesktopHost: () => true,
      ...extra,
    });
    return { controller, stored, actions, fetched, s };
  }

  test("open of a PDF stores it once and opens it; a second open while one runs is ignored", async () => {
    const fixture = await sealedFile(2);
    const { controller, stored, actions, fetched } = card(fixture);
    await Promise.all([controller.open(), controller.open()]);
    await controller.open();
    expect(stored).toEqual(["report.pdf"]);
    expect(actions).toEqual(["open", "open"]);
    expect(fetched).toEqual([0, 1]);
  });

  test("a readBlob while the download runs joins it", async () => {
    const fixture = await sealedFile(2);
    const { controller, fetched } = card(fixture);
    const [a, b] = await Promise.all([controller.readBlob(), controller.readBlob()]);
    expect(a).toBe(b);
    expect(fetched).toEqual([0, 1]);
  });

  test("an image whose name the store refuses still previews, and says why it was not stored", async () => {
    const fixture = await sealedFile(1, 100, "image/png");
    fixture.file.filename = "photo.";
    const { controller } = card(fixture, {
      isFileCachedLocally: async () => false,
      storeDownloadedFile: async () => {
        throw "文件名无效，无法复制此文件";
      },
    });
    await controller.open();
    expect(controller.getState()).toMatchObject({ previewOpen: true, previewUrl: "blob:preview" });
    expect(controller.getState().text).toContain("文件名无效，无法复制此文件");
  });

  test("a digest mismatch is shown and nothing is stored", async () => {
    const fixture = await sealedFile(1);
    fixture.meta.blake3 = "x";
    const { controller, stored } = card(fixture);
    await expect(controller.save()).rejects.toThrow("文件完整性校验失败");
    expect(stored).toEqual([]);
    expect(controller.getState()).toMatchObject({ failed: true, text: "文件完整性校验失败" });
  });

  test("images above the preview limit are not fetched without being asked", async () => {
    const small = await sealedFile(1, 100, "image/png");
    const a = card(small);
    a.controller.mount();
    await vi.waitFor(() => expect(a.controller.getState().previewUrl).toBe("blob:preview"));
    const big = await sealedFile(1, 100, "image/png");
    big.file.size = String(20 * 1024 * 1024 + 1);
    const b = card(big);
    b.controller.mount();
    await new Promise((r) => setTimeout(r, 20));
    expect(b.fetched).toEqual([]);
  });

  test("an interrupted download shows failed with its progress when the card appears", async () => {
    const fixture = await sealedFile(10);
    const { controller, s } = card(fixture);
    s.sessions!.save({ id: "f1", conversationId: "c1", filename: "report.pdf", size: 10000, transferred: 3000 });
    controller.mount();
    expect(controller.getState()).toMatchObject({ failed: true, progress: 0.3 });
  });
});

describe("authed fetch", () => {
  test("a 401 refreshes once and repeats once; a second 401 is returned", async () => {
    let token = "t1";
    const seen: (string | null)[] = [];
    const refresh = vi.fn(async () => {
      token = "t2";
    });
    const fetchFn = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
      seen.push(new Headers(init?.headers).get("Authorization"));
      return new Response(null, { status: 401 });
    });
    const authed = createAuthedFetch({
      fetch: fetchFn as typeof fetch,
      baseUrl: "http://127.0.0.1:1/api/v1",
      token: () => token,
      refresh,
      credentials: () => "same-origin",
    });
    const answer = await authed("/files/f/chunks/0");
    expect(answer.status).toBe(401);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["Bearer t1", "Bearer t2"]);
  });
});

describe("chunk requests that stop answering", () => {
  /** A chunk answer whose body comes in the given pieces, each after its delay; `null` never comes. */
  function pacedBody(pieces: Array<{ afterMs: number; bytes: Uint8Array } | null>): ReadableStream<Uint8Array> {
    let next = 0;
    return new ReadableStream<Uint8Array>({
      pull(stream) {
        const piece = pieces[next++];
        if (piece === undefined) {
          stream.close();
          return;
        }
        if (piece === null) return new Promise<void>(() => {});
        return new Promise<void>((resolve) =>
          setTimeout(() => {
            stream.enqueue(piece.bytes);
            resolve();
          }, piece.afterMs),
        );
      },
    });
  }

  /** A file card over `downloader`, with nothing stored on this computer. */
  function cardOver(fixture: { file: MessageFile }, downloader: Downloader) {
    return new FileCardController(fixture.file, auth, {
      downloader,
      isFileCachedLocally: async () => false,
      storeDownloadedFile: async () => undefined,
      runDownloadedFileAction: async () => null,
      markBusy: () => () => {},
      createObjectURL: () => "blob:preview",
      revokeObjectURL: () => {},
      inDesktopHost: () => true,
    });
  }

  /** A chunk fetch as the page makes it, over a service whose answers the test writes. */
  function chunkFetch(answer: (index: number) => Response | Promise<Response>) {
    const fetched: number[] = [];
    const authed = createAuthedFetch({
      fetch: (async (url: RequestInfo | URL) => {
        const index = Number(String(url).split("/").pop());
        fetched.push(index);
        return answer(index);
      }) as typeof fetch,
      baseUrl: "http://127.0.0.1:1/api/v1",
      token: () => "t1",
      refresh: async () => undefined,
      credentials: () => "same-origin",
    });
    return {
      fetched,
      fetchChunk: (id: string, index: number, signal: AbortSignal) =>
        authed(`/files/${id}/chunks/${index}`, { signal }),
    };
  }

  test("a chunk that keeps coming slowly finishes; one whose body stops is given up after the idle deadline, keeping the session and the chunks", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const fixture = await sealedFile(3);
      let stopChunk2 = true;
      const net = chunkFetch((index) => {
        const sealed = fixture.sealed[index]!;
        if (index === 0) {
          // 80 s in all, never 30 s without a byte: a slow link, not a dead one.
          const quarter = Math.ceil(sealed.length / 4);
          return new Response(
            pacedBody(
              [0, 1, 2, 3].map((q) => ({ afterMs: 20_000, bytes: sealed.slice(q * quarter, (q + 1) * quarter) })),
            ),
          );
        }
        if (index === 2 && stopChunk2) {
          // The answer begins, then nothing more comes, ever.
          return new Response(pacedBody([{ afterMs: 10, bytes: sealed.slice(0, 100) }, null]));
        }
        return new Response(sealed.slice());
      });
      const { s, downloader } = services(fixture, { fetchChunk: net.fetchChunk });
      const controller = cardOver(fixture, downloader);
      controller.mount();
      const opened = controller.open().catch((error: unknown) => error);
      await vi.waitFor(() => expect(net.fetched).toEqual([0]));
      await vi.advanceTimersByTimeAsync(80_000);
      await vi.waitFor(() => expect(net.fetched).toEqual([0, 1, 2]));
      // Chunk 2 hangs: the download still runs, and the user is waiting for it.
      expect(s.registry!.list()[0]).toMatchObject({ status: "下载中" });
      expect(isTransferBusy(s.registry!.list())).toBe(true);
      await vi.advanceTimersByTimeAsync(chunkIdleTimeoutMs + 100);
      expect(await opened).toBeInstanceOf(Error);
      expect(controller.getState()).toMatchObject({ failed: true, loading: false, text: "文件加载失败" });
      expect(s.registry!.list()[0]).toMatchObject({ status: "失败" });
      // Nothing holds the PIN lock off any more.
      expect(isTransferBusy(s.registry!.list())).toBe(false);
      expect(s.sessions!.get("f1")).toMatchObject({ transferred: 2000 });
      expect(await s.chunks!.get("f1", 1)).toBeDefined();

      // The retry fetches only the chunk that was missing.
      stopChunk2 = false;
      net.fetched.length = 0;
      await controller.open();
      expect(net.fetched).toEqual([2]);
      expect(controller.getState()).toMatchObject({ failed: false });
    } finally {
      vi.useRealTimers();
    }
  });

  test("a chunk request whose answer never begins is given up after the idle deadline", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const fixture = await sealedFile(1);
      // Accepted and never answered, deaf to the abort too.
      const net = chunkFetch(() => new Promise<Response>(() => {}));
      const { s, downloader } = services(fixture, { fetchChunk: net.fetchChunk });
      const run = downloader.run(runOf(fixture, { background: false })).catch((error: unknown) => error);
      await vi.waitFor(() => expect(net.fetched).toEqual([0]));
      await vi.advanceTimersByTimeAsync(chunkIdleTimeoutMs - 1000);
      expect(s.registry!.list()[0]).toMatchObject({ status: "下载中" });
      await vi.advanceTimersByTimeAsync(2000);
      expect(await run).toMatchObject({ name: "TimeoutError" });
      expect(s.registry!.list()[0]).toMatchObject({ status: "失败" });
      expect(isTransferBusy(s.registry!.list())).toBe(false);
      expect(s.sessions!.get("f1")).toBeDefined();
    } finally {
      vi.useRealTimers();
    }
  });

  test("a dropped connection reads as a network failure under the card, whatever the webview's words", async () => {
    const fixture = await sealedFile(1);
    // WebKitGTK's fetch when the connection is gone.
    const net = chunkFetch(() => Promise.reject(new TypeError("Load failed")));
    const { downloader } = services(fixture, { fetchChunk: net.fetchChunk });
    const controller = cardOver(fixture, downloader);
    controller.mount();
    await controller.open().catch(() => undefined);
    expect(controller.getState()).toMatchObject({ failed: true, text: "网络连接失败，请检查网络后重试" });
  });
});
