import { useRef, useState } from "react";
import { Camera } from "lucide-react";
import { AvatarChoice, Button, ConfirmDialog, Modal, ModalBody, ModalFooter, Notice } from "../../kit";
import { avatarPickerTexts } from "./texts";

/** The avatars a user may choose (their pictures are /user-avatars/<n>.jpg). */
export const userAvatarIds = Array.from({ length: 31 }, (_, index) => index + 1);

const avatarUrl = (n: number) => `/user-avatars/${n}.jpg`;

export interface AvatarPickerProps {
  initial: number;
  saved: number;
  onClose: () => void;
  onConfirm: (avatarId: number) => Promise<void>;
}

export function AvatarPicker({ initial, saved, onClose, onConfirm }: AvatarPickerProps) {
  const [chosen, setChosen] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [customNotice, setCustomNotice] = useState(false);
  const running = useRef(false);

  const confirm = async () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    setError("");
    try {
      await onConfirm(chosen);
    } catch {
      setError(avatarPickerTexts.failed);
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  return (
    <Modal title={avatarPickerTexts.title} busy={saving} onClose={onClose}>
      <ModalBody className="settings-avatar-picker">
        {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
        <img
          className="settings-avatar-preview"
          src={avatarUrl(chosen)}
          alt={avatarPickerTexts.preview}
          draggable={false}
        />
        <div className="settings-avatar-grid" role="group" aria-label={avatarPickerTexts.grid}>
          <Button
            variant="selection"
            className="settings-avatar-custom"
            aria-label={avatarPickerTexts.custom}
            title={avatarPickerTexts.custom}
            onClick={() => setCustomNotice(true)}
          >
            <Camera size={20} aria-hidden="true" />
          </Button>
          {userAvatarIds.map((n) => (
            <AvatarChoice
              key={n}
              picture={<img src={avatarUrl(n)} alt="" draggable={false} />}
              selected={chosen === n}
              current={saved === n}
              aria-label={avatarPickerTexts.choose(n)}
              onClick={() => setChosen(n)}
            />
          ))}
        </div>
      </ModalBody>
      <ModalFooter>
        <Button variant="secondary" onClick={onClose}>
          {avatarPickerTexts.cancel}
        </Button>
        <Button loading={saving} onClick={() => void confirm()}>
          {saving ? avatarPickerTexts.saving : avatarPickerTexts.confirm}
        </Button>
      </ModalFooter>
      {customNotice ? (
        <ConfirmDialog
          title="提示"
          description={avatarPickerTexts.customNotice}
          confirmText="知道了"
          onConfirm={() => setCustomNotice(false)}
        />
      ) : null}
    </Modal>
  );
}
