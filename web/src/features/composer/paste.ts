import type { AttachmentSource } from "../conversations";
import { asError, errorText } from "../../lib/errorText";
import { composerTexts } from "./texts";

/** Where a paste lands: the conversation and the selection at the moment it began. */
export interface PasteTarget {
  conversationId: string;
  start: number;
  end: number;
}

export interface PasteDeps {
  readClipboardFiles: () => Promise<AttachmentSource[]>;
  readClipboardText: () => Promise<string>;
  addFiles: (conversationId: string, files: AttachmentSource[]) => Promise<void>;
  insertText: (target: PasteTarget, text: string) => void;
  setNotice: (conversationId: string, text: string) => void;
}

export interface PasteInput {
  /** Files the paste event carried (none for the paste keys). */
  eventFiles?: AttachmentSource[];
  /** The event's plain text; given (even empty) it is used instead of the clipboard's. */
  eventText?: string;
}

/**
 * One paste: the system clipboard's files first (a file copied in the file
 * manager), then the event's files, then the event's text, then the system
 * clipboard's text. When reading fails, what the event carried is used; with
 * nothing to fall back on the failure becomes the conversation's notice.
 */
export async function runPaste(
  deps: PasteDeps,
  target: PasteTarget,
  { eventFiles, eventText }: PasteInput,
): Promise<void> {
  const files = eventFiles ?? [];
  const fallBack = async (failure: unknown) => {
    if (files.length > 0) await deps.addFiles(target.conversationId, files);
    else if (eventText !== undefined && eventText !== "") deps.insertText(target, eventText);
    else deps.setNotice(target.conversationId, errorText(asError(failure), composerTexts.clipboardFailed));
  };
  let native: AttachmentSource[];
  try {
    native = await deps.readClipboardFiles();
  } catch (failure) {
    return fallBack(failure);
  }
  if (native.length > 0) return deps.addFiles(target.conversationId, native);
  if (files.length > 0) return deps.addFiles(target.conversationId, files);
  let text = eventText;
  if (text === undefined) {
    try {
      text = await deps.readClipboardText();
    } catch (failure) {
      return fallBack(failure);
    }
  }
  if (text !== "") deps.insertText(target, text);
}
