import type { ContactRequest, Conversation, Message } from "../../../service";

/**
 * The conversation list's search and order. The controller computes it from
 * the listed conversations (their previews already repaired for local
 * deletions) and every merged message (the deleted ones already hidden).
 */

export function normalizeQuery(query: string): string {
  return query.trim().toLocaleLowerCase();
}

function lower(text: string | null | undefined): string {
  return (text ?? "").toLocaleLowerCase();
}

export function conversationName(conversation: Conversation): string {
  return conversation.kind === "GROUP" ? (conversation.group?.name ?? "") : (conversation.otherUser?.displayName ?? "");
}

/**
 * A message's searchable texts, lower-cased once: a message record never
 * changes (a changed copy is a new record), and a conversation's list is
 * searched again whenever a page adds to it.
 */
const searchTexts = new WeakMap<Message, readonly string[]>();

function textsOf(message: Message): readonly string[] {
  const held = searchTexts.get(message);
  if (held !== undefined) return held;
  const texts: string[] = [];
  if (typeof message.text === "string") texts.push(lower(message.text));
  if (message.file !== null && message.file !== undefined) texts.push(lower(message.file.filename));
  searchTexts.set(message, texts);
  return texts;
}

/** A listed conversation's name, lower-cased once per record (the list is searched again at every fetched page). */
const searchNames = new WeakMap<Conversation, string>();

export function nameMatches(conversation: Conversation, q: string): boolean {
  let name = searchNames.get(conversation);
  if (name === undefined) searchNames.set(conversation, (name = lower(conversationName(conversation))));
  if (name.includes(q)) return true;
  return conversation.kind !== "GROUP" && (conversation.otherUser?.accountNumber ?? "").includes(q);
}

function messageMatches(message: Message, q: string): boolean {
  return textsOf(message).some((text) => text.includes(q));
}

/** Whether a conversation's held messages (the locally deleted ones left out) hold q. */
export type HeldSearch = (conversation: Conversation, q: string) => boolean;

/**
 * The last answer for each held list. A fetched page replaces only its own
 * conversation's list (a new array; an unchanged list keeps its array), so
 * while the backfill merges page after page only the conversation that page
 * belongs to is searched again, and a search through the whole history costs
 * the messages once rather than every held message at every page.
 */
const heldAnswers = new WeakMap<readonly Message[], { q: string; hidden: unknown; hit: boolean }>();

/**
 * The last list searched for each conversation. A long history fetched page
 * by page grows at its end: the new list holds the old one's very records
 * first, and only the records after them are searched (comparing records by
 * identity costs far less than searching their texts again). Kept per
 * hidden key, so they go with the signed-in page that made them.
 */
const lastSearched = new WeakMap<object, Map<string, { list: readonly Message[]; q: string; hit: boolean }>>();

/**
 * Searches `list` for q, remembering the answer for that list, the query and
 * the `hiddenKey` (the deleted set: a new set is a new key) until any of them
 * changes. `owner` names the conversation the list belongs to.
 */
export function heldListMatches(
  list: readonly Message[],
  q: string,
  hiddenKey: unknown,
  hidden: ((message: Message) => boolean) | null,
  owner?: string,
): boolean {
  const known = heldAnswers.get(list);
  if (known !== undefined && known.q === q && known.hidden === hiddenKey) return known.hit;
  const matches = (message: Message) => messageMatches(message, q) && !(hidden?.(message) ?? false);
  let owned: Map<string, { list: readonly Message[]; q: string; hit: boolean }> | undefined;
  if (owner !== undefined && typeof hiddenKey === "object" && hiddenKey !== null) {
    owned = lastSearched.get(hiddenKey);
    if (owned === undefined) lastSearched.set(hiddenKey, (owned = new Map()));
  }
  let from = 0;
  let hit = false;
  const last = owner === undefined ? undefined : owned?.get(owner);
  if (last !== undefined && last.q === q && last.list.length <= list.length) {
    const before = last.list;
    let same = 0;
    while (same < before.length && before[same] === list[same]) same += 1;
    if (same === before.length) {
      from = same;
      hit = last.hit;
    }
  }
  for (let i = from; !hit && i < list.length; i += 1) hit = matches(list[i]!);
  if (list.length > 0) {
    heldAnswers.set(list, { q, hidden: hiddenKey, hit });
    if (owner !== undefined) owned?.set(owner, { list, q, hit });
  }
  return hit;
}

/**
 * The instant of a conversation's time key: its last message's acceptance,
 * else its creation. The service's times may be written with offsets or
 * fractions, so they are compared as instants, never as texts; an
 * unreadable time sorts as the oldest.
 */
export function timeKey(conversation: Conversation): number {
  const text = conversation.lastMessage ? conversation.lastMessage.acceptedAt : conversation.createdAt;
  const instant = Date.parse(text ?? "");
  return Number.isNaN(instant) ? Number.NEGATIVE_INFINITY : instant;
}

/**
 * Direct before group; among direct conversations the online other user
 * first; then newest first. A direct conversation without its other user
 * counts as offline, which keeps the order total (otherwise such an entry
 * would compare by time with both an online and an offline one and the
 * three could form a cycle).
 */
export function compareConversations(a: Conversation, b: Conversation): number {
  const group = Number(a.kind === "GROUP") - Number(b.kind === "GROUP");
  if (group !== 0) return group;
  if (a.kind !== "GROUP") {
    const presence = Number(b.otherUser?.online === true) - Number(a.otherUser?.online === true);
    if (presence !== 0) return presence;
  }
  const ta = timeKey(a);
  const tb = timeKey(b);
  return ta === tb ? 0 : ta > tb ? -1 : 1;
}

export function searchAndOrder(
  conversations: readonly Conversation[],
  messages: Readonly<Record<string, readonly Message[]>> | HeldSearch,
  query: string,
): Conversation[] {
  const q = normalizeQuery(query);
  const held: HeldSearch =
    typeof messages === "function"
      ? messages
      : (c, text) => (messages[c.id] ?? []).some((message) => messageMatches(message, text));
  const kept = q === "" ? conversations : conversations.filter((c) => nameMatches(c, q) || held(c, q));
  // compareConversations' order, its keys read once per conversation rather
  // than at every comparison (parsing two times per comparison was most of a
  // key's cost in a list of thousands). Array.prototype.sort is stable: equal
  // entries keep the list's order.
  const keyed = kept.map((conversation) => ({
    conversation,
    group: conversation.kind === "GROUP" ? 1 : 0,
    online: conversation.kind !== "GROUP" && conversation.otherUser?.online === true ? 1 : 0,
    time: timeKey(conversation),
  }));
  keyed.sort((a, b) => {
    if (a.group !== b.group) return a.group - b.group;
    if (a.group === 0 && a.online !== b.online) return b.online - a.online;
    return a.time === b.time ? 0 : a.time > b.time ? -1 : 1;
  });
  return keyed.map((entry) => entry.conversation);
}

export function visibleContactRequests(requests: readonly ContactRequest[], query: string): ContactRequest[] {
  const q = normalizeQuery(query);
  if (q === "") return requests.slice();
  return requests.filter(
    (request) => lower(request.user.displayName).includes(q) || lower(request.message).includes(q),
  );
}
