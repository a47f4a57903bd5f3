import { useCallback, useEffect, useState } from "react";
import {
  dismissMessageNotification,
  messageNotifications,
  onMessageNotificationsUpdated,
  openMessageNotification,
  setNotificationCardAreas,
  setNotificationHovered,
  type CardArea,
  type MessageNotification,
  type UnlistenFn,
} from "../../host";
import { asError } from "../../lib/errorText";
import { NotificationStack } from "./NotificationStack";
import { notificationTexts as t } from "./texts";

function logged(text: string): (error: unknown) => void {
  return (error) => console.error(text, asError(error));
}

function cardList(payload: unknown): MessageNotification[] {
  return Array.isArray(payload) ? (payload as MessageNotification[]) : [];
}

/**
 * The page of the popup window: the host's cards, as the host last sent
 * them. Clicks and expiries only ask the host; its next list shows the result.
 */
export function NotificationPopupPage() {
  const [items, setItems] = useState<MessageNotification[]>([]);

  useEffect(() => {
    // For the page's whole life: the popup's background must stay see-through.
    document.documentElement.classList.add("desktop-notifications-root");
    document.body.classList.add("desktop-notifications-body");
    let gone = false;
    let eventArrived = false;
    let unlisten: UnlistenFn | null = null;
    void (async () => {
      try {
        const stop = await onMessageNotificationsUpdated((payload) => {
          if (gone) return;
          eventArrived = true;
          setItems(cardList(payload));
        });
        if (gone) {
          stop();
          return;
        }
        unlisten = stop;
        const list = await messageNotifications();
        // An event is always newer than this answer.
        if (!gone && !eventArrived) setItems(cardList(list));
      } catch (error) {
        if (!gone) logged(t.loadFailed)(error);
      }
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const open = useCallback((id: string) => void openMessageNotification(id).catch(logged(t.openFailed)), []);
  const dismiss = useCallback((id: string) => void dismissMessageNotification(id).catch(logged(t.dismissFailed)), []);
  const pause = useCallback(
    (hovered: boolean) => void setNotificationHovered(hovered).catch(logged(t.hoverFailed)),
    [],
  );

  const areas = useCallback(
    (boxes: CardArea[]) => void setNotificationCardAreas(boxes).catch(logged(t.areasFailed)),
    [],
  );

  return <NotificationStack items={items} onOpen={open} onDismiss={dismiss} onPause={pause} onAreas={areas} />;
}
