import type { Conversation, ReadState } from "../../service";
import { compareSeq } from "../../lib/seq";
import { newerReadState } from "./rules";

/** The conversation list is fetched again this often while signed in. */
export const pollIntervalMs = 5_000;

export interface PolledList {
  conversations: Conversation[];
  readStates: Map<string, ReadState>;
}

/**
 * A fetched conversation list taken into the held one. The answer may have
 * left the service before a live event or a read mark this page already
 * took: a held read mark, sequence or last message that is newer stays.
 */
export function takePolledList(
  held: readonly Conversation[],
  heldReadStates: ReadonlyMap<string, ReadState>,
  returned: readonly Conversation[],
): PolledList {
  const readStates = new Map(heldReadStates);
  for (const c of returned) readStates.set(c.id, newerReadState(readStates.get(c.id), c));
  const byId = new Map(held.map((c) => [c.id, c]));
  const conversations = returned.map((c) => {
    const old = byId.get(c.id);
    if (!old) return c;
    let next = c;
    const take = (patch: Partial<Conversation>) => {
      next = next === c ? { ...c, ...patch } : { ...next, ...patch };
    };
    if (compareSeq(old.lastReadSeq, c.lastReadSeq) > 0) take({ lastReadSeq: old.lastReadSeq });
    if (compareSeq(old.nextSeq, c.nextSeq) > 0) take({ nextSeq: old.nextSeq });
    if (compareSeq(old.lastMessage?.seq ?? "0", c.lastMessage?.seq ?? "0") > 0) take({ lastMessage: old.lastMessage });
    return next;
  });
  return { conversations, readStates };
}
