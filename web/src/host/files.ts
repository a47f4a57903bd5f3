import type { RawBody, U64 } from "./commands";
import { invoke } from "./invoke";

/** What a stored download can be asked to do. */
export type DownloadedFileAction = "open" | "save" | "reveal";

/**
 * A header value must be visible ASCII: the name goes as the URI-component
 * percent-encoding of its UTF-8 bytes.
 */
export function fileNameHeader(name: string): string {
  return encodeURIComponent(name);
}

/** Whether the download `fileId` of `userId` is stored on this computer. */
export function cachedFileExists(userId: string, fileId: string): Promise<boolean> {
  return invoke("cached_file_exists", { userId, fileId });
}

/** Bytes [start, end) of a stored download; at most 4 MiB at a time. */
export function readDownloadedFile(userId: string, fileId: string, start: U64, end: U64): Promise<ArrayBuffer> {
  return invoke("read_downloaded_file", { userId, fileId, start, end });
}

/** Stores a whole downloaded (decrypted) file. */
export function storeDownloadedFile(userId: string, fileId: string, fileName: string, bytes: RawBody): Promise<null> {
  return invoke("store_downloaded_file", bytes, {
    headers: { "x-vemora-user": userId, "x-vemora-file": fileId, "x-vemora-filename": fileNameHeader(fileName) },
  });
}

/** Opens a stored download with the computer's default program. */
export function openDownloadedFile(userId: string, fileId: string): Promise<null> {
  return invoke("open_downloaded_file", { userId, fileId });
}

/** Shows a stored download in the file manager. */
export function revealDownloadedFile(userId: string, fileId: string): Promise<null> {
  return invoke("reveal_downloaded_file", { userId, fileId });
}

/** Copies a stored download where the user picks; false when the dialog was cancelled. */
export function saveDownloadedFile(userId: string, fileId: string): Promise<boolean> {
  return invoke("save_downloaded_file", { userId, fileId });
}

/** Runs one action on a stored download; the answer is the command's own (save: saved or cancelled). */
export function runDownloadedFileAction(
  action: DownloadedFileAction,
  userId: string,
  fileId: string,
): Promise<null | boolean> {
  switch (action) {
    case "open":
      return openDownloadedFile(userId, fileId);
    case "save":
      return saveDownloadedFile(userId, fileId);
    case "reveal":
      return revealDownloadedFile(userId, fileId);
  }
}
