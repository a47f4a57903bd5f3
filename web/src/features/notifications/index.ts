// New-message popups: the main window's bridge to the host, the two per-user switches, and the popup page.
export { NotificationPopupPage } from "./NotificationPopupPage";
export { NotificationStack, NotificationCard } from "./NotificationStack";
export { NotificationTimers, notificationLifetimeMs, notificationResumeMinMs } from "./NotificationTimers";
export {
  DesktopNotificationBridge,
  createNotificationBridgeHook,
  useDesktopNotificationBridge,
  type NewMessageCard,
  type NotificationBridgeDeps,
  type NotificationBridgeInputs,
  type NotificationSessionHost,
  type NotifyFunction,
  type UseNotificationBridge,
} from "./DesktopNotificationBridge";
export {
  ctrlEnterPreference,
  hideContentPreference,
  type BooleanPreference,
  type PreferenceHooks,
  notificationPreferences,
  pagePreferences,
  PreferenceStore,
  usePreference,
} from "./preferences";
export { cutUtf16, hiddenNotificationBody, notificationPreview, notificationTitle, shouldNotify } from "./rules";
export { notificationTexts } from "./texts";
