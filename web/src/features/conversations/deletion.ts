import type { Conversation, ConversationPreview, Message } from "../../service";
import type { LocalRecords } from "../../lib/localRecords";
import { compareSeq } from "../../lib/seq";
import { isRecalled, previewText } from "./rules";
import { conversationTexts } from "./texts";

/**
 * Messages the user deleted on this installation only: a per-user set in
 * local storage that only grows. The screens hide them; the service and the
 * native cache keep them.
 */

export const deletedMessagesKeyPrefix = "vemora:deleted-messages:";

export const deletedMessagesKey = (userId: string): string => `${deletedMessagesKeyPrefix}${userId}`;

/** A message id is unique only within its conversation. */
export const deletionKey = (conversationId: string, messageId: string): string =>
  JSON.stringify([conversationId, messageId]);

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

function parseDeletedSet(raw: string | null): Set<string> {
  const value: unknown = raw === null ? [] : JSON.parse(raw);
  if (!Array.isArray(value) || value.some((entry) => typeof entry !== "string")) {
    throw new Error(conversationTexts.deletedSetCorrupt);
  }
  return new Set(value as string[]);
}

export function loadDeletedMessages(userId: string, storage: KeyValueStorage): Set<string> {
  return parseDeletedSet(storage.getItem(deletedMessagesKey(userId)));
}

/** The set as the record store keeps it (empty when it holds none); rejects when it cannot be read. */
export async function loadStoredDeletions(userId: string, records: LocalRecords): Promise<Set<string>> {
  return parseDeletedSet(await records.load(deletedMessagesKey(userId)));
}

/**
 * Adds the message to the set and resolves once the record store has the
 * new set: only then is the deletion kept across a restart. Local storage
 * gets a copy (other windows follow it; earlier versions kept the set only
 * there, so its entries are carried over). Rejects when either set is
 * corrupt or the record store refuses the write.
 */
export async function markMessageDeleted(
  userId: string,
  conversationId: string,
  messageId: string,
  storage: KeyValueStorage | null,
  records: LocalRecords,
): Promise<Set<string>> {
  const set = storage ? loadDeletedMessages(userId, storage) : new Set<string>();
  for (const key of await loadStoredDeletions(userId, records)) set.add(key);
  set.add(deletionKey(conversationId, messageId));
  const text = JSON.stringify([...set]);
  await records.save(deletedMessagesKey(userId), text);
  try {
    storage?.setItem(deletedMessagesKey(userId), text);
  } catch {
    // Only the copy: the deletion is saved.
  }
  return set;
}

export function hideDeletedMessages(
  map: Readonly<Record<string, Message[]>>,
  deleted: ReadonlySet<string>,
  previous: Readonly<Record<string, Message[]>> = {},
): Record<string, Message[]> {
  const result: Record<string, Message[]> = {};
  for (const [conversationId, list] of Object.entries(map)) {
    if (deleted.size === 0) {
      result[conversationId] = list;
      continue;
    }
    const kept = list.filter((message) => !deleted.has(deletionKey(conversationId, message.id)));
    if (kept.length === list.length) {
      result[conversationId] = list;
      continue;
    }
    // A list that did not change keeps its identity: screens that hold on to
    // it (an open message menu) see no change.
    const before = previous[conversationId];
    const same = before !== undefined && before.length === kept.length && before.every((m, i) => m === kept[i]);
    result[conversationId] = same ? before : kept;
  }
  return result;
}

export function isLastMessageDeleted(conversation: Conversation, deleted: ReadonlySet<string>): boolean {
  const last = conversation.lastMessage;
  return !!last && deleted.has(deletionKey(conversation.id, last.id));
}

/** The conversation with the newest message that is not deleted as its preview. */
export function fixDeletedPreview(
  conversation: Conversation,
  messages: readonly Message[],
  deleted: ReadonlySet<string>,
): Conversation {
  const last = conversation.lastMessage;
  if (!last || !deleted.has(deletionKey(conversation.id, last.id))) return conversation;
  let found: Message | null = null;
  for (const message of messages) {
    if (compareSeq(message.seq, last.seq) >= 0) continue;
    if (deleted.has(deletionKey(conversation.id, message.id))) continue;
    if (!found || compareSeq(message.seq, found.seq) > 0) found = message;
  }
  let preview: ConversationPreview | null = null;
  if (found) {
    preview = {
      id: found.id,
      seq: found.seq,
      acceptedAt: found.acceptedAt,
      text: isRecalled(found) ? conversationTexts.recalledPreview : previewText(found),
    };
  }
  return { ...conversation, lastMessage: preview };
}
