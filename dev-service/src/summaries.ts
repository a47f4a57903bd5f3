// The texts the client itself would show for a message in a quote and in the
// conversation list, built the same way here, so that what a user sees does
// not change when the client's own copy is replaced by the service's.
import type { State, StoredMessage } from "./state.ts";

/** A quote's summary holds at most this many code points. */
export const QUOTE_SUMMARY_LIMIT = 160;

/** What a quote of a recalled (or vanished) message reads. */
export const RECALLED_QUOTE = "原消息已撤回";

/** The preview of a conversation whose newest message was recalled. */
export const RECALLED_PREVIEW = "消息已撤回";

const voiceLabel = (ms: number) => `[语音] ${Math.ceil(ms / 1000)}秒`;

/** The conversation list's line for a message. */
export function previewText(state: State, m: StoredMessage): string {
  if (m.recalledAt !== null) return RECALLED_PREVIEW;
  if (m.fileId) {
    if (m.voiceDurationMs > 0) return voiceLabel(m.voiceDurationMs);
    return `[文件] ${state.files.get(m.fileId)?.filename ?? ""}`;
  }
  return m.text ?? "";
}

/** A quote's kind and summary of a message that is not recalled. */
export function quoteSummary(state: State, m: StoredMessage): { kind: string; summary: string } {
  const file = m.fileId ? state.files.get(m.fileId) : undefined;
  let kind = "text";
  let source = m.text ?? "[加密消息]";
  if (m.fileId) {
    const name = file?.filename ?? "";
    kind = file?.mime.startsWith("image/") ? "image" : "file";
    if (m.voiceDurationMs > 0) source = voiceLabel(m.voiceDurationMs);
    else source = kind === "image" ? `[图片] ${name}` : `[文件] ${name}`;
  }
  const oneLine = source.replace(/\s+/gu, " ").trim();
  return { kind, summary: [...oneLine].slice(0, QUOTE_SUMMARY_LIMIT).join("") };
}
