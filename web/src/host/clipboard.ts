import type { ClipboardFileEntry, RawBody, U64 } from "./commands";
import { fileNameHeader } from "./files";
import { invoke } from "./invoke";

/** The clipboard's text; "" when it holds none. */
export function clipboardText(): Promise<string> {
  return invoke("clipboard_text");
}

/** Every file on the clipboard, in its order; each readable one is registered under a fresh handle. */
export function clipboardFiles(): Promise<ClipboardFileEntry[]> {
  return invoke("clipboard_files");
}

/** Bytes [start, end) of a pasted file; at most 4 MiB at a time. */
export function readAttachmentRange(handle: string, start: U64, end: U64): Promise<ArrayBuffer> {
  return invoke("read_attachment_range", { handle, start, end });
}

/** Frees a pasted file's handle; never fails. */
export function releaseAttachment(handle: string): Promise<null> {
  return invoke("release_attachment", { handle });
}

/** Puts a text on the system clipboard. */
export function copyTextToClipboard(text: string): Promise<null> {
  return invoke("copy_text_to_clipboard", { text });
}

/** Puts a whole file on the system clipboard under its name. */
export function copyFileToClipboard(fileName: string, bytes: RawBody): Promise<null> {
  return invoke("copy_file_to_clipboard", bytes, { headers: { "x-vemora-filename": fileNameHeader(fileName) } });
}
