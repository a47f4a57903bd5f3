import { describe, expect, test, vi } from "vitest";
import { StrictMode, createElement, type ReactNode } from "react";
import { act, renderHook } from "@testing-library/react";
import type { MessageNotification, OpenConversationPayload } from "../../host";
import type { NotificationBridgeInputs } from "./DesktopNotificationBridge";
import {
  DesktopNotificationBridge,
  createNotificationBridgeHook,
  type NotificationBridgeDeps,
  type NotificationSessionHost,
} from "./DesktopNotificationBridge";

interface Deferred {
  resolve: () => void;
  reject: (reason: unknown) => void;
}

/**
 * A host that records every call in order; `hold(name)` keeps the next call
 * of that name pending until released, to interleave openings and closings.
 */
function fakeHost() {
  const calls: string[] = [];
  const shown: MessageNotification[] = [];
  const handlers = new Map<number, (payload: OpenConversationPayload) => void>();
  const held = new Map<string, Deferred[]>();
  const holding = new Set<string>();
  const failing = new Set<string>();
  let nextId = 1;

  const answer = (name: string): Promise<void> => {
    if (failing.has(name)) return Promise.reject(`${name} failed`);
    if (!holding.has(name)) return Promise.resolve();
    holding.delete(name);
    return new Promise<void>((resolve, reject) => {
      held.set(name, [...(held.get(name) ?? []), { resolve, reject }]);
    });
  };

  const host: NotificationSessionHost = {
    setNotificationSession: (id, hide) => (calls.push(`set ${id} ${hide}`), answer("set")),
    setNotificationPrivacy: (id, hide) => (calls.push(`privacy ${id} ${hide}`), answer("privacy")),
    clearNotificationSession: (id) => (calls.push(`clear ${id}`), answer("clear")),
    showMessageNotification: (n) => (calls.push(`show ${n.sessionId} ${n.id}`), shown.push(n), answer("show")),
    onOpenNotificationConversation: async (handler) => {
      calls.push("listen");
      const id = nextId++;
      await answer("listen");
      handlers.set(id, handler);
      return () => {
        calls.push("unlisten");
        handlers.delete(id);
      };
    },
  };
  return {
    host,
    calls,
    shown,
    hold: (name: string) => holding.add(name),
    fail: (name: string) => failing.add(name),
    release: async (name: string) => {
      const pending = held.get(name)?.shift();
      pending?.resolve();
      await settle();
    },
    emit: (payload: OpenConversationPayload) => {
      for (const handler of [...handlers.values()]) handler(payload);
    },
    listeners: () => handlers.size,
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

function setup() {
  const fake = fakeHost();
  let n = 0;
  const log = vi.fn();
  const deps: NotificationBridgeDeps = { host: fake.host, randomId: () => `r${++n}`, log };
  return { fake, log, deps, bridge: new DesktopNotificationBridge(deps) };
}

const card = { id: "m1", conversationId: "c1", title: "苏晴", body: "你好", unreadCount: 0 };

describe("the notification session", () => {
  test("opens by subscribing, then setting the session with the current flag; closes by clearing it", async () => {
    const { fake, bridge } = setup();
    bridge.setHideContent(true);
    bridge.open("s1");
    await settle();
    expect(bridge.token).toBe("s1:r1");
    expect(fake.calls).toEqual(["listen", "set s1:r1 true", "privacy s1:r1 true"]);
    bridge.close();
    await settle();
    expect(fake.calls.slice(3)).toEqual(["unlisten", "clear s1:r1"]);
    expect(fake.listeners()).toBe(0);
  });

  test("a close while the subscription is pending unsubscribes and never sets that session", async () => {
    const { fake, bridge } = setup();
    fake.hold("listen");
    bridge.open("s1");
    await settle();
    bridge.close();
    bridge.open("s1"); // what React's development mode does with an effect
    await settle();
    await fake.release("listen");
    expect(fake.calls).toEqual([
      "listen",
      "clear s1:r1",
      "listen",
      "set s1:r2 false",
      "privacy s1:r2 false",
      "unlisten",
    ]);
    expect(fake.listeners()).toBe(1);
  });

  test("a close while the host sets the session clears it once the host has answered", async () => {
    const { fake, bridge } = setup();
    fake.hold("set");
    bridge.open("s1");
    await settle();
    bridge.close();
    await settle();
    expect(fake.calls).toEqual(["listen", "set s1:r1 false", "unlisten", "clear s1:r1"]);
    await fake.release("set");
    expect(fake.calls.slice(4)).toEqual(["clear s1:r1"]);
  });

  test("a new auth session closes the old notification session and opens one with a new token", async () => {
    const { fake, bridge } = setup();
    bridge.open("s1");
    await settle();
    bridge.open("s2");
    await settle();
    expect(fake.calls.slice(3)).toEqual([
      "unlisten",
      "clear s1:r1",
      "listen",
      "set s2:r2 false",
      "privacy s2:r2 false",
    ]);
  });

  test("failures are logged with their texts and change nothing else", async () => {
    const { fake, bridge, log } = setup();
    fake.fail("set");
    fake.fail("clear");
    bridge.open("s1");
    await settle();
    bridge.close();
    await settle();
    expect(log.mock.calls.map(([text, error]) => [text, (error as Error).message])).toEqual([
      ["初始化桌面通知失败", "set failed"],
      ["清理桌面通知失败", "clear failed"],
    ]);
  });
});

describe("opened cards", () => {
  test("only this session's cards reach the open handler, and only while it is open", async () => {
    const { fake, bridge } = setup();
    const opened: string[] = [];
    bridge.setOpenHandler((id) => opened.push(id));
    bridge.open("s1");
    await settle();
    fake.emit({ conversationId: "other", sessionId: "s1:old" });
    fake.emit({ conversationId: "c1", sessionId: "s1:r1" });
    const later: string[] = [];
    bridge.setOpenHandler((id) => later.push(id)); // the latest handler is the one called
    fake.emit({ conversationId: "c2", sessionId: "s1:r1" });
    expect(opened).toEqual(["c1"]);
    expect(later).toEqual(["c2"]);
  });
});

describe("the notify function", () => {
  test("sends the card with the token, waiting for the opening", async () => {
    const { fake, bridge } = setup();
    fake.hold("set");
    bridge.open("s1");
    const sent = bridge.notify({ ...card, unreadCount: 3 });
    await settle();
    expect(fake.shown).toEqual([]);
    await fake.release("set");
    await sent;
    expect(fake.shown).toEqual([
      { id: "m1", conversationId: "c1", sessionId: "s1:r1", title: "苏晴", body: "你好", unreadCount: 3 },
    ]);
  });

  test.each<[number, string]>([
    [0, "收到了1条消息"],
    [5, "收到了5条消息"],
  ])("with content hidden, unread %i is sent as %s and the text stays in the page", async (unreadCount, body) => {
    const { fake, bridge } = setup();
    bridge.setHideContent(true);
    bridge.open("s1");
    await bridge.notify({ ...card, unreadCount });
    expect(fake.shown[0]).toMatchObject({ title: "苏晴", body, unreadCount });
    expect(JSON.stringify(fake.shown)).not.toContain("你好");
  });

  test("a call before any session, after it closed, or across a new session is skipped", async () => {
    const { fake, bridge } = setup();
    await bridge.notify(card);
    bridge.open("s1");
    fake.hold("set");
    bridge.open("s2");
    const across = bridge.notify(card);
    bridge.open("s3");
    await fake.release("set");
    await across;
    bridge.close();
    await bridge.notify(card);
    expect(fake.shown).toEqual([]);
  });

  test("never fails: a refused card is logged", async () => {
    const { fake, bridge, log } = setup();
    fake.fail("show");
    bridge.open("s1");
    await expect(bridge.notify(card)).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith("显示新消息通知失败", expect.objectContaining({ message: "show failed" }));
  });
});

describe("the host's hide-content flag", () => {
  test("follows every change of the flag for the current session", async () => {
    const { fake, bridge } = setup();
    bridge.open("s1");
    await settle();
    bridge.setHideContent(true);
    bridge.setHideContent(true);
    await settle();
    bridge.setHideContent(false);
    await settle();
    expect(fake.calls.filter((c) => c.startsWith("privacy"))).toEqual([
      "privacy s1:r1 false",
      "privacy s1:r1 true",
      "privacy s1:r1 false",
    ]);
  });
});

describe("the hook", () => {
  const strict = ({ children }: { children: ReactNode }) => createElement(StrictMode, null, children);

  test("under strict mode ends with one open session and one subscription, cleared when the layout goes", async () => {
    const { fake, deps } = setup();
    const useBridge = createNotificationBridgeHook(deps);
    const onOpen = vi.fn();
    const inputs: NotificationBridgeInputs = { platform: "desktop", sessionId: "s1", hideContent: false, onOpen };
    const { result, rerender, unmount } = renderHook((props: NotificationBridgeInputs) => useBridge(props), {
      initialProps: inputs,
      wrapper: strict,
    });
    await act(settle);
    const sets = fake.calls.filter((c) => c.startsWith("set"));
    const current = sets[sets.length - 1]!.split(" ")[1]!;
    expect(fake.listeners()).toBe(1);
    fake.emit({ conversationId: "c9", sessionId: current });
    expect(onOpen).toHaveBeenCalledWith("c9");

    await act(() => result.current(card));
    expect(fake.shown.map((n) => n.sessionId)).toEqual([current]);

    rerender({ ...inputs, hideContent: true });
    await act(settle);
    expect(fake.calls[fake.calls.length - 1]).toBe(`privacy ${current} true`);

    unmount();
    await act(settle);
    expect(fake.calls[fake.calls.length - 1]).toBe(`clear ${current}`);
    expect(fake.listeners()).toBe(0);
  });

  test("does nothing at all outside the desktop host", async () => {
    const { fake, deps } = setup();
    const useBridge = createNotificationBridgeHook(deps);
    const { result } = renderHook(() =>
      useBridge({ platform: "web", sessionId: "s1", hideContent: true, onOpen: () => {} }),
    );
    await act(() => result.current(card));
    expect(fake.calls).toEqual([]);
  });
});
