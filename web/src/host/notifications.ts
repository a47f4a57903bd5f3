import type { CardArea, MessageNotification, OpenConversationPayload } from "./commands";
import { listen, type UnlistenFn } from "./events";
import { invoke } from "./invoke";

/** Sent to the popup page with the cards to show, after every change. */
export const messageNotificationsUpdatedEvent = "message-notifications-updated";
/** Sent to every page when a card is opened; the main window opens the conversation. */
export const openNotificationConversationEvent = "open-notification-conversation";

// The main window's side.

/** Starts a notification session: both card lists are emptied and the popup hides. */
export function setNotificationSession(sessionId: string, hideContent: boolean): Promise<null> {
  return invoke("set_notification_session", { sessionId, hideContent });
}

/** Changes whether card bodies are hidden, for the current session only. */
export function setNotificationPrivacy(sessionId: string, hideContent: boolean): Promise<null> {
  return invoke("set_notification_privacy", { sessionId, hideContent });
}

/** Ends the session `sessionId` when it is the current one. */
export function clearNotificationSession(sessionId: string): Promise<null> {
  return invoke("clear_notification_session", { sessionId });
}

/** Sends one card; a card of another session, or a repeated id, is dropped by the host. */
export function showMessageNotification(notification: MessageNotification): Promise<null> {
  return invoke("show_message_notification", { notification });
}

/** Removes every card of a conversation (it was opened here). */
export function dismissConversationNotifications(conversationId: string): Promise<null> {
  return invoke("dismiss_conversation_notifications", { conversationId });
}

/** Calls `handler` when a card asks the main window to open its conversation. */
export function onOpenNotificationConversation(
  handler: (payload: OpenConversationPayload) => void,
): Promise<UnlistenFn> {
  return listen<OpenConversationPayload>(openNotificationConversationEvent, handler);
}

// The popup's side.

/** The cards shown now, as sent out (hidden bodies already replaced). */
export function messageNotifications(): Promise<MessageNotification[]> {
  return invoke("message_notifications");
}

/** Reports whether the pointer or the keyboard focus is on the card stack. */
export function setNotificationHovered(hovered: boolean): Promise<null> {
  return invoke("set_notification_hovered", { hovered });
}

/**
 * Tells the host where the cards are drawn: without a compositor the popup
 * window is cut to them, or the clear space around them would show black.
 */
export function setNotificationCardAreas(areas: readonly CardArea[]): Promise<null> {
  return invoke("set_notification_card_areas", { areas: [...areas] });
}

/** Opens a card's conversation in the main window and removes its cards. */
export function openMessageNotification(id: string): Promise<null> {
  return invoke("open_message_notification", { id });
}

/** Removes one card. */
export function dismissMessageNotification(id: string): Promise<null> {
  return invoke("dismiss_message_notification", { id });
}

/** Calls `handler` with the cards to show each time they change. */
export function onMessageNotificationsUpdated(
  handler: (notifications: MessageNotification[]) => void,
): Promise<UnlistenFn> {
  return listen<MessageNotification[]>(messageNotificationsUpdatedEvent, handler);
}
