import type { ContactRequest, Conversation, Message } from "../../service";
import { deletionKey, fixDeletedPreview } from "./deletion";
import { heldListMatches, normalizeQuery, searchAndOrder, visibleContactRequests } from "./list/visibleConversations";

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
  // Nothing deleted here (the usual case) repairs nothing: the list is drawn again at every fetched page.
  const repaired =
    deleted.size === 0
      ? conversations
      : conversations.map((c) => fixDeletedPreview(c, merged.get(c.id) ?? [], deleted));
  if (normalizeQuery(query) === "") return searchAndOrder(repaired, {}, query);
  return searchAndOrder(
    repaired,
    (c, q) =>
      heldListMatches(
        merged.get(c.id) ?? [],
        q,
        deleted,
        deleted.size === 0 ? null : (m) => deleted.has(deletionKey(c.id, m.id)),
        c.id,
      ),
    query,
  );
}

/** The contact requests the search keeps. */
export function visibleRequests(requests: readonly ContactRequest[], query: string): ContactRequest[] {
  return visibleContactRequests(requests, query);
}
