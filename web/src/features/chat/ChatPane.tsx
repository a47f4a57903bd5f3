import { paneTexts } from "./texts";
import { ConversationView } from "./pane/ConversationView";
import { ProgramIcon } from "./pane/EmptyChat";
import { RequestView } from "./pane/RequestView";
import type { ChatPaneProps } from "./pane/types";
import "./chat.css";

export { EmptyChat } from "./pane/EmptyChat";
export type { ChatPaneProps, ComposerSlotProps, DetailsUser, MemberDetailsTarget } from "./pane/types";
export type { GroupMember } from "../../service";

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
