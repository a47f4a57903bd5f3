import { memo, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { Check, CheckCheck } from "lucide-react";
import { AreaBoundary, Button, cx } from "../../../kit";
import { isRecalled, messageGrouping, type ConversationModel } from "../../conversations";
import type { Message, MessageQuote } from "../../../service";
import { seqValue } from "../../../lib/seq";
import { cutMessageText } from "../../../lib/longText";
import { FileMessage, type FileMessageHandle } from "../../transfer";
import { firstCharacter, userAvatarUrl } from "../avatars";
import { MessageBubbleFrame, isMenuKey, menuPointOf } from "../menu/MessageBubbleFrame";
import { formatMessageTime } from "../time";
import { paneTexts } from "../texts";
import type { DetailsUser } from "./types";

export interface RowPerson {
  name: string;
  avatarId: number | null;
  details: DetailsUser | null;
}

/** Everything a row needs from the pane, through one stable object so rows redraw only when their message does. */
export interface RowHandlers {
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

export function chunksOf(messages: Message[]): Chunk[] {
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

export const MessageChunk = memo(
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
    // A new lookup (the members reloaded) matters only where it gives one of these rows another person.
    (a.person === b.person || a.messages.every((m) => a.person(m.senderUserId) === b.person(m.senderUserId))) &&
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
          tabIndex={0}
          onContextMenu={(event: MouseEvent) => {
            event.preventDefault();
            handlers.openRecalledMenu(event.clientX, event.clientY, message);
          }}
          onKeyDown={(event: KeyboardEvent<HTMLDivElement>) => {
            if (event.target !== event.currentTarget || !isMenuKey(event)) return;
            event.preventDefault();
            const point = menuPointOf(event.currentTarget);
            handlers.openRecalledMenu(point.x, point.y, message);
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
          <div className="message-unread-divider" data-unread-divider="">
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
                {detailsButton("message-sender-name message-sender-button", <span>{person.name}</span>)}
                {owner ? <span className="message-sender-title">{paneTexts.owner}</span> : null}
              </div>
            ) : null}
            <div className="message-bubble-line">
              <MessageBubbleFrame
                hasFile={message.file !== null}
                onOpenMenu={(x, y, hasFile) => handlers.openMenu(x, y, hasFile, message, person.name)}
              >
                {message.file ? (
                  <AreaBoundary key={message.file.id} area="文件卡片" resetKeys={[message.file]}>
                    <FileMessage
                      file={message.file}
                      auth={handlers.auth}
                      onHandle={(handle) => handlers.fileCard(message.id, handle)}
                      onStateChange={handlers.fileCardChanged}
                    />
                  </AreaBoundary>
                ) : (
                  <p className="message-text">
                    {message.text === null ? paneTexts.encrypted : cutMessageText(message.text)}
                  </p>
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
