import { useEffect, useState } from "react";
import { apiRequest } from "../../service/api";
import type { Conversation, GroupMember } from "../../service/records";
import type { RequestFunction } from "./pager";

interface HeldMembers {
  conversationId: string;
  members: ReadonlyMap<string, GroupMember>;
}

/**
 * The members of a group conversation by id, loaded again whenever the
 * conversation record, the connection state or the group-information dialog
 * changes and on every focus of the window. Nothing for a direct
 * conversation, and nothing until the group's first answer arrives.
 */
export function useGroupMembers(
  conversation: Conversation | undefined,
  online: boolean,
  groupInfoOpen: boolean,
  request: RequestFunction = apiRequest,
): ReadonlyMap<string, GroupMember> | undefined {
  const [held, setHeld] = useState<HeldMembers | null>(null);
  const [focusCount, setFocusCount] = useState(0);

  useEffect(() => {
    const focused = () => setFocusCount((n) => n + 1);
    window.addEventListener("focus", focused);
    return () => window.removeEventListener("focus", focused);
  }, []);

  useEffect(() => {
    if (!conversation || conversation.kind !== "GROUP") return;
    let current = true;
    const conversationId = conversation.id;
    request<{ members?: GroupMember[] }>(`/conversations/${encodeURIComponent(conversationId)}/members`).then(
      (answer) => {
        // An answer for inputs that changed meanwhile is dropped.
        if (current) setHeld({ conversationId, members: new Map((answer?.members ?? []).map((m) => [m.id, m])) });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [conversation, online, groupInfoOpen, focusCount, request]);

  if (!conversation || conversation.kind !== "GROUP" || held?.conversationId !== conversation.id) return undefined;
  return held.members;
}
