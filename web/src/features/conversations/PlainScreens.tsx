import { LogOut } from "lucide-react";
import { Button } from "../../kit";
import type { ConversationModel } from "./model";
import { isRecalled } from "./rules";
import { conversationName } from "./list/visibleConversations";
import { conversationTexts } from "./texts";
import "./plainScreens.css";

/**
 * A plain conversation list and message pane over the model, shown until the
 * full sidebar and chat pane take their place.
 */
export function PlainConversationList({ model }: { model: ConversationModel }) {
  return (
    <aside className="conversation-panel plain-conversations">
      <header className="plain-profile">
        <strong>{model.profile.displayName}</strong>
        {!model.online && model.reconnecting ? <span>{conversationTexts.reconnecting}</span> : null}
        <Button variant="secondary" onClick={() => void model.signOut()}>
          <LogOut size={16} aria-hidden="true" />
          {conversationTexts.signOut}
        </Button>
      </header>
      <nav aria-label={conversationTexts.conversationsTitle}>
        <ul>
          {model.contactRequests.map((request) => (
            <li key={request.id}>
              <button
                type="button"
                aria-pressed={model.selected === `request:${request.id}`}
                onClick={() => model.setSelected(`request:${request.id}`)}
              >
                <span className="plain-name conversation-name">{request.user.displayName}</span>
                <span className="plain-preview conversation-preview">
                  {request.message || conversationTexts.requestFallback}
                </span>
                <span className="plain-tag">{conversationTexts.requestTag}</span>
              </button>
            </li>
          ))}
          {model.visibleConversations.map((conversation) => {
            const unread = model.unreadCounts[conversation.id] ?? conversation.unreadCount ?? 0;
            return (
              <li key={conversation.id}>
                <button
                  type="button"
                  className="conversation-row"
                  aria-pressed={model.selected === conversation.id}
                  onClick={() => model.setSelected(conversation.id)}
                >
                  <span className="plain-name conversation-name">{conversationName(conversation)}</span>
                  <span className="plain-preview conversation-preview">
                    {conversation.lastMessage?.text || conversationTexts.startChat}
                  </span>
                  {unread > 0 ? (
                    <span className="plain-badge unread-badge" aria-label={`${unread} 条未读消息`}>
                      {unread > 99 ? "99+" : unread}
                    </span>
                  ) : null}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
    </aside>
  );
}

export interface PlainMessagePaneProps {
  model: ConversationModel;
  /** Reports whether a member's details are drawn over the conversation. */
  onMemberDetailsChange?: (open: boolean) => void;
}

export function PlainMessagePane({ model }: PlainMessagePaneProps) {
  const active = model.active;
  if (!active) {
    return (
      <section className="chat-pane plain-chat" aria-label={conversationTexts.conversationsTitle}>
        <p className="plain-empty">{conversationTexts.noConversation}</p>
      </section>
    );
  }
  const messages = model.messages[active.id] ?? [];
  const page = model.pageState;
  return (
    <section className="chat-pane plain-chat" aria-label={model.activeName}>
      <header className="plain-chat-header">{model.activeName}</header>
      <div className="message-list" ref={model.messageList}>
        <div ref={model.messageContent}>
          <ol className="plain-messages">
            {messages.map((m) => (
              <li
                key={m.id}
                data-message-id={m.id}
                data-message-seq={m.seq}
                className={
                  isRecalled(m) ? "message-recall-notice" : m.senderUserId === model.auth.user.id ? "mine" : undefined
                }
              >
                {isRecalled(m) ? conversationTexts.recalledPreview : (m.text ?? m.file?.filename ?? "")}
              </li>
            ))}
          </ol>
        </div>
        {page.error ? (
          <button type="button" onClick={() => void model.retryPage()}>
            {conversationTexts.loadFailed}
          </button>
        ) : null}
      </div>
    </section>
  );
}
