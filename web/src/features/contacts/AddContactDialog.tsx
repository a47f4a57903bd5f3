import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  Hourglass,
  LoaderCircle,
  MessageSquare,
  Search,
  SendHorizontal,
  UserRoundCheck,
  UserRoundPlus,
} from "lucide-react";
import type { AuthSession, LookedUpUser } from "../../service";
import { lookupUser, openDirectConversation, sendContactRequest } from "../../service";
import {
  Button,
  EmptyState,
  Field,
  Modal,
  ModalFooter,
  ModalForm,
  Notice,
  SearchFrame,
  TextInput,
  cx,
} from "../../kit";
import { ContactLookup, maxNumberLength, minNumberLength, numberFieldText, type LookupState } from "./contactLookup";
import { contactTexts as t } from "./texts";
import "./contacts.css";

export interface ContactService {
  lookup: (number: string) => Promise<LookedUpUser>;
  sendRequest: (accountNumber: string, message: string) => Promise<unknown>;
  startChat: (otherUserId: string) => Promise<string>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const pageContactService: ContactService = {
  lookup: lookupUser,
  sendRequest: sendContactRequest,
  startChat: openDirectConversation,
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export interface AddContactDialogProps {
  auth: AuthSession;
  onClose: () => void;
  onStarted: (conversationId: string) => void;
  onContactsChanged: () => void;
  service?: ContactService;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

/** Finds a user by login number; sends a contact request, or opens the chat with a contact. */
export function AddContactDialog({
  auth,
  onClose,
  onStarted,
  onContactsChanged,
  service = pageContactService,
}: AddContactDialogProps) {
  const [query, setQuery] = useState("");
  const [lookup, setLookup] = useState<LookupState>({ kind: "idle" });
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const ownNumber = useRef(auth.user.accountNumber);
  ownNumber.current = auth.user.accountNumber;
  const [finder] = useState(() => new ContactLookup(service, () => ownNumber.current, setLookup));
  useEffect(() => () => finder.dispose(), [finder]);

  const type = (typed: string) => {
    const text = numberFieldText(typed);
    setQuery(text);
    setError("");
    finder.typed(text);
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    finder.submit(query);
  };

  const sendRequest = async (user: LookedUpUser) => {
    setBusy(true);
    setError("");
    try {
      await service.sendRequest(user.accountNumber, message.trim());
      setLookup({ kind: "sent", user });
      setMessage("");
      setQuery("");
      onContactsChanged();
    } catch (failure) {
      const text = messageOf(failure);
      if (text.includes("request_pending")) setLookup({ kind: "sent", user });
      else setError(text !== "" ? text : t.sendFailed);
    } finally {
      setBusy(false);
    }
  };

  const startChat = async (user: LookedUpUser) => {
    setError("");
    try {
      onStarted(await service.startChat(user.id));
    } catch {
      setError(t.chatFailed);
    }
  };

  const looking = lookup.kind === "looking";
  return (
    <Modal
      title={t.title}
      icon={<UserRoundPlus size={20} aria-hidden="true" />}
      size="narrow"
      busy={busy}
      onClose={onClose}
    >
      <ModalForm className="contact-body" onSubmit={submit}>
        <SearchFrame className="contact-search">
          <Search size={17} aria-hidden="true" />
          <TextInput
            inputMode="numeric"
            pattern="[0-9]*"
            maxLength={maxNumberLength}
            placeholder={t.numberPlaceholder}
            aria-label={t.numberLabel}
            autoFocus
            value={query}
            onChange={(event) => type(event.target.value)}
          />
          <Button
            type="submit"
            className="contact-search-button"
            disabled={query.trim().length < minNumberLength || looking}
          >
            {looking ? <LoaderCircle size={15} className="contact-spin" aria-hidden="true" /> : null}
            {t.search}
          </Button>
        </SearchFrame>
        <div className="contact-result" aria-live="polite">
          <LookupResult
            lookup={lookup}
            message={message}
            busy={busy}
            onMessage={setMessage}
            onSend={(user) => void sendRequest(user)}
            onChat={(user) => void startChat(user)}
          />
          {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
        </div>
      </ModalForm>
      <ModalFooter className="contact-footer" align="note">
        <UserRoundCheck size={15} aria-hidden="true" />
        <span>{t.footer}</span>
      </ModalFooter>
    </Modal>
  );
}

interface LookupResultProps {
  lookup: LookupState;
  message: string;
  busy: boolean;
  onMessage: (text: string) => void;
  onSend: (user: LookedUpUser) => void;
  onChat: (user: LookedUpUser) => void;
}

function LookupResult({ lookup, message, busy, onMessage, onSend, onChat }: LookupResultProps) {
  switch (lookup.kind) {
    case "idle":
      return null;
    case "tooShort":
      return <p className="contact-hint">{t.tooShort}</p>;
    case "self":
      return <Notice tone="warning">{t.self}</Notice>;
    case "looking":
      return <p className="contact-hint">{t.looking}</p>;
    case "notFound":
      return <EmptyState title={t.notFound} description={t.notFoundHint} />;
    case "found":
    case "sent": {
      const { user } = lookup;
      const sent = lookup.kind === "sent";
      const asking = !sent && !user.isContact && !user.pendingRequest;
      const status = sent ? t.sent : user.isContact ? t.alreadyContact : user.pendingRequest ? t.pending : "";
      return (
        <>
          <div className="contact-card">
            <img className="contact-avatar" src={`/user-avatars/${user.avatarId}.jpg`} alt="" draggable={false} />
            <div className="contact-card-info">
              <strong>{user.displayName}</strong>
              <span>
                {t.numberLine}
                <code>{user.accountNumber}</code>
              </span>
              {status !== "" ? (
                <span className={cx("contact-card-done", !sent && !user.isContact && "pending")}>{status}</span>
              ) : null}
            </div>
            {!sent && user.isContact ? (
              <Button className="contact-chat-button" onClick={() => onChat(user)}>
                <MessageSquare size={15} aria-hidden="true" />
                {t.chat}
              </Button>
            ) : sent || user.pendingRequest ? (
              <span className="contact-pending-tag">
                <Hourglass size={14} aria-hidden="true" />
                {t.pendingTag}
              </span>
            ) : null}
          </div>
          {asking ? (
            <Field label={t.messageLabel} className="contact-message-field">
              <div className="contact-message-row">
                <TextInput
                  maxLength={200}
                  placeholder={t.messagePlaceholder}
                  aria-label={t.messageAria}
                  value={message}
                  onChange={(event) => onMessage(event.target.value)}
                />
                <Button className="contact-add-button" loading={busy} disabled={busy} onClick={() => onSend(user)}>
                  {busy ? (
                    <LoaderCircle size={15} className="contact-spin" aria-hidden="true" />
                  ) : (
                    <SendHorizontal size={15} aria-hidden="true" />
                  )}
                  {t.send}
                </Button>
              </div>
            </Field>
          ) : null}
        </>
      );
    }
  }
}
