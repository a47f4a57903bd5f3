import type { AuthSession, FileKeyEnvelope, Message } from "../../service";
import {
  ApiError,
  cancelFile,
  completeFile,
  fileChunkPath,
  fileUploadStatus,
  initFile,
  sendFileMessage,
} from "../../service";
import {
  bytesToBase64Url,
  createFileKey,
  encryptChunk,
  newBlake3,
  unwrapFileKey,
  type Blake3Hasher,
  type NewFileKey,
} from "../../crypto";
import { markBusy } from "../../kit";
import { asError, errorText } from "../../lib/errorText";
import { randomUuid } from "../../lib/uuid";
import type { UploadManagerHandle } from "../conversations";
import { fileChunkSize, releaseSource, type FileLike } from "./fileBridge";
import { authedFetch, PauseGate, transferRegistry, transferStatus, type TransferRegistry } from "./registry";
import { UploadSessionStore, type FileInit, type UploadSession } from "./uploadSessions";
import { uploadTexts } from "./texts";

/** Raised when a resumed upload's file is not the one its session started with. */
export class SourceFileMismatchError extends Error {
  constructor() {
    super(uploadTexts.mismatch);
    this.name = "SourceFileMismatchError";
  }
}

/**
 * A picked or dropped file that can no longer be read: the webview refuses
 * every read of a file changed on disk after it was chosen (NotFoundError in
 * WebKit, NotReadableError in Chromium), so only a fresh pick can go on.
 */
class SourceUnreadableError extends Error {
  constructor() {
    super(uploadTexts.pickAgain);
    this.name = "SourceUnreadableError";
  }
}

const unreadableReadNames = new Set(["NotFoundError", "NotReadableError"]);

function isUnreadableRead(error: unknown): boolean {
  return (error instanceof Error || error instanceof DOMException) && unreadableReadNames.has(error.name);
}

class UploadStopped extends Error {
  constructor() {
    super(uploadTexts.cancelled);
    this.name = "AbortError";
  }
}

export interface UploadTask {
  id: string;
  conversationId: string;
  file?: FileLike;
  filename: string;
  size: number;
  clientMessageId: string;
  quoteMessageId?: string;
  voiceDurationMs?: number;
  session?: UploadSession;
  cancelled: boolean;
  running: boolean;
  /** Waiting its turn in the queue of its enqueue call. */
  queued: boolean;
  /** Sent, cancelled or disposed: never run again. */
  finished: boolean;
  selecting: boolean;
  cancelSelection?: () => void;
  pause: PauseGate;
  controller?: AbortController;
  transferred: number;
  /** Bytes sent in the current run: the speed counts these, not chunks the service already holds. */
  networkBytes: number;
}

export interface UploadServices {
  initFile: typeof initFile;
  fileUploadStatus: typeof fileUploadStatus;
  completeFile: typeof completeFile;
  cancelFile: typeof cancelFile;
  sendFileMessage: typeof sendFileMessage;
  putChunk: (fileId: string, index: number, body: Uint8Array, signal: AbortSignal) => Promise<Response>;
  createFileKey: (conversationId: string, ownDeviceId: string) => Promise<NewFileKey>;
  unwrapFileKey: (file: { keyEnvelopes?: FileKeyEnvelope[] | null }, ownDeviceId: string) => Promise<Uint8Array>;
  encryptChunk: (fileKey: Uint8Array, noncePrefix: Uint8Array, index: number, plain: Uint8Array) => Promise<Uint8Array>;
  newBlake3: () => Blake3Hasher;
  registry: TransferRegistry;
  store: UploadSessionStore;
  /** Opens the system's file dialog for one file; null when cancelled. `cancel` closes it as cancelled. */
  pickFile: (onCancelHandle: (cancel: () => void) => void) => Promise<File | null>;
  markBusy: () => () => void;
  randomUuid: () => string;
}

const defaultServices = (): UploadServices => ({
  initFile,
  fileUploadStatus,
  completeFile,
  cancelFile,
  sendFileMessage,
  putChunk: (fileId, index, body, signal) =>
    authedFetch(fileChunkPath(fileId, index), {
      method: "PUT",
      headers: { "Content-Type": "application/octet-stream" },
      body: body as BodyInit,
      signal,
    }),
  createFileKey,
  unwrapFileKey,
  encryptChunk,
  newBlake3,
  registry: transferRegistry,
  store: new UploadSessionStore(),
  pickFile: pickFileWithInput,
  markBusy,
  randomUuid,
});

/** The system file dialog through a hidden input that offers one file. */
export function pickFileWithInput(onCancelHandle: (cancel: () => void) => void): Promise<File | null> {
  return new Promise<File | null>((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.hidden = true;
    let settled = false;
    const done = (file: File | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null));
    input.addEventListener("cancel", () => done(null));
    onCancelHandle(() => done(null));
    document.body.append(input);
    try {
      input.click();
    } catch (error) {
      settled = true;
      input.remove();
      reject(error);
    }
  });
}

/** The service no longer holds the session's file (expired, cleaned up): it can only be sent anew. */
function isForgottenFile(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404 && error.code === "file_not_found";
}

function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

/**
 * Sends files into conversations: each one encrypted chunk by chunk, its
 * chunks uploaded, confirmed by its digest and posted as a file message. The
 * session of an upload is stored after every step so that it resumes after a
 * restart once the same file is picked again.
 */
export class UploadManager implements UploadManagerHandle {
  private readonly tasks = new Map<string, UploadTask>();
  private disposed = false;
  private readonly discarded = new WeakSet<UploadSession>();
  private readonly services: UploadServices;

  constructor(
    private readonly auth: Pick<AuthSession, "deviceId"> & { user: { id: string } },
    private readonly onSent: (message: Message) => void,
    services: Partial<UploadServices> = {},
  ) {
    this.services = { ...defaultServices(), ...services };
  }

  /** The task of an id (tests and the rows' actions). */
  task(id: string): UploadTask | undefined {
    return this.tasks.get(id);
  }

  restore(): void {
    for (const session of this.services.store.load()) {
      if (session.ownerId !== undefined && session.ownerId !== this.auth.user.id) continue;
      if (this.tasks.has(session.progressId)) continue;
      if (!session.clientMessageId) {
        session.clientMessageId = this.services.randomUuid();
        this.services.store.save(session);
      }
      const task = this.newTask(session.progressId, session.conversationId, {
        filename: session.filename ?? "",
        size: session.size ?? 0,
        quoteMessageId: session.quoteMessageId,
        voiceDurationMs: session.voiceDurationMs,
        clientMessageId: session.clientMessageId,
      });
      task.session = session;
      this.publish(task, transferStatus.failed, uploadTexts.unfinished);
    }
  }

  private newTask(
    id: string,
    conversationId: string,
    fields: Pick<UploadTask, "filename" | "size" | "clientMessageId"> &
      Partial<Pick<UploadTask, "quoteMessageId" | "voiceDurationMs" | "file">>,
  ): UploadTask {
    const task: UploadTask = {
      id,
      conversationId,
      cancelled: false,
      running: false,
      queued: false,
      finished: false,
      selecting: false,
      pause: new PauseGate(),
      transferred: 0,
      networkBytes: 0,
      ...fields,
    };
    if (task.quoteMessageId === undefined || task.quoteMessageId === null) delete task.quoteMessageId;
    if (task.voiceDurationMs === undefined || task.voiceDurationMs === null) delete task.voiceDurationMs;
    this.tasks.set(id, task);
    return task;
  }

  enqueue(
    conversationId: string,
    files: FileLike[],
    quoteMessageId: string | null = null,
    voiceDurationMs: number | null = null,
  ): Promise<void> {
    const batch = files.map((file, i) => {
      const task = this.newTask(`upload:${this.services.randomUuid()}`, conversationId, {
        file,
        filename: file.name,
        size: file.size,
        clientMessageId: this.services.randomUuid(),
        quoteMessageId: i === 0 && quoteMessageId ? quoteMessageId : undefined,
        voiceDurationMs: voiceDurationMs ?? undefined,
      });
      task.queued = true;
      this.publish(task, transferStatus.waiting);
      return task;
    });
    return (async () => {
      for (const task of batch) {
        // A task cancelled, sent or disposed while it waited is not run.
        if (task.cancelled || task.finished || this.disposed) {
          task.queued = false;
          continue;
        }
        task.queued = false;
        await this.run(task);
      }
    })();
  }

  publish(task: UploadTask, status: string, error = "", transferred?: number): void {
    if (transferred !== undefined) task.transferred = transferred;
    const shown = task.pause.paused && status !== transferStatus.failed ? transferStatus.paused : status;
    this.services.registry.update({
      id: task.id,
      conversationId: task.conversationId,
      filename: task.filename,
      voiceDurationMs: task.voiceDurationMs,
      size: task.size,
      transferred: task.transferred,
      networkBytes: task.networkBytes,
      outgoing: true,
      persistent: true,
      error,
      status: shown,
      cancel: () => this.cancel(task),
      pause: () => {
        task.pause.pause();
        this.publish(task, transferStatus.uploading);
      },
      resume: () => {
        task.pause.resume();
        if (task.running) this.publish(task, transferStatus.uploading);
        // A queued task runs when its turn comes: starting it here would run it out of order, and twice.
        else if (task.queued) this.publish(task, transferStatus.waiting);
        else this.retryFromRow(task);
      },
      retry: () => this.retryFromRow(task),
    });
  }

  private retryFromRow(task: UploadTask): void {
    this.retry(task).catch((error: unknown) => {
      if (this.disposed || task.cancelled) return;
      this.publish(task, transferStatus.failed, errorText(asError(error), uploadTexts.cannotContinue));
    });
  }

  cancel(task: UploadTask): void {
    task.cancelled = true;
    task.cancelSelection?.();
    task.controller?.abort();
    task.pause.resume();
    this.discardSession(task);
    this.services.registry.remove(task.id);
    if (!task.running) this.forget(task);
  }

  /** Drops the stored session and deletes the unfinished file on the service. */
  private discardSession(task: UploadTask): void {
    const session = task.session;
    if (!session || this.discarded.has(session)) return;
    this.discarded.add(session);
    this.services.store.drop(session.init.id);
    if (!session.completed) void this.services.cancelFile(session.init.id).catch(() => undefined);
  }

  private forget(task: UploadTask): void {
    task.finished = true;
    if (task.file) releaseSource(task.file);
    this.tasks.delete(task.id);
  }

  async retry(task: UploadTask): Promise<void> {
    if (task.running || task.selecting || task.cancelled || this.disposed) return;
    task.pause.resume();
    const session = task.session;
    if (!task.file && !(session && (session.completed || session.digest))) {
      task.selecting = true;
      const release = this.services.markBusy();
      let picked: File | null;
      try {
        picked = await this.services.pickFile((cancel) => {
          task.cancelSelection = cancel;
        });
      } finally {
        task.selecting = false;
        task.cancelSelection = undefined;
        release();
      }
      if (!picked || this.disposed || task.cancelled) return;
      if (picked.name !== task.filename || picked.size !== task.size) {
        this.publish(task, transferStatus.failed, uploadTexts.sameFileNeeded);
        return;
      }
      task.file = picked;
    }
    await this.run(task);
  }

  private async checkpoint(task: UploadTask, signal: AbortSignal): Promise<void> {
    await task.pause.wait(signal);
    if (task.cancelled || this.disposed) throw new UploadStopped();
  }

  async run(task: UploadTask): Promise<void> {
    if (task.running || task.cancelled || task.finished || this.disposed) return;
    task.running = true;
    const controller = new AbortController();
    task.controller = controller;
    const signal = controller.signal;
    const { store } = this.services;
    task.networkBytes = 0;
    try {
      this.publish(task, transferStatus.uploading);
      await this.checkpoint(task, signal);
      let session = task.session;
      if (session && session.digest && !session.completed) {
        try {
          await this.services.completeFile(session.init.id, session.digest);
          session.completed = true;
          store.save(session);
        } catch (error) {
          if (!isForgottenFile(error)) throw error;
          session = this.startOver(task);
        }
      }
      if (!session || !session.completed) {
        session = await this.upload(task, signal);
      }
      await this.checkpoint(task, signal);
      const message = await this.services.sendFileMessage(task.conversationId, {
        clientMessageId: task.clientMessageId,
        quoteMessageId: task.quoteMessageId ?? null,
        fileId: session.init.id,
        voiceDurationMs: task.voiceDurationMs,
      });
      // The message exists now: a session kept past this point would post it again after a restart.
      store.drop(session.init.id);
      if (this.disposed || task.cancelled) {
        if (task.cancelled) this.forget(task);
        return;
      }
      this.onSent(message);
      this.services.registry.remove(task.id);
      this.forget(task);
    } catch (error) {
      this.failed(task, error);
    } finally {
      task.running = false;
      task.controller = undefined;
    }
  }

  private failed(task: UploadTask, error: unknown): void {
    if (task.cancelled) {
      this.discardSession(task);
      this.forget(task);
      return;
    }
    if (this.disposed) return;
    if (isAbort(error) && task.cancelled) return;
    const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    if (
      error instanceof SourceFileMismatchError ||
      error instanceof SourceUnreadableError ||
      text.includes(uploadTexts.changedOnDisk)
    ) {
      if (task.file) releaseSource(task.file);
      task.file = undefined;
      if (task.session) task.session.file = undefined;
    }
    this.publish(task, transferStatus.failed, errorText(asError(error), uploadTexts.sendFailed));
  }

  /**
   * Forgets a session whose file the service no longer holds: nothing of it
   * can be proven or continued, so the file goes anew under a new key (the
   * task keeps its client message id, so the message is still sent once).
   */
  private startOver(task: UploadTask): undefined {
    if (task.session) this.services.store.drop(task.session.init.id);
    task.session = undefined;
    this.publish(task, transferStatus.uploading, "", 0);
    return undefined;
  }

  /** Creates the file on the service when needed and sends its missing chunks; answers the completed session. */
  private async upload(task: UploadTask, signal: AbortSignal, startedOver = false): Promise<UploadSession> {
    const { store } = this.services;
    const source = task.file;
    if (!source) throw new Error(uploadTexts.pickAgain);
    let session = task.session;
    if (session) session.file = source;

    let missing: Set<number> | null = null;
    if (session) {
      await this.checkpoint(task, signal);
      try {
        missing = new Set(await this.services.fileUploadStatus(session.init.id));
      } catch (error) {
        if (!isForgottenFile(error)) throw error;
        session = this.startOver(task);
      }
      if (session && !this.provable(session, missing!)) {
        // Chunks beyond the proven prefix may hold other bytes under this key and these nonces:
        // the file starts over under a new key instead of sealing new bytes with the old nonces.
        this.services.store.drop(session.init.id);
        void this.services.cancelFile(session.init.id).catch(() => undefined);
        task.session = session = undefined;
        missing = null;
      }
    }
    if (!session) {
      const key = await this.services.createFileKey(task.conversationId, this.auth.deviceId);
      await this.checkpoint(task, signal);
      const init = (await this.services.initFile({
        conversationId: task.conversationId,
        filename: source.name,
        size: String(source.size),
        mime: source.type || "application/octet-stream",
        noncePrefix: bytesToBase64Url(key.noncePrefix),
        keyEnvelopes: key.envelopes,
      })) as FileInit;
      session = {
        init,
        progressId: task.id,
        conversationId: task.conversationId,
        clientMessageId: task.clientMessageId,
        quoteMessageId: task.quoteMessageId,
        voiceDurationMs: task.voiceDurationMs,
        ownerId: this.auth.user.id,
        file: source,
        filename: source.name,
        size: source.size,
        crypto: { fileKey: key.fileKey, noncePrefix: key.noncePrefix, envelopes: key.envelopes },
        verifiedChunks: 0,
      };
      task.session = session;
      store.save(session);
      await this.checkpoint(task, signal);
      missing = new Set(await this.services.fileUploadStatus(session.init.id));
    }
    const chunkCount = session.init.chunkCount;
    const verified = session.verifiedChunks ?? 0;
    const size = source.size;
    const read = async (i: number) => {
      try {
        return new Uint8Array(
          await source.slice(i * fileChunkSize, Math.min(size, (i + 1) * fileChunkSize)).arrayBuffer(),
        );
      } catch (error) {
        throw isUnreadableRead(error) ? new SourceUnreadableError() : error;
      }
    };

    if (verified > 0 && session.prefixDigest) {
      const proof = this.services.newBlake3();
      for (let i = 0; i < verified; i += 1) {
        await this.checkpoint(task, signal);
        proof.update(await read(i));
      }
      if (bytesToBase64Url(proof.digest()) !== session.prefixDigest) throw new SourceFileMismatchError();
    }

    const hasher = this.services.newBlake3();
    for (let i = 0; i < chunkCount; i += 1) {
      await this.checkpoint(task, signal);
      const chunk = await read(i);
      await this.checkpoint(task, signal);
      hasher.update(chunk);
      const soFar = bytesToBase64Url(hasher.clone().digest());
      if (i + 1 === verified && soFar !== session.prefixDigest) throw new SourceFileMismatchError();
      if (i + 1 >= verified) {
        session.verifiedChunks = i + 1;
        session.prefixDigest = soFar;
        store.save(session);
      }
      if (missing!.has(i)) {
        if (!session.crypto.fileKey) {
          session.crypto.fileKey = await this.services.unwrapFileKey(
            { keyEnvelopes: session.crypto.envelopes },
            this.auth.deviceId,
          );
        }
        const sealed = await this.services.encryptChunk(session.crypto.fileKey, session.crypto.noncePrefix, i, chunk);
        await this.checkpoint(task, signal);
        const answer = await this.services.putChunk(session.init.id, i, sealed, signal);
        // Only the status counts; the body is not read.
        void answer.body?.cancel().catch(() => undefined);
        if (!answer.ok) throw new Error(uploadTexts.chunkFailed);
        task.networkBytes += chunk.byteLength;
      }
      this.publish(task, transferStatus.uploading, "", Math.min((i + 1) * fileChunkSize, size));
    }
    await this.checkpoint(task, signal);
    session.digest = bytesToBase64Url(hasher.digest());
    store.save(session);
    try {
      await this.services.completeFile(session.init.id, session.digest);
    } catch (error) {
      // Forgotten while its chunks went up: sent anew once, in this same run.
      if (!isForgottenFile(error) || startedOver) throw error;
      this.startOver(task);
      return this.upload(task, signal, true);
    }
    session.completed = true;
    store.save(session);
    return session;
  }

  /**
   * Whether every chunk on the service lies in the prefix proven against the
   * source. A session that never recorded its prefix, or one whose service
   * holds a chunk past it (a store that failed to save), cannot be proven.
   */
  private provable(session: UploadSession, missing: Set<number>): boolean {
    if (session.verifiedChunks === undefined) return false;
    if (session.verifiedChunks > 0 && !session.prefixDigest) return false;
    for (let i = session.verifiedChunks; i < session.init.chunkCount; i += 1) {
      if (!missing.has(i)) return false;
    }
    return true;
  }

  dispose(): void {
    this.disposed = true;
    for (const task of this.tasks.values()) {
      task.cancelSelection?.();
      task.controller?.abort();
      task.pause.resume();
      task.finished = true;
      if (task.file) releaseSource(task.file);
      this.services.registry.remove(task.id);
    }
    this.tasks.clear();
  }
}
