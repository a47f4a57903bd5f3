export { NotificationPopupPage } from "./NotificationPopupPage";
