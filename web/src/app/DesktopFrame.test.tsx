import { describe, expect, test, vi, beforeEach } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";

const windowOps = vi.hoisted(() => ({
  close: vi.fn(async () => null),
  isFocused: vi.fn(async () => true),
  minimize: vi.fn(async () => null),
  startDragging: vi.fn(async () => null),
  toggleMaximize: vi.fn(async () => null),
}));

vi.mock("../host", () => ({
  currentWindow: windowOps,
  invoke: vi.fn(),
  listen: vi.fn(),
  isDesktopHost: () => true,
}));

import { DesktopFrame } from "./DesktopFrame";

function renderFrame() {
  render(
    <DesktopFrame platform="desktop">
      <main className="app-shell">内容</main>
    </DesktopFrame>,
  );
  return {
    brand: document.querySelector(".desktop-titlebar-brand") as HTMLElement,
  };
}

beforeEach(() => {
  for (const op of Object.values(windowOps)) op.mockClear();
});

describe("title bar presses", () => {
  test.each([
    { name: "first press of a click on the brand", detail: 1, button: 0, drags: 1, toggles: 0 },
    { name: "second press of a double click on the brand", detail: 2, button: 0, drags: 0, toggles: 1 },
    { name: "third press of a triple click", detail: 3, button: 0, drags: 0, toggles: 0 },
    { name: "secondary button", detail: 1, button: 2, drags: 0, toggles: 0 },
    { name: "middle button double click", detail: 2, button: 1, drags: 0, toggles: 0 },
  ])("$name", ({ detail, button, drags, toggles }) => {
    const { brand } = renderFrame();
    const notCancelled = fireEvent.mouseDown(brand, { detail, button });
    expect(windowOps.startDragging).toHaveBeenCalledTimes(drags);
    expect(windowOps.toggleMaximize).toHaveBeenCalledTimes(toggles);
    // The default action is cancelled exactly for the primary button.
    expect(notCancelled).toBe(button !== 0);
  });

  test.each(["最小化", "最大化或还原", "关闭"])("a press on %s never reaches the bar", (label) => {
    renderFrame();
    const button = screen.getByRole("button", { name: label });
    fireEvent.mouseDown(button, { detail: 1, button: 0 });
    fireEvent.mouseDown(button, { detail: 2, button: 0 });
    expect(windowOps.startDragging).not.toHaveBeenCalled();
    expect(windowOps.toggleMaximize).not.toHaveBeenCalled();
  });
});

test("window buttons run their window operation", () => {
  renderFrame();
  fireEvent.click(screen.getByRole("button", { name: "最小化" }));
  fireEvent.click(screen.getByRole("button", { name: "最大化或还原" }));
  fireEvent.click(screen.getByRole("button", { name: "关闭" }));
  expect(windowOps.minimize).toHaveBeenCalledTimes(1);
  expect(windowOps.toggleMaximize).toHaveBeenCalledTimes(1);
  expect(windowOps.close).toHaveBeenCalledTimes(1);
  expect(windowOps.startDragging).not.toHaveBeenCalled();
});

test("a failing window operation leaves the page usable and reports nothing", async () => {
  const unhandled: unknown[] = [];
  const onUnhandled = (reason: unknown) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  const consoleError = vi.spyOn(console, "error");
  // Plain functions: a mock function would handle the rejection itself by recording how it settled.
  const original = { minimize: windowOps.minimize, toggleMaximize: windowOps.toggleMaximize };
  const failed: string[] = [];
  const failing = (name: string) => () => {
    failed.push(name);
    return Promise.reject("window not found");
  };
  Object.assign(windowOps, { minimize: failing("minimize"), toggleMaximize: failing("toggleMaximize") });
  try {
    const { brand } = renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.mouseDown(brand, { button: 0, detail: 2 });
    // Long enough for a rejection nobody handled to be reported.
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(unhandled).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
    // The buttons and the bar still act.
    Object.assign(windowOps, original);
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.mouseDown(brand, { button: 0, detail: 2 });
    expect(failed).toEqual(["minimize", "toggleMaximize"]);
    expect(windowOps.minimize).toHaveBeenCalledTimes(1);
    expect(windowOps.toggleMaximize).toHaveBeenCalledTimes(1);
    expect(screen.getByText("内容")).toBeTruthy();
  } finally {
    Object.assign(windowOps, original);
    process.off("unhandledRejection", onUnhandled);
  }
});

test("the frame sets its layout values and holds the children after the title bar", () => {
  renderFrame();
  const frame = document.querySelector(".desktop-app-frame") as HTMLElement;
  expect(frame.style.getPropertyValue("--desktop-titlebar-height")).toBe("42px");
  expect(frame.style.getPropertyValue("--z-modal")).toBe("40");
  expect(frame.firstElementChild?.className).toBe("desktop-titlebar");
  expect(frame.children[1].textContent).toBe("内容");
  expect(screen.getByText("言舟")).toBeTruthy();
});

describe("the keys when the window comes back", () => {
  function renderWithComposer() {
    render(
      <DesktopFrame platform="desktop">
        <main className="app-shell">
          <input aria-label="搜索" />
          <textarea aria-label="输入消息" data-window-keys="" />
        </main>
      </DesktopFrame>,
    );
    return {
      close: screen.getByRole("button", { name: "关闭" }),
      search: screen.getByRole("textbox", { name: "搜索" }),
      composer: screen.getByRole("textbox", { name: "输入消息" }),
    };
  }

  test("a press on a window button takes no focus", () => {
    const { close } = renderWithComposer();
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
    close.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
  });

  test.each([
    { left: "the close button", focusFirst: ["search", "close"], want: "search" },
    { left: "the close button, nothing typed before", focusFirst: ["close"], want: "composer" },
    { left: "the page itself", focusFirst: [], want: "composer" },
    { left: "the search field", focusFirst: ["search"], want: "search" },
  ] as const)("left on $left, the keys go to the $want", ({ focusFirst, want }) => {
    const elements = renderWithComposer();
    for (const name of focusFirst) elements[name].focus();
    window.dispatchEvent(new FocusEvent("focus"));
    expect(document.activeElement).toBe(elements[want]);
  });
});
