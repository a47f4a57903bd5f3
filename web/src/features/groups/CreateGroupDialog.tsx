import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Contact } from "../../service";
import { createGroup, fetchContacts } from "../../service";
import {
  AvatarEditButton,
  Button,
  Chip,
  EmptyState,
  Field,
  Modal,
  ModalBody,
  ModalFooter,
  Notice,
  SearchBox,
  SelectionOption,
  TextInput,
  WindowedList,
} from "../../kit";
import { narrowingFilter } from "../../lib/narrowingFilter";
import { GroupAvatar, GroupIcon, nextGroupAvatar, randomGroupAvatar } from "../chat";
import { ChoiceSummary } from "./ChoiceSummary";
import { byName, groupMemberLimit, groupNameMaxLength, matchesQuery, toggleChoice } from "./groupRules";
import { groupTexts as t } from "./texts";
import "./groups.css";

export interface CreateGroupService {
  contacts: () => Promise<Contact[]>;
  create: (name: string, avatarId: number, memberUserIds: string[]) => Promise<string>;
}

export const pageCreateGroupService: CreateGroupService = { contacts: fetchContacts, create: createGroup };

export interface CreateGroupDialogProps {
  selfUser: { displayName: string; avatarId: number };
  onClose: () => void;
  onCreated: (groupId: string) => void;
  service?: CreateGroupService;
}

const avatar = (id: number, alt = "") => <img src={`/user-avatars/${id}.jpg`} alt={alt} draggable={false} />;

export function CreateGroupDialog({
  selfUser,
  onClose,
  onCreated,
  service = pageCreateGroupService,
}: CreateGroupDialogProps) {
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [name, setName] = useState("");
  const [groupAvatar, setGroupAvatar] = useState(() => randomGroupAvatar());
  const [selection, setSelection] = useState<string[]>([]);
  const [query, setQuery] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const serviceRef = useRef(service);
  serviceRef.current = service;

  useEffect(() => {
    let open = true;
    serviceRef.current.contacts().then(
      (list) => {
        // Every contact is listed offline here: the list is in name order alone.
        if (open) setContacts(list.map((c) => ({ ...c, online: false })).sort(byName));
      },
      () => {
        if (open) setError(t.contactsFailed);
      },
    );
    return () => {
      open = false;
    };
  }, []);

  const byId = useMemo(() => new Map(contacts.map((c) => [c.id, c])), [contacts]);
  const [filterContacts] = useState(() => narrowingFilter<Contact>(matchesQuery));
  const matching = useMemo(() => filterContacts(contacts, query), [filterContacts, contacts, query]);
  const chosenIds = useMemo(() => new Set(selection), [selection]);
  const toggle = useCallback(
    (id: string) => setSelection((chosen) => toggleChoice(chosen, id, groupMemberLimit - 1)),
    [],
  );

  const create = async () => {
    if (running.current) return;
    const trimmed = name.trim();
    if (trimmed === "" || selection.length === 0) {
      setError(t.createIncomplete);
      return;
    }
    running.current = true;
    setBusy(true);
    setError("");
    try {
      onCreated(await service.create(trimmed, groupAvatar, selection));
    } catch {
      setError(t.createFailed);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <Modal
      title={t.createTitle}
      description={t.createDescription}
      icon={<GroupIcon size={20} />}
      size="columns"
      mobile="fullscreen"
      className="create-group-panel"
      busy={busy}
      onClose={onClose}
    >
      <ModalBody className="create-group-content">
        <section className="create-group-contacts-pane">
          <div className="create-group-contacts-heading">
            <strong>{t.contacts}</strong>
            <span>{t.invitable(contacts.length)}</span>
          </div>
          <SearchBox
            value={query}
            onValueChange={setQuery}
            placeholder={t.searchPlaceholder}
            aria-label={t.searchContacts}
          />
          {matching.length > 0 ? (
            <WindowedList
              className="create-group-contact-list"
              items={matching}
              rowPitch={61}
              renderItem={(c) => (
                <ContactOption key={c.id} contact={c} selected={chosenIds.has(c.id)} onToggle={toggle} />
              )}
            />
          ) : (
            <EmptyState title={t.noContact} description={t.noContactHint} />
          )}
        </section>
        <section className="create-group-side-pane">
          <div className="create-group-setup">
            <AvatarEditButton
              className="create-group-avatar"
              avatar={<GroupAvatar avatarId={groupAvatar} />}
              onClick={() => setGroupAvatar((id) => nextGroupAvatar(id))}
            />
            <Field label={t.groupName} className="create-group-name">
              <TextInput
                maxLength={groupNameMaxLength}
                placeholder={t.namePlaceholder}
                autoFocus
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
            </Field>
          </div>
          <ChoiceSummary
            className="create-group-selection"
            chipsClassName="create-group-chips"
            count={t.createCount(selection.length + 1)}
          >
            <Chip label={selfUser.displayName} picture={avatar(selfUser.avatarId)} />
            {selection.map((id) => {
              const c = byId.get(id);
              return c ? (
                <Chip key={id} label={c.displayName} picture={avatar(c.avatarId)} onRemove={() => toggle(id)} />
              ) : null;
            })}
          </ChoiceSummary>
          {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
          <ModalFooter className="create-group-footer">
            <span>{selection.length > 0 ? t.chosen(selection.length) : t.noneChosen}</span>
            <Button
              className="group-submit"
              loading={busy}
              disabled={busy || name.trim() === "" || selection.length === 0}
              onClick={() => void create()}
            >
              {busy ? t.creating : t.create}
            </Button>
          </ModalFooter>
        </section>
      </ModalBody>
    </Modal>
  );
}

/**
 * One contact to choose. A tick or a key of the search draws again only the
 * rows whose contact or tick changed, not every row in view.
 */
const ContactOption = memo(function ContactOption({
  contact,
  selected,
  onToggle,
}: {
  contact: Contact;
  selected: boolean;
  onToggle: (id: string) => void;
}) {
  return (
    <SelectionOption
      title={contact.displayName}
      description={`#${contact.accountNumber}`}
      picture={avatar(contact.avatarId)}
      selected={selected}
      status={t.offline}
      onClick={() => onToggle(contact.id)}
    />
  );
});
