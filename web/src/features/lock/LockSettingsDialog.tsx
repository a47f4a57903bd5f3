import { useEffect, useRef, useState, type ChangeEvent, type CSSProperties } from "react";
import { Lock, LockOpen } from "lucide-react";
import { Button, Field, FormDisabledContext, Modal, ModalBody, Notice, TextInput, ToggleRow } from "../../kit";
import { lockMinuteChoices, type LockMinutes, type LockSettings } from "./lockSettings";
import { isValidPin } from "./pinHash";
import { shortcutRecordingAttribute } from "./PasswordLock";
import { recordShortcut, shortcutLabel } from "./shortcut";
import type { PasswordLockModel } from "./usePasswordLock";
import { lockTexts } from "./texts";
import "./lock.css";

export interface LockSettingsDialogProps {
  lock: Pick<PasswordLockModel, "settings" | "save" | "currentSettings">;
  onClose: () => void;
}

function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text || lockTexts.saveFailed;
}

const digitsOnly = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 6);

/** The lock's settings: the switch, the PIN, the auto-lock time and the lock shortcut. */
export function LockSettingsDialog({ lock, onClose }: LockSettingsDialogProps) {
  const { settings } = lock;
  const [pin, setPin] = useState("");
  const [confirm, setConfirm] = useState("");
  const [saving, setSaving] = useState(false);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState("");
  const [shortcutNote, setShortcutNote] = useState("");
  // The slider's position while its save is waiting or running: the newest move is the one kept.
  const [draftMinutes, setDraftMinutes] = useState<LockMinutes | null>(null);
  const savingNow = useRef(false);
  const pendingMinutes = useRef<LockMinutes | null>(null);
  // A switch click made while a save runs (leaving the PIN field saves the PIN
  // as the pointer goes down on the switch): applied once that save has ended.
  const pendingEnabled = useRef<boolean | null>(null);
  const recorderRef = useRef<HTMLButtonElement>(null);

  const hasPin = settings.hash !== "";

  /** One save at a time: a second one while another runs is dropped. */
  const runSave = async (build: (current: LockSettings) => LockSettings, newPin?: string): Promise<void> => {
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setError("");
    try {
      await lock.save(build(lock.currentSettings()), newPin);
      if (newPin !== undefined) {
        setPin("");
        setConfirm("");
      }
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      savingNow.current = false;
      setSaving(false);
      saveLatestMinutes();
    }
  };

  // Unlike the other controls the slider saves on every move, so a move made
  // while a save runs is not dropped but saved right after it.
  const saveLatestMinutes = () => {
    const minutes = pendingMinutes.current;
    if (minutes === null) {
      setDraftMinutes(null);
      return;
    }
    if (savingNow.current) return;
    pendingMinutes.current = null;
    if (minutes === lock.currentSettings().minutes) {
      setDraftMinutes(null);
      return;
    }
    void runSave((current) => ({ ...current, minutes }));
  };

  const validate = (pinRequired: boolean): string => {
    if (pinRequired || pin !== "" || confirm !== "") {
      if (!isValidPin(pin)) return lockTexts.invalidPin;
      if (pin !== confirm) return lockTexts.pinMismatch;
    }
    return "";
  };

  const toggleEnabled = (enabled: boolean) => {
    if (savingNow.current) {
      pendingEnabled.current = enabled;
      return;
    }
    if (!enabled) {
      void runSave((current) => ({ ...current, enabled: false }));
      return;
    }
    const invalid = validate(!hasPin);
    if (invalid) {
      setError(invalid);
      return;
    }
    void runSave((current) => ({ ...current, enabled: true }), pin === "" ? undefined : pin);
  };

  const onConfirmBlur = () => {
    if (!hasPin || (pin === "" && confirm === "") || savingNow.current) return;
    const invalid = validate(false);
    if (invalid) {
      setError(invalid);
      return;
    }
    void runSave((current) => current, pin);
  };

  const onPinChange = (set: (text: string) => void) => (event: ChangeEvent<HTMLInputElement>) => {
    set(digitsOnly(event.target.value));
    setError("");
  };

  const onSlide = (event: ChangeEvent<HTMLInputElement>) => {
    const minutes = lockMinuteChoices[Number(event.target.value)];
    if (minutes === undefined) return;
    setDraftMinutes(minutes);
    pendingMinutes.current = minutes;
    saveLatestMinutes();
  };

  // Run after the render that ended the save, so the switch sees the saved
  // PIN and the emptied fields.
  useEffect(() => {
    const enabled = pendingEnabled.current;
    if (saving || enabled === null) return;
    pendingEnabled.current = null;
    toggleEnabled(enabled);
  });

  // While recording, key presses on the recorder are its own: seen at the
  // window ahead of the page's handlers (the dialog's Escape among them).
  useEffect(() => {
    if (!recording) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const recorder = recorderRef.current;
      if (!recorder || event.target !== recorder) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === "Escape") {
        setRecording(false);
        return;
      }
      const press = recordShortcut(event);
      if (press.kind === "refused") {
        setShortcutNote(lockTexts.shortcutKeyRefused);
      } else if (press.kind === "shortcut") {
        setShortcutNote("");
        setRecording(false);
        void runSave((current) => ({ ...current, shortcut: press.shortcut }));
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const minutes = draftMinutes ?? settings.minutes;
  const position = Math.max(0, lockMinuteChoices.indexOf(minutes));
  const fill = `${(position / (lockMinuteChoices.length - 1)) * 100}%`;

  return (
    <Modal
      title={lockTexts.dialogTitle}
      description={lockTexts.dialogDescription}
      busy={saving}
      className="password-lock-modal"
      onClose={onClose}
    >
      <ModalBody className="password-lock-settings">
        <section aria-label={lockTexts.enableSection} className="password-lock-section">
          {/* Kept usable while the dialog is busy: a click during a save is applied after it. */}
          <FormDisabledContext.Provider value={false}>
            <ToggleRow label={lockTexts.enableLabel} checked={settings.enabled} onChange={toggleEnabled} />
          </FormDisabledContext.Provider>
          {error ? <Notice tone="danger">{error}</Notice> : null}
        </section>
        <Field label={hasPin ? lockTexts.replacePinLabel : lockTexts.newPinLabel}>
          <TextInput
            type="password"
            inputMode="numeric"
            autoComplete="new-password"
            maxLength={6}
            placeholder={lockTexts.newPinPlaceholder}
            value={pin}
            onChange={onPinChange(setPin)}
          />
        </Field>
        <Field label={lockTexts.confirmLabel}>
          <TextInput
            type="password"
            inputMode="numeric"
            autoComplete="new-password"
            maxLength={6}
            placeholder={lockTexts.confirmPlaceholder}
            value={confirm}
            onChange={onPinChange(setConfirm)}
            onBlur={onConfirmBlur}
          />
        </Field>
        <section aria-label={lockTexts.autoLockSection} className="password-lock-minutes">
          <div className="password-lock-minutes-heading">
            <strong>{lockTexts.autoLockHeading}</strong>
            <span>{lockTexts.autoLockAfter(minutes)}</span>
          </div>
          <div className="password-lock-slider" style={{ "--password-lock-fill": fill } as CSSProperties}>
            <div className="password-lock-track" aria-hidden="true">
              <div className="password-lock-track-fill" />
            </div>
            <input
              type="range"
              min={0}
              max={lockMinuteChoices.length - 1}
              step={1}
              value={position}
              aria-label={lockTexts.autoLockSection}
              aria-valuetext={lockTexts.autoLockSpoken(minutes)}
              onChange={onSlide}
            />
            <ol className="password-lock-marks" aria-hidden="true">
              {lockMinuteChoices.map((choice, index) => (
                <li
                  key={choice}
                  className={index < position ? "is-complete" : index === position ? "is-current" : undefined}
                >
                  <span className="password-lock-mark-dot" />
                  <span>{lockTexts.autoLockMark(choice)}</span>
                </li>
              ))}
            </ol>
          </div>
        </section>
        <ToggleRow
          label={lockTexts.shortcutToggle}
          checked={settings.shortcutEnabled}
          onChange={() => void runSave((current) => ({ ...current, shortcutEnabled: !current.shortcutEnabled }))}
        />
        <Field label={lockTexts.shortcutField} error={shortcutNote || undefined}>
          <Button
            ref={recorderRef}
            variant="secondary"
            className="password-lock-shortcut"
            aria-label={lockTexts.shortcutButton}
            {...{ [shortcutRecordingAttribute]: recording ? "true" : undefined }}
            onClick={() => {
              setShortcutNote("");
              setRecording(true);
            }}
            onBlur={() => {
              setRecording(false);
              setShortcutNote("");
            }}
          >
            {recording ? lockTexts.shortcutRecording : shortcutLabel(settings.shortcut)}
          </Button>
        </Field>
        <p className="password-lock-help">{lockTexts.help}</p>
      </ModalBody>
    </Modal>
  );
}

/** The lock's icon in the settings panel: closed and in the success colours while the lock is on. */
export function LockStatusIcon({ enabled, size = 18 }: { enabled: boolean; size?: number }) {
  return enabled ? (
    <Lock className="password-lock-status-icon is-enabled" size={size} aria-hidden="true" />
  ) : (
    <LockOpen className="password-lock-status-icon" size={size} aria-hidden="true" />
  );
}
