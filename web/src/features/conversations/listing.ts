import type { ContactRequest, Conversation, Message, ReadState } from "../../service";
import { deletionKey, fixDeletedPreview } from "./deletion";
import {
  heldListMatches,
  nameMatches,
  normalizeQuery,
  searchAndOrder,
  visibleContactRequests,
} from "./list/visibleConversations";
import { heldUnreadCount } from "./rules";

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
  return searchAndOrder(repaired, (c, q) => heldMatches(c, merged, deleted, q), query);
}

function heldMatches(
  c: Conversation,
  merged: ReadonlyMap<string, readonly Message[]>,
  deleted: ReadonlySet<string>,
  q: string,
): boolean {
  return heldListMatches(
    merged.get(c.id) ?? [],
    q,
    deleted,
    deleted.size === 0 ? null : (m) => deleted.has(deletionKey(c.id, m.id)),
    c.id,
  );
}

/** The conversations whose merged lists differ between the store `from` and the one it came with. */
export interface MergedChanges {
  from: ReadonlyMap<string, readonly Message[]>;
  ids: ReadonlySet<string>;
}

export interface ListInputs {
  conversations: readonly Conversation[];
  readStates: ReadonlyMap<string, ReadState>;
  merged: ReadonlyMap<string, readonly Message[]>;
  /** What changed in `merged` since the store before it; null: unknown. */
  changes: MergedChanges | null;
  deleted: ReadonlySet<string>;
  query: string;
  userId: string;
}

export interface ListAnswer {
  visible: Conversation[];
  unreadCounts: Readonly<Record<string, number>>;
}

/**
 * The shown list and the unread counts, worked out again for the
 * conversations whose messages changed when only messages changed: the search
 * through every history announces its pages several times a second, and
 * going through thousands of conversations at each of them made the cost of
 * an announcement grow with the list. The answers are the full computation's.
 */
export function listTracker(): (inputs: ListInputs) => ListAnswer {
  let last: { inputs: ListInputs; answer: ListAnswer; shown: ReadonlySet<string> | null } | null = null;
  const full = (inputs: ListInputs): ListAnswer => {
    const counts: Record<string, number> = {};
    for (const c of inputs.conversations) counts[c.id] = countOf(inputs, c);
    return {
      visible: visibleConversations(inputs.conversations, inputs.merged, inputs.deleted, inputs.query),
      unreadCounts: counts,
    };
  };
  return (inputs) => {
    const held = last;
    let answer: ListAnswer | null = null;
    if (
      held !== null &&
      inputs.changes !== null &&
      inputs.changes.from === held.inputs.merged &&
      inputs.conversations === held.inputs.conversations &&
      inputs.readStates === held.inputs.readStates &&
      inputs.deleted === held.inputs.deleted &&
      inputs.query === held.inputs.query &&
      inputs.userId === held.inputs.userId &&
      // A local deletion repairs previews from the messages: any page may change one.
      inputs.deleted.size === 0
    ) {
      answer = changedOnly(inputs, inputs.changes.ids, held);
    } else if (held !== null && inputs.merged === held.inputs.merged && sameOtherwise(inputs, held.inputs)) {
      answer = held.answer;
    }
    answer ??= full(inputs);
    const shown = answer === held?.answer ? held.shown : null;
    last = { inputs, answer, shown };
    return answer;
  };

  function changedOnly(
    inputs: ListInputs,
    ids: ReadonlySet<string>,
    held: { answer: ListAnswer; shown: ReadonlySet<string> | null },
  ): ListAnswer | null {
    const q = normalizeQuery(inputs.query);
    const byId = conversationsById(inputs.conversations);
    held.shown ??= q === "" ? null : new Set(held.answer.visible.map((c) => c.id));
    for (const id of ids) {
      const c = byId.get(id);
      if (c === undefined) continue;
      if (countOf(inputs, c) !== (held.answer.unreadCounts[id] ?? 0)) return null;
      if (q !== "" && (nameMatches(c, q) || heldMatches(c, inputs.merged, inputs.deleted, q)) !== held.shown!.has(id)) {
        return null;
      }
    }
    return held.answer;
  }
}

function countOf(inputs: ListInputs, c: Conversation): number {
  return heldUnreadCount(inputs.readStates.get(c.id) ?? c, inputs.merged.get(c.id) ?? [], inputs.userId);
}

function sameOtherwise(a: ListInputs, b: ListInputs): boolean {
  return (
    a.conversations === b.conversations &&
    a.readStates === b.readStates &&
    a.deleted === b.deleted &&
    a.query === b.query &&
    a.userId === b.userId
  );
}

const idMaps = new WeakMap<readonly Conversation[], ReadonlyMap<string, Conversation>>();

function conversationsById(conversations: readonly Conversation[]): ReadonlyMap<string, Conversation> {
  let map = idMaps.get(conversations);
  if (map === undefined) idMaps.set(conversations, (map = new Map(conversations.map((c) => [c.id, c]))));
  return map;
}

/** The contact requests the search keeps. */
export function visibleRequests(requests: readonly ContactRequest[], query: string): ContactRequest[] {
  return visibleContactRequests(requests, query);
}
