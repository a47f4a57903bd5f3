import { readMessagePage } from "../../service";
import type { Conversation, Message } from "../../service";
import { compareSeq } from "../../lib/seq";
import { deletionKey, isLastMessageDeleted } from "./deletion";
import type { RequestFunction } from "./searchBackfill";
import { conversationTexts } from "./texts";

export interface PreviewBackfillDeps {
  request: RequestFunction;
  mergeFetched: (conversationId: string, messages: readonly Message[]) => void;
  alive: () => boolean;
  /** The deleted set as it is now (it is replaced, never changed, when the user deletes more). */
  deleted: () => ReadonlySet<string>;
  log: (text: string, error?: unknown) => void;
}

/**
 * For every listed conversation whose newest message is deleted here,
 * earlier pages are fetched until one holds a message that is not, so the
 * list can show that one as the preview. Returns the run (abort it when the
 * list or the deleted set changes), or null when nothing needs it.
 */
export function startPreviewBackfill(
  conversations: readonly Conversation[],
  deps: PreviewBackfillDeps,
): AbortController | null {
  const deleted = deps.deleted();
  if (deleted.size === 0) return null;
  const targets = conversations.filter((c) => isLastMessageDeleted(c, deleted));
  if (targets.length === 0) return null;
  const run = new AbortController();
  const { signal } = run;
  for (const conversation of targets) {
    void (async () => {
      let cursor = conversation.lastMessage!.seq;
      for (;;) {
        const path = `/conversations/${encodeURIComponent(conversation.id)}/messages?beforeSeq=${cursor}&limit=50`;
        const page = readMessagePage(await deps.request<unknown>(path, { signal }), path);
        if (signal.aborted || !deps.alive()) return;
        const { messages } = page;
        deps.mergeFetched(conversation.id, messages);
        if (messages.some((m) => !deps.deleted().has(deletionKey(conversation.id, m.id)))) return;
        if (!page.hasMore || messages.length === 0) return;
        let lowest = messages[0]!.seq;
        for (const m of messages) if (compareSeq(m.seq, lowest) < 0) lowest = m.seq;
        if (compareSeq(lowest, cursor) >= 0) return;
        cursor = lowest;
      }
    })().catch((error: unknown) => {
      if (!signal.aborted) deps.log(conversationTexts.deletedPreviewFailed, error);
    });
  }
  return run;
}
