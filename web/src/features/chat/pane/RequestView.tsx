import { useEffect, useRef, useState } from "react";
import { Button, Notice } from "../../../kit";
import type { ConversationModel } from "../../conversations";
import type { ContactRequest } from "../../../service";
import { errorText } from "../../../lib/errorText";
import { userAvatarUrl } from "../avatars";
import { formatFullTime } from "../time";
import { paneTexts } from "../texts";
import { BackButton } from "./ConversationHeader";

export function RequestView({ model, request }: { model: ConversationModel; request: ContactRequest }) {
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
