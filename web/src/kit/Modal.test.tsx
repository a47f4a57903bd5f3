import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Modal, ModalBody } from "./Modal";
import { ConfirmDialog } from "./ConfirmDialog";
import { Button, TextInput } from "./controls";
import { modalStack } from "./modalStack";

/** Lets the opening queue (end of task) and the focus return (next task) run. */
async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function pressEscape(target: Element | Document = document.activeElement ?? document.body) {
  return fireEvent.keyDown(target, { key: "Escape" });
}

function Frame({ children }: { children: React.ReactNode }) {
  return (
    <div className="desktop-app-frame">
      <header className="desktop-titlebar">bar</header>
      <main className="app-shell">{children}</main>
      <aside className="already-inert" inert>
        side
      </aside>
    </div>
  );
}

afterEach(() => {
  cleanup();
  expect(modalStack()).toHaveLength(0);
});

describe("nested dialogs", () => {
  function Nested() {
    const [outer, setOuter] = useState(true);
    const [inner, setInner] = useState(true);
    return (
      <Frame>
        <button type="button" ref={(el) => el?.focus()}>
          opener
        </button>
        <Modal open={outer} title="外层" onClose={() => setOuter(false)}>
          <ModalBody>
            <TextInput aria-label="outer input" />
            <Modal open={inner} title="内层" onClose={() => setInner(false)}>
              <ModalBody>
                <Button>inner action</Button>
              </ModalBody>
            </Modal>
          </ModalBody>
        </Modal>
      </Frame>
    );
  }

  test("open outside-in, the inner one on top with the focus; Escape closes only the inner one", async () => {
    const opener = () => screen.getByRole("button", { name: "opener", hidden: true });
    document.body.style.overflow = "scroll";
    render(<Nested />);
    await settle();

    const stack = modalStack();
    expect(stack.map((entry) => entry.dialog.querySelector("h2")?.textContent)).toEqual(["外层", "内层"]);
    expect(stack[1].dialog.contains(document.activeElement)).toBe(true);
    expect(document.body.style.overflow).toBe("hidden");

    const frame = document.querySelector(".desktop-app-frame")!;
    const [outerLayer, innerLayer] = stack.map((entry) => entry.layer);
    expect(outerLayer.parentElement).toBe(frame);
    expect(innerLayer.hasAttribute("inert")).toBe(false);
    expect(outerLayer.hasAttribute("inert")).toBe(true);
    expect(frame.querySelector(".app-shell")!.hasAttribute("inert")).toBe(true);
    expect(frame.querySelector(".desktop-titlebar")!.hasAttribute("inert")).toBe(false);
    expect(outerLayer.style.zIndex).toContain("+ 0");
    expect(innerLayer.style.zIndex).toContain("+ 1");

    const escape = pressEscape();
    expect(escape).toBe(false);
    await settle();
    expect(modalStack()).toHaveLength(1);
    expect(screen.queryByText("内层")).toBeNull();
    expect(outerLayer.hasAttribute("inert")).toBe(false);
    // The focus went back to where it was when the inner dialog opened.
    expect(document.activeElement).toBe(screen.getByLabelText("outer input"));

    pressEscape();
    await settle();
    expect(modalStack()).toHaveLength(0);
    expect(document.body.style.overflow).toBe("scroll");
    expect(frame.querySelector(".app-shell")!.hasAttribute("inert")).toBe(false);
    expect(frame.querySelector(".already-inert")!.hasAttribute("inert")).toBe(true);
    expect(document.activeElement).toBe(opener());
    document.body.style.overflow = "";
  });
});

describe("busy and backdrop", () => {
  function Busy({ busy, onClose }: { busy: boolean; onClose: () => void }) {
    return (
      <Frame>
        <Modal title="上传" busy={busy} closeOnBackdrop onClose={onClose}>
          <ModalBody>
            <Button>继续</Button>
          </ModalBody>
        </Modal>
      </Frame>
    );
  }

  test.each([
    { busy: true, closes: 0 },
    { busy: false, closes: 2 },
  ])("busy=$busy: Escape and a backdrop click close $closes times", async ({ busy, closes }) => {
    const onClose = vi.fn();
    render(<Busy busy={busy} onClose={onClose} />);
    await settle();
    const entry = modalStack()[0];
    pressEscape(entry.dialog);
    fireEvent.click(entry.layer);
    // A click inside the dialog's content is no backdrop click.
    fireEvent.click(entry.dialog.querySelector(".ui-modal-body")!);
    expect(onClose).toHaveBeenCalledTimes(closes);
    const close = screen.getByRole("button", { name: "关闭上传" }) as HTMLButtonElement;
    const action = screen.getByRole("button", { name: "继续" }) as HTMLButtonElement;
    expect(close.disabled).toBe(busy);
    expect(action.disabled).toBe(busy);
    expect(entry.dialog.getAttribute("aria-busy")).toBe(busy ? "true" : null);
  });

  test("a backdrop click does nothing without closeOnBackdrop", async () => {
    const onClose = vi.fn();
    render(
      <Frame>
        <Modal title="设置" onClose={onClose} />
      </Frame>,
    );
    await settle();
    fireEvent.click(modalStack()[0].layer);
    expect(onClose).not.toHaveBeenCalled();
  });
});

test("closing a dialog that is not on top leaves the focus alone", async () => {
  function Pair() {
    const [first, setFirst] = useState(true);
    return (
      <Frame>
        <Button onClick={() => setFirst(false)}>drop first</Button>
        <Modal open={first} title="一" />
        <Modal title="二">
          <ModalBody>
            <TextInput aria-label="second input" />
          </ModalBody>
        </Modal>
      </Frame>
    );
  }
  render(<Pair />);
  await settle();
  const input = screen.getByLabelText("second input");
  expect(document.activeElement).toBe(input);
  act(() => {
    (screen.getByRole("button", { name: "drop first", hidden: true }) as HTMLButtonElement).click();
  });
  await settle();
  expect(modalStack()).toHaveLength(1);
  expect(document.activeElement).toBe(input);
});

test("a dialog opened by a button that lost the focus on the way (disabled while loading) gives it back to that button", async () => {
  function Preview() {
    const [loading, setLoading] = useState(false);
    const [open, setOpen] = useState(false);
    return (
      <Frame>
        <button type="button" disabled={loading} onClick={() => setLoading(true)}>
          查看图片
        </button>
        <button type="button" onClick={() => (setLoading(false), setOpen(true))}>
          loaded
        </button>
        {open ? <Modal title="图片" onClose={() => setOpen(false)} /> : null}
      </Frame>
    );
  }
  render(<Preview />);
  const opener = screen.getByRole("button", { name: "查看图片" });
  opener.focus();
  // Disabled while it loads, the button dropped the focus to the page.
  act(() => opener.blur());
  act(() => opener.click());
  expect(document.activeElement).toBe(document.body);
  act(() => screen.getByRole("button", { name: "loaded" }).dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await settle();
  expect(modalStack()).toHaveLength(1);
  pressEscape();
  await settle();
  expect(modalStack()).toHaveLength(0);
  expect(document.activeElement).toBe(opener);
});

test("keys inside the top dialog do not reach the screen under it, and Tab wraps", async () => {
  const screenKeys = vi.fn();
  render(
    <Frame>
      <div onKeyDown={screenKeys}>
        <Modal title="对话" showClose={false}>
          <ModalBody>
            <Button>first</Button>
            <Button>last</Button>
          </ModalBody>
        </Modal>
      </div>
    </Frame>,
  );
  await settle();
  const first = screen.getByRole("button", { name: "first" });
  const last = screen.getByRole("button", { name: "last" });
  expect(document.activeElement).toBe(first);
  fireEvent.keyDown(first, { key: "Tab", shiftKey: true });
  expect(document.activeElement).toBe(last);
  fireEvent.keyDown(last, { key: "Tab" });
  expect(document.activeElement).toBe(first);
  fireEvent.keyDown(first, { key: "a" });
  expect(screenKeys).not.toHaveBeenCalled();
});

test("with nothing focusable the dialog itself keeps the focus on Tab", async () => {
  render(
    <Frame>
      <Modal title="空" showClose={false} />
    </Frame>,
  );
  await settle();
  const dialog = modalStack()[0].dialog;
  expect(document.activeElement).toBe(dialog);
  const tab = fireEvent.keyDown(dialog, { key: "Tab" });
  expect(tab).toBe(false);
  expect(document.activeElement).toBe(dialog);
});

describe("ConfirmDialog", () => {
  test.each([
    { tone: "info" as const, withCancel: false, confirms: 1, cancels: 0 },
    { tone: "danger" as const, withCancel: false, confirms: 0, cancels: 0 },
    { tone: "danger" as const, withCancel: true, confirms: 0, cancels: 1 },
    { tone: "info" as const, withCancel: true, confirms: 0, cancels: 1 },
  ])(
    "tone $tone, cancel $withCancel: Escape confirms $confirms, cancels $cancels",
    async ({ tone, withCancel, confirms, cancels }) => {
      const onConfirm = vi.fn();
      const onCancel = vi.fn();
      render(
        <Frame>
          <ConfirmDialog
            title="删除"
            description="确定吗？"
            tone={tone}
            confirmText="删除"
            cancelText="取消"
            onConfirm={onConfirm}
            onCancel={withCancel ? onCancel : undefined}
          />
        </Frame>,
      );
      await settle();
      const dialog = modalStack()[0].dialog;
      expect(dialog.getAttribute("role")).toBe(tone === "danger" ? "alertdialog" : "dialog");
      expect(dialog.querySelector(".ui-modal-close")).toBeNull();
      if (withCancel) expect(document.activeElement?.textContent).toBe("取消");
      pressEscape();
      expect(onConfirm).toHaveBeenCalledTimes(confirms);
      expect(onCancel).toHaveBeenCalledTimes(cancels);
    },
  );

  test("busy: the confirm button reads 处理中… and is disabled, the error shows as an alert", async () => {
    render(
      <Frame>
        <ConfirmDialog title="提示" busy error="失败了" onConfirm={() => {}} />
      </Frame>,
    );
    await settle();
    const confirm = screen.getByRole("button", { name: "处理中…" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(confirm.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("alert").textContent).toContain("失败了");
  });
});
