import { MalformedAnswerError, readConversation } from "../../service";
import type { Conversation, ConversationPreview, DirectPeer, GroupInfo, ReadState } from "../../service";
import { compareSeq } from "../../lib/seq";
import { ListRecord } from "./listAnswer";
import { newerReadState } from "./rules";

/** The conversation list is fetched again this often while signed in. */
export const pollIntervalMs = 5_000;

/**
 * Records read and compared per slice of a list answer. A list of thousands
 * is taken in several tasks, the page drawing its frames between them.
 */
export const pollSliceSize = 500;

export interface PolledList {
  /** The held array itself when the answer changed nothing. */
  conversations: Conversation[];
  /** The held map itself when no read state changed. */
  readStates: Map<string, ReadState>;
  changed: boolean;
}

const samePreview = (a: ConversationPreview | null, b: ConversationPreview | null): boolean =>
  a === b ||
  (a !== null && b !== null && a.id === b.id && a.seq === b.seq && a.text === b.text && a.acceptedAt === b.acceptedAt);

const samePeer = (a: DirectPeer | undefined, b: DirectPeer | undefined): boolean =>
  a === b ||
  (a !== undefined &&
    b !== undefined &&
    a.id === b.id &&
    a.displayName === b.displayName &&
    a.accountNumber === b.accountNumber &&
    a.avatarId === b.avatarId &&
    a.online === b.online &&
    a.lastReadSeq === b.lastReadSeq);

const sameGroup = (a: GroupInfo | undefined, b: GroupInfo | undefined): boolean =>
  a === b ||
  (a !== undefined &&
    b !== undefined &&
    a.name === b.name &&
    a.avatarId === b.avatarId &&
    a.memberCount === b.memberCount &&
    a.ownerUserId === b.ownerUserId);

/** Whether two records of a conversation show the same thing (the list draws a row again for a new record). */
export function sameConversation(a: Conversation, b: Conversation): boolean {
  return (
    a.id === b.id &&
    a.kind === b.kind &&
    a.createdAt === b.createdAt &&
    a.lastReadSeq === b.lastReadSeq &&
    a.nextSeq === b.nextSeq &&
    a.unreadCount === b.unreadCount &&
    samePreview(a.lastMessage, b.lastMessage) &&
    samePeer(a.otherUser, b.otherUser) &&
    sameGroup(a.group, b.group)
  );
}

const sameReadState = (a: ReadState, b: ReadState): boolean =>
  a.lastReadSeq === b.lastReadSeq && a.nextSeq === b.nextSeq && a.unreadCount === b.unreadCount;

/** Lets the page draw a frame and handle input before the next slice. */
export const nextTask = (): Promise<void> => new Promise((go) => globalThis.setTimeout(go, 0));

/**
 * A fetched conversation list taken into the held one. The answer may have
 * left the service before a live event or a read mark this page already
 * took: a held read mark, sequence or last message that is newer stays. A
 * record that shows what the held one shows keeps the held record, so the
 * list redraws only the rows that changed, and an answer that changed
 * nothing changes nothing at all. `answer` is the service's answer as
 * parsed (its records may be `ListRecord`s still to parse); an answer that
 * holds no list rejects.
 */
export async function takePolledList(
  held: readonly Conversation[],
  heldReadStates: ReadonlyMap<string, ReadState>,
  answer: unknown,
  yieldNow: () => Promise<void> = nextTask,
): Promise<PolledList> {
  const entries =
    typeof answer === "object" && answer !== null && !Array.isArray(answer)
      ? (answer as Record<string, unknown>).conversations
      : undefined;
  if (!Array.isArray(entries)) throw new MalformedAnswerError("/conversations", "conversations");
  const byId = new Map<string, Conversation>();
  for (const c of held) byId.set(c.id, c);
  const conversations: Conversation[] = [];
  const stateChanges: Array<[string, ReadState]> = [];
  let differs = false;
  for (let start = 0; start < entries.length; start += pollSliceSize) {
    if (start > 0) await yieldNow();
    const end = Math.min(entries.length, start + pollSliceSize);
    for (let i = start; i < end; i += 1) {
      const entry: unknown = entries[i];
      const c = entry instanceof ListRecord ? entry.conversation() : readConversation(entry);
      if (c === null) continue;
      const state = heldReadStates.get(c.id);
      const newer = newerReadState(state, c);
      if (state === undefined || (newer !== state && !sameReadState(newer, state))) stateChanges.push([c.id, newer]);
      const old = byId.get(c.id);
      let next = c;
      if (old) {
        const take = (patch: Partial<Conversation>) => {
          next = next === c ? { ...c, ...patch } : { ...next, ...patch };
        };
        if (compareSeq(old.lastReadSeq, c.lastReadSeq) > 0) take({ lastReadSeq: old.lastReadSeq });
        if (compareSeq(old.nextSeq, c.nextSeq) > 0) take({ nextSeq: old.nextSeq });
        if (compareSeq(old.lastMessage?.seq ?? "0", c.lastMessage?.seq ?? "0") > 0)
          take({ lastMessage: old.lastMessage });
        if (sameConversation(old, next)) next = old;
      }
      if (next !== held[conversations.length]) differs = true;
      conversations.push(next);
    }
  }
  if (conversations.length !== held.length) differs = true;
  let readStates = heldReadStates as Map<string, ReadState>;
  if (stateChanges.length > 0) {
    readStates = new Map(heldReadStates);
    for (const [id, state] of stateChanges) readStates.set(id, state);
  }
  return {
    conversations: differs ? conversations : (held as Conversation[]),
    readStates,
    changed: differs || stateChanges.length > 0,
  };
}
