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

interface PasswordFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /** The password in use now: it takes the focus and is not held to the rules for a new one. */
  current?: boolean;
}

function PasswordField({ label, value, onChange, current = false }: PasswordFieldProps) {
  return (
    <Field label={label}>
      <TextInput
        type="password"
        required
        minLength={current ? undefined : 6}
        maxLength={current ? 100 : 32}
        autoFocus={current}
        autoComplete={current ? "current-password" : "new-password"}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </Field>
  );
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
        <PasswordField label={passwordTexts.oldPassword} value={oldPassword} onChange={setOldPassword} current />
        <PasswordField label={passwordTexts.newPassword} value={newPassword} onChange={setNewPassword} />
        <PasswordField label={passwordTexts.confirmPassword} value={confirmation} onChange={setConfirmation} />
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
