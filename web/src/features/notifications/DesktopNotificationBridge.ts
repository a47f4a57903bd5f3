import { useEffect, useState } from "react";
import {
  clearNotificationSession,
  onOpenNotificationConversation,
  setNotificationPrivacy,
  setNotificationSession,
  showMessageNotification,
  type MessageNotification,
  type OpenConversationPayload,
  type UnlistenFn,
} from "../../host";
import { asError } from "../../lib/errorText";
import { randomUuid } from "../../lib/uuid";
import { hiddenNotificationBody } from "./rules";
import { notificationTexts as t } from "./texts";

/** One new-message card as the conversation controller asks for it. */
export interface NewMessageCard {
  id: string;
  conversationId: string;
  title: string;
  body: string;
  unreadCount: number;
}

export type NotifyFunction = (card: NewMessageCard) => void | Promise<void>;

export interface NotificationBridgeInputs {
  platform: string;
  sessionId: string;
  /** On while the hide-content preference is on or the PIN lock is locked. */
  hideContent: boolean;
  onOpen: (conversationId: string) => void;
}

/** A hook: opens this window's notification session and returns the notify function. */
export type UseNotificationBridge = (inputs: NotificationBridgeInputs) => NotifyFunction;

/** The host commands the bridge uses; tests pass a fake. */
export interface NotificationSessionHost {
  setNotificationSession(sessionId: string, hideContent: boolean): Promise<unknown>;
  setNotificationPrivacy(sessionId: string, hideContent: boolean): Promise<unknown>;
  clearNotificationSession(sessionId: string): Promise<unknown>;
  showMessageNotification(notification: MessageNotification): Promise<unknown>;
  onOpenNotificationConversation(handler: (payload: OpenConversationPayload) => void): Promise<UnlistenFn>;
}

export interface NotificationBridgeDeps {
  host: NotificationSessionHost;
  randomId: () => string;
  log: (text: string, error?: unknown) => void;
}

export const defaultNotificationBridgeDeps: NotificationBridgeDeps = {
  // Looked up at call time, so a page that never opens a session never touches the host module.
  host: {
    setNotificationSession: (sessionId, hideContent) => setNotificationSession(sessionId, hideContent),
    setNotificationPrivacy: (sessionId, hideContent) => setNotificationPrivacy(sessionId, hideContent),
    clearNotificationSession: (sessionId) => clearNotificationSession(sessionId),
    showMessageNotification: (notification) => showMessageNotification(notification),
    onOpenNotificationConversation: (handler) => onOpenNotificationConversation(handler),
  },
  randomId: randomUuid,
  log: (text, error) => console.error(text, error),
};

interface SessionRecord {
  token: string;
  /** Settles once the opening chain has ended, however it ended. */
  ready: Promise<void>;
  closed: boolean;
  unlisten: UnlistenFn | null;
}

/**
 * This page's notification session at the host. One session is open at a
 * time; the token (the signed-in session's id and a fresh random id) tells
 * the host which cards are current and tells this page which opened cards
 * are its own. Opening and closing may overlap (React runs effects twice in
 * development, a sign-out can come while the host is still answering): each
 * step of the opening chain checks whether its session was closed meanwhile.
 */
export class DesktopNotificationBridge {
  private record: SessionRecord | null = null;
  private hideContent = false;
  private openHandler: (conversationId: string) => void = () => {};

  constructor(private readonly deps: NotificationBridgeDeps = defaultNotificationBridgeDeps) {}

  /** The token of the open session, or null. */
  get token(): string | null {
    return this.record?.token ?? null;
  }

  setOpenHandler(handler: (conversationId: string) => void): void {
    this.openHandler = handler;
  }

  open(authSessionId: string): void {
    this.close();
    const record: SessionRecord = {
      token: `${authSessionId}:${this.deps.randomId()}`,
      ready: Promise.resolve(),
      closed: false,
      unlisten: null,
    };
    record.ready = this.start(record);
    this.record = record;
    void this.syncPrivacy(record);
  }

  private async start(record: SessionRecord): Promise<void> {
    const { host, log } = this.deps;
    try {
      const unlisten = await host.onOpenNotificationConversation((payload) => {
        if (record.closed || payload?.sessionId !== record.token) return;
        this.openHandler(payload.conversationId);
      });
      if (record.closed) {
        unlisten();
        return;
      }
      record.unlisten = unlisten;
      await host.setNotificationSession(record.token, this.hideContent);
      // A close that came while the host was opening found nothing to clear yet.
      if (record.closed) await host.clearNotificationSession(record.token);
    } catch (error) {
      log(t.sessionOpenFailed, asError(error));
    }
  }

  close(): void {
    const record = this.record;
    if (!record) return;
    record.closed = true;
    this.record = null;
    record.unlisten?.();
    record.unlisten = null;
    this.deps.host.clearNotificationSession(record.token).catch((error: unknown) => {
      this.deps.log(t.sessionCloseFailed, asError(error));
    });
  }

  setHideContent(hide: boolean): void {
    if (hide === this.hideContent) return;
    this.hideContent = hide;
    if (this.record) void this.syncPrivacy(this.record);
  }

  private async syncPrivacy(record: SessionRecord): Promise<void> {
    await record.ready;
    if (this.record !== record) return;
    try {
      await this.deps.host.setNotificationPrivacy(record.token, this.hideContent);
    } catch (error) {
      this.deps.log(t.privacyFailed, asError(error));
    }
  }

  /** Sends one card; answers once the host has, and never fails. */
  notify = async (card: NewMessageCard): Promise<void> => {
    const record = this.record;
    if (!record) return;
    await record.ready;
    if (this.record !== record) return;
    // While content is hidden the message text never leaves the page.
    const body = this.hideContent ? hiddenNotificationBody(card.unreadCount) : card.body;
    try {
      await this.deps.host.showMessageNotification({
        id: card.id,
        conversationId: card.conversationId,
        sessionId: record.token,
        title: card.title,
        body,
        unreadCount: card.unreadCount,
      });
    } catch (error) {
      this.deps.log(t.showFailed, asError(error));
    }
  };
}

/** The controller's notification hook over `deps` (the host's own by default). */
export function createNotificationBridgeHook(
  deps: NotificationBridgeDeps = defaultNotificationBridgeDeps,
): UseNotificationBridge {
  return function useNotificationBridge(inputs: NotificationBridgeInputs): NotifyFunction {
    const { platform, sessionId, hideContent, onOpen } = inputs;
    const [bridge] = useState(() => new DesktopNotificationBridge(deps));
    bridge.setOpenHandler(onOpen);
    // Before the opening below, so a new session starts with the current flag.
    useEffect(() => bridge.setHideContent(hideContent), [bridge, hideContent]);
    useEffect(() => {
      // Only the desktop host has the popup.
      if (platform !== "desktop") return;
      bridge.open(sessionId);
      return () => bridge.close();
    }, [bridge, platform, sessionId]);
    return bridge.notify;
  };
}

/** Opens this window's notification session for the signed-in session and returns the notify function. */
export const useDesktopNotificationBridge: UseNotificationBridge = createNotificationBridgeHook();
