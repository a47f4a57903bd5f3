import { ChevronLeft } from "lucide-react";
import { Button, IconButton, cx } from "../../../kit";
import type { ConversationModel } from "../../conversations";
import { GroupAvatar, GroupIcon } from "../avatars";
import type { MemberMap } from "../groupMembers";
import { paneTexts } from "../texts";

export function BackButton({ model }: { model: ConversationModel }) {
  return (
    <IconButton
      className="mobile-back"
      aria-label={paneTexts.back}
      title={paneTexts.back}
      onClick={() => model.setSelected("")}
    >
      <ChevronLeft size={20} aria-hidden="true" />
    </IconButton>
  );
}

export function ConversationHeader({
  model,
  members,
  onOpenContactDetails,
}: {
  model: ConversationModel;
  members: MemberMap | undefined;
  onOpenContactDetails?: () => void;
}) {
  const active = model.active!;
  if (active.kind === "GROUP") {
    const name = model.activeName;
    const total = active.group?.memberCount ?? 0;
    const onlineCount = members ? [...members.values()].filter((m) => m.online).length : null;
    return (
      <header className="conversation-header">
        <BackButton model={model} />
        <div className="conversation-header-name">
          <Button
            variant="ghost"
            className="conversation-contact-name conversation-group-info"
            aria-label={paneTexts.groupInfoLabel(name)}
            title={paneTexts.groupInfoTitle}
            onClick={() => model.setGroupInfoOpen(true)}
          >
            <GroupAvatar avatarId={active.group?.avatarId ?? 1} className="conversation-header-avatar" />
            <span>{name}</span>
          </Button>
          <span
            className="conversation-member-count"
            title={paneTexts.memberCountTitle}
            aria-label={paneTexts.memberCountLabel(onlineCount, total)}
          >
            <GroupIcon size={11} />
            {onlineCount ?? "—"}/{total}
          </span>
        </div>
      </header>
    );
  }
  const other = active.otherUser;
  const online = other?.online === true;
  return (
    <header className="conversation-header">
      <BackButton model={model} />
      <div className="conversation-header-name">
        <span
          className={cx("conversation-presence-dot", online ? "online" : "offline")}
          role="img"
          aria-label={online ? paneTexts.online : paneTexts.offline}
        />
        {other ? (
          <>
            <Button
              variant="ghost"
              className="conversation-contact-name"
              aria-label={paneTexts.userDetailsLabel(model.activeName)}
              title={paneTexts.userDetailsTitle}
              onClick={() => onOpenContactDetails?.()}
            >
              <span>{model.activeName}</span>
            </Button>
            <small className="conversation-account-number">
              <span className="account-number-prefix">#</span>
              {other.accountNumber}
            </small>
          </>
        ) : (
          <strong className="conversation-contact-name">{model.activeName}</strong>
        )}
      </div>
    </header>
  );
}
