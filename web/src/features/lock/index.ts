export { clearLockState, lockStateKey, lockStateKeyPrefix } from "./lockState";
export {
  defaultLockSettings,
  isShortcutKey,
  isValidLockSettings,
  lockMinuteChoices,
  lockSettingsKey,
  lockSettingsKeyPrefix,
  parseLockSettings,
  type LockMinutes,
  type LockSettings,
  type LockShortcut,
} from "./lockSettings";
export { hashPin, isValidPin, newPinSalt, pinHashIterations } from "./pinHash";
export { recordShortcut, shortcutLabel, shortcutMatches } from "./shortcut";
export {
  PasswordLock,
  idleCheckMs,
  lockoutAttempts,
  lockoutMs,
  pageLockDeps,
  shortcutRecordingAttribute,
  type HostFocus,
  type PasswordLockDeps,
  type PasswordLockOptions,
} from "./PasswordLock";
export { usePasswordLock, type PasswordLockModel, type UsePasswordLockOptions } from "./usePasswordLock";
export { transfersHoldLock, type LanTransferState, type ServiceTransferState } from "./transfersHoldLock";
export { LockScreen, type LockScreenProps } from "./LockScreen";
export { LockGate, type LockGateProps } from "./LockGate";
export { LockSettingsDialog, LockStatusIcon, type LockSettingsDialogProps } from "./LockSettingsDialog";
export { lockTexts } from "./texts";
