import { clipboardFiles, clipboardText, type ClipboardFileEntry } from "../../host";
import type { AttachmentSource, NativeAttachment } from "../conversations";

/** The type of a pasted file, from the text after the last dot of its name. */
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

function mimeOf(name: string): string {
  const dot = name.lastIndexOf(".");
  const key = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.prototype.hasOwnProperty.call(mimeTable, key) ? mimeTable[key]! : "application/octet-stream";
}

function toSource(entry: ClipboardFileEntry): NativeAttachment {
  return {
    kind: "native",
    handle: entry.handle,
    name: entry.name,
    size: entry.size,
    type: mimeOf(entry.name),
    modified: entry.modified,
    ...(entry.error !== null ? { error: entry.error } : {}),
  };
}

/** Every file on the system clipboard, failed entries included, in its order. */
export async function readClipboardSources(): Promise<AttachmentSource[]> {
  return (await clipboardFiles()).map(toSource);
}

/** The system clipboard's text; "" when it holds none. */
export function readClipboardText(): Promise<string> {
  return clipboardText();
}
