import { useEffect, useRef, useState } from "react";
import { Check, ChevronRight, Copy, UserMinus } from "lucide-react";
import { fetchContacts } from "../../service";
import { Button, ConfirmDialog, IconButton, Modal, ModalBody, Notice } from "../../kit";
import { AutoDeleteMenu } from "./AutoDeleteMenu";
import { copyText, pageCopyDeps, type CopyDeps } from "./copyText";
import { copiedMarkMs } from "./useProfileEditor";
import { userDetailsTexts as t } from "./texts";
import "./settings.css";

export interface DetailsUserRecord {
  id: string;
  displayName: string;
  accountNumber?: string;
  avatarId: number;
}

export interface UserDetailsDialogProps {
  user: DetailsUserRecord;
  currentUserId: string;
  onClose: () => void;
  /** The contacts of the signed-in user (tests pass their own). */
  loadContacts?: () => Promise<Array<{ id: string }>>;
  copyDeps?: () => CopyDeps;
}

/** One user's public details with copy buttons; for a contact, the announced contact-only features. */
export function UserDetailsDialog({
  user,
  currentUserId,
  onClose,
  loadContacts = fetchContacts,
  copyDeps = pageCopyDeps,
}: UserDetailsDialogProps) {
  const [isContact, setIsContact] = useState("");
  const [relationError, setRelationError] = useState("");
  const [copied, setCopied] = useState("");
  const [copyError, setCopyError] = useState("");
  const [unfriendNotice, setUnfriendNotice] = useState(false);
  const fields = useRef<HTMLDListElement>(null);
  const timer = useRef<number | null>(null);
  const loader = useRef(loadContacts);
  loader.current = loadContacts;

  useEffect(() => {
    setIsContact("");
    setRelationError("");
    if (user.id === currentUserId) return;
    let current = true;
    loader.current().then(
      (contacts) => {
        if (current && contacts.some((c) => c.id === user.id)) setIsContact(user.id);
      },
      () => {
        if (current) setRelationError(t.relationFailed);
      },
    );
    return () => {
      current = false;
    };
  }, [user.id, currentUserId]);

  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );

  const copy = async (label: string, value: string) => {
    setCopied("");
    setCopyError("");
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    try {
      await copyText(value, copyDeps(), fields.current);
    } catch {
      setCopyError(t.copyFailed);
      return;
    }
    setCopied(label);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setCopied("");
    }, copiedMarkMs);
  };

  const contactOnly = user.id !== currentUserId && isContact === user.id;
  const number = user.accountNumber ?? "";
  const rows = [
    { label: t.nickname, value: user.displayName, shown: <span>{user.displayName}</span> },
    {
      label: t.number,
      value: number,
      shown: (
        <span>
          <span className="account-number-prefix" aria-hidden="true">
            #
          </span>
          <code>{number}</code>
        </span>
      ),
    },
  ];

  return (
    <Modal title={t.title} className="settings-profile-modal" onClose={onClose}>
      <ModalBody className="settings-content settings-profile-content">
        <img
          className="settings-avatar-image"
          src={`/user-avatars/${user.avatarId}.jpg`}
          alt={t.avatarAlt(user.displayName)}
          width={200}
          height={200}
          draggable={false}
        />
        <dl className="contact-details-fields" ref={fields}>
          {rows.map((row) => (
            <div key={row.label} className="contact-details-field">
              <dt>{row.label}</dt>
              <dd>
                {row.shown}
                <IconButton
                  className="contact-details-copy"
                  aria-label={t.copy(row.label)}
                  title={copied === row.label ? t.copied(row.label) : t.copy(row.label)}
                  onClick={() => void copy(row.label, row.value)}
                >
                  {copied === row.label ? (
                    <Check size={15} aria-hidden="true" />
                  ) : (
                    <Copy size={15} aria-hidden="true" />
                  )}
                </IconButton>
              </dd>
            </div>
          ))}
        </dl>
        <span className="contact-details-copy-status" role="status">
          {copied !== "" ? t.copied(copied) : ""}
        </span>
        {copyError !== "" ? <Notice tone="danger">{copyError}</Notice> : null}
        {relationError !== "" ? <Notice tone="danger">{relationError}</Notice> : null}
        {contactOnly ? (
          <>
            <AutoDeleteMenu title={t.autoDeleteTitle} />
            <Button
              variant="ghost"
              className="settings-action-row settings-logout"
              onClick={() => setUnfriendNotice(true)}
            >
              <UserMinus size={18} aria-hidden="true" />
              <span>{t.unfriend}</span>
              <ChevronRight size={16} aria-hidden="true" className="settings-action-chevron" />
            </Button>
          </>
        ) : null}
      </ModalBody>
      {unfriendNotice ? (
        <ConfirmDialog
          title={t.notice}
          description={t.unfriendNotice}
          confirmText={t.gotIt}
          onConfirm={() => setUnfriendNotice(false)}
        />
      ) : null}
    </Modal>
  );
}
