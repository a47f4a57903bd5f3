import { afterEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { Copy, Quote, Trash } from "lucide-react";
import { useRef, useState } from "react";
import { MessageMenu, type MenuAction } from "./MessageMenu";
import { MessageBubbleFrame } from "./MessageBubbleFrame";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function items(overrides: Partial<Record<string, Partial<MenuAction>>> = {}): MenuAction[] {
  return [
    { label: "复制", icon: Copy, run: vi.fn(), ...overrides["复制"] },
    { label: "引用", icon: Quote, run: vi.fn(), ...overrides["引用"] },
    { label: "删除", icon: Trash, run: vi.fn(), danger: true, ...overrides["删除"] },
  ];
}

describe("MessageMenu", () => {
  test("is drawn into the body as a menu, focuses its first enabled item and moves with the arrow keys", () => {
    const onClose = vi.fn();
    render(
      <div className="pane">
        <MessageMenu x={10} y={10} actions={items({ 复制: { disabled: true } })} onClose={onClose} />
      </div>,
    );
    const menu = screen.getByRole("menu", { name: "消息菜单" });
    expect(menu.parentElement).toBe(document.body);
    const [copy, quote, del] = screen.getAllByRole("menuitem");
    expect((copy as HTMLButtonElement).disabled).toBe(true);
    expect(del.className).toContain("message-context-menu-item-danger");
    expect(document.activeElement).toBe(quote);
    fireEvent.keyDown(quote, { key: "ArrowDown" });
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: "ArrowDown" });
    expect(document.activeElement).toBe(quote);
    fireEvent.keyDown(quote, { key: "ArrowUp" });
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: "Home" });
    expect(document.activeElement).toBe(quote);
    fireEvent.keyDown(quote, { key: "End" });
    expect(document.activeElement).toBe(del);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(del, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(del, { key: "Tab" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test("a running item reads 正在…, blocks every item, and a failure stays under the items", async () => {
    const pending = deferred();
    const run = vi.fn(() => pending.promise);
    const onClose = vi.fn();
    render(<MessageMenu x={0} y={0} actions={items({ 删除: { run } })} onClose={onClose} />);
    fireEvent.click(screen.getByRole("menuitem", { name: "删除" }));
    expect((screen.getByRole("menuitem", { name: "正在删除…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("menuitem", { name: "复制" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("menuitem", { name: "正在删除…" }));
    expect(run).toHaveBeenCalledTimes(1);
    await act(async () => {
      pending.reject("删除失败：无法保存本地记录，请检查本地存储后重试");
      await pending.promise.catch(() => undefined);
    });
    expect(screen.getByRole("alert").textContent).toBe("删除失败：无法保存本地记录，请检查本地存储后重试");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole("menuitem", { name: "删除" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("menuitem", { name: "复制" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test.each([
    ["an English error", new Error("boom"), "操作失败，请重试"],
    ["a Chinese error", new Error("消息已超过 2 分钟，无法撤回"), "消息已超过 2 分钟，无法撤回"],
  ])("%s shows through errorText", async (_name, failure, shown) => {
    render(
      <MessageMenu x={0} y={0} actions={items({ 引用: { run: () => Promise.reject(failure) } })} onClose={vi.fn()} />,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "引用" }));
    });
    expect(screen.getByRole("alert").textContent).toBe(shown);
  });

  test("success closes; a press outside, a scroll outside, the window's blur and a resize close too", async () => {
    const onClose = vi.fn();
    render(
      <>
        <div data-testid="outside">outside</div>
        <MessageMenu x={0} y={0} actions={items()} onClose={onClose} />
      </>,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "复制" }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByRole("menu"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByTestId("outside"));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.scroll(screen.getByRole("menu"));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.scroll(screen.getByTestId("outside"));
    expect(onClose).toHaveBeenCalledTimes(3);
    fireEvent.blur(window);
    expect(onClose).toHaveBeenCalledTimes(4);
    fireEvent(window, new Event("resize"));
    expect(onClose).toHaveBeenCalledTimes(5);
  });

  test("only disabled items: nothing takes the focus and arrow keys do nothing", () => {
    const all = items().map((item) => ({ ...item, disabled: true }));
    render(<MessageMenu x={0} y={0} actions={all} onClose={vi.fn()} />);
    const menu = screen.getByRole("menu");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement).toBe(document.body);
  });

  test("without actions it offers 复制 from onCopy; the focus returns to where it was when it closes", async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      const copied = useRef(0);
      return (
        <>
          <button onClick={() => setOpen(true)}>open</button>
          <span data-testid="copied">{copied.current}</span>
          {open ? (
            <MessageMenu x={0} y={0} onCopy={() => (copied.current += 1)} onClose={() => setOpen(false)} />
          ) : null}
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByRole("button", { name: "open" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "复制" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "复制" }));
    });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("MessageBubbleFrame", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function setup() {
    vi.useFakeTimers();
    let clock = 1_000_000;
    const onOpenMenu = vi.fn();
    const onInnerClick = vi.fn();
    render(
      <MessageBubbleFrame hasFile onOpenMenu={onOpenMenu} now={() => clock}>
        <button onClick={onInnerClick}>inner</button>
        <dialog open>
          <span>preview</span>
        </dialog>
      </MessageBubbleFrame>,
    );
    const bubble = document.querySelector(".message-bubble") as HTMLElement;
    const advance = (ms: number) => {
      clock += ms;
      act(() => {
        vi.advanceTimersByTime(ms);
      });
    };
    return { bubble, onOpenMenu, onInnerClick, advance, inner: screen.getByText("inner") };
  }

  const touch = (x: number, y: number) => ({ touches: [{ clientX: x, clientY: y }] });

  test("a right click opens the menu at its point", () => {
    const { bubble, onOpenMenu } = setup();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
    bubble.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(onOpenMenu).toHaveBeenCalledWith(40, 50, true);
  });

  test.each([
    { key: "ContextMenu", shiftKey: false, opens: true },
    { key: "F10", shiftKey: true, opens: true },
    { key: "F10", shiftKey: false, opens: false },
    { key: "Enter", shiftKey: false, opens: false },
  ])("on the focused bubble, $key (Shift $shiftKey) opens the menu: $opens", ({ key, shiftKey, opens }) => {
    const { bubble, inner, onOpenMenu } = setup();
    expect(bubble.tabIndex).toBe(0);
    bubble.focus();
    const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
    bubble.dispatchEvent(event);
    expect(onOpenMenu).toHaveBeenCalledTimes(opens ? 1 : 0);
    expect(event.defaultPrevented).toBe(opens);
    // A key on the bubble's own content is that content's.
    inner.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
    expect(onOpenMenu).toHaveBeenCalledTimes(opens ? 1 : 0);
  });

  test("a 500 ms press opens it; the click of lifting the finger and the system's context menu are swallowed once", () => {
    const { bubble, inner, onOpenMenu, onInnerClick, advance } = setup();
    fireEvent.touchStart(inner, touch(20, 30));
    advance(499);
    expect(onOpenMenu).not.toHaveBeenCalled();
    advance(1);
    expect(onOpenMenu).toHaveBeenCalledWith(20, 30, true);
    fireEvent.contextMenu(inner, { clientX: 20, clientY: 30 });
    fireEvent.touchEnd(inner);
    fireEvent.click(inner);
    expect(onInnerClick).not.toHaveBeenCalled();
    fireEvent.click(inner);
    expect(onInnerClick).toHaveBeenCalledTimes(1);
    expect(onOpenMenu).toHaveBeenCalledTimes(1);
    // A right click soon after a touch is ignored; later it counts again.
    fireEvent.contextMenu(bubble, { clientX: 1, clientY: 1 });
    expect(onOpenMenu).toHaveBeenCalledTimes(1);
    advance(1500);
    fireEvent.contextMenu(bubble, { clientX: 1, clientY: 1 });
    expect(onOpenMenu).toHaveBeenCalledTimes(2);
  });

  test.each([
    ["moving more than 10 px", (el: HTMLElement) => fireEvent.touchMove(el, touch(28, 37))],
    [
      "a second finger",
      (el: HTMLElement) =>
        fireEvent.touchMove(el, {
          touches: [
            { clientX: 20, clientY: 30 },
            { clientX: 90, clientY: 90 },
          ],
        }),
    ],
    ["a scroll anywhere", () => fireEvent.scroll(document)],
    ["the window losing the focus", () => fireEvent.blur(window)],
    ["a touch cancel", (el: HTMLElement) => fireEvent.touchCancel(el)],
  ])("%s cancels the long press", (_name, interrupt) => {
    const { inner, onOpenMenu, advance } = setup();
    fireEvent.touchStart(inner, touch(20, 30));
    advance(200);
    interrupt(inner);
    advance(600);
    expect(onOpenMenu).not.toHaveBeenCalled();
  });

  test("a small wobble keeps the press; events from a dialog inside are left alone", () => {
    const { inner, onOpenMenu, advance } = setup();
    fireEvent.touchStart(inner, touch(20, 30));
    fireEvent.touchMove(inner, touch(26, 38));
    advance(500);
    expect(onOpenMenu).toHaveBeenCalledTimes(1);
    fireEvent.touchEnd(inner);
    advance(2000);
    const preview = screen.getByText("preview");
    fireEvent.touchStart(preview, touch(5, 5));
    advance(600);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    preview.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(onOpenMenu).toHaveBeenCalledTimes(1);
  });
});
