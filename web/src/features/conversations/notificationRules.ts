// The rules for new-message cards belong to the notifications feature; the engine reads them from here.
export { notificationPreview, notificationTitle, shouldNotify } from "../notifications";
