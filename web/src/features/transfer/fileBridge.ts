import {
  cachedFileExists,
  clipboardFiles,
  clipboardText,
  copyFileToClipboard,
  copyTextToClipboard,
  isDesktopHost,
  readAttachmentRange,
  releaseAttachment,
  runDownloadedFileAction as runHostFileAction,
  storeDownloadedFile as storeHostFile,
  type ClipboardFileEntry,
  type DownloadedFileAction,
} from "../../host";
import type { MessageFile } from "../../service";

/**
 * The window of every ranged read of the host, the chunk of uploads and
 * downloads, and the step of file digests: the host refuses a larger read.
 */
export const fileChunkSize = 4 * 1024 * 1024;

/** What every reader of a file needs: a browser file and a pasted file both have it. */
export interface FileLike {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  readonly lastModified: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/**
 * A file taken from the clipboard through the host. Its bytes stay on disk:
 * every window is read through the host, which checks the file is still the
 * one that was pasted. The handle stays inside.
 */
export class NativeAttachment implements FileLike {
  readonly name: string;
  readonly size: number;
  readonly lastModified: number;
  readonly type: string;
  readonly error?: string;
  readonly #handle: string;

  constructor(entry: ClipboardFileEntry) {
    this.#handle = entry.handle;
    this.name = entry.name;
    this.size = entry.size;
    this.lastModified = entry.modified;
    this.type = mimeFromFileName(entry.name);
    if (entry.error !== null && entry.error !== undefined) this.error = entry.error;
  }

  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> } {
    const handle = this.#handle;
    return { arrayBuffer: () => readAttachmentRange(handle, start, end) };
  }

  release(): void {
    void releaseAttachment(this.#handle).catch(() => undefined);
  }
}

export function isNativeAttachment(source: unknown): source is NativeAttachment {
  return source instanceof NativeAttachment;
}

/** Frees what a source holds on the host side; a browser file holds nothing. */
export function releaseSource(source: unknown): void {
  const release = (source as { release?: unknown } | null)?.release;
  if (typeof release === "function") release.call(source);
}

const mimeTable: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  avif: "image/avif",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  ogg: "audio/ogg",
  m4a: "audio/mp4",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
  pdf: "application/pdf",
  txt: "text/plain",
};

/** The type a file name suggests, by the text after its last dot. */
export function mimeFromFileName(name: string): string {
  const dot = name.lastIndexOf(".");
  const key = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.prototype.hasOwnProperty.call(mimeTable, key) ? mimeTable[key]! : "application/octet-stream";
}

/** Every file on the clipboard, failed entries included, in the clipboard's order. */
export async function readClipboardFiles(): Promise<NativeAttachment[]> {
  const entries = await clipboardFiles();
  return entries.map((entry) => new NativeAttachment(entry));
}

export function readClipboardText(): Promise<string> {
  return clipboardText();
}

/**
 * A whole file as a blob. A pasted file is read window by window, one after
 * the other, and the windows are kept as blobs so no single buffer holds the
 * whole file.
 */
export async function toBlob(source: Blob | FileLike): Promise<Blob> {
  if (source instanceof Blob) return source;
  const parts: Blob[] = [];
  for (let start = 0; start < source.size; start += fileChunkSize) {
    const end = Math.min(source.size, start + fileChunkSize);
    parts.push(new Blob([await source.slice(start, end).arrayBuffer()]));
  }
  return new Blob(parts, { type: source.type });
}

export async function isFileCachedLocally(userId: string, fileId: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return cachedFileExists(userId, fileId);
}

export async function storeDownloadedFile(
  userId: string,
  file: Pick<MessageFile, "id" | "filename">,
  blob: Blob,
): Promise<void> {
  await storeHostFile(userId, file.id, file.filename, blob);
}

export function runDownloadedFileAction(
  verb: DownloadedFileAction,
  userId: string,
  fileId: string,
): Promise<null | boolean> {
  return runHostFileAction(verb, userId, fileId);
}

export async function copyText(text: string): Promise<void> {
  await copyTextToClipboard(text);
}

export async function copyFile(file: Pick<MessageFile, "filename">, readBlob: () => Promise<Blob>): Promise<void> {
  const blob = await readBlob();
  await copyFileToClipboard(file.filename, blob);
}
