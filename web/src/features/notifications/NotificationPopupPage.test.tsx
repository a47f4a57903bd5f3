import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import {
  deliverHostEvent,
  errorAnswer,
  jsonAnswer,
  setHostTransport,
  type HostAnswer,
  type HostRequest,
  type MessageNotification,
} from "../../host";
import { NotificationPopupPage } from "./NotificationPopupPage";

afterEach(() => {
  // Unmounting unsubscribes through the fake host.
  cleanup();
  setHostTransport(null);
});

const card = (id: string, body = `内容${id}`): MessageNotification => ({
  id,
  conversationId: `c-${id}`,
  sessionId: "s:1",
  title: `联系人${id}`,
  body,
  unreadCount: 1,
});

/** A host whose answer to `message_notifications` waits until `answerList` is called. */
function fakeHost(fail: Set<string> = new Set()) {
  const calls: Array<[string, unknown]> = [];
  let answerList: (list: MessageNotification[]) => void = () => {};
  let nextId = 1;
  setHostTransport({
    call: async (request: HostRequest): Promise<HostAnswer> => {
      const args = JSON.parse(request.body as string) as Record<string, unknown>;
      calls.push([request.command, args]);
      if (fail.has(request.command)) return errorAnswer(`${request.command} refused`);
      if (request.command === "listen") return jsonAnswer(nextId++);
      if (request.command === "message_notifications") {
        return new Promise((resolve) => (answerList = (list) => resolve(jsonAnswer(list))));
      }
      return jsonAnswer(null);
    },
  });
  return { calls, answerList: (list: MessageNotification[]) => answerList(list) };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const shownBodies = () =>
  screen.queryAllByRole("article").map((a) => a.querySelector(".desktop-notification-preview")?.textContent);

describe("NotificationPopupPage", () => {
  test("marks the page see-through, takes the first list, and every event replaces it", async () => {
    const host = fakeHost();
    render(<NotificationPopupPage />);
    await settle();
    expect(document.documentElement.classList.contains("desktop-notifications-root")).toBe(true);
    expect(document.body.classList.contains("desktop-notifications-body")).toBe(true);
    expect(host.calls.map(([c]) => c).sort()).toEqual(["listen", "message_notifications", "set_notification_hovered"]);
    host.answerList([card("1")]);
    await settle();
    expect(shownBodies()).toEqual(["内容1"]);
    act(() => deliverHostEvent("message-notifications-updated", [card("1"), card("2", "收到了3条消息")]));
    expect(shownBodies()).toEqual(["内容1", "收到了3条消息"]);
  });

  test("an event that comes before the first answer wins over it", async () => {
    const host = fakeHost();
    render(<NotificationPopupPage />);
    await settle();
    act(() => deliverHostEvent("message-notifications-updated", [card("new")]));
    host.answerList([card("old")]);
    await settle();
    expect(shownBodies()).toEqual(["内容new"]);
  });

  test("clicks and the pointer are passed to the host by card id", async () => {
    const host = fakeHost();
    render(<NotificationPopupPage />);
    await settle();
    act(() => deliverHostEvent("message-notifications-updated", [card("7")]));
    fireEvent.click(screen.getByRole("button", { name: "打开 联系人7 的会话" }));
    fireEvent.click(screen.getByRole("button", { name: "关闭通知" }));
    fireEvent.pointerEnter(screen.getByRole("region", { name: "新消息通知" }));
    await settle();
    expect(host.calls.slice(3)).toEqual([
      ["open_message_notification", { id: "7" }],
      ["dismiss_message_notification", { id: "7" }],
      ["set_notification_hovered", { hovered: true }],
    ]);
  });

  test("failures are only logged, each with its own text", async () => {
    fakeHost(new Set(["message_notifications", "open_message_notification", "set_notification_hovered"]));
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<NotificationPopupPage />);
    await settle();
    act(() => deliverHostEvent("message-notifications-updated", [card("1")]));
    fireEvent.click(screen.getByRole("button", { name: /打开/ }));
    await settle();
    const texts = log.mock.calls.map(([text]) => text);
    expect(texts).toEqual(expect.arrayContaining(["加载消息通知失败", "打开通知会话失败", "更新通知悬停状态失败"]));
    expect(shownBodies()).toEqual(["内容1"]);
  });
});
