/** The page of the notification popup window (filled in with the popup's cards). */
export function NotificationPopupPage() {
  return <div className="notification-popup-page" />;
}
