import { narrowingFilter } from "../../lib/narrowingFilter";
import type { GroupMember } from "../../service";

export interface MentionPopupStyle {
  left: number;
  bottom: number;
  width: number;
  maxHeight: number;
}

export const initialPopupStyle: MentionPopupStyle = { left: 0, bottom: 0, width: 280, maxHeight: 260 };

export interface PlacementView {
  /** The visual viewport where the page has one, else the window. */
  viewportWidth: number;
  viewportHeight: number;
  viewportTop: number;
  windowHeight: number;
}

/** The list sits 8 px above the text area, grows upwards and stays inside the viewport. */
export function placeMentionPopup(input: { left: number; top: number }, view: PlacementView): MentionPopupStyle {
  return {
    left: Math.max(8, Math.min(input.left, view.viewportWidth - 288)),
    bottom: view.windowHeight - input.top + 8,
    width: Math.min(280, view.viewportWidth - 16),
    maxHeight: Math.max(80, Math.min(260, input.top - view.viewportTop - 16, view.viewportHeight - 16)),
  };
}

export function currentPlacementView(): PlacementView {
  const visual = window.visualViewport;
  return {
    viewportWidth: visual ? visual.width : window.innerWidth,
    viewportHeight: visual ? visual.height : window.innerHeight,
    viewportTop: visual ? visual.offsetTop : 0,
    windowHeight: window.innerHeight,
  };
}

/**
 * The members a query names, in the map's order, the user left out: by
 * display name without regard to case, or by account number as typed.
 */
// Every key after "@" tests each of a group's thousands of members: their
// lower-cased names are kept (member records are replaced, never changed).
const loweredNames = new WeakMap<GroupMember, string>();

function loweredName(member: GroupMember): string {
  let held = loweredNames.get(member);
  if (held === undefined) {
    held = member.displayName.toLocaleLowerCase();
    loweredNames.set(member, held);
  }
  return held;
}

export function matchMembers(members: ReadonlyMap<string, GroupMember>, selfId: string, query: string): GroupMember[] {
  const lowered = query.toLocaleLowerCase();
  const found: GroupMember[] = [];
  for (const member of members.values()) {
    if (member.id === selfId) continue;
    if (loweredName(member).includes(lowered) || member.accountNumber.includes(query)) {
      found.push(member);
    }
  }
  return found;
}

/**
 * `matchMembers` for one picker, key after key: a query that grew is looked
 * for among the previous key's matches rather than among every member.
 */
export function memberMatcher(): (
  members: ReadonlyMap<string, GroupMember>,
  selfId: string,
  query: string,
) => GroupMember[] {
  let held: { members: ReadonlyMap<string, GroupMember>; selfId: string; list: GroupMember[] } | null = null;
  let lastQuery = "";
  let lowered = "";
  const filter = narrowingFilter<GroupMember>((member, query) => {
    if (query !== lastQuery) {
      lastQuery = query;
      lowered = query.toLocaleLowerCase();
    }
    return loweredName(member).includes(lowered) || member.accountNumber.includes(query);
  });
  return (members, selfId, query) => {
    if (held === null || held.members !== members || held.selfId !== selfId) {
      held = { members, selfId, list: [...members.values()].filter((member) => member.id !== selfId) };
    }
    return filter(held.list, query);
  };
}
