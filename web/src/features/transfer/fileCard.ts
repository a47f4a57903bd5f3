import type { MessageFile } from "../../service";
import { markBusy } from "../../kit";
import { asError, errorText } from "../../lib/errorText";
import { sizeNumber } from "../../lib/seq";
import { Downloader, DownloadCancelled } from "./downloader";
import { isFileCachedLocally, runDownloadedFileAction, storeDownloadedFile } from "./fileBridge";
import { PauseGate } from "./registry";
import { downloadTexts } from "./texts";

/** Images up to this size are fetched for their inline picture without being asked. */
export const previewSizeLimit = 20 * 1024 * 1024;

export interface FileCardState {
  loading: boolean;
  busy: boolean;
  local: boolean;
  failed: boolean;
  paused: boolean;
  progress: number;
  /** Bytes of the running download fetched from the service: its speed counts only these. */
  fetched: number;
  /** Shown under the card. */
  text: string;
  previewUrl: string;
  previewOpen: boolean;
  previewFailed: boolean;
}

export interface FileCardServices {
  downloader: Downloader;
  isFileCachedLocally: (userId: string, fileId: string) => Promise<boolean>;
  storeDownloadedFile: (userId: string, file: MessageFile, blob: Blob) => Promise<void>;
  runDownloadedFileAction: typeof runDownloadedFileAction;
  markBusy: () => () => void;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  inDesktopHost: () => boolean;
}

export type CardAuth = { sessionId: string; deviceId: string; user: { id: string } };

export const isPreviewable = (type: string) => /^(image|audio|video)\//.test(type);

/**
 * One file message's road to the user: its download (shared by everyone who
 * needs the blob meanwhile), the copy on this computer, and the actions of
 * its card. The card component draws its state.
 */
export class FileCardController {
  private state: FileCardState = {
    loading: false,
    busy: false,
    local: false,
    failed: false,
    paused: false,
    progress: 0,
    fetched: 0,
    text: "",
    previewUrl: "",
    previewOpen: false,
    previewFailed: false,
  };
  private readonly listeners = new Set<() => void>();
  private blob: Blob | undefined;
  private inFlight: Promise<Blob> | undefined;
  private lastError = "";
  private cancelled = false;
  private mounted = true;
  private actionRunning = false;
  private readonly gate = new PauseGate();
  private controller: AbortController | undefined;
  private readonly services: FileCardServices;
  /** Stops the voice player of this card when the download is cancelled. */
  onCancel: (() => void) | undefined;

  constructor(
    readonly file: MessageFile,
    private readonly auth: CardAuth,
    services: Partial<FileCardServices> = {},
  ) {
    this.services = {
      downloader: new Downloader(),
      isFileCachedLocally,
      storeDownloadedFile,
      runDownloadedFileAction,
      markBusy,
      createObjectURL: (blob) => URL.createObjectURL(blob),
      revokeObjectURL: (url) => URL.revokeObjectURL(url),
      inDesktopHost: () => true,
      ...services,
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getState = (): FileCardState => this.state;

  private set(fields: Partial<FileCardState>): void {
    this.state = { ...this.state, ...fields };
    for (const listener of [...this.listeners]) listener();
  }

  private get size(): number {
    return sizeNumber(this.file.size);
  }

  /** The card appeared: an interrupted download shows its progress; the native store is asked. */
  mount(): void {
    this.mounted = true;
    const session = this.services.downloader.services.sessions.get(this.file.id);
    if (session) {
      this.set({ failed: true, progress: this.size > 0 ? session.transferred / this.size : 0 });
    }
    if (this.services.inDesktopHost()) {
      void this.services
        .isFileCachedLocally(this.auth.user.id, this.file.id)
        .then((local) => {
          if (this.mounted) this.set({ local });
        })
        .catch(() => undefined);
    }
    if (this.file.mime.startsWith("image/") && this.size <= previewSizeLimit) {
      queueMicrotask(() => {
        if (this.mounted) void this.prepare(true).catch(() => undefined);
      });
    }
  }

  unmount(): void {
    this.mounted = false;
    if (this.state.previewUrl) this.services.revokeObjectURL(this.state.previewUrl);
    this.state = { ...this.state, previewUrl: "" };
    this.controller?.abort();
    this.gate.resume();
  }

  private download(): Promise<Blob> {
    if (this.inFlight) return this.inFlight;
    this.lastError = "";
    this.cancelled = false;
    this.gate.resume();
    const controller = new AbortController();
    this.controller = controller;
    this.set({ progress: 0, fetched: 0, paused: false, failed: false, loading: true });
    const running = this.services.downloader
      .run({
        file: this.file,
        auth: this.auth,
        gate: this.gate,
        signal: controller.signal,
        cancelled: () => this.cancelled,
        background: !this.actionRunning,
        onProgress: (progress, fetched) => this.set({ progress, fetched }),
        onLocal: () => this.set({ local: true }),
      })
      .then((blob) => {
        this.blob = blob;
        this.set({ failed: false, progress: 1 });
        return blob;
      })
      .catch((error: unknown) => {
        const cancelled = this.cancelled || error instanceof DownloadCancelled;
        this.lastError = cancelled ? downloadTexts.cancelled : errorText(asError(error), downloadTexts.loadFailed);
        this.set({ failed: !cancelled, ...(cancelled ? {} : { text: this.lastError }) });
        throw new Error(this.lastError);
      })
      .finally(() => {
        if (this.inFlight === running) this.inFlight = undefined;
        this.controller = undefined;
        this.gate.resume();
        this.set({ loading: false, paused: false });
      });
    this.inFlight = running;
    return running;
  }

  private async prepare(withPreview: boolean): Promise<Blob | undefined> {
    if (!this.inFlight) this.cancelled = false;
    if (!this.blob) await this.download();
    const blob = this.blob;
    if (blob && this.mounted && !this.cancelled && withPreview && !this.state.previewUrl) {
      this.set({ previewUrl: this.services.createObjectURL(blob) });
    }
    return blob;
  }

  /** The whole plaintext; joins a running download. */
  readBlob = async (): Promise<Blob> => {
    try {
      const blob = await this.prepare(false);
      if (blob) return blob;
    } catch {
      // The text below names the failure.
    }
    throw new Error(this.lastError || downloadTexts.prepareRetry);
  };

  private async ensureStoredLocally(): Promise<void> {
    if (await this.services.isFileCachedLocally(this.auth.user.id, this.file.id)) {
      this.set({ local: true });
      return;
    }
    this.set({ local: false });
    const blob = await this.readBlob();
    if (this.cancelled || !this.mounted) throw new DownloadCancelled();
    await this.services.storeDownloadedFile(this.auth.user.id, this.file, blob);
    this.set({ local: true });
  }

  private async runFileAction(action: () => Promise<void>): Promise<void> {
    if (this.actionRunning) return;
    if (!this.inFlight) this.cancelled = false;
    this.actionRunning = true;
    const release = this.services.markBusy();
    this.set({ busy: true, text: "" });
    try {
      await action();
    } catch (error) {
      if (this.cancelled) return;
      const text = errorText(asError(error), downloadTexts.actionFailed);
      this.set({ text });
      throw new Error(text, { cause: error });
    } finally {
      this.actionRunning = false;
      release();
      this.set({ busy: false });
    }
  }

  open = (): Promise<void> =>
    this.runFileAction(async () => {
      if (isPreviewable(this.file.mime)) {
        const blob = await this.prepare(true).catch(() => undefined);
        if (!blob || this.cancelled || !this.mounted) throw new Error(this.lastError || downloadTexts.prepareFailed);
        // The preview needs only the blob: a name the store refuses must not keep it closed.
        this.set({ previewFailed: false, previewOpen: true });
        try {
          await this.ensureStoredLocally();
        } catch (error) {
          if (this.cancelled || error instanceof DownloadCancelled) return;
          this.set({ text: `${downloadTexts.notStored}${errorText(asError(error), downloadTexts.actionFailed)}` });
        }
        return;
      }
      await this.ensureStoredLocally();
      if (this.cancelled || !this.mounted) return;
      await this.services.runDownloadedFileAction("open", this.auth.user.id, this.file.id);
    });

  save = (): Promise<void> =>
    this.runFileAction(async () => {
      await this.ensureStoredLocally();
      if (this.cancelled || !this.mounted) return;
      await this.services.runDownloadedFileAction("save", this.auth.user.id, this.file.id);
    });

  reveal = (): Promise<void> =>
    this.runFileAction(async () => {
      await this.services.runDownloadedFileAction("reveal", this.auth.user.id, this.file.id);
    });

  pause = (): void => {
    this.gate.pause();
    this.set({ paused: true });
  };

  resume = (): void => {
    this.gate.resume();
    this.set({ paused: false });
  };

  cancel = (): void => {
    this.onCancel?.();
    this.cancelled = true;
    this.controller?.abort();
    this.gate.resume();
    this.set({ paused: false, text: "" });
  };

  closePreview = (): void => this.set({ previewOpen: false });

  previewError = (): void => this.set({ previewFailed: true });
}
