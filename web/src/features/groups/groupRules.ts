import type { Contact, GroupMember } from "../../service";

/** A group has at most this many members, its creator included. */
export const groupMemberLimit = 5_000;
export const groupNameMaxLength = 40;

const collator = new Intl.Collator("zh-CN");
export const byName = (a: { displayName: string }, b: { displayName: string }) =>
  collator.compare(a.displayName, b.displayName);

interface Searchable {
  displayName: string;
  accountNumber: string;
}

// A key of a list's search tests every entry of thousands: the entries'
// lower-cased names are kept (records are replaced, never changed in place)
// and the query is lower-cased once, not once per entry.
const loweredNames = new WeakMap<Searchable, string>();
let lastQuery = "";
let lastNormalized = "";

function loweredName(entry: Searchable): string {
  let held = loweredNames.get(entry);
  if (held === undefined) {
    held = entry.displayName.toLocaleLowerCase();
    loweredNames.set(entry, held);
  }
  return held;
}

/** The lists' search: by lower-cased name or by account number; an empty query keeps everything. */
export function matchesQuery(entry: Searchable, query: string): boolean {
  if (query !== lastQuery) {
    lastQuery = query;
    lastNormalized = query.trim().toLocaleLowerCase();
  }
  const q = lastNormalized;
  if (q === "") return true;
  return loweredName(entry).includes(q) || entry.accountNumber.includes(q);
}

const isOwner = (member: GroupMember, ownerUserId: string) => member.id === ownerUserId || member.role === "OWNER";

function memberRank(member: GroupMember, ownerUserId: string): number {
  const owner = isOwner(member, ownerUserId);
  if (member.online) return owner ? 0 : 1;
  return owner ? 2 : 3;
}

/** Members matching the query: the online owner, online members, the offline owner, offline members; by name within. */
export function visibleMembers(members: GroupMember[], query: string, ownerUserId: string): GroupMember[] {
  return members
    .filter((m) => matchesQuery(m, query))
    .sort((a, b) => memberRank(a, ownerUserId) - memberRank(b, ownerUserId) || byName(a, b));
}

/** Contacts who are not members, once each: online ones first, then by name. */
export function addCandidates(contacts: Contact[], members: GroupMember[]): Contact[] {
  const memberIds = new Set(members.map((m) => m.id));
  const seen = new Set<string>();
  const list: Contact[] = [];
  for (const contact of contacts) {
    if (memberIds.has(contact.id) || seen.has(contact.id)) continue;
    seen.add(contact.id);
    list.push(contact);
  }
  return list.sort((a, b) => Number(b.online) - Number(a.online) || byName(a, b));
}

/** Toggles `id` in a selection kept in the order chosen; adds only while fewer than `limit` are chosen. */
export function toggleChoice(selection: string[], id: string, limit: number): string[] {
  if (selection.includes(id)) return selection.filter((x) => x !== id);
  if (selection.length >= limit) return selection;
  return [...selection, id];
}
