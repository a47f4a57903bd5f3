// Settings, the profile editor, the password change, the user details dialog and the auto-delete control.
export { SettingsPanel, type SettingsModel, type SettingsPanelProps } from "./SettingsPanel";
export { AvatarPicker, userAvatarIds, type AvatarPickerProps } from "./AvatarPicker";
export { PasswordChangeDialog, type PasswordChangeDialogProps } from "./PasswordChangeDialog";
export { newPasswordProblem, passwordFailureText } from "./passwordRules";
export { useProfileEditor, pageProfileDeps, copiedMarkMs, type ProfileEditorDeps } from "./useProfileEditor";
export { UserDetailsDialog, type DetailsUserRecord, type UserDetailsDialogProps } from "./UserDetailsDialog";
export { AutoDeleteMenu } from "./AutoDeleteMenu";
export { copyText, pageCopyDeps, type CopyDeps } from "./copyText";
export {
  settingsTexts,
  passwordTexts,
  passwordErrorTexts,
  userDetailsTexts,
  avatarPickerTexts,
  autoDeleteTexts,
} from "./texts";
