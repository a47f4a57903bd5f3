import type { FileKeyEnvelope, FileMeta, MessageFile } from "../../service";
import { addFileEnvelopes, fetchFileMeta, fileChunkPath } from "../../service";
import { readDownloadedFile } from "../../host";
import {
  base64UrlToBytes,
  bytesToBase64Url,
  decryptChunk,
  newBlake3,
  publishDeviceKey,
  unwrapFileKey,
  wrapFileKeyForConversation,
  type Blake3Hasher,
} from "../../crypto";
import { sizeNumber } from "../../lib/seq";
import { sharedBlobCache, type BlobCache } from "./blobCache";
import { DownloadChunkCache, DownloadSessionStore } from "./downloadStores";
import { fileChunkSize, isFileCachedLocally } from "./fileBridge";
import { authedFetch, transferRegistry, transferStatus, type PauseGate, type TransferRegistry } from "./registry";
import { downloadTexts } from "./texts";

export interface DownloadServices {
  blobCache: BlobCache;
  registry: TransferRegistry;
  sessions: DownloadSessionStore;
  chunks: DownloadChunkCache;
  isFileCachedLocally: (userId: string, fileId: string) => Promise<boolean>;
  readDownloadedFile: (userId: string, fileId: string, start: number, end: number) => Promise<ArrayBuffer>;
  publishDeviceKey: () => Promise<unknown>;
  fetchFileMeta: (id: string) => Promise<FileMeta>;
  unwrapFileKey: (file: { keyEnvelopes?: FileKeyEnvelope[] | null }, deviceId: string) => Promise<Uint8Array>;
  wrapFileKeyForConversation: (conversationId: string, fileKey: Uint8Array) => Promise<FileKeyEnvelope[]>;
  addFileEnvelopes: (id: string, envelopes: FileKeyEnvelope[]) => Promise<unknown>;
  fetchChunk: (id: string, index: number, signal: AbortSignal) => Promise<Response>;
  decryptChunk: (key: Uint8Array, prefix: Uint8Array, index: number, ciphertext: Uint8Array) => Promise<Uint8Array>;
  newBlake3: () => Blake3Hasher;
}

export const defaultDownloadServices = (): DownloadServices => ({
  blobCache: sharedBlobCache,
  registry: transferRegistry,
  sessions: new DownloadSessionStore(),
  chunks: new DownloadChunkCache(),
  isFileCachedLocally,
  readDownloadedFile,
  publishDeviceKey,
  fetchFileMeta,
  unwrapFileKey,
  wrapFileKeyForConversation,
  addFileEnvelopes,
  fetchChunk: (id, index, signal) => authedFetch(fileChunkPath(id, index), { signal }),
  decryptChunk,
  newBlake3,
});

export interface DownloadRun {
  file: MessageFile;
  auth: { sessionId: string; deviceId: string; user: { id: string } };
  gate: PauseGate;
  signal: AbortSignal;
  cancelled: () => boolean;
  /** No user action started it. */
  background: boolean;
  /** The share done, and the bytes of this run fetched from the service (not the chunk cache's). */
  onProgress: (progress: number, fetched: number) => void;
  onLocal: () => void;
}

export class DownloadCancelled extends Error {
  constructor() {
    super(downloadTexts.cancelled);
    this.name = "AbortError";
  }
}

/**
 * The road of a file to the page: the session's blob cache, the copy stored
 * on this computer, or the encrypted chunks of the service (kept in the
 * chunk cache until the file is whole and verified). The result is built
 * from one blob per chunk, so a file of several GB is never one buffer.
 */
export class Downloader {
  readonly services: DownloadServices;

  constructor(services: Partial<DownloadServices> = {}) {
    this.services = { ...defaultDownloadServices(), ...services };
  }

  private async stopWhenCancelled(run: DownloadRun): Promise<void> {
    try {
      await run.gate.wait(run.signal);
    } catch {
      throw new DownloadCancelled();
    }
    if (run.cancelled() || run.signal.aborted) throw new DownloadCancelled();
  }

  async run(run: DownloadRun): Promise<Blob> {
    const s = this.services;
    const { file, auth } = run;
    const lease = s.blobCache.capture({ sessionId: auth.sessionId, userId: auth.user.id });
    const cached = s.blobCache.get(lease, file.id);
    if (cached) {
      run.onProgress(1, 0);
      return cached;
    }
    const recordId = `download:${file.id}`;
    const size = sizeNumber(file.size);
    s.registry.put({
      id: recordId,
      conversationId: file.conversationId ?? "",
      filename: file.filename,
      size,
      transferred: 0,
      status: transferStatus.downloading,
      outgoing: false,
      background: run.background,
    });
    run.onProgress(0, 0);
    try {
      if (await s.isFileCachedLocally(auth.user.id, file.id)) {
        const parts: Blob[] = [];
        for (let start = 0; start < size; start += fileChunkSize) {
          await this.stopWhenCancelled(run);
          const end = Math.min(size, start + fileChunkSize);
          parts.push(new Blob([await s.readDownloadedFile(auth.user.id, file.id, start, end)]));
          run.onProgress(Math.min(1, (start + fileChunkSize) / size), 0);
        }
        await this.stopWhenCancelled(run);
        const blob = new Blob(parts, { type: file.mime });
        s.blobCache.put(lease, file.id, blob);
        run.onLocal();
        run.onProgress(1, 0);
        s.registry.remove(recordId);
        return blob;
      }
      const blob = await this.fromService(run, size, recordId);
      s.blobCache.put(lease, file.id, blob);
      s.registry.finish(recordId, transferStatus.done);
      s.registry.remove(recordId);
      await s.chunks.clear(file.id);
      s.sessions.drop(file.id);
      return blob;
    } catch (error) {
      const cancelled = error instanceof DownloadCancelled || run.cancelled();
      s.registry.finish(recordId, cancelled ? transferStatus.cancelled : transferStatus.failed);
      throw cancelled ? new DownloadCancelled() : error;
    }
  }

  private async fromService(run: DownloadRun, size: number, recordId: string): Promise<Blob> {
    const s = this.services;
    const { file, auth } = run;
    const session = {
      id: file.id,
      conversationId: file.conversationId ?? "",
      filename: file.filename,
      size,
      transferred: 0,
    };
    s.sessions.save(session);
    await s.publishDeviceKey();
    const meta = await s.fetchFileMeta(file.id);
    if (!meta?.conversationId) throw new Error(downloadTexts.noConversation);
    const key = await s.unwrapFileKey(meta, auth.deviceId);
    if (meta.ownerUserId === auth.user.id) {
      // Devices that joined since the upload can open the file after its owner fetched it once.
      void s
        .wrapFileKeyForConversation(meta.conversationId, key)
        .then((envelopes) => s.addFileEnvelopes(file.id, envelopes))
        .catch(() => undefined);
    }
    const prefix = base64UrlToBytes(meta.noncePrefix);
    const hasher = s.newBlake3();
    const parts: Blob[] = [];
    const count = meta.chunkCount;
    let fetched = 0;
    for (let i = 0; i < count; i += 1) {
      await this.stopWhenCancelled(run);
      const { plain, network } = await this.chunk(run, key, prefix, i);
      if (run.cancelled() || run.signal.aborted) throw new DownloadCancelled();
      hasher.update(plain);
      parts.push(new Blob([plain as Uint8Array<ArrayBuffer>]));
      if (network) fetched += plain.byteLength;
      run.onProgress((i + 1) / count, fetched);
      session.transferred = Math.min(size, Math.round((size * (i + 1)) / count));
      s.sessions.save(session);
      s.registry.update({ id: recordId, transferred: session.transferred, status: transferStatus.downloading });
    }
    await this.stopWhenCancelled(run);
    if (bytesToBase64Url(hasher.digest()) !== meta.blake3) {
      // Some stored chunk is not what the sender sealed: the next attempt fetches every one afresh.
      await s.chunks.clear(file.id);
      throw new Error(downloadTexts.integrity);
    }
    return new Blob(parts, { type: meta.mime });
  }

  private async fetchChunk(run: DownloadRun, index: number): Promise<Uint8Array> {
    const answer = await this.services.fetchChunk(run.file.id, index, run.signal);
    if (!answer.ok) throw new Error(downloadTexts.chunkUnreadable);
    const data = new Uint8Array(await answer.arrayBuffer());
    await this.services.chunks.put(run.file.id, index, data);
    return data;
  }

  /**
   * One chunk's plaintext, and whether it came over the network. A stored
   * ciphertext that does not open is dropped and fetched once more.
   */
  private async chunk(
    run: DownloadRun,
    key: Uint8Array,
    prefix: Uint8Array,
    index: number,
  ): Promise<{ plain: Uint8Array; network: boolean }> {
    const s = this.services;
    const stored = await s.chunks.get(run.file.id, index);
    if (stored) {
      try {
        return { plain: await s.decryptChunk(key, prefix, index, stored), network: false };
      } catch {
        await s.chunks.delete(run.file.id, index);
        await this.stopWhenCancelled(run);
      }
    }
    return { plain: await s.decryptChunk(key, prefix, index, await this.fetchChunk(run, index)), network: true };
  }
}
