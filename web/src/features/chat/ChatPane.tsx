import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import {
  ArrowDown,
  Check,
  CheckCheck,
  ChevronLeft,
  Copy,
  FileText,
  Pause,
  Play,
  Quote,
  RotateCcw,
  Trash,
  X,
} from "lucide-react";
import { Button, IconButton, Notice, cx } from "../../kit";
import { canRecall, isRecalled, messageGrouping, type ConversationModel, type TransferRecord } from "../conversations";
import type { AuthUser } from "../../service";
import type { ContactRequest, GroupMember, Message, MessageQuote } from "../../service";
import { copyTextToClipboard } from "../../host";
import { asError, errorText } from "../../lib/errorText";
import { seqValue } from "../../lib/seq";
import { formatFileSize } from "../../lib/fileSize";
import { middleEllipsis } from "../../lib/ellipsis";
import { GroupAvatar, GroupIcon, firstCharacter, userAvatarUrl } from "./avatars";
import { useGroupMembers, type MemberMap } from "./groupMembers";
import { MessageBubbleFrame } from "./menu/MessageBubbleFrame";
import { MessageMenu, type MenuAction } from "./menu/MessageMenu";
import { formatFullTime, formatMessageTime } from "./time";
import {
  FileMessage,
  TransferProgressOverlay,
  UploadTaskRow,
  fileMenuItems,
  type FileMessageHandle,
} from "../transfer";
import { menuItemTexts, paneTexts } from "./texts";
import "./chat.css";

/** The person behind a row, as the row shows them. */
export interface DetailsUser {
  id: string;
  displayName: string;
  avatarId: number;
  accountNumber?: string;
}

export interface MemberDetailsTarget {
  conversationId: string;
  user: DetailsUser;
}

export interface ComposerSlotProps {
  model: ConversationModel;
  group: boolean;
  members: MemberMap | undefined;
}

export interface ChatPaneProps {
  model: ConversationModel;
  /** The shell shows the other user's details dialog of a direct conversation. */
  onOpenContactDetails?: () => void;
  /** The composer under the message list. */
  renderComposer?: (props: ComposerSlotProps) => ReactNode;
  /** The details dialog of a group member (or of the user), closed through `onClose`. */
  renderMemberDetails?: (target: MemberDetailsTarget, onClose: () => void) => ReactNode;
  /** Told whether a member's details are drawn over the conversation (it then counts as covered). */
  onMemberDetailsChange?: (open: boolean) => void;
}

interface MessageMenuState {
  menuId: number;
  x: number;
  y: number;
  hasFile: boolean;
  onCopy?: () => unknown;
  getActions?: () => MenuAction[];
}

const menuRefreshMs = 1000;
const noMessages: Message[] = [];
const unknownPerson: RowPerson = { name: paneTexts.unknownUser, avatarId: null, details: null };

/**
 * The right-hand side of the signed-in screen: the selected conversation, a
 * selected contact request, or the welcome placeholder.
 */
export function ChatPane({
  model,
  onOpenContactDetails,
  renderComposer,
  renderMemberDetails,
  onMemberDetailsChange,
}: ChatPaneProps) {
  const { active, selectedRequest } = model;
  if (active) {
    return (
      <ConversationView
        model={model}
        onOpenContactDetails={onOpenContactDetails}
        renderComposer={renderComposer}
        renderMemberDetails={renderMemberDetails}
        onMemberDetailsChange={onMemberDetailsChange}
      />
    );
  }
  if (selectedRequest) return <RequestView model={model} request={selectedRequest} />;
  return (
    <section className="chat-pane chat-pane-welcome">
      <div className="empty-chat">
        <ProgramIcon />
        <span className="empty-chat-kicker">{paneTexts.welcomeKicker}</span>
        <h2>{paneTexts.welcomeHeading}</h2>
        <p>{paneTexts.welcomeLine}</p>
      </div>
    </section>
  );
}

function ProgramIcon() {
  return (
    <span className="empty-chat-logo">
      <img src="/favicon.ico" alt="" draggable={false} />
    </span>
  );
}

export function EmptyChat({ name }: { name?: string }) {
  const named = name !== undefined && name !== "";
  return (
    <div className="empty-chat">
      <ProgramIcon />
      <span className="empty-chat-kicker">{paneTexts.welcomeKicker}</span>
      <h2>{named ? name : paneTexts.emptyHeadingFallback}</h2>
      <p>{named ? paneTexts.emptyWithName : paneTexts.emptyWithoutName}</p>
    </div>
  );
}

function BackButton({ model }: { model: ConversationModel }) {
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

// ---------------------------------------------------------------------------
// The contact-request view

function RequestView({ model, request }: { model: ConversationModel; request: ContactRequest }) {
  const [posting, setPosting] = useState(false);
  const [failure, setFailure] = useState("");
  const postingRef = useRef(false);
  useEffect(() => {
    setFailure("");
  }, [request.id]);
  const answer = async (accept: boolean) => {
    // One answer at a time: a second click while the first is posted would post twice.
    if (postingRef.current) return;
    postingRef.current = true;
    setPosting(true);
    setFailure("");
    try {
      await model.respondToRequest(request.id, accept);
    } catch (error) {
      setFailure(errorText(error, paneTexts.requestFailed));
    } finally {
      postingRef.current = false;
      setPosting(false);
    }
  };
  const accountNumber = (request.user as { accountNumber?: string }).accountNumber;
  return (
    <section className="chat-pane chat-pane-request">
      <header className="conversation-header">
        <BackButton model={model} />
        <div className="conversation-header-name">
          <strong>{request.user.displayName}</strong>
          {accountNumber ? (
            <small className="conversation-account-number">
              <span className="account-number-prefix">#</span>
              {accountNumber}
            </small>
          ) : null}
        </div>
      </header>
      <div className="message-list request-message-list">
        <div className="message-row theirs">
          <img className="message-avatar" src={userAvatarUrl(request.user.avatarId)} alt="" draggable={false} />
          <div className="message-bubble request-bubble">
            <strong className="request-title">{paneTexts.requestTitle}</strong>
            {request.message !== "" ? <p className="request-message-text">{request.message}</p> : null}
            <time className="request-time">{formatFullTime(request.createdAt)}</time>
          </div>
        </div>
      </div>
      <div className="request-actions">
        <Button className="request-accept" disabled={posting} onClick={() => void answer(true)}>
          {paneTexts.accept}
        </Button>
        <Button className="request-decline" variant="danger" disabled={posting} onClick={() => void answer(false)}>
          {paneTexts.decline}
        </Button>
      </div>
      {failure !== "" ? (
        <Notice tone="danger" className="request-error">
          {failure}
        </Notice>
      ) : null}
      <p className="request-hint">{paneTexts.requestHint}</p>
    </section>
  );
}

// ---------------------------------------------------------------------------
// The conversation view

interface RowPerson {
  name: string;
  avatarId: number | null;
  details: DetailsUser | null;
}

/** Everything a row needs from the pane, through one stable object so rows redraw only when their message does. */
interface RowHandlers {
  openMenu: (x: number, y: number, hasFile: boolean, message: Message, name: string) => void;
  openRecalledMenu: (x: number, y: number, message: Message) => void;
  openDetails: (user: DetailsUser) => void;
  locateQuote: (quote: MessageQuote) => void;
  startReEdit: (message: Message) => void;
  /** The file cards on screen register their handles for the message menu. */
  fileCard: (messageId: string, handle: FileMessageHandle | null) => void;
  fileCardChanged: () => void;
  auth: ConversationModel["auth"];
}

function ConversationView({
  model,
  onOpenContactDetails,
  renderComposer,
  renderMemberDetails,
  onMemberDetailsChange,
}: Omit<ChatPaneProps, "model"> & { model: ConversationModel }) {
  const active = model.active!;
  const group = active.kind === "GROUP";
  const members = useGroupMembers(active, model.online, model.groupInfoOpen);
  const selected = model.selected;
  const messages = model.messages[selected] ?? noMessages;
  const page = model.pageState;
  const userId = model.auth.user.id;

  const [menu, setMenu] = useState<MessageMenuState | null>(null);
  const [, setMenuTick] = useState(0);
  const menuCounter = useRef(0);
  const [detailsTarget, setDetailsTarget] = useState<MemberDetailsTarget | null>(null);
  const latest = useRef(model);
  latest.current = model;

  useEffect(() => {
    setMenu(null);
    setDetailsTarget(null);
  }, [selected]);
  // A rebuilt message list (new, changed, recalled or deleted messages) closes the menu.
  useEffect(() => {
    setMenu(null);
  }, [messages]);

  const fileCards = useRef(new Map<string, FileMessageHandle>());

  const openMenu = useCallback((state: Omit<MessageMenuState, "menuId">) => {
    const built = state.getActions ? state.getActions() : state.onCopy ? [true] : [];
    if (built.length === 0) {
      setMenu(null);
      return;
    }
    menuCounter.current += 1;
    setMenu({ ...state, menuId: menuCounter.current });
  }, []);

  const messageActions = useCallback((message: Message, name: string): MenuAction[] => {
    const m = latest.current;
    const items: MenuAction[] = [
      {
        label: menuItemTexts.quote,
        icon: Quote,
        run: () => m.quoteMessage(message, name),
        disabled: m.textSubmitting.has(m.selected),
      },
    ];
    if (m.online && canRecall(message, m.auth.user.id)) {
      items.push({ label: menuItemTexts.recall, icon: RotateCcw, run: () => latest.current.recall(message) });
    }
    items.push({
      label: menuItemTexts.delete,
      icon: Trash,
      danger: true,
      run: () => latest.current.deleteMessage(message),
    });
    return items;
  }, []);

  const handlers = useMemo<RowHandlers>(
    () => ({
      openMenu: (x, y, hasFile, message, name) => {
        // File cards and their items belong to the file transfer; until a card registers, a file offers the message items.
        const copy = message.file
          ? undefined
          : async () => {
              if (message.text === null) throw new Error(paneTexts.copyEncrypted);
              try {
                await copyTextToClipboard(message.text);
              } catch (error) {
                throw asError(error);
              }
            };
        openMenu({
          x,
          y,
          hasFile,
          onCopy: copy,
          getActions: () => [
            ...(copy ? [{ label: menuItemTexts.copy, icon: Copy, run: copy }] : []),
            ...(message.file ? fileMenuItems(message.file, fileCards.current.get(message.id)) : []),
            ...messageActions(message, name),
          ],
        });
      },
      openRecalledMenu: (x, y, message) =>
        openMenu({
          x,
          y,
          hasFile: false,
          getActions: () => [
            {
              label: menuItemTexts.delete,
              icon: Trash,
              danger: true,
              run: () => latest.current.deleteMessage(message),
            },
          ],
        }),
      openDetails: (user) => setDetailsTarget({ conversationId: latest.current.selected, user }),
      locateQuote: (quote) => void latest.current.locateQuote(quote),
      startReEdit: (message) => latest.current.startReEdit(message),
      fileCard: (messageId, handle) => {
        if (handle) fileCards.current.set(messageId, handle);
        else fileCards.current.delete(messageId);
      },
      fileCardChanged: () => setMenuTick((n) => n + 1),
      auth: model.auth,
    }),
    [messageActions, openMenu, model.auth],
  );

  const openUploadMenu = useCallback(
    (x: number, y: number, recordId: string) =>
      openMenu({ x, y, hasFile: true, getActions: () => uploadActions(latest.current.transfers, recordId) }),
    [openMenu],
  );

  // While a menu is open its items follow the clock (the recall window) and the transfers.
  useEffect(() => {
    if (!menu) return undefined;
    const timer = setInterval(() => setMenuTick((n) => n + 1), menuRefreshMs);
    return () => clearInterval(timer);
  }, [menu]);
  const menuActions = menu?.getActions ? menu.getActions() : undefined;
  useEffect(() => {
    if (menu && menuActions !== undefined && menuActions.length === 0) setMenu(null);
  }, [menu, menuActions]);

  const closeMenu = useCallback((menuId: number) => {
    setMenu((held) => (held && held.menuId === menuId ? null : held));
  }, []);

  // One object per person for as long as nothing about them changes, so rows are not redrawn needlessly.
  const user: AuthUser = model.auth.user;
  const { displayName: ownName, avatarId: ownAvatar } = model.profile;
  const own = useMemo<RowPerson>(
    () => ({ name: ownName, avatarId: ownAvatar, details: { ...user, displayName: ownName, avatarId: ownAvatar } }),
    [user, ownName, ownAvatar],
  );
  const peer = useMemo<RowPerson>(
    () => ({ name: model.activeName || paneTexts.unknownUser, avatarId: model.activeAvatarId ?? null, details: null }),
    [model.activeName, model.activeAvatarId],
  );
  const groupPeople = useMemo(() => {
    const people = new Map<string, RowPerson>();
    for (const member of members?.values() ?? []) {
      people.set(member.id, { name: member.displayName, avatarId: member.avatarId, details: member });
    }
    return people;
  }, [members]);
  const person = useCallback(
    (senderId: string): RowPerson => {
      if (senderId === userId) return own;
      if (group) return groupPeople.get(senderId) ?? unknownPerson;
      return peer;
    },
    [userId, own, group, groupPeople, peer],
  );
  const readMark = seqValue(model.activeReadSeq);

  const memberDetailsShown =
    detailsTarget !== null && detailsTarget.conversationId === selected && group && renderMemberDetails !== undefined;
  useEffect(() => {
    onMemberDetailsChange?.(memberDetailsShown);
  }, [memberDetailsShown, onMemberDetailsChange]);
  useEffect(() => () => onMemberDetailsChange?.(false), [onMemberDetailsChange]);

  const uploads = model.transfers.filter(
    (t) => t.conversationId === selected && t.outgoing && t.status !== "已完成" && t.status !== "已取消",
  );
  const anyTransfer = model.transfers.some((t) => t.conversationId === selected);
  const unread = model.unreadCounts[selected] ?? 0;
  const ownerId = active.group?.ownerUserId;

  return (
    <section className="chat-pane">
      <ConversationHeader model={model} members={members} onOpenContactDetails={onOpenContactDetails} />
      <div className="message-viewport">
        <div ref={model.messageList} className="message-list" tabIndex={0} aria-label={paneTexts.messagesLabel}>
          <div ref={model.messageContent} className="message-content">
            <div className="message-history-header">
              {page.loading === "older" ? (
                <span role="status">{paneTexts.loadingOlder}</span>
              ) : page.loading === "initial" ? (
                <span role="status">{paneTexts.loadingInitial}</span>
              ) : page.error !== undefined && page.error !== "newer" ? (
                <Button variant="ghost" size="small" onClick={() => void model.retryPage()}>
                  {page.error === "older" ? paneTexts.retryOlder : paneTexts.retryInitial}
                </Button>
              ) : model.showHistoryStart && page.ready && !page.hasOlder && page.items.length > 0 ? (
                <span role="status">{paneTexts.historyStart}</span>
              ) : null}
            </div>
            {page.ready && messages.length === 0 && !anyTransfer ? <EmptyChat name={model.activeName} /> : null}
            {chunksOf(messages).map((chunk) => (
              <MessageChunk
                key={chunk.key}
                messages={chunk.messages}
                previous={chunk.previous}
                userId={userId}
                group={group}
                person={person}
                ownerId={ownerId}
                readMark={readMark}
                unreadStartId={model.unreadStartId}
                highlightedMessage={model.highlightedMessage}
                recalledDrafts={model.recalledDrafts}
                reEditDisabled={model.textSubmitting.has(selected)}
                handlers={handlers}
              />
            ))}
            {page.loading === "newer" ? (
              <p className="message-page-status" role="status">
                {paneTexts.loadingNewer}
              </p>
            ) : page.error === "newer" ? (
              <Button
                variant="ghost"
                size="small"
                className="message-page-status"
                onClick={() => void model.retryPage()}
              >
                {paneTexts.retryNewer}
              </Button>
            ) : page.loading === "latest" ? (
              <p className="message-page-status" role="status">
                {paneTexts.loadingLatest}
              </p>
            ) : null}
            {uploads.map((record) => (
              <UploadRow
                key={record.id}
                record={record}
                profileAvatarId={model.profile.avatarId}
                onOpenMenu={openUploadMenu}
              />
            ))}
          </div>
        </div>
        {model.awayFromBottom || page.hasNewer ? (
          <Button
            variant="secondary"
            className="message-latest-button"
            data-unread={unread > 0 ? "true" : undefined}
            aria-label={unread > 0 ? paneTexts.newMessagesLabel(unread) : paneTexts.toBottom}
            disabled={page.loading === "latest"}
            loading={page.loading === "latest"}
            onClick={() => void model.scrollToLatest(true)}
          >
            <ArrowDown size={16} aria-hidden="true" />
            {unread > 0 ? (
              <>
                <span className="message-latest-count">{unread}</span>
                {paneTexts.newMessagesSuffix}
              </>
            ) : (
              paneTexts.toBottom
            )}
          </Button>
        ) : null}
      </div>
      {renderComposer ? renderComposer({ model, group, members }) : null}
      {menu && menuActions && menuActions.length > 0 ? (
        <MessageMenu
          key={menu.menuId}
          x={menu.x}
          y={menu.y}
          hasFile={menu.hasFile}
          onCopy={menu.onCopy}
          actions={menuActions}
          onClose={() => closeMenu(menu.menuId)}
        />
      ) : null}
      {memberDetailsShown ? renderMemberDetails!(detailsTarget!, () => setDetailsTarget(null)) : null}
    </section>
  );
}

function uploadActions(transfers: TransferRecord[], recordId: string): MenuAction[] {
  const record = transfers.find((t) => t.id === recordId);
  if (!record) return [];
  const items: MenuAction[] = [];
  if (record.status === "已暂停" && record.resume)
    items.push({ label: menuItemTexts.resumeUpload, icon: Play, run: record.resume });
  if (record.status === "上传中" && record.pause)
    items.push({ label: menuItemTexts.pauseUpload, icon: Pause, run: record.pause });
  if (record.status === "失败" && record.retry)
    items.push({ label: menuItemTexts.resumeUpload, icon: RotateCcw, run: record.retry });
  if (record.cancel && ["等待发送", "上传中", "已暂停", "失败"].includes(record.status)) {
    items.push({
      label: record.status === "上传中" ? menuItemTexts.cancelUpload : menuItemTexts.cancelSend,
      icon: X,
      run: record.cancel,
    });
  }
  return items;
}

function ConversationHeader({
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
              {model.activeName}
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

// ---------------------------------------------------------------------------
// Rows

/**
 * Rows go in chunks of sequence numbers, each drawn by a memoised component
 * into a box of its own: when a page is added above or a message arrives
 * below, only the chunks whose messages changed are compared row by row and
 * laid out again, however long the list.
 */
const chunkSpan = 64n;

interface Chunk {
  key: string;
  messages: Message[];
  previous: Message | null;
}

function chunksOf(messages: Message[]): Chunk[] {
  const chunks: Chunk[] = [];
  let current: Chunk | null = null;
  let currentIndex = -1n;
  for (let i = 0; i < messages.length; i += 1) {
    const message = messages[i]!;
    const index = seqValue(message.seq) / chunkSpan;
    if (current === null || index !== currentIndex) {
      current = { key: `chunk-${index}`, messages: [], previous: i > 0 ? messages[i - 1]! : null };
      currentIndex = index;
      chunks.push(current);
    }
    current.messages.push(message);
  }
  return chunks;
}

interface MessageChunkProps {
  messages: Message[];
  previous: Message | null;
  userId: string;
  group: boolean;
  person: (senderId: string) => RowPerson;
  ownerId: string | undefined;
  readMark: bigint;
  unreadStartId: string | null;
  highlightedMessage: string;
  recalledDrafts: Readonly<Record<string, string>>;
  reEditDisabled: boolean;
  handlers: RowHandlers;
}

const MessageChunk = memo(
  function MessageChunk({
    messages,
    previous,
    userId,
    group,
    person,
    ownerId,
    readMark,
    unreadStartId,
    highlightedMessage,
    recalledDrafts,
    reEditDisabled,
    handlers,
  }: MessageChunkProps) {
    return (
      <div className="message-chunk">
        {messages.map((message, i) => (
          <MessageRow
            key={message.id}
            message={message}
            previous={i > 0 ? messages[i - 1]! : previous}
            unreadStart={unreadStartId === message.id}
            unreadStartId={unreadStartId}
            mine={message.senderUserId === userId}
            group={group}
            person={person(message.senderUserId)}
            owner={ownerId !== undefined && ownerId === message.senderUserId}
            read={message.senderUserId === userId && seqValue(message.seq) <= readMark}
            highlighted={highlightedMessage === message.id}
            reEditText={recalledDrafts[message.id]}
            reEditDisabled={reEditDisabled}
            handlers={handlers}
          />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.previous === b.previous &&
    a.messages.length === b.messages.length &&
    a.messages.every((m, i) => m === b.messages[i]) &&
    a.userId === b.userId &&
    a.group === b.group &&
    a.person === b.person &&
    a.ownerId === b.ownerId &&
    a.readMark === b.readMark &&
    a.unreadStartId === b.unreadStartId &&
    a.highlightedMessage === b.highlightedMessage &&
    a.recalledDrafts === b.recalledDrafts &&
    a.reEditDisabled === b.reEditDisabled &&
    a.handlers === b.handlers,
);

interface MessageRowProps {
  message: Message;
  previous: Message | null;
  unreadStart: boolean;
  unreadStartId: string | null;
  mine: boolean;
  group: boolean;
  person: RowPerson;
  owner: boolean;
  read: boolean;
  highlighted: boolean;
  reEditText: string | undefined;
  reEditDisabled: boolean;
  handlers: RowHandlers;
}

function samePerson(a: RowPerson, b: RowPerson): boolean {
  return a.name === b.name && a.avatarId === b.avatarId && a.details === b.details;
}

const MessageRow = memo(
  function MessageRow({
    message,
    previous,
    unreadStart,
    unreadStartId,
    mine,
    group,
    person,
    owner,
    read,
    highlighted,
    reEditText,
    reEditDisabled,
    handlers,
  }: MessageRowProps) {
    if (isRecalled(message)) {
      const text = mine ? paneTexts.ownRecall : group ? paneTexts.memberRecall(person.name) : paneTexts.peerRecall;
      return (
        <div
          className="message-recall-notice"
          role="status"
          data-message-id={message.id}
          data-message-seq={message.seq}
          onContextMenu={(event: MouseEvent) => {
            event.preventDefault();
            handlers.openRecalledMenu(event.clientX, event.clientY, message);
          }}
        >
          <span>{text}</span>
          {mine && reEditText !== undefined ? (
            <Button
              variant="ghost"
              size="small"
              disabled={reEditDisabled}
              onClick={() => handlers.startReEdit(message)}
            >
              {paneTexts.reEdit}
            </Button>
          ) : null}
        </div>
      );
    }
    const { showTime, showSender } = messageGrouping(message, previous, unreadStartId);
    const detailsButton = (className: string, children: ReactNode) => (
      <button
        type="button"
        className={className}
        aria-label={paneTexts.userDetailsLabel(person.name)}
        title={person.details ? paneTexts.userDetailsTitle : paneTexts.userDetailsUnavailable}
        disabled={!person.details}
        onClick={() => person.details && handlers.openDetails(person.details)}
      >
        {children}
      </button>
    );
    const avatar =
      person.avatarId !== null ? (
        <img className="message-avatar" src={userAvatarUrl(person.avatarId)} alt="" draggable={false} />
      ) : (
        <span className="message-avatar message-avatar-fallback">{firstCharacter(person.name)}</span>
      );
    return (
      <>
        {unreadStart ? (
          <div className="message-unread-divider">
            <span>{paneTexts.unreadDivider}</span>
          </div>
        ) : null}
        {showTime ? (
          <div className="message-time-divider">
            <span>{formatMessageTime(message.acceptedAt)}</span>
          </div>
        ) : null}
        <div
          className={cx(
            "message-row",
            mine ? "mine" : "theirs",
            group && "group-message",
            group && !showSender && "message-continuation",
          )}
          data-message-id={message.id}
          data-message-seq={message.seq}
          data-quote-highlight={highlighted ? "true" : undefined}
        >
          {!group ? avatar : showSender ? detailsButton("message-avatar-button", avatar) : null}
          <div className="message-body">
            {group && showSender ? (
              <div className="message-sender">
                {detailsButton("message-sender-name message-sender-button", person.name)}
                {owner ? <span className="message-sender-title">{paneTexts.owner}</span> : null}
              </div>
            ) : null}
            <div className="message-bubble-line">
              <MessageBubbleFrame
                hasFile={message.file !== null}
                onOpenMenu={(x, y, hasFile) => handlers.openMenu(x, y, hasFile, message, person.name)}
              >
                {message.file ? (
                  <FileMessage
                    key={message.file.id}
                    file={message.file}
                    auth={handlers.auth}
                    onHandle={(handle) => handlers.fileCard(message.id, handle)}
                    onStateChange={handlers.fileCardChanged}
                  />
                ) : (
                  <p className="message-text">{message.text ?? paneTexts.encrypted}</p>
                )}
              </MessageBubbleFrame>
              {mine && !group ? (
                <span
                  className={cx("message-read-status-outside", read ? "read" : "unread")}
                  title={read ? paneTexts.read : paneTexts.unread}
                  aria-label={read ? paneTexts.read : paneTexts.unread}
                  role="img"
                >
                  {read ? <CheckCheck size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
                </span>
              ) : null}
            </div>
            {message.quote ? (
              <Button
                variant="ghost"
                className="message-quote"
                aria-label={paneTexts.quoteLabel(message.quote.senderName)}
                onClick={(event) => {
                  event.stopPropagation();
                  handlers.locateQuote(message.quote!);
                }}
              >
                <strong>{message.quote.senderName}</strong>
                <span>{message.quote.recalled ? paneTexts.quoteRecalled : message.quote.summary}</span>
              </Button>
            ) : null}
          </div>
        </div>
      </>
    );
  },
  (a, b) =>
    a.message === b.message &&
    a.previous === b.previous &&
    a.unreadStart === b.unreadStart &&
    // The grouping of a row depends on the divider only when it is this message.
    (a.unreadStartId === b.unreadStartId || (a.unreadStartId !== a.message.id && b.unreadStartId !== b.message.id)) &&
    a.mine === b.mine &&
    a.group === b.group &&
    samePerson(a.person, b.person) &&
    a.owner === b.owner &&
    a.read === b.read &&
    a.highlighted === b.highlighted &&
    a.reEditText === b.reEditText &&
    a.reEditDisabled === b.reEditDisabled &&
    a.handlers === b.handlers,
);

function UploadRow({
  record,
  profileAvatarId,
  onOpenMenu,
}: {
  record: TransferRecord;
  profileAvatarId: number;
  onOpenMenu: (x: number, y: number, recordId: string) => void;
}) {
  const progress = record.size > 0 ? record.transferred / record.size : 0;
  return (
    <div className="message-row mine direct-progress">
      <img className="message-avatar" src={userAvatarUrl(profileAvatarId)} alt="" draggable={false} />
      <div className="message-body">
        <MessageBubbleFrame hasFile onOpenMenu={(x, y) => onOpenMenu(x, y, record.id)}>
          {record.voiceDurationMs ? (
            <UploadTaskRow record={record} />
          ) : (
            <div className="file-message file-transfer-card file-transfer-upload">
              <div className="file-card-heading">
                <FileText size={18} aria-hidden="true" />
                <span className="file-card-name" title={record.filename}>
                  {middleEllipsis(record.filename)}
                </span>
                <small className="file-card-size">{formatFileSize(record.size)}</small>
              </div>
              <TransferProgressOverlay
                progress={progress}
                paused={record.status === "已暂停"}
                failed={record.status === "失败"}
                onPause={record.status === "上传中" ? record.pause : undefined}
                onResume={
                  record.status === "已暂停" ? record.resume : record.status === "失败" ? record.retry : undefined
                }
                onCancel={record.cancel}
                transferred={record.transferred}
                size={record.size}
              />
            </div>
          )}
        </MessageBubbleFrame>
        {record.status === "失败" && record.error ? (
          <p className="upload-error" role="alert">
            {record.error}
          </p>
        ) : null}
      </div>
    </div>
  );
}

export type { GroupMember };
