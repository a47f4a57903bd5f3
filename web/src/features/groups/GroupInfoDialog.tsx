import { memo, useRef, useState } from "react";
import { Crown, LogOut, UserMinus, UserRoundPlus } from "lucide-react";
import type { GroupMember } from "../../service";
import {
  ActionCard,
  AvatarEditButton,
  Button,
  Chip,
  ConfirmDialog,
  EmptyState,
  Field,
  IconButton,
  Modal,
  ModalBody,
  ModalFooter,
  Notice,
  SearchBox,
  SelectionOption,
  TextInput,
  WindowedList,
} from "../../kit";
import { GroupAvatar, GroupIcon } from "../chat";
import { AutoDeleteMenu, UserDetailsDialog } from "../settings";
import { ChoiceSummary } from "./ChoiceSummary";
import { groupNameMaxLength } from "./groupRules";
import { useGroupInfoModel, useMemberSearch, type GroupInfoInputs, type GroupInfoModel } from "./useGroupInfoModel";
import { groupTexts as t } from "./texts";
import "./groups.css";

const avatar = (id: number, className?: string) => (
  <img className={className} src={`/user-avatars/${id}.jpg`} alt="" draggable={false} />
);

/** What each confirmation asks; the text takes the member's or the group's name. */
const confirmations = {
  transfer: { title: t.transferTitle, text: t.transferText, confirmText: t.transferConfirm, danger: false },
  remove: { title: t.removeTitle, text: t.removeText, confirmText: t.removeConfirm, danger: true },
  dissolve: { title: t.dissolve, text: t.dissolveText, confirmText: t.dissolveConfirm, danger: true },
  leave: { title: t.leave, text: t.leaveText, confirmText: t.leaveConfirm, danger: true },
};

/** A group's members and settings: rename, picture, owner transfer, removal, adding, leaving and dissolving. */
export function GroupInfoDialog(props: GroupInfoInputs) {
  const model = useGroupInfoModel(props);
  const { conversation, userId, onClose } = props;
  const [details, setDetails] = useState<GroupMember | null>(null);
  const detailsUser = details ? (model.members.find((m) => m.id === details.id) ?? details) : null;
  const savedName = conversation.name;

  const ask = (kind: keyof typeof confirmations, name: string, run: () => Promise<boolean>) => {
    const { title, text, confirmText, danger } = confirmations[kind];
    model.setPending({ title, description: text(name), confirmText, danger, run });
  };
  const askTransfer = (m: GroupMember) => ask("transfer", m.displayName, () => model.transferOwner(m.id));
  const askRemove = (m: GroupMember) =>
    ask("remove", m.displayName, () =>
      model.action(`/conversations/${conversation.id}/members/${encodeURIComponent(m.id)}`, "DELETE"),
    );
  // The rows' handlers stay the same object from render to render, so a key of
  // the search or a change elsewhere in the dialog draws again only the rows it changed.
  const memberActions = useRef<MemberActions>({ details: setDetails, transfer: askTransfer, remove: askRemove });
  memberActions.current.details = setDetails;
  memberActions.current.transfer = askTransfer;
  memberActions.current.remove = askRemove;
  const askLeave = () =>
    model.owner
      ? ask("dissolve", savedName, () => model.action(`/conversations/${conversation.id}`, "DELETE"))
      : ask("leave", savedName, () => model.action(`/conversations/${conversation.id}/leave`, "POST"));

  return (
    <Modal
      title={t.infoTitle}
      description={t.infoDescription(savedName, model.members.length)}
      icon={<GroupIcon size={20} />}
      size="columns"
      mobile="sheet"
      className="group-info-panel"
      busy={model.busy}
      onClose={onClose}
    >
      <ModalBody className="group-info-content">
        <MemberPane
          members={model.orderedMembers}
          userId={userId}
          ownerUserId={conversation.ownerUserId}
          owner={model.owner}
          busy={model.busy}
          actions={memberActions.current}
        />
        <section className="group-info-side-pane">
          {model.owner ? (
            <div className="group-info-setup">
              <AvatarEditButton
                className="group-info-avatar"
                avatar={<GroupAvatar avatarId={model.groupAvatar} />}
                onClick={model.cycleAvatar}
              />
              <Field label={t.groupName} className="group-info-name">
                <div className="group-info-name-row">
                  <TextInput
                    maxLength={groupNameMaxLength}
                    aria-label={t.groupNameAria}
                    value={model.groupName}
                    onChange={(event) => model.setGroupName(event.target.value)}
                  />
                  <Button
                    className="group-info-save"
                    loading={model.busy}
                    disabled={model.busy || model.groupName.trim() === "" || !model.profileDirty}
                    onClick={() => void model.saveGroup()}
                  >
                    {t.save}
                  </Button>
                </div>
              </Field>
            </div>
          ) : (
            <div className="group-info-setup">
              <GroupAvatar avatarId={conversation.avatarId} className="group-info-avatar-static" />
              <div className="group-info-name-static">
                <strong>{savedName}</strong>
                <small>{t.memberLine(model.members.length)}</small>
              </div>
            </div>
          )}
          <ActionCard
            className="group-info-add-entry"
            icon={<UserRoundPlus size={20} />}
            title={t.addEntry}
            description={t.addEntryHint}
            onClick={model.openAdd}
          />
          <AutoDeleteMenu title={t.autoDeleteTitle} />
          {model.error !== "" ? <Notice tone="danger">{model.error}</Notice> : null}
          <ModalFooter className="group-info-footer">
            <span>{model.owner ? t.youOwn : t.youMember}</span>
            <Button variant="danger" className="group-leave-button" disabled={model.busy} onClick={askLeave}>
              <LogOut size={16} aria-hidden="true" />
              {model.owner ? t.dissolve : t.leave}
            </Button>
          </ModalFooter>
        </section>
      </ModalBody>
      {detailsUser ? (
        <UserDetailsDialog user={detailsUser} currentUserId={userId} onClose={() => setDetails(null)} />
      ) : null}
      {model.addOpen ? <AddMembersPanel model={model} /> : null}
      {model.pending ? (
        <ConfirmDialog
          tone={model.pending.danger ? "danger" : "info"}
          title={model.pending.title}
          description={model.pending.description}
          confirmText={model.pending.confirmText ?? t.confirm}
          cancelText={t.cancel}
          busy={model.busy}
          error={model.confirmationError}
          onConfirm={() => void model.runPending()}
          onCancel={() => model.setPending(null)}
        />
      ) : null}
    </Modal>
  );
}

/** What a member row's buttons do; one object for the dialog's life, its functions the latest. */
interface MemberActions {
  details: (member: GroupMember) => void;
  transfer: (member: GroupMember) => void;
  remove: (member: GroupMember) => void;
}

interface MemberPaneProps {
  members: GroupMember[];
  userId: string;
  ownerUserId: string;
  owner: boolean;
  busy: boolean;
  actions: MemberActions;
}

/** The member list and its search; its props stay the same objects while the user types. */
const MemberPane = memo(function MemberPane({ members, userId, ownerUserId, owner, busy, actions }: MemberPaneProps) {
  const search = useMemberSearch(members);
  return (
    <section className="group-info-members-pane">
      <div className="group-info-members-heading">
        <strong>{t.members}</strong>
        <span>{t.memberCount(members.length)}</span>
      </div>
      <SearchBox
        value={search.query}
        onValueChange={search.setQuery}
        placeholder={t.searchPlaceholder}
        aria-label={t.searchMembers}
      />
      {search.shown.length > 0 ? (
        <WindowedList
          className="group-info-member-list"
          items={search.shown}
          rowPitch={63}
          renderItem={(m) => (
            <MemberRow
              key={m.id}
              member={m}
              me={m.id === userId}
              isOwner={m.id === ownerUserId}
              manage={owner && m.id !== userId}
              busy={busy}
              actions={actions}
            />
          )}
        />
      ) : (
        <EmptyState title={t.noMember} description={t.noMemberHint} />
      )}
    </section>
  );
});

interface MemberRowProps {
  member: GroupMember;
  me: boolean;
  isOwner: boolean;
  manage: boolean;
  busy: boolean;
  actions: MemberActions;
}

const MemberRow = memo(function MemberRow({ member, me, isOwner, manage, busy, actions }: MemberRowProps) {
  const onDetails = () => actions.details(member);
  const onTransfer = () => actions.transfer(member);
  const onRemove = () => actions.remove(member);
  return (
    <div className="group-member-row">
      <Button
        variant="ghost"
        className="group-member-profile"
        aria-label={t.viewDetails(member.displayName)}
        title={t.viewDetailsTitle}
        onClick={onDetails}
      >
        {avatar(member.avatarId, "group-member-avatar")}
        <span className="group-member-info">
          <span className="group-member-name">
            <strong>{member.displayName}</strong>
            {me ? <span className="group-member-me">{t.me}</span> : null}
          </span>
          <small>#{member.accountNumber}</small>
        </span>
      </Button>
      {isOwner ? (
        <span className="group-member-owner">
          <Crown size={13} aria-hidden="true" />
          {t.owner}
        </span>
      ) : null}
      {manage ? (
        <>
          <IconButton
            className="group-member-action"
            title={t.transferTo(member.displayName)}
            aria-label={t.transferTo(member.displayName)}
            disabled={busy}
            onClick={onTransfer}
          >
            <Crown size={15} aria-hidden="true" />
          </IconButton>
          <IconButton
            className="group-member-action danger"
            variant="danger"
            title={t.remove(member.displayName)}
            aria-label={t.remove(member.displayName)}
            disabled={busy}
            onClick={onRemove}
          >
            <UserMinus size={15} aria-hidden="true" />
          </IconButton>
        </>
      ) : null}
    </div>
  );
});

function AddMembersPanel({ model }: { model: GroupInfoModel }) {
  const chosenIds = new Set(model.addSelection);
  const chosen = model.candidates.filter((c) => chosenIds.has(c.id));
  const k = model.addSelection.length;
  return (
    <Modal
      title={t.addTitle}
      description={t.addDescription}
      icon={<UserRoundPlus size={20} aria-hidden="true" />}
      mobile="sheet"
      className="group-add-panel"
      busy={model.busy}
      onClose={() => model.setAddOpen(false)}
    >
      <ModalBody className="group-add-content">
        {k > 0 ? (
          <ChoiceSummary className="group-add-selection" chipsClassName="group-add-chips" count={t.addCount(k)}>
            {chosen.map((c) => (
              <Chip
                key={c.id}
                label={c.displayName}
                picture={avatar(c.avatarId)}
                onRemove={() => model.toggleCandidate(c.id)}
              />
            ))}
          </ChoiceSummary>
        ) : null}
        <SearchBox
          value={model.addQuery}
          onValueChange={model.setAddQuery}
          placeholder={t.searchPlaceholder}
          aria-label={t.searchContacts}
        />
        {model.visibleCandidates.length > 0 ? (
          <WindowedList
            className="group-add-list"
            items={model.visibleCandidates}
            rowPitch={61}
            renderItem={(c) => (
              <SelectionOption
                key={c.id}
                title={c.displayName}
                description={`#${c.accountNumber}`}
                picture={avatar(c.avatarId)}
                selected={chosenIds.has(c.id)}
                onClick={() => model.toggleCandidate(c.id)}
              />
            )}
          />
        ) : (
          <EmptyState title={t.noCandidate} description={t.noCandidateHint} />
        )}
        {model.addError !== "" ? <Notice tone="danger">{model.addError}</Notice> : null}
      </ModalBody>
      <ModalFooter className="group-add-footer">
        <span>{k > 0 ? t.chosen(k) : t.noneChosen}</span>
        <Button
          className="group-add-submit"
          loading={model.busy}
          disabled={model.busy || k === 0}
          onClick={() => void model.confirmAdd()}
        >
          {model.busy ? t.adding : t.add}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
