import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Contact, GroupMember } from "../../service";
import {
  addMembers,
  apiRequest,
  ApiError,
  fetchContacts,
  fetchMembers,
  transferOwnership,
  updateGroup,
} from "../../service";
import { narrowingFilter } from "../../lib/narrowingFilter";
import { nextGroupAvatar } from "../chat";
import {
  addCandidates,
  groupMemberLimit,
  matchesQuery,
  toggleChoice,
  visibleMembers as orderMembers,
} from "./groupRules";
import { addMemberErrorTexts, groupTexts as t } from "./texts";

const noCandidates: Contact[] = [];

/** The group part of the conversation the dialog is about. */
export interface GroupRef {
  id: string;
  name: string;
  avatarId: number;
  ownerUserId: string;
}

export interface GroupService {
  members: (id: string) => Promise<GroupMember[]>;
  contacts: () => Promise<Contact[]>;
  send: (path: string, method: string) => Promise<unknown>;
  addMembers: (id: string, userIds: string[]) => Promise<unknown>;
  transferOwner: (id: string, userId: string) => Promise<unknown>;
  saveGroup: (id: string, name: string, avatarId: number) => Promise<unknown>;
}

export const pageGroupService: GroupService = {
  members: fetchMembers,
  contacts: fetchContacts,
  send: (path, method) => apiRequest(path, { method }),
  addMembers,
  transferOwner: transferOwnership,
  saveGroup: updateGroup,
};

export interface PendingConfirmation {
  title: string;
  description: string;
  confirmText?: string;
  danger: boolean;
  run: () => Promise<boolean>;
}

export interface GroupInfoInputs {
  conversation: GroupRef;
  userId: string;
  onClose: () => void;
  onChanged: () => void;
  service?: GroupService;
}

/** The members, contacts and actions of the group information dialog. */
export function useGroupInfoModel({
  conversation,
  userId,
  onClose,
  onChanged,
  service = pageGroupService,
}: GroupInfoInputs) {
  const groupId = conversation.id;
  const [members, setMembers] = useState<GroupMember[]>([]);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [error, setError] = useState("");
  const [addError, setAddError] = useState("");
  const [busy, setBusy] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [addQuery, setAddQuery] = useState("");
  const [addSelection, setAddSelection] = useState<string[]>([]);
  const [groupName, setGroupName] = useState(conversation.name);
  const [groupAvatar, setGroupAvatar] = useState(conversation.avatarId);
  const [pending, setPending] = useState<PendingConfirmation | null>(null);
  // The confirmation whose own action failed: only its failure is shown inside it.
  const [failedConfirmation, setFailedConfirmation] = useState<PendingConfirmation | null>(null);
  const latest = useRef({ service, onClose, onChanged, groupId });
  latest.current = { service, onClose, onChanged, groupId };
  // Answers of a load for another group (or after the dialog went) are dropped.
  const loadRound = useRef(0);
  const busyNow = useRef(false);

  const load = useCallback(async () => {
    const round = ++loadRound.current;
    const { service: s, groupId: id } = latest.current;
    try {
      const [nextMembers, nextContacts] = await Promise.all([s.members(id), s.contacts()]);
      if (round !== loadRound.current) return;
      setMembers(nextMembers);
      setContacts(nextContacts);
    } catch {
      if (round === loadRound.current) setError(t.loadFailed);
    }
  }, []);

  useEffect(() => {
    void load();
    return () => {
      loadRound.current += 1;
    };
  }, [groupId, load]);

  const owner = conversation.ownerUserId === userId;
  const profileDirty = groupName.trim() !== conversation.name || groupAvatar !== conversation.avatarId;
  // Ordered once per member list: each key of the search only filters (the order is the same either way).
  const orderedMembers = useMemo(
    () => orderMembers(members, "", conversation.ownerUserId),
    [members, conversation.ownerUserId],
  );
  // Worked out once the add panel opens: sorting thousands of contacts by name
  // as the members arrive made the dialog's first frames longer for nothing.
  const candidates = useMemo(
    () => (addOpen ? addCandidates(contacts, members) : noCandidates),
    [addOpen, contacts, members],
  );
  const [filterCandidates] = useState(() => narrowingFilter<Contact>(matchesQuery));
  const visibleCandidates = useMemo(
    () => filterCandidates(candidates, addQuery),
    [filterCandidates, candidates, addQuery],
  );

  /** Runs `work` as the dialog's one busy operation; busy is cleared however it ends. */
  const exclusive = async <T>(work: () => Promise<T>): Promise<T> => {
    busyNow.current = true;
    setBusy(true);
    try {
      return await work();
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const action = (path: string, method: string) =>
    exclusive(async () => {
      setError("");
      const s = latest.current;
      try {
        await s.service.send(path, method);
      } catch {
        setError(t.actionFailed);
        return false;
      }
      s.onChanged();
      if (path.endsWith("/leave") || (method === "DELETE" && path === `/conversations/${s.groupId}`)) s.onClose();
      else void load();
      return true;
    });

  const transferOwner = (memberId: string) =>
    exclusive(async () => {
      setError("");
      const s = latest.current;
      try {
        await s.service.transferOwner(s.groupId, memberId);
      } catch {
        setError(t.transferFailed);
        return false;
      }
      s.onChanged();
      void load();
      return true;
    });

  const saveGroup = () =>
    exclusive(async () => {
      setError("");
      const s = latest.current;
      try {
        await s.service.saveGroup(s.groupId, groupName.trim(), groupAvatar);
      } catch {
        setError(t.saveFailed);
        return;
      }
      s.onChanged();
    });

  const confirmAdd = () => {
    if (addSelection.length === 0) return Promise.resolve();
    return exclusive(async () => {
      setAddError("");
      const s = latest.current;
      try {
        await s.service.addMembers(s.groupId, addSelection);
      } catch (failure) {
        const code = failure instanceof ApiError ? failure.code : "";
        setAddError(addMemberErrorTexts[code] ?? t.addFailed);
        return;
      }
      setAddOpen(false);
      s.onChanged();
      void load();
    });
  };

  const openAdd = () => {
    setAddSelection([]);
    setAddQuery("");
    setAddError("");
    setAddOpen(true);
  };

  const toggleCandidate = (id: string) =>
    setAddSelection((selection) => toggleChoice(selection, id, Math.max(0, groupMemberLimit - members.length)));

  const runPending = async () => {
    if (!pending || busyNow.current) return;
    const current = pending;
    if (await current.run()) setPending((shown) => (shown === current ? null : shown));
    else setFailedConfirmation(current);
  };
  const confirmationError = pending !== null && failedConfirmation === pending ? error : "";

  const cycleAvatar = () => setGroupAvatar((id) => nextGroupAvatar(id));

  return {
    members,
    contacts,
    error,
    addError,
    busy,
    addOpen,
    setAddOpen,
    addQuery,
    setAddQuery,
    addSelection,
    groupName,
    setGroupName,
    groupAvatar,
    setGroupAvatar,
    cycleAvatar,
    pending,
    setPending,
    confirmationError,
    owner,
    profileDirty,
    orderedMembers,
    candidates,
    visibleCandidates,
    openAdd,
    toggleCandidate,
    action,
    confirmAdd,
    transferOwner,
    saveGroup,
    runPending,
  };
}

export type GroupInfoModel = ReturnType<typeof useGroupInfoModel>;

/**
 * The member search, held by the member list alone: a key draws again only
 * the search box and the list, not the rest of the dialog.
 */
export function useMemberSearch(orderedMembers: GroupMember[]) {
  const [query, setQuery] = useState("");
  const [filterMembers] = useState(() => narrowingFilter<GroupMember>(matchesQuery));
  const shown = useMemo(() => filterMembers(orderedMembers, query), [filterMembers, orderedMembers, query]);
  return { query, setQuery, shown };
}
