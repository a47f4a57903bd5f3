import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { MessageNotification } from "../../host";
import { NotificationStack } from "./NotificationStack";

const card = (
  id: string,
  conversationId = `c-${id}`,
  over: Partial<MessageNotification> = {},
): MessageNotification => ({
  id,
  conversationId,
  sessionId: "s:1",
  title: `联系人${id}`,
  body: `内容${id}`,
  unreadCount: 1,
  ...over,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function renderStack(items: MessageNotification[]) {
  const onOpen = vi.fn();
  const onDismiss = vi.fn();
  const onPause = vi.fn();
  const now = () => Date.now();
  // What the page's hover state says (jsdom keeps none): over the stack
  // unless a test moves the pointer away without a leave event.
  const pointer = { over: true };
  const hovered = () => pointer.over;
  const stackOf = (list: MessageNotification[]) => (
    <NotificationStack
      items={list}
      onOpen={onOpen}
      onDismiss={onDismiss}
      onPause={onPause}
      now={now}
      hovered={hovered}
    />
  );
  const view = render(stackOf(items));
  const rerender = (next: MessageNotification[]) => view.rerender(stackOf(next));
  const stack = () => screen.getByRole("region", { name: "新消息通知" });
  return { onOpen, onDismiss, onPause, rerender, stack, pointer };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("NotificationStack", () => {
  test("draws each card with its open and close buttons and reports not paused at start", () => {
    const { onOpen, onDismiss, onPause } = renderStack([card("1", "c1", { title: "苏晴", body: "晚上见" })]);
    expect(onPause).toHaveBeenCalledWith(false);
    const open = screen.getByRole("button", { name: "打开 苏晴 的会话" });
    expect(open.className).toContain("desktop-notification-open");
    expect(open.textContent).toBe("言舟 · 新消息苏晴晚上见");
    fireEvent.click(open);
    fireEvent.click(screen.getByRole("button", { name: "关闭通知" }));
    expect(onOpen).toHaveBeenCalledWith("1");
    expect(onDismiss).toHaveBeenCalledWith("1");
    expect(screen.getByRole("region", { name: "新消息通知" }).getAttribute("aria-live")).toBe("polite");
  });

  test("a card shown 6 s without hover is dismissed", () => {
    const { onDismiss } = renderStack([card("1")]);
    advance(5_999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss).toHaveBeenCalledWith("1");
  });

  test("hover holds every card; leaving gives at least 2 s, or what was left", () => {
    const { onDismiss, onPause, rerender, stack } = renderStack([card("early")]);
    advance(3_000);
    rerender([card("early"), card("late")]);
    advance(2_000); // early has 1 s left, late 4 s
    fireEvent.pointerEnter(stack());
    expect(onPause).toHaveBeenLastCalledWith(true);
    advance(30_000);
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.pointerLeave(stack());
    expect(onPause).toHaveBeenLastCalledWith(false);
    advance(1_999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss.mock.calls).toEqual([["early"]]);
    advance(1_999);
    expect(onDismiss.mock.calls).toEqual([["early"]]);
    advance(1);
    expect(onDismiss.mock.calls).toEqual([["early"], ["late"]]);
  });

  test("a leave that never arrives pauses the stack only while the hover state still has the pointer on it", () => {
    const { onDismiss, onPause, rerender, stack, pointer } = renderStack([card("top"), card("bottom")]);
    advance(3_000);
    fireEvent.pointerEnter(stack());
    // The card under the pointer goes; the pointer rests on the one that takes its place.
    rerender([card("bottom")]);
    advance(30_000);
    expect(onDismiss).not.toHaveBeenCalled();
    expect(onPause).toHaveBeenLastCalledWith(true);
    // The popup shrinks from under the pointer, and no leave event comes.
    pointer.over = false;
    rerender([card("bottom"), card("held")]);
    advance(499);
    expect(onPause).toHaveBeenLastCalledWith(true);
    advance(1);
    expect(onPause).toHaveBeenLastCalledWith(false);
    // The timers run again: 3 s were left of the older card, the newer has its 6 s.
    advance(2_999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss.mock.calls).toEqual([["bottom"]]);
    advance(3_000);
    expect(onDismiss.mock.calls).toEqual([["bottom"], ["held"]]);
  });

  test("hovered at 1 s, the card has its 5 s left after the pointer leaves", () => {
    const { onDismiss, stack } = renderStack([card("1")]);
    advance(1_000);
    fireEvent.pointerEnter(stack());
    advance(10_000);
    fireEvent.pointerLeave(stack());
    advance(4_999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss).toHaveBeenCalledWith("1");
  });

  test("every pointer event is reported, also without a change", () => {
    const { onPause, stack } = renderStack([card("1")]);
    fireEvent.pointerEnter(stack());
    fireEvent.pointerEnter(stack());
    expect(onPause.mock.calls).toEqual([[false], [true], [true]]);
  });

  test("the last card going while hovered clears the pause and reports not hovered", () => {
    const { onPause, onDismiss, rerender, stack } = renderStack([card("1")]);
    fireEvent.pointerEnter(stack());
    rerender([]);
    expect(onPause).toHaveBeenLastCalledWith(false);
    // The next card runs its 6 s although no leave event ever came.
    rerender([card("2")]);
    advance(6_000);
    expect(onDismiss.mock.calls).toEqual([["2"]]);
  });

  test("a newer card of a shown conversation replaces it and gets a fresh 6 s", () => {
    const { onDismiss, rerender } = renderStack([card("old", "c1")]);
    advance(4_000);
    rerender([card("new", "c1")]);
    expect(screen.getAllByRole("article")).toHaveLength(1);
    advance(5_999);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss.mock.calls).toEqual([["new"]]);
  });

  test("a card whose dismissal failed gets a fresh 6 s at the next change", () => {
    const { onDismiss, rerender } = renderStack([card("1", "c1")]);
    advance(6_000);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    advance(20_000);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    rerender([card("1", "c1"), card("2", "c2")]);
    advance(6_000);
    expect(onDismiss.mock.calls).toEqual([["1"], ["1"], ["2"]]);
  });

  test("keyboard focus inside the stack pauses it; focus leaving ends the pause", () => {
    const { onPause, onDismiss } = renderStack([card("1")]);
    const open = screen.getByRole("button", { name: /打开/ });
    const matches = vi.spyOn(Element.prototype, "matches").mockImplementation(function (this: Element, s: string) {
      return s === ":focus-visible";
    });
    fireEvent.focus(open);
    expect(onPause).toHaveBeenLastCalledWith(true);
    advance(10_000);
    expect(onDismiss).not.toHaveBeenCalled();
    matches.mockRestore();
    fireEvent.blur(open, { relatedTarget: screen.getByRole("button", { name: "关闭通知" }) });
    expect(onPause).toHaveBeenLastCalledWith(true);
    fireEvent.blur(open, { relatedTarget: null });
    expect(onPause).toHaveBeenLastCalledWith(false);
  });
});

describe("NotificationStack card areas", () => {
  // jsdom lays nothing out: each card is given the box the popup's
  // stylesheet gives it (8 px around the stack, 112 px cards, 8 px between).
  const laidOut: PropertyDescriptor[] = [];
  const names = ["offsetLeft", "offsetTop", "offsetWidth", "offsetHeight"] as const;
  beforeEach(() => {
    const place = (element: HTMLElement) => {
      if (!element.classList.contains("desktop-message-notification")) return null;
      return Array.from(element.parentElement?.children ?? []).indexOf(element);
    };
    const values = {
      offsetLeft: () => 8,
      offsetTop: (i: number) => 8 + 120 * i,
      offsetWidth: () => 344,
      offsetHeight: () => 112,
    };
    for (const name of names) {
      laidOut.push(Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)!);
      Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get(this: HTMLElement) {
          const i = place(this);
          return i === null ? 0 : values[name](i);
        },
      });
    }
  });
  afterEach(() => {
    names.forEach((name, i) => Object.defineProperty(HTMLElement.prototype, name, laidOut[i]));
    laidOut.length = 0;
  });

  test("reports each card's box when cards come and go, and nothing when they stay", () => {
    const onAreas = vi.fn();
    const stackOf = (list: MessageNotification[]) => (
      <NotificationStack items={list} onOpen={vi.fn()} onDismiss={vi.fn()} onPause={vi.fn()} onAreas={onAreas} />
    );
    const view = render(stackOf([]));
    expect(onAreas).not.toHaveBeenCalled();
    view.rerender(stackOf([card("1"), card("2")]));
    expect(onAreas).toHaveBeenLastCalledWith([
      { x: 8, y: 8, width: 344, height: 112 },
      { x: 8, y: 128, width: 344, height: 112 },
    ]);
    view.rerender(stackOf([card("1"), card("3", "c-2")]));
    expect(onAreas).toHaveBeenCalledTimes(1);
    view.rerender(stackOf([card("1"), card("3", "c-2"), card("4")]));
    expect(onAreas).toHaveBeenLastCalledWith([
      { x: 8, y: 8, width: 344, height: 112 },
      { x: 8, y: 128, width: 344, height: 112 },
      { x: 8, y: 248, width: 344, height: 112 },
    ]);
    view.rerender(stackOf([]));
    expect(onAreas).toHaveBeenLastCalledWith([]);
    expect(onAreas).toHaveBeenCalledTimes(3);
  });
});
