import type { ContactRequest, Conversation, Message } from "../../service";
import { deletionKey, fixDeletedPreview } from "./deletion";
import { normalizeQuery, searchAndOrder, visibleContactRequests } from "./list/visibleConversations";

/**
 * The conversation list as shown: local deletions repaired in the previews
 * and hidden from the search, then searched and ordered.
 */
export function visibleConversations(
  conversations: readonly Conversation[],
  merged: ReadonlyMap<string, readonly Message[]>,
  deleted: ReadonlySet<string>,
  query: string,
): Conversation[] {
  const repaired = conversations.map((c) => fixDeletedPreview(c, merged.get(c.id) ?? [], deleted));
  const messages: Record<string, readonly Message[]> = {};
  if (normalizeQuery(query) !== "") {
    for (const c of conversations) {
      const list = merged.get(c.id) ?? [];
      messages[c.id] = deleted.size === 0 ? list : list.filter((m) => !deleted.has(deletionKey(c.id, m.id)));
    }
  }
  return searchAndOrder(repaired, messages, query);
}

/** The contact requests the search keeps. */
export function visibleRequests(requests: readonly ContactRequest[], query: string): ContactRequest[] {
  return visibleContactRequests(requests, query);
}
