import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { Check, Copy, EyeOff, Keyboard, KeyRound, LogOut, Pencil, Save, SunMoon } from "lucide-react";
import {
  Button,
  ConfirmDialog,
  FormDisabledContext,
  IconButton,
  Modal,
  ModalBody,
  Notice,
  TextInput,
  ThemeToggle,
  cx,
} from "../../kit";
import type { ConversationModel } from "../conversations";
import { LockSettingsDialog, LockStatusIcon, type PasswordLockModel } from "../lock";
import { AvatarPicker } from "./AvatarPicker";
import { PasswordChangeDialog } from "./PasswordChangeDialog";
import { settingsTexts as t } from "./texts";
import "./settings.css";

export type SettingsModel = Pick<
  ConversationModel,
  | "auth"
  | "signOut"
  | "setSettingsOpen"
  | "profile"
  | "profileName"
  | "setProfileName"
  | "profileAvatar"
  | "setProfileAvatar"
  | "copiedNumber"
  | "saveProfile"
  | "saveAvatar"
  | "copyAccountNumber"
  | "hideNotificationContent"
  | "setHideNotificationContent"
  | "sendWithCtrlEnter"
  | "setSendWithCtrlEnter"
>;

export interface SettingsPanelProps {
  model: SettingsModel;
  lock: Pick<PasswordLockModel, "settings" | "save" | "currentSettings">;
  /** The password change (tests pass their own). */
  changePassword?: (oldPassword: string, newPassword: string) => Promise<void>;
}

type Overlay = "none" | "avatar" | "lock" | "password" | "signOut" | "changed";

/** The signed-in user's settings: profile, preferences, the PIN lock, the password and sign-out. */
export function SettingsPanel({ model, lock, changePassword }: SettingsPanelProps) {
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [overlay, setOverlay] = useState<Overlay>("none");
  const [signingOut, setSigningOut] = useState(false);
  // The running nickname save: sign-out waits for it, so the name is either saved or reported lost first.
  const savingNow = useRef<Promise<void> | null>(null);

  const trimmed = model.profileName.trim();
  const canSave = trimmed !== "" && trimmed !== model.profile.displayName;

  const saveName = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (savingNow.current || !canSave) return;
    setError("");
    setSaving(true);
    const run = (async () => {
      try {
        await model.saveProfile();
      } catch {
        setError(t.saveFailed);
      } finally {
        savingNow.current = null;
        setSaving(false);
      }
    })();
    savingNow.current = run;
  };

  const signOutStarted = useRef(false);
  const signOut = async () => {
    if (signOutStarted.current) return;
    signOutStarted.current = true;
    setSigningOut(true);
    await savingNow.current;
    await model.signOut();
  };

  const close = () => model.setSettingsOpen(false);
  const number = model.auth.user.accountNumber;
  const ctrlEnterTip = model.sendWithCtrlEnter ? t.ctrlEnterOn : t.ctrlEnterOff;

  return (
    <Modal title={t.title} className="settings-profile-modal" busy={saving} onClose={close}>
      <ModalBody className="settings-content settings-panel-content">
        {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
        <div className="settings-avatar">
          <img
            className="settings-avatar-image"
            src={`/user-avatars/${model.profileAvatar}.jpg`}
            alt={t.currentAvatar}
            draggable={false}
          />
          <IconButton
            shape="circle"
            variant="secondary"
            className="settings-avatar-edit"
            aria-label={t.editAvatar}
            title={t.editAvatar}
            onClick={() => setOverlay("avatar")}
          >
            <Pencil size={16} aria-hidden="true" />
          </IconButton>
        </div>
        <div className="settings-number">
          <Button
            variant="ghost"
            className="settings-number-button"
            aria-label={t.copyNumber}
            title={t.copyNumber}
            onClick={() => void model.copyAccountNumber()}
          >
            <span className="account-number-prefix" aria-hidden="true">
              #
            </span>
            <span className="settings-number-text">{number}</span>
            {model.copiedNumber ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          </Button>
          <span className="settings-number-status" role="status">
            {model.copiedNumber ? t.numberCopied : ""}
          </span>
        </div>
        <form className="settings-name-form" onSubmit={saveName}>
          <label className="settings-name-field">
            <span>{t.nickname}</span>
            <TextInput
              maxLength={80}
              value={model.profileName}
              onChange={(event) => model.setProfileName(event.target.value)}
            />
          </label>
          <IconButton
            type="submit"
            variant="primary"
            className="settings-name-save"
            aria-label={saving ? t.savingNickname : t.saveNickname}
            title={saving ? t.savingNickname : t.saveNickname}
            disabled={!canSave}
            loading={saving}
          >
            <Save size={18} aria-hidden="true" />
          </IconButton>
        </form>
        <div className="settings-switches">
          <SwitchRow icon={<SunMoon size={16} />} label={t.themeRow}>
            <ThemeToggle variant="switch" />
          </SwitchRow>
          <SwitchRow icon={<EyeOff size={16} />} label={t.hideContentRow}>
            <SwitchButton
              label={t.hideContentRow}
              checked={model.hideNotificationContent}
              onChange={() => model.setHideNotificationContent(!model.hideNotificationContent)}
            />
          </SwitchRow>
          <SwitchRow icon={<Keyboard size={16} />} label={t.ctrlEnterRow}>
            <SwitchButton
              label={t.ctrlEnterRow}
              title={ctrlEnterTip}
              checked={model.sendWithCtrlEnter}
              onChange={() => model.setSendWithCtrlEnter(!model.sendWithCtrlEnter)}
            />
          </SwitchRow>
        </div>
        <div className="settings-actions">
          <Button variant="ghost" className="settings-action-row" onClick={() => setOverlay("lock")}>
            <LockStatusIcon enabled={lock.settings.enabled} size={18} />
            <span>{t.lockRow}</span>
          </Button>
          <Button variant="ghost" className="settings-action-row" onClick={() => setOverlay("password")}>
            <KeyRound size={18} aria-hidden="true" />
            <span>{t.passwordRow}</span>
          </Button>
          {/* Stays usable while the nickname saves: signing out waits for that save, then ends the session. */}
          <FormDisabledContext.Provider value={false}>
            <Button
              variant="ghost"
              className="settings-action-row settings-logout"
              onClick={() => setOverlay("signOut")}
            >
              <LogOut size={18} aria-hidden="true" />
              <span>{t.signOut}</span>
            </Button>
          </FormDisabledContext.Provider>
        </div>
      </ModalBody>
      {overlay === "avatar" ? (
        <AvatarPicker
          initial={model.profileAvatar}
          saved={model.profile.avatarId}
          onClose={() => setOverlay("none")}
          onConfirm={async (avatarId) => {
            await model.saveAvatar(avatarId);
            setOverlay("none");
          }}
        />
      ) : null}
      {overlay === "lock" ? <LockSettingsDialog lock={lock} onClose={() => setOverlay("none")} /> : null}
      {overlay === "password" ? (
        <PasswordChangeDialog
          change={changePassword}
          onClose={() => setOverlay("none")}
          onChanged={() => setOverlay("changed")}
        />
      ) : null}
      {overlay === "signOut" ? (
        <ConfirmDialog
          tone="danger"
          title={t.signOut}
          description={t.signOutQuestion}
          confirmText={t.signOut}
          cancelText={t.cancel}
          busy={signingOut}
          onConfirm={() => void signOut()}
          onCancel={() => setOverlay("none")}
        />
      ) : null}
      {overlay === "changed" ? (
        <ConfirmDialog
          title={t.changedTitle}
          description={t.changedText}
          confirmText={t.gotIt}
          onConfirm={() => setOverlay("none")}
        />
      ) : null}
    </Modal>
  );
}

function SwitchRow({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="settings-switch-row">
      <span className="settings-switch-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="settings-switch-label">{label}</span>
      {children}
    </div>
  );
}

function SwitchButton(props: { label: string; title?: string; checked: boolean; onChange: () => void }) {
  return (
    <Button
      variant="ghost"
      role="switch"
      aria-label={props.label}
      aria-checked={props.checked}
      title={props.title}
      className={cx("theme-toggle", "theme-toggle-switch")}
      onClick={props.onChange}
    >
      <span className="theme-toggle-thumb" aria-hidden="true" />
    </Button>
  );
}
