import type { ContactRequest, Conversation, Message } from "../../service/records";
import { deletionKey, fixDeletedPreview } from "./deletion";

/** The name the list shows: the group's name, else the other user's name. */
export function conversationName(conversation: Conversation): string {
  return (conversation.kind === "GROUP" ? conversation.group?.name : conversation.otherUser?.displayName) ?? "";
}

function timeKey(conversation: Conversation): string {
  return conversation.lastMessage?.acceptedAt ?? conversation.createdAt ?? "";
}

/**
 * The conversation list as shown: local deletions repaired in the previews,
 * filtered by the search text (names, account numbers, merged messages), then
 * direct before group, online before offline, newest first.
 */
export function visibleConversations(
  conversations: readonly Conversation[],
  merged: ReadonlyMap<string, readonly Message[]>,
  deleted: ReadonlySet<string>,
  query: string,
): Conversation[] {
  const q = query.trim().toLocaleLowerCase();
  let list = conversations.map((c) => fixDeletedPreview(c, merged.get(c.id) ?? [], deleted));
  if (q !== "") {
    list = list.filter((c) => {
      if (conversationName(c).toLocaleLowerCase().includes(q)) return true;
      if (c.kind !== "GROUP" && (c.otherUser?.accountNumber ?? "").includes(q)) return true;
      return (merged.get(c.id) ?? []).some(
        (m) =>
          !deleted.has(deletionKey(c.id, m.id)) &&
          ((m.text ?? "").toLocaleLowerCase().includes(q) || (m.file?.filename ?? "").toLocaleLowerCase().includes(q)),
      );
    });
  }
  const order = list.map((c, index) => ({ c, index }));
  order.sort((a, b) => {
    const groupA = a.c.kind === "GROUP" ? 1 : 0;
    const groupB = b.c.kind === "GROUP" ? 1 : 0;
    if (groupA !== groupB) return groupA - groupB;
    if (!groupA && a.c.otherUser && b.c.otherUser && a.c.otherUser.online !== b.c.otherUser.online) {
      return a.c.otherUser.online ? -1 : 1;
    }
    const ka = timeKey(a.c);
    const kb = timeKey(b.c);
    if (ka !== kb) return ka < kb ? 1 : -1;
    return a.index - b.index;
  });
  return order.map((entry) => entry.c);
}

/** The contact requests the search keeps. */
export function visibleRequests(requests: readonly ContactRequest[], query: string): ContactRequest[] {
  const q = query.trim().toLocaleLowerCase();
  if (q === "") return requests as ContactRequest[];
  return requests.filter(
    (r) => r.user.displayName.toLocaleLowerCase().includes(q) || r.message.toLocaleLowerCase().includes(q),
  );
}
