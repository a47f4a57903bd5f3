import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent } from "@testing-library/react";
import { createRoot, type Root } from "react-dom/client";

vi.mock("../host", () => ({
  currentWindow: {
    close: vi.fn(async () => null),
    isFocused: vi.fn(async () => true),
    minimize: vi.fn(async () => null),
    startDragging: vi.fn(async () => null),
    toggleMaximize: vi.fn(async () => null),
  },
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  isDesktopHost: () => true,
  messageNotifications: vi.fn(async () => []),
  onMessageNotificationsUpdated: vi.fn(async () => () => {}),
  setNotificationHovered: vi.fn(async () => null),
  setWindowTheme: vi.fn(async () => null),
}));

import { isPopupPage, startApp, suppressBrowserContextMenu } from "./startApp";
import { setWindowTheme } from "../host";
import { ThemeStore } from "../kit/theme";
import { installFakeService } from "./testing/fakeService";

// The page's requests go to an empty fake service, never to a real address.
beforeEach(() => {
  installFakeService();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const containers: HTMLElement[] = [];
const roots: Root[] = [];

function freshRoot(): HTMLElement {
  const element = document.createElement("div");
  element.id = "root";
  document.body.appendChild(element);
  containers.push(element);
  return element;
}

afterEach(() => {
  act(() => {
    for (const root of roots.splice(0)) root.unmount();
  });
  for (const element of containers.splice(0)) element.remove();
  window.history.replaceState(null, "", "/");
  ThemeStore.stop();
});

describe("which page starts", () => {
  test.each([
    { search: "?vemora-notifications=1", popup: true },
    { search: "?vemora-notifications", popup: true },
    { search: "?vemora-notifications=", popup: true },
    { search: "?a=b&vemora-notifications=0", popup: true },
    { search: "", popup: false },
    { search: "?vemora-notification=1", popup: false },
  ])("$search", async ({ search, popup }) => {
    window.history.replaceState(null, "", `/index.html${search}`);
    expect(isPopupPage()).toBe(popup);
    const root = freshRoot();
    await act(async () => startApp("desktop", root));
    expect(root.querySelector(".desktop-notification-stack") !== null).toBe(popup);
    expect(root.querySelector(".desktop-app-frame") !== null).toBe(!popup);
    if (popup) expect(root.childElementCount).toBe(1);
  });
});

test.each([
  { search: "", tells: true },
  { search: "?vemora-notifications=1", tells: false },
])("the main page tells the host its theme at start and at each change ($search)", async ({ search, tells }) => {
  vi.mocked(setWindowTheme).mockClear();
  window.history.replaceState(null, "", `/index.html${search}`);
  await act(async () => startApp("desktop", freshRoot()));
  const first = ThemeStore.currentTheme();
  expect(vi.mocked(setWindowTheme).mock.calls).toEqual(tells ? [[first]] : []);
  if (!tells) return;
  const next = first === "dark" ? "light" : "dark";
  act(() => ThemeStore.applyTheme(next));
  expect(vi.mocked(setWindowTheme).mock.calls).toEqual([[first], [next]]);
});

test("a right click never reaches the browser's menu, and the client's own handler still runs", () => {
  suppressBrowserContextMenu();
  const ownMenu = vi.fn();
  const container = freshRoot();
  const root = createRoot(container);
  roots.push(root);
  act(() =>
    root.render(
      <div className="message" onContextMenu={ownMenu}>
        消息
      </div>,
    ),
  );
  const target = container.querySelector(".message")!;
  const notCancelled = fireEvent.contextMenu(target);
  expect(notCancelled).toBe(false);
  expect(ownMenu).toHaveBeenCalledTimes(1);
  // Anywhere else in the page too.
  expect(fireEvent.contextMenu(document.body)).toBe(false);
});
