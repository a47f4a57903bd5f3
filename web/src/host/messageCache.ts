import type { CachedMessage, CachedMessageAnswer } from "./commands";
import { invoke } from "./invoke";

/** A message to cache; its sequence number as decimal text (or a bigint), never a JS number. */
export type CachedMessageInput = Omit<CachedMessage, "seq"> & { seq: string | bigint };

const decimal = /^-?\d+$/;

/** Writes the messages to the local cache (an existing id keeps its place and takes the new text and record). */
export function cacheMessages(messages: readonly CachedMessageInput[]): Promise<null> {
  const written: CachedMessage[] = [];
  for (const message of messages) {
    const seq = message.seq;
    if (typeof seq === "string" && !decimal.test(seq)) {
      return Promise.reject(`the sequence number of message ${message.id} is not a decimal integer`);
    }
    written.push({ ...message, seq: typeof seq === "bigint" ? seq : BigInt(seq) });
  }
  return invoke("cache_messages", { messages: written });
}

/** The cached messages of one conversation, in ascending order. */
export function cachedMessages(conversationId: string): Promise<CachedMessageAnswer[]> {
  return invoke("cached_messages", { conversationId });
}
