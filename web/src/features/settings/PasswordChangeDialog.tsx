import { useId, useRef, useState, type FormEvent } from "react";
import { KeyRound } from "lucide-react";
import { changePassword } from "../../crypto";
import { Button, Field, Modal, ModalFooter, ModalForm, Notice, TextInput } from "../../kit";
import { newPasswordProblem, passwordFailureText } from "./passwordRules";
import { passwordTexts } from "./texts";

export interface PasswordChangeDialogProps {
  onClose: () => void;
  onChanged: () => void;
  /** Re-encrypts the key backups and changes the password (tests pass their own). */
  change?: (oldPassword: string, newPassword: string) => Promise<void>;
}

export function PasswordChangeDialog({ onClose, onChanged, change = changePassword }: PasswordChangeDialogProps) {
  const formId = useId();
  const [oldPassword, setOldPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running.current) return;
    const problem = newPasswordProblem(oldPassword, newPassword, confirmation);
    if (problem !== "") {
      setError(problem);
      return;
    }
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await change(oldPassword, newPassword);
      onChanged();
    } catch (failure) {
      setError(passwordFailureText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <Modal
      title={passwordTexts.title}
      icon={<KeyRound size={20} aria-hidden="true" />}
      size="narrow"
      busy={busy}
      onClose={onClose}
    >
      <ModalForm id={formId} className="settings-content" onSubmit={(event) => void submit(event)}>
        {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
        <Field label={passwordTexts.oldPassword}>
          <TextInput
            type="password"
            required
            maxLength={100}
            autoFocus
            autoComplete="current-password"
            value={oldPassword}
            onChange={(event) => setOldPassword(event.target.value)}
          />
        </Field>
        <Field label={passwordTexts.newPassword}>
          <TextInput
            type="password"
            required
            minLength={6}
            maxLength={32}
            autoComplete="new-password"
            value={newPassword}
            onChange={(event) => setNewPassword(event.target.value)}
          />
        </Field>
        <Field label={passwordTexts.confirmPassword}>
          <TextInput
            type="password"
            required
            minLength={6}
            maxLength={32}
            autoComplete="new-password"
            value={confirmation}
            onChange={(event) => setConfirmation(event.target.value)}
          />
        </Field>
      </ModalForm>
      <ModalFooter>
        <Button variant="secondary" onClick={onClose}>
          {passwordTexts.cancel}
        </Button>
        <Button type="submit" form={formId} loading={busy}>
          {busy ? passwordTexts.submitting : passwordTexts.submit}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
