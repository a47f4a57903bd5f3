import type { Message } from "../../service";
import { cacheMessages as hostCacheMessages, type CachedMessageInput } from "../../host";
import { indexOfMessage, markRecalledQuotes, mergeInto, pageJoiningEnd, recalledIds } from "./rules";
import { conversationTexts } from "./texts";

export type CacheSender = (messages: CachedMessageInput[]) => Promise<unknown>;
/** Merges messages into a held list (ascending, one per id); its work walks both lists. */
export type ListMerge = (held: readonly Message[], incoming: readonly Message[]) => Message[];

/** Records joined into one call to the host at most (a batch larger than this goes alone). */
export const cacheCallLimit = 500;

/** The record the native cache stores for a message; its seq keeps every digit. */
export function cachedRecord(message: Message): CachedMessageInput {
  return {
    id: message.id,
    conversationId: message.conversationId,
    senderUserId: message.senderUserId,
    seq: message.seq,
    text: message.text ?? "",
    acceptedAt: message.acceptedAt,
    messageJson: JSON.stringify(message),
  };
}

/**
 * Sends every message the engine merges to the native cache. An in-memory
 * mirror of everything sent brings each batch up to date first, so the cache
 * never takes back a recall and learns when a quoted message was recalled.
 */
export class MessageWriteThrough {
  private readonly mirror = new Map<string, Message[]>();
  /** Batches not sent yet, in the order they came; `sending` while the host has one. */
  private readonly waiting: Array<{ records: CachedMessageInput[]; resolve: () => void }> = [];
  private sending = false;
  /** The ids of the recalled messages of each mirrored list. */
  private readonly recalled = new Map<string, ReadonlySet<string>>();
  private readonly send: CacheSender;
  private readonly merge: ListMerge;

  constructor(send: CacheSender = hostCacheMessages, merge: ListMerge = mergeInto) {
    this.send = send;
    this.merge = merge;
  }

  /** Settles when the host has answered (after the calls before it); callers do not wait for it. */
  cache(batch: readonly Message[]): Promise<void> {
    if (batch.length === 0) return Promise.resolve();
    // One merge per conversation and batch: a merge walks the whole held list,
    // so message by message a page would cost its length times the conversation's.
    const byConversation = new Map<string, Message[]>();
    for (const message of batch) {
      const part = byConversation.get(message.conversationId);
      if (part) part.push(message);
      else byConversation.set(message.conversationId, [message]);
    }
    const out = batch.slice();
    for (const [conversationId, part] of byConversation) {
      const held = this.mirror.get(conversationId) ?? [];
      const recalled = this.recalled.get(conversationId) ?? recalledIds(held);
      // A page after everything held (the search's pages of a long history)
      // is pushed on: the mirror is nobody else's, and copying and marking
      // the whole held list at every page cost its length times the pages.
      const joining = pageJoiningEnd(held, part, recalled);
      if (joining !== null) {
        for (const message of joining) held.push(message);
        this.mirror.set(conversationId, held);
        this.recalled.set(conversationId, recalled);
        continue;
      }
      let list = this.merge(held, part);
      const marked = markRecalledQuotes(list);
      if (marked !== list) {
        for (let i = 0; i < list.length; i += 1) if (marked[i] !== list[i]) out.push(marked[i]!);
        list = marked;
      }
      this.mirror.set(conversationId, list);
      this.recalled.set(conversationId, recalledIds(list));
    }
    // Every entry as the mirror holds it now, so a recalled copy wins over the one handed in.
    const records = out.map((message) => {
      const list = this.mirror.get(message.conversationId)!;
      const at = indexOfMessage(list, message);
      return cachedRecord(at >= 0 ? list[at]! : message);
    });
    return new Promise<void>((resolve) => {
      this.waiting.push({ records, resolve });
      this.sendNext();
    });
  }

  /**
   * One call at a time, taking together what waited meanwhile. The host
   * writes a call on the thread that also draws the window: pages arriving
   * faster than it commits them (the search fetches hundreds a second) would
   * otherwise queue hundreds of calls there, and the window would not be
   * drawn again until the last was written.
   */
  private sendNext(): void {
    if (this.sending || this.waiting.length === 0) return;
    const taken: typeof this.waiting = [];
    let count = 0;
    while (this.waiting.length > 0 && (count === 0 || count + this.waiting[0]!.records.length <= cacheCallLimit)) {
      const next = this.waiting.shift()!;
      taken.push(next);
      count += next.records.length;
    }
    this.sending = true;
    const records = taken.length === 1 ? taken[0]!.records : taken.flatMap((entry) => entry.records);
    void this.send(records)
      .then(
        () => undefined,
        (error: unknown) => {
          console.error(conversationTexts.cacheFailed, error);
        },
      )
      .then(() => {
        this.sending = false;
        for (const entry of taken) entry.resolve();
        this.sendNext();
      });
  }

  /** The mirror's copy of a conversation (for tests and diagnostics). */
  held(conversationId: string): readonly Message[] {
    return this.mirror.get(conversationId) ?? [];
  }
}

/** The page's one write-through: its mirror outlives every signed-in session of the page. */
export const pageWriteThrough = new MessageWriteThrough((messages) => hostCacheMessages(messages));

export const cacheMessages = (batch: readonly Message[]): Promise<void> => pageWriteThrough.cache(batch);
