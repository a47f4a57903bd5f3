import { ApiError, readMessagePage, type ApiRequestOptions } from "../../service";
import type { Conversation, Message, MessagePage } from "../../service";
import { compareSeq, type DecimalText } from "../../lib/seq";
import type { SearchStatus } from "./model";

/** Messages per search backfill request. */
export const backfillPageSize = 200;
/** Typing pauses this long before the search backfill starts. */
export const searchDebounceMs = 300;

export type RequestFunction = <T>(path: string, options?: ApiRequestOptions) => Promise<T>;

export interface PagerTimers {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export interface SearchBackfillOptions {
  request: RequestFunction;
  /** Every fetched page goes through here (the controller merges and caches it). */
  cache: (conversationId: string, messages: Message[]) => void;
  /** Announces the pages `cache` held back; called before the run's end is shown. */
  flush?: () => void;
  timers: PagerTimers;
  /** The status changed. */
  onChange: () => void;
  /** A run ended (complete or failed): the caller looks at its inputs again. */
  onSettled: () => void;
}

const messagesPath = (conversationId: string) => `/conversations/${encodeURIComponent(conversationId)}/messages`;

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof DOMException && error.name === "AbortError");
}

const lastSeq = (items: readonly Message[]): DecimalText => items[items.length - 1]?.seq ?? "0";

/**
 * While the list search has a query, every listed conversation's history is
 * fetched once (two requests at a time), so the search can look through
 * messages the user never opened. What was fetched is remembered per
 * conversation: a new query or a grown conversation fetches only what is new.
 */
export class SearchBackfill {
  private readonly backfillCursors = new Map<string, DecimalText>();
  /** The `nextSeq` at which the backfill last finished a conversation (404, empty page or the end). */
  private readonly backfillDoneAt = new Map<string, DecimalText>();
  private status: SearchStatus = "idle";
  private searched = "";
  private generation = 0;
  private key: string | null = null;
  /** The listed ids as one text, worked out again only for a new list (the inputs come at every fetched page). */
  private idsOf: { list: readonly Conversation[]; text: string } | null = null;
  private timer: unknown = null;
  private abort: AbortController | null = null;
  private conversations: readonly Conversation[] = [];
  private readonly options: SearchBackfillOptions;

  constructor(options: SearchBackfillOptions) {
    this.options = options;
  }

  /** The query the last run was started for. */
  get searchedQuery(): string {
    return this.searched;
  }

  /** The status as the user sees it for `query` (a query not yet searched is loading). */
  statusNow(query: string): SearchStatus {
    const trimmed = query.trim();
    if (trimmed !== "" && trimmed !== this.searched) return "loading";
    return this.status;
  }

  retry(): void {
    this.generation += 1;
  }

  evaluate(query: string, conversations: readonly Conversation[]): void {
    this.conversations = conversations;
    const trimmed = query.trim();
    if (this.idsOf?.list !== conversations) {
      this.idsOf = { list: conversations, text: JSON.stringify(conversations.map((c) => c.id)) };
    }
    const key = JSON.stringify([trimmed, this.idsOf.text, this.generation]);
    if (key !== this.key) {
      this.key = key;
      this.cancel();
      if (trimmed === "") {
        this.setStatus("idle");
      } else {
        this.searched = trimmed;
        this.setStatus("loading");
        const run = new AbortController();
        this.abort = run;
        this.timer = this.options.timers.setTimeout(() => {
          this.timer = null;
          void this.backfill(run.signal);
        }, searchDebounceMs);
      }
      return;
    }
    if (trimmed !== "" && this.status === "complete") {
      const stale = conversations.some((c) => this.needsBackfill(c));
      if (stale) {
        this.setStatus("loading");
        this.generation += 1;
        this.evaluate(query, conversations);
      }
    }
  }

  cancel(): void {
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
    this.abort?.abort();
    this.abort = null;
  }

  private needsBackfill(conversation: Conversation): boolean {
    if (this.backfillDoneAt.get(conversation.id) === conversation.nextSeq) return false;
    return compareSeq(conversation.nextSeq, this.backfillCursors.get(conversation.id) ?? "0") > 0;
  }

  private async backfill(signal: AbortSignal): Promise<void> {
    // Taken by index: shifting a queue of thousands moves all of it at every take.
    const queue = [...this.conversations];
    let next = 0;
    let failed = false;
    const worker = async () => {
      for (let conversation = queue[next++]; conversation; conversation = queue[next++]) {
        if (signal.aborted) return;
        const id = conversation.id;
        const nextSeq = conversation.nextSeq;
        if (!this.needsBackfill(conversation)) continue;
        let cursor = this.backfillCursors.get(id) ?? "0";
        try {
          while (compareSeq(cursor, nextSeq) < 0) {
            const page = await this.fetchPage(
              `${messagesPath(id)}?afterSeq=${cursor}&limit=${backfillPageSize}`,
              signal,
            );
            if (signal.aborted) return;
            this.options.cache(id, page.messages);
            if (page.messages.length > 0) {
              cursor = lastSeq(page.messages);
              this.backfillCursors.set(id, cursor);
            }
            if (!page.hasMore || page.messages.length === 0) {
              this.backfillDoneAt.set(id, nextSeq);
              break;
            }
          }
        } catch (error) {
          if (isAbort(error, signal)) return;
          if (error instanceof ApiError && error.status === 404) this.backfillDoneAt.set(id, nextSeq);
          else failed = true;
        }
      }
    };
    await Promise.all([worker(), worker()]);
    if (signal.aborted) return;
    if (this.abort?.signal === signal) this.abort = null;
    // What the last pages found is shown no later than the run's end.
    this.options.flush?.();
    this.setStatus(failed ? "error" : "complete");
    this.options.onSettled();
  }

  private async fetchPage(requestPath: string, signal: AbortSignal): Promise<MessagePage> {
    return readMessagePage(await this.options.request<unknown>(requestPath, { signal }), requestPath);
  }

  private setStatus(status: SearchStatus): void {
    if (this.status === status) return;
    this.status = status;
    this.options.onChange();
  }
}
