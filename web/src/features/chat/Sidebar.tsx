import { memo, useEffect, useRef } from "react";
import { MonitorSmartphone, Settings, UserPlus } from "lucide-react";
import { Button, IconButton, SearchBox, WindowedList, cx } from "../../kit";
import { visibleContactRequests, type ConversationModel } from "../conversations";
import type { ContactRequest, Conversation } from "../../service";
import { cutMessageText } from "../../lib/longText";
import { GroupAvatar, GroupIcon, userAvatarUrl } from "./avatars";
import { formatListTime } from "./time";
import { sidebarTexts } from "./texts";
import "./chat.css";

export type SidebarModel = Pick<
  ConversationModel,
  | "profile"
  | "online"
  | "reconnecting"
  | "searchQuery"
  | "searchStatus"
  | "contactRequests"
  | "visibleConversations"
  | "unreadCounts"
  | "selected"
  | "setSearchQuery"
  | "setSelected"
  | "setLanOpen"
  | "setSettingsOpen"
  | "setAddContactOpen"
  | "setCreateGroupOpen"
  | "setProfileName"
  | "setProfileAvatar"
  | "retrySearch"
>;

/** The left column of the signed-in layout: the user, the search, contact requests and the conversations. */
export function Sidebar({ model }: { model: SidebarModel }) {
  const searching = model.searchQuery.trim() !== "";
  const requests = visibleContactRequests(model.contactRequests, model.searchQuery);
  const conversations = model.visibleConversations;
  const panel = useRef<HTMLElement>(null);
  const openAtStart = useRef(model.selected !== "");
  // Signed in, or unlocked, with no conversation open: no text area takes the
  // keys, and the form that had them is gone; the search is where the user
  // starts. A frame later, so whatever was drawn with the list (a dialog, an
  // opened conversation) takes them first.
  useEffect(() => {
    if (openAtStart.current) return undefined;
    const frame = requestAnimationFrame(() => {
      const active = document.activeElement;
      if (active !== null && active !== document.body) return;
      panel.current
        ?.querySelector<HTMLInputElement>('.search-row input[type="search"]')
        ?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <aside ref={panel} className="conversation-panel">
      <header className="profile-bar">
        <img className="profile-avatar" src={userAvatarUrl(model.profile.avatarId)} alt="" draggable={false} />
        <div className="profile-identity">
          <strong className="profile-name">{model.profile.displayName}</strong>
          {!model.online && model.reconnecting ? (
            <span className="profile-reconnecting">{sidebarTexts.reconnectingLine}</span>
          ) : null}
          <span className="profile-status">
            {model.online ? sidebarTexts.statusOnline : sidebarTexts.statusReconnecting}
          </span>
        </div>
        <IconButton aria-label={sidebarTexts.lan} title={sidebarTexts.lan} onClick={() => model.setLanOpen(true)}>
          <MonitorSmartphone size={18} aria-hidden="true" />
        </IconButton>
        <IconButton
          aria-label={sidebarTexts.settings}
          title={sidebarTexts.settings}
          onClick={() => {
            model.setProfileName(model.profile.displayName);
            model.setProfileAvatar(model.profile.avatarId);
            model.setSettingsOpen(true);
          }}
        >
          <Settings size={18} aria-hidden="true" />
        </IconButton>
      </header>
      <div className="search-row">
        <SearchBox
          value={model.searchQuery}
          onValueChange={model.setSearchQuery}
          placeholder={sidebarTexts.search}
          aria-label={sidebarTexts.search}
          frameClassName="conversation-search"
        />
        <IconButton
          aria-label={sidebarTexts.addContact}
          title={sidebarTexts.addContact}
          onClick={() => model.setAddContactOpen(true)}
        >
          <UserPlus size={18} aria-hidden="true" />
        </IconButton>
        <IconButton
          aria-label={sidebarTexts.createGroup}
          title={sidebarTexts.createGroup}
          onClick={() => model.setCreateGroupOpen(true)}
        >
          <GroupIcon />
        </IconButton>
      </div>
      <nav className="conversation-list" aria-label={sidebarTexts.listLabel}>
        {searching ? (
          <div className="conversation-search-status" aria-live="polite">
            {model.searchStatus === "loading" ? (
              <span>{sidebarTexts.searching}</span>
            ) : model.searchStatus === "error" ? (
              <Button variant="ghost" size="small" onClick={() => model.retrySearch()}>
                {sidebarTexts.searchRetry}
              </Button>
            ) : model.searchStatus === "complete" && conversations.length === 0 && requests.length === 0 ? (
              <span>{sidebarTexts.noResult}</span>
            ) : null}
          </div>
        ) : null}
        {requests.map((request) => (
          <RequestRow
            key={request.id}
            request={request}
            selected={model.selected === `request:${request.id}`}
            onSelect={model.setSelected}
          />
        ))}
        <WindowedList
          className="conversation-rows"
          inParent
          items={conversations}
          rowPitch={85}
          renderItem={(conversation) => (
            <ConversationRow
              key={conversation.id}
              conversation={conversation}
              unread={model.unreadCounts[conversation.id] ?? conversation.unreadCount ?? 0}
              selected={model.selected === conversation.id}
              onSelect={model.setSelected}
            />
          )}
        />
        {searching && conversations.length === 0 ? (
          <p className="conversation-no-match">{sidebarTexts.noConversationMatch}</p>
        ) : null}
      </nav>
    </aside>
  );
}

const RequestRow = memo(function RequestRow({
  request,
  selected,
  onSelect,
}: {
  request: ContactRequest;
  selected: boolean;
  onSelect: (key: string) => void;
}) {
  return (
    <button
      type="button"
      className={cx("conversation-row", "request-row", selected && "selected")}
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(`request:${request.id}`)}
    >
      <span className="conversation-avatar-frame online">
        <img className="conversation-avatar" src={userAvatarUrl(request.user.avatarId)} alt="" draggable={false} />
      </span>
      <span className="conversation-row-text">
        <span className="conversation-row-top">
          <strong className="conversation-name">{request.user.displayName}</strong>
          <time className="conversation-time">{formatListTime(request.createdAt)}</time>
        </span>
        <span className="conversation-row-bottom">
          <span className="conversation-preview">
            {request.message !== "" ? request.message : sidebarTexts.requestFallback}
          </span>
          <span className="request-tag">{sidebarTexts.requestTag}</span>
        </span>
      </span>
    </button>
  );
});

const ConversationRow = memo(function ConversationRow({
  conversation,
  unread,
  selected,
  onSelect,
}: {
  conversation: Conversation;
  unread: number;
  selected: boolean;
  onSelect: (key: string) => void;
}) {
  const group = conversation.kind === "GROUP";
  const other = conversation.otherUser;
  const online = other?.online === true;
  const name = group
    ? conversation.group?.name || sidebarTexts.groupFallback
    : other?.displayName || sidebarTexts.contactFallback;
  const last = conversation.lastMessage;
  return (
    <button
      type="button"
      className={cx("conversation-row", selected && "selected")}
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(conversation.id)}
    >
      {group ? (
        <GroupAvatar avatarId={conversation.group?.avatarId ?? 1} className="conversation-group-avatar" />
      ) : (
        <span className={cx("conversation-avatar-frame", online ? "online" : "offline")}>
          <img className="conversation-avatar" src={userAvatarUrl(other?.avatarId ?? 1)} alt="" draggable={false} />
          <span
            className={cx("presence-dot", online ? "online" : "offline")}
            role="img"
            aria-label={online ? sidebarTexts.online : sidebarTexts.offline}
          />
        </span>
      )}
      <span className="conversation-row-text">
        <span className="conversation-row-top">
          <strong className="conversation-name">
            <span className="conversation-name-text">{name}</span>
            {group ? (
              <span className="conversation-group-count">
                <GroupIcon />
                {conversation.group?.memberCount ?? 0}
              </span>
            ) : null}
          </strong>
          <time className="conversation-time">{last ? formatListTime(last.acceptedAt) : ""}</time>
        </span>
        <span className="conversation-row-bottom">
          <span className="conversation-preview">
            {last?.text ? cutMessageText(last.text) : sidebarTexts.startChat}
          </span>
          {unread > 0 ? (
            <span className="unread-badge" aria-label={sidebarTexts.unreadLabel(unread)}>
              {unread > 99 ? "99+" : unread}
            </span>
          ) : null}
        </span>
      </span>
    </button>
  );
});
