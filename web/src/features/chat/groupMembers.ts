import { useEffect, useState } from "react";
import type { Conversation, GroupMember } from "../../service";
import { fetchMembers } from "../../service";

export type MemberMap = ReadonlyMap<string, GroupMember>;

interface Held {
  conversationId: string;
  members: MemberMap;
}

/**
 * The members of the active group, loaded again whenever the conversation
 * record, the connection or the group-information dialog changes and on every
 * focus of the window. Failures keep what was loaded; an answer that comes
 * after its inputs changed is dropped.
 */
export function useGroupMembers(
  conversation: Conversation | undefined,
  online: boolean,
  groupInfoOpen: boolean,
  load: (conversationId: string) => Promise<GroupMember[]> = fetchMembers,
): MemberMap | undefined {
  const [held, setHeld] = useState<Held | null>(null);
  const groupId = conversation?.kind === "GROUP" ? conversation.id : "";

  useEffect(() => {
    if (groupId === "") return undefined;
    let current = true;
    const refresh = () => {
      load(groupId).then(
        (list) => {
          if (current) setHeld({ conversationId: groupId, members: new Map(list.map((m) => [m.id, m])) });
        },
        () => undefined,
      );
    };
    refresh();
    window.addEventListener("focus", refresh);
    return () => {
      current = false;
      window.removeEventListener("focus", refresh);
    };
    // The record itself is a dependency: every poll replaces it, and with it the online count.
  }, [groupId, conversation, online, groupInfoOpen, load]);

  return held !== null && held.conversationId === groupId && groupId !== "" ? held.members : undefined;
}
