import { useEffect, useRef, useState } from "react";
import type { Conversation, GroupMember } from "../../service";
import { fetchMembers } from "../../service";

export type MemberMap = ReadonlyMap<string, GroupMember>;

/** How often an open group's members (and with them its online count) are refreshed. */
export const memberRefreshMs = 5_000;

interface Held {
  conversationId: string;
  members: MemberMap;
}

function sameMember(a: GroupMember, b: GroupMember): boolean {
  const keys = Object.keys(a) as (keyof GroupMember)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * The new answer, keeping the held object of every member that did not change
 * (and the held map when none did), so rows drawn from a member redraw only
 * when that member changes.
 */
function keepUnchangedMembers(held: MemberMap | undefined, list: readonly GroupMember[]): MemberMap {
  const next = new Map<string, GroupMember>();
  let changed = held === undefined || held.size !== list.length;
  const heldOrder = held ? [...held.keys()] : [];
  list.forEach((member, i) => {
    const before = held?.get(member.id);
    if (before !== undefined && sameMember(before, member)) next.set(member.id, before);
    else {
      next.set(member.id, member);
      changed = true;
    }
    if (heldOrder[i] !== member.id) changed = true;
  });
  return changed ? next : held!;
}

interface Loader {
  /** Asks for the members; a request on its way is never dropped nor doubled. */
  request: (reason: "changed" | "refresh") => void;
}

/**
 * The members of the active group. Loaded when the group opens, again when the
 * connection comes or goes and when the group-information dialog opens or
 * closes, on every focus of the window and every `refreshMs` while the group
 * stays open. At most one request is on its way (every request ends by the
 * service client's deadline): a change meanwhile loads once more after it
 * answers, a refresh meanwhile is covered by it. Failures keep
 * what was loaded; an answer for a group no longer shown is dropped. The map
 * belongs to the given conversation only, and is absent for a direct one.
 */
export function useGroupMembers(
  conversation: Conversation | undefined,
  online: boolean,
  groupInfoOpen: boolean,
  load: (conversationId: string) => Promise<GroupMember[]> = fetchMembers,
  refreshMs: number = memberRefreshMs,
): MemberMap | undefined {
  const [held, setHeld] = useState<Held | null>(null);
  const groupId = conversation?.kind === "GROUP" ? conversation.id : "";
  const loader = useRef<Loader | null>(null);

  // One loader per group: replacing the conversation record (every poll, every
  // live message) is no change of the group and touches nothing here.
  useEffect(() => {
    if (groupId === "") return undefined;
    let open = true;
    let inFlight = false;
    let again = false;
    const run = () => {
      inFlight = true;
      again = false;
      load(groupId)
        .then(
          (list) => {
            if (!open) return;
            setHeld((before) => {
              const members = keepUnchangedMembers(
                before?.conversationId === groupId ? before.members : undefined,
                list,
              );
              return before?.conversationId === groupId && before.members === members
                ? before
                : { conversationId: groupId, members };
            });
          },
          () => undefined,
        )
        .finally(() => {
          inFlight = false;
          if (open && again) run();
        });
    };
    const own: Loader = {
      request: (reason) => {
        if (!open) return;
        if (!inFlight) run();
        else if (reason === "changed") again = true;
      },
    };
    loader.current = own;
    const refresh = () => own.request("refresh");
    window.addEventListener("focus", refresh);
    const timer = window.setInterval(refresh, refreshMs);
    return () => {
      open = false;
      if (loader.current === own) loader.current = null;
      window.removeEventListener("focus", refresh);
      window.clearInterval(timer);
    };
  }, [groupId, load, refreshMs]);

  // The first load of a group, and a reload when the connection or the dialog changes.
  useEffect(() => {
    loader.current?.request("changed");
  }, [groupId, load, refreshMs, online, groupInfoOpen]);

  return held !== null && held.conversationId === groupId && groupId !== "" ? held.members : undefined;
}
