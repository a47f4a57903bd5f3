import { ApiError, readMessagePage, readMessageWindow } from "../../service";
import type { Conversation, Message, MessagePage } from "../../service";
import { addSeq, compareSeq, type DecimalText } from "../../lib/seq";
import { emptyPage, type NotificationEntry, type PageKind, type PageState, type SearchStatus } from "./model";
import { indexOfMessage, isRecalled, markRecalledQuotes, mergeInto, mergeMessage, mergeMessageList } from "./rules";
import { conversationTexts } from "./texts";
import { SearchBackfill, type PagerTimers, type RequestFunction } from "./searchBackfill";

export { backfillPageSize, searchDebounceMs, type PagerTimers, type RequestFunction } from "./searchBackfill";

/** Messages per window load. */
export const pageSize = 50;

export const globalTimers: PagerTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface PagerInputs {
  selected: string;
  conversations: readonly Conversation[];
  searchQuery: string;
  notificationEntry: NotificationEntry | null;
}

export interface PagerOptions {
  userId: string;
  request: RequestFunction;
  /** Every fetched page goes through here before it is stored (the controller merges and caches it). */
  cache: (conversationId: string, messages: Message[]) => void;
  /**
   * The search backfill's pages go through here instead when given: they may
   * be stored at once and announced together a little later. `flush`
   * announces what is held back.
   */
  cacheBackfill?: { cache: (conversationId: string, messages: Message[]) => void; flush: () => void };
  onChange: () => void;
  timers?: PagerTimers;
}

export interface PagerSnapshot {
  pages: ReadonlyMap<string, PageState>;
  searchStatus: SearchStatus;
  searchedQuery: string;
}

const path = (conversationId: string) => `/conversations/${encodeURIComponent(conversationId)}/messages`;

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof DOMException && error.name === "AbortError");
}

const lastSeq = (items: readonly Message[]): DecimalText => items[items.length - 1]?.seq ?? "0";

/**
 * A window that replaces the one a notification entry asked for stands in
 * for it: the entry's own load was aborted and never runs again, so keeping
 * the old entry id would leave the conversation waiting for it for good.
 */
const carriedEntry = (held: PageState): number | undefined => held.requestedEntryId ?? held.entryId;

const shownLists = new WeakMap<PageState, Message[]>();

/**
 * What a window shows: its items and, while it is not ready (loading, or its
 * load failed), the live and sent messages that came meanwhile too. A message
 * the service accepted is shown as sent even when the window around it could
 * not be loaded; the next load takes them over.
 */
export function pageMessages(page: PageState): Message[] {
  if (page.ready || !page.pendingLive || page.pendingLive.length === 0) return page.items;
  let shown = shownLists.get(page);
  if (!shown) {
    shown = mergeMessageList([...page.items, ...page.pendingLive]);
    shownLists.set(page, shown);
  }
  return shown;
}

/**
 * The loaded windows of the conversations the user opened, grown on demand,
 * and the search backfill (its own module) that fetches every conversation's
 * history while the list search has a query.
 */
export class MessagePager {
  private pages = new Map<string, PageState>();
  private readonly recalledLive = new Map<string, Message>();
  private readonly running = new Map<string, AbortController>();
  private lastEntryId = 0;
  /** The `nextSeq` for which the growth check last asked for newer messages. */
  private readonly grownFor = new Map<string, DecimalText>();
  private inputs: PagerInputs = { selected: "", conversations: [], searchQuery: "", notificationEntry: null };
  private snapshotCache: PagerSnapshot | null = null;
  private evaluating = false;
  private disposed = false;
  private readonly options: PagerOptions;
  private readonly search: SearchBackfill;

  constructor(options: PagerOptions) {
    this.options = options;
    this.search = new SearchBackfill({
      request: options.request,
      cache: options.cacheBackfill?.cache ?? options.cache,
      flush: options.cacheBackfill?.flush,
      timers: options.timers ?? globalTimers,
      onChange: () => this.changed(),
      onSettled: () => this.evaluate(),
    });
  }

  // -------------------------------------------------------------------------
  // Reading

  snapshot(): PagerSnapshot {
    this.snapshotCache ??= {
      pages: this.pages,
      searchStatus: this.searchStatusNow(),
      searchedQuery: this.search.searchedQuery,
    };
    return this.snapshotCache;
  }

  page(conversationId: string): PageState {
    return this.pages.get(conversationId) ?? emptyPage;
  }

  current(): PageState {
    return this.page(this.inputs.selected);
  }

  visibleMessages(): Record<string, Message[]> {
    const map: Record<string, Message[]> = {};
    for (const [id, page] of this.pages) map[id] = pageMessages(page);
    return map;
  }

  searchStatusNow(): SearchStatus {
    return this.search.statusNow(this.inputs.searchQuery);
  }

  // -------------------------------------------------------------------------
  // Inputs

  update(inputs: PagerInputs): void {
    if (this.disposed) return;
    const previous = this.inputs;
    this.inputs = inputs;
    if (previous.searchQuery !== inputs.searchQuery) this.changed();
    this.evaluate();
  }

  dispose(): void {
    this.disposed = true;
    for (const controller of this.running.values()) controller.abort();
    this.running.clear();
    this.search.cancel();
  }

  // -------------------------------------------------------------------------
  // Operations

  loadOlder = (): Promise<boolean> => this.load(this.inputs.selected, "older");
  loadNewer = (): Promise<boolean> => this.load(this.inputs.selected, "newer");

  retryPage = (): Promise<boolean> => {
    const page = this.current();
    const kind = page.error ?? "initial";
    return this.load(this.inputs.selected, kind, kind === "initial" ? page.requestedEntryId : undefined);
  };

  /**
   * The service answers again (the connection authenticated, or a poll went
   * through): the selected conversation's failed load runs again, and every
   * other failed window forgets its failure, so that opening it loads afresh
   * instead of waiting for a click on retry.
   */
  recover = (): void => {
    if (this.disposed) return;
    for (const [id, page] of this.pages) {
      if (page.error === undefined || page.loading !== undefined) continue;
      if (id === this.inputs.selected) void this.retryPage();
      else this.setPage(id, { ...page, error: undefined });
    }
  };

  retrySearch = (): void => {
    this.search.retry();
    this.evaluate();
  };

  async load(conversationId: string, kind: PageKind, entryId?: number): Promise<boolean> {
    if (this.disposed) return false;
    const conversation = this.conversation(conversationId);
    if (!conversation) return false;
    const running = this.running.get(conversationId);
    if (running) {
      if (kind !== "latest" && entryId === undefined) return false;
      running.abort();
    }
    const start = this.page(conversationId);
    if (kind === "older" && !(start.ready && start.hasOlder)) return false;
    if (kind === "newer" && !(start.ready && start.hasNewer)) return false;

    const controller = new AbortController();
    const signal = controller.signal;
    this.running.set(conversationId, controller);
    const loadingPage: PageState = { ...start, loading: kind, error: undefined };
    if (entryId !== undefined) {
      loadingPage.ready = false;
      loadingPage.requestedEntryId = entryId;
    }
    this.setPage(conversationId, loadingPage);

    try {
      let result: Message[];
      let hasOlder = start.hasOlder;
      let hasNewer = start.hasNewer;
      const before = (seq: DecimalText) =>
        this.fetchPage(`${path(conversationId)}?beforeSeq=${seq}&limit=${pageSize}`, signal);
      const after = (seq: DecimalText) =>
        this.fetchPage(`${path(conversationId)}?afterSeq=${seq}&limit=${pageSize}`, signal);

      if (kind === "initial" && compareSeq(conversation.nextSeq, conversation.lastReadSeq) > 0) {
        const fromOther = (page: MessagePage) => page.messages.some((m) => m.senderUserId !== this.options.userId);
        let first = await after(conversation.lastReadSeq);
        while (first.hasMore && first.messages.length > 0 && !fromOther(first)) {
          first = await after(lastSeq(first.messages));
          if (signal.aborted) return false;
        }
        if (!fromOther(first)) {
          const newest = await before(addSeq(conversation.nextSeq));
          result = newest.messages;
          hasOlder = newest.hasMore;
          hasNewer = false;
        } else {
          const earlier = await before(first.messages[0]?.seq ?? addSeq(conversation.lastReadSeq));
          result = mergeMessageList([...earlier.messages, ...first.messages]);
          hasOlder = earlier.hasMore;
          hasNewer = first.hasMore;
        }
      } else if (kind === "initial" || kind === "latest") {
        const newest = await before(addSeq(conversation.nextSeq));
        result = newest.messages;
        hasOlder = newest.hasMore;
        hasNewer = false;
      } else if (kind === "older") {
        const older = await before(start.items[0]?.seq ?? "0");
        result = older.messages;
        hasOlder = older.hasMore;
      } else {
        const newer = await after(lastSeq(start.items));
        result = newer.messages;
        hasNewer = newer.hasMore;
      }
      if (signal.aborted) return false;

      result = result.map((m) => mergeMessage(this.recalledLive.get(m.id), m));
      this.options.cache(conversationId, result);

      const held = this.page(conversationId);
      let items: Message[];
      if (kind === "initial" || kind === "latest") {
        const heldById = new Map(held.items.map((m) => [m.id, m]));
        const list = result.map((m) => mergeMessage(heldById.get(m.id), m));
        const resultIds = new Set(result.map((m) => m.id));
        if (!hasNewer && !held.hasNewer) {
          const end = lastSeq(result);
          for (const m of [...held.items, ...(held.pendingLive ?? [])]) if (compareSeq(m.seq, end) > 0) list.push(m);
        }
        for (const m of held.pendingLive ?? []) if (isRecalled(m) && resultIds.has(m.id)) list.push(m);
        items = markRecalledQuotes(mergeMessageList(list), this.recalledLive.keys());
      } else {
        items = markRecalledQuotes(mergeMessageList([...held.items, ...result]), this.recalledLive.keys());
      }
      this.setPage(conversationId, {
        items,
        ready: true,
        hasOlder,
        hasNewer,
        requestedEntryId: held.requestedEntryId,
        entryId: entryId ?? carriedEntry(held),
      });
      return true;
    } catch (error) {
      if (isAbort(error, signal)) return false;
      const held = this.page(conversationId);
      const failed: PageState = { ...held, loading: undefined, error: kind };
      if (error instanceof ApiError && error.status === 404) {
        failed.hasOlder = false;
        failed.hasNewer = false;
      }
      this.setPage(conversationId, failed);
      return false;
    } finally {
      if (this.running.get(conversationId) === controller) this.running.delete(conversationId);
    }
  }

  /** Loads the window around a message; rejects when the message cannot be shown. */
  async locate(conversationId: string, messageId: string): Promise<boolean> {
    this.running.get(conversationId)?.abort();
    const controller = new AbortController();
    const signal = controller.signal;
    this.running.set(conversationId, controller);
    this.setPage(conversationId, { ...this.page(conversationId), loading: "latest", error: undefined });
    try {
      const windowPath = `${path(conversationId)}?aroundMessageId=${encodeURIComponent(messageId)}`;
      const answer = readMessageWindow(await this.options.request<unknown>(windowPath, { signal }), windowPath);
      if (signal.aborted) return false;
      const { messages } = answer;
      const target = messages.find((m) => m.id === messageId);
      if (!target || isRecalled(target) || this.recalledLive.has(messageId)) {
        throw new Error(conversationTexts.locateUnavailable);
      }
      const list = markRecalledQuotes(
        messages.map((m) => mergeMessage(this.recalledLive.get(m.id), m)),
        this.recalledLive.keys(),
      );
      this.options.cache(conversationId, list);
      const held = this.page(conversationId);
      const end = lastSeq(list);
      this.setPage(conversationId, {
        ...held,
        items: list,
        ready: true,
        loading: undefined,
        error: undefined,
        hasOlder: answer.hasOlder === true,
        hasNewer: answer.hasNewer === true || held.items.some((m) => compareSeq(m.seq, end) > 0),
        entryId: carriedEntry(held),
      });
      return true;
    } catch (error) {
      if (isAbort(error, signal)) return false;
      this.setPage(conversationId, { ...this.page(conversationId), loading: undefined });
      throw error;
    } finally {
      if (this.running.get(conversationId) === controller) this.running.delete(conversationId);
    }
  }

  /** Live, sent and recalled messages: they join a window only when they follow it without a gap. */
  addLiveMessages(conversationId: string, messages: readonly Message[]): void {
    for (const m of messages) if (isRecalled(m)) this.recalledLive.set(m.id, m);
    const page = this.pages.get(conversationId);
    if (!page || messages.length === 0) return;
    if (!page.ready) {
      this.setPage(conversationId, {
        ...page,
        pendingLive: mergeMessageList([...(page.pendingLive ?? []), ...messages]),
      });
      return;
    }
    const items = markRecalledQuotes(page.items, this.recalledLive.keys());
    const isHeld = (m: Message) => indexOfMessage(items, m) >= 0;
    const incoming = mergeMessageList(
      markRecalledQuotes(messages as Message[], this.recalledLive.keys()).filter((m) => !isRecalled(m) || isHeld(m)),
    );
    let previous = lastSeq(items);
    let contiguous = true;
    for (const m of incoming) {
      if (isHeld(m)) continue;
      if (compareSeq(m.seq, addSeq(previous)) > 0) {
        contiguous = false;
        break;
      }
      if (compareSeq(m.seq, previous) > 0) previous = m.seq;
    }
    let next: Message[];
    let hasNewer = page.hasNewer;
    if (page.hasNewer || !contiguous) {
      hasNewer = true;
      next = mergeInto(items, incoming.filter(isHeld));
    } else {
      next = mergeInto(items, incoming);
    }
    next = markRecalledQuotes(next);
    if (next === page.items && hasNewer === page.hasNewer) return;
    this.setPage(conversationId, { ...page, items: next, hasNewer });
  }

  // -------------------------------------------------------------------------
  // Loads that start on their own

  private evaluate(): void {
    if (this.evaluating || this.disposed) return;
    this.evaluating = true;
    try {
      const { selected, notificationEntry } = this.inputs;
      const conversation = this.conversation(selected);
      if (
        notificationEntry &&
        notificationEntry.conversationId === selected &&
        notificationEntry.id !== this.lastEntryId &&
        conversation
      ) {
        this.lastEntryId = notificationEntry.id;
        void this.load(selected, "initial", notificationEntry.id);
      }
      const page = this.page(selected);
      if (conversation && !page.ready && !page.loading && !page.error) {
        void this.load(selected, "initial");
      } else if (
        conversation &&
        page.ready &&
        !page.loading &&
        !page.error &&
        !page.hasNewer &&
        compareSeq(conversation.nextSeq, lastSeq(page.items)) > 0 &&
        this.grownFor.get(selected) !== conversation.nextSeq
      ) {
        // Messages the poll announced but no live event brought. Asked once per
        // announced nextSeq: a newer page that comes back short does not loop.
        this.grownFor.set(selected, conversation.nextSeq);
        this.setPage(selected, { ...page, hasNewer: true });
        void this.load(selected, "newer");
      }
      this.search.evaluate(this.inputs.searchQuery, this.inputs.conversations);
    } finally {
      this.evaluating = false;
    }
  }

  // -------------------------------------------------------------------------

  private conversation(id: string): Conversation | undefined {
    if (id === "") return undefined;
    return this.inputs.conversations.find((c) => c.id === id);
  }

  private async fetchPage(requestPath: string, signal: AbortSignal): Promise<MessagePage> {
    return readMessagePage(await this.options.request<unknown>(requestPath, { signal }), requestPath);
  }

  private setPage(conversationId: string, page: PageState): void {
    if (this.disposed) return;
    const pages = new Map(this.pages);
    pages.set(conversationId, page);
    this.pages = pages;
    this.changed();
    queueMicrotask(() => this.evaluate());
  }

  private changed(): void {
    this.snapshotCache = null;
    this.options.onChange();
  }
}
