import { describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { MessageQuote } from "../../service";
import { isBusy } from "../../kit";
import { useEffect, useState } from "react";
import type { VoiceInputSlotProps } from "./Composer";
import { ComposerHarness, DraftStore, groupMembers } from "./testing/harness";

vi.mock("../../host", () => ({ clipboardFiles: vi.fn(async () => []), clipboardText: vi.fn(async () => "") }));

const textbox = () => screen.getByRole("textbox") as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: "发送消息" }) as HTMLButtonElement;

function typeInto(text: string, caret = text.length) {
  const area = textbox();
  fireEvent.change(area, { target: { value: text } });
  area.setSelectionRange(caret, caret);
  fireEvent.select(area);
}

describe("the send key", () => {
  // [keys, sends without the preference, sends with Ctrl+Enter]
  test.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["Enter", {}, true, false],
    ["Ctrl+Enter", { ctrlKey: true }, false, true],
    ["Shift+Enter", { shiftKey: true }, false, false],
    ["Enter while an input method composes (key code 229)", { keyCode: 229 }, false, false],
    ["Enter while an input method composes (isComposing)", { isComposing: true }, false, false],
  ])("%s", (_name, keys, withEnter, withCtrlEnter) => {
    for (const [preference, sends] of [
      [false, withEnter],
      [true, withCtrlEnter],
    ] as const) {
      const onSend = vi.fn((event: { preventDefault(): void }) => event.preventDefault());
      const store = new DraftStore();
      store.set("c1", { text: "你好" });
      const view = render(<ComposerHarness store={store} onSend={onSend} sendWithCtrlEnter={preference} />);
      const handled = !fireEvent.keyDown(textbox(), { key: "Enter", ...keys });
      expect(onSend).toHaveBeenCalledTimes(sends ? 1 : 0);
      // A key that does not send is left to the text area (a line break).
      expect(handled).toBe(sends);
      view.unmount();
    }
  });

  test("the button's title names the key; it needs text or a file, a connection and no send running", () => {
    const store = new DraftStore();
    const view = render(<ComposerHarness store={store} />);
    expect(sendButton().title).toBe("发送消息（Enter，Shift + Enter 换行）");
    expect(sendButton().disabled).toBe(true);
    act(() => store.set("c1", { text: "   " }));
    expect(sendButton().disabled).toBe(true);
    act(() => store.set("c1", { text: "好" }));
    expect(sendButton().disabled).toBe(false);
    view.rerender(<ComposerHarness store={store} sendWithCtrlEnter />);
    expect(sendButton().title).toBe("发送消息（Ctrl + Enter）");
    for (const props of [{ online: false }, { sending: true }]) {
      view.rerender(<ComposerHarness store={store} {...props} />);
      expect(sendButton().disabled).toBe(true);
    }
    act(() => store.set("c1", { checking: 1 }));
    view.rerender(<ComposerHarness store={store} />);
    expect(sendButton().disabled).toBe(true);
    expect(screen.getByText("正在检查附件…")).toBeTruthy();
  });
});

describe("banners, the tray and the length limit", () => {
  const quote: MessageQuote = {
    messageId: "m1",
    seq: "3",
    senderUserId: "u-su",
    senderName: "苏晴",
    kind: "TEXT",
    summary: "早上八点见",
    recalled: false,
  };

  test("re-edit: Escape cancels unless locked; the quote shows its summary, or that it was recalled", () => {
    const onCancelEdit = vi.fn();
    const onCancelQuote = vi.fn();
    const store = new DraftStore();
    const view = render(
      <ComposerHarness
        store={store}
        reEditing
        onCancelEdit={onCancelEdit}
        quote={quote}
        onCancelQuote={onCancelQuote}
      />,
    );
    const banner = screen.getByRole("status", { name: "正在引用的消息" });
    expect(banner.textContent).toContain("引用 苏晴");
    expect(banner.textContent).toContain("早上八点见");
    expect(screen.getByText("修改后将作为新消息发送")).toBeTruthy();
    expect(fireEvent.keyDown(textbox(), { key: "Escape" })).toBe(false);
    expect(onCancelEdit).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "取消引用" }));
    expect(onCancelQuote).toHaveBeenCalledTimes(1);

    view.rerender(
      <ComposerHarness
        store={store}
        reEditing
        onCancelEdit={onCancelEdit}
        quote={{ ...quote, recalled: true }}
        locked
      />,
    );
    expect(screen.getByRole("status", { name: "正在引用的消息" }).textContent).toContain(
      "原消息已撤回，请取消引用后发送",
    );
    fireEvent.keyDown(textbox(), { key: "Escape" });
    expect(onCancelEdit).toHaveBeenCalledTimes(1);
    expect((screen.getByRole("button", { name: "取消编辑" }) as HTMLButtonElement).disabled).toBe(true);
    expect(textbox().readOnly).toBe(true);
  });

  test("a re-edit that starts in voice mode leaves it: the recalled text shows in the text area", () => {
    // A stand-in for the voice input with its contract: it owns voice mode,
    // reports it, and reports it off when it goes.
    function VoiceStandIn({ onModeChange, leadingActions, children }: VoiceInputSlotProps) {
      const [on, setOn] = useState(false);
      useEffect(() => () => onModeChange(false), [onModeChange]);
      return (
        <div>
          {leadingActions}
          <button
            type="button"
            onClick={() => {
              setOn(!on);
              onModeChange(!on);
            }}
          >
            {on ? "切换键盘输入" : "发送语音"}
          </button>
          {children}
        </div>
      );
    }
    const renderVoiceInput = (props: VoiceInputSlotProps) => <VoiceStandIn {...props} />;
    const store = new DraftStore();
    const view = render(<ComposerHarness store={store} renderVoiceInput={renderVoiceInput} />);
    fireEvent.click(screen.getByRole("button", { name: "发送语音" }));
    expect(screen.queryByRole("textbox")).toBeNull();
    store.set("c1", { text: "撤回的文本" });
    view.rerender(<ComposerHarness store={store} renderVoiceInput={renderVoiceInput} reEditing />);
    expect(textbox().value).toBe("撤回的文本");
    expect(screen.getByRole("button", { name: "发送语音" })).toBeTruthy();
    expect(sendButton().disabled).toBe(false);
  });

  test("attachments show as tiles with their size; removing one goes to the drafts", () => {
    const store = new DraftStore();
    const file = new File([new Uint8Array(1500)], "方案.docx");
    store.set("c1", { attachments: [{ id: "a1", source: file }] });
    render(<ComposerHarness store={store} />);
    const tray = screen.getByLabelText("待发送附件");
    expect(within(tray).getByText("方案.docx")).toBeTruthy();
    expect(within(tray).getByText("1.50 KB")).toBeTruthy();
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "移除方案.docx" }));
    expect(store.remove).toHaveBeenCalledWith("a1");
  });

  test("the text area holds at most 16,384 characters", () => {
    render(<ComposerHarness store={new DraftStore()} />);
    expect(textbox().maxLength).toBe(16_384);
  });
});

describe("dropping", () => {
  const transfer = (files: File[], types: string[]) => ({ dataTransfer: { files, types } });

  test("files dragged over outline the editor; dropped they go to the drafts", () => {
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    const form = textbox().closest("form")!;
    const file = new File(["x"], "a.txt");
    expect(fireEvent.dragOver(form, transfer([file], ["Files"]))).toBe(false);
    expect(form.classList.contains("composer-dragging")).toBe(true);
    fireEvent.drop(form, transfer([file], ["Files"]));
    expect(form.classList.contains("composer-dragging")).toBe(false);
    expect(store.added).toEqual([["c1", [file]]]);
  });

  test("dropped text inserts nothing, and a drag of text is not offered a drop", () => {
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    const form = textbox().closest("form")!;
    expect(fireEvent.dragOver(form, transfer([], ["text/plain"]))).toBe(true);
    expect(fireEvent.drop(textbox(), transfer([], ["text/plain"]))).toBe(false);
    expect(store.added).toEqual([]);
    expect(store.text("c1")).toBe("");
  });
});

describe("the more-menu", () => {
  test("its items: the file dialog (holding a busy token until it ends), the screenshot notice, the call", async () => {
    const onCall = vi.fn();
    const store = new DraftStore();
    render(<ComposerHarness store={store} onCall={onCall} />);
    const more = screen.getByRole("button", { name: "更多消息操作" });
    fireEvent.keyDown(more, { key: "ArrowDown" });
    const menu = screen.getByRole("menu", { name: "更多消息操作" });
    expect(more.getAttribute("aria-expanded")).toBe("true");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual(["发送图片/文件", "截取屏幕", "语音/视频通话"]);

    const input = document.querySelector<HTMLInputElement>(".file-transfer input[type=file]")!;
    const click = vi.spyOn(input, "click").mockImplementation(() => {});
    await act(async () => fireEvent.click(within(menu).getByRole("menuitem", { name: "发送图片/文件" })));
    expect(click).toHaveBeenCalled();
    expect(isBusy()).toBe(true);
    const picked = new File(["p"], "图.png", { type: "image/png" });
    fireEvent.change(input, { target: { files: [picked] } });
    expect(store.added).toEqual([["c1", [picked]]]);
    expect(isBusy()).toBe(false);
    expect(document.activeElement).toBe(textbox());

    fireEvent.click(more);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "截取屏幕" })));
    expect(screen.getByText("截取屏幕功能尚未上线，敬请期待。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "知道了" }));
    expect(screen.queryByText("截取屏幕功能尚未上线，敬请期待。")).toBeNull();

    fireEvent.click(more);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "语音/视频通话" })));
    expect(onCall).toHaveBeenCalledTimes(1);
  });

  test("a dismissed file dialog gives the busy token back", async () => {
    render(<ComposerHarness store={new DraftStore()} />);
    fireEvent.click(screen.getByRole("button", { name: "更多消息操作" }));
    const input = document.querySelector<HTMLInputElement>(".file-transfer input[type=file]")!;
    vi.spyOn(input, "click").mockImplementation(() => {});
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "发送图片/文件" })));
    expect(isBusy()).toBe(true);
    fireEvent(input, new Event("cancel"));
    expect(isBusy()).toBe(false);
  });

  test("locked, the button is disabled", () => {
    render(<ComposerHarness store={new DraftStore()} locked />);
    expect((screen.getByRole("button", { name: "更多消息操作" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the mention picker", () => {
  const listbox = () => screen.queryByRole("listbox", { name: "群成员" });
  const names = () =>
    within(listbox()!)
      .getAllByRole("option")
      .map((o) => o.querySelector(".mention-picker-name")!.textContent);

  function group(extra: Record<string, unknown> = {}) {
    const store = new DraftStore();
    const view = render(<ComposerHarness store={store} group members={groupMembers} {...extra} />);
    return { store, view };
  }

  test("@ and part of a name lists the members but the user; arrows wrap; Enter inserts the mention and closes", () => {
    const onSend = vi.fn();
    const { store } = group({ onSend });
    typeInto("你好 @");
    expect(names()).toEqual(["张三", "李四", "小张"]);
    expect(screen.getByText("选择要提醒的人")).toBeTruthy();
    typeInto("你好 @张");
    expect(names()).toEqual(["张三", "小张"]);
    expect(textbox().getAttribute("aria-expanded")).toBe("true");
    const options = () => within(listbox()!).getAllByRole("option");
    expect(options()[0]!.getAttribute("aria-selected")).toBe("true");
    expect(textbox().getAttribute("aria-activedescendant")).toBe(options()[0]!.id);
    fireEvent.keyDown(textbox(), { key: "ArrowDown" });
    expect(options()[1]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(textbox(), { key: "ArrowDown" });
    expect(options()[0]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(textbox(), { key: "ArrowUp" });
    expect(options()[1]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    expect(store.text("c1")).toBe("你好 @小张 ");
    expect(listbox()).toBeNull();
    // At once, not a frame later: a key typed in between lands after the mention.
    expect(textbox().selectionStart).toBe("你好 @小张 ".length);
    expect(document.activeElement).toBe(textbox());
  });

  test("a group of 2,000: the list opens at its first members; ArrowUp wraps to the last, drawn and chosen", () => {
    const many = new Map(groupMembers);
    for (let i = 1; i <= 2_000; i += 1) {
      const id = `u-${i}`;
      many.set(id, {
        id,
        displayName: `成员${i}`,
        accountNumber: `${40_000 + i}`,
        avatarId: 1,
        role: "MEMBER",
        online: false,
      });
    }
    const { store } = group({ members: many });
    typeInto("@成员");
    expect(names()[0]).toBe("成员1");
    expect(names().length).toBeLessThan(200);
    fireEvent.keyDown(textbox(), { key: "ArrowUp" });
    const active = document.getElementById(textbox().getAttribute("aria-activedescendant")!);
    expect(active?.getAttribute("aria-selected")).toBe("true");
    expect(active?.querySelector(".mention-picker-name")!.textContent).toBe("成员2000");
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(store.text("c1")).toBe("@成员2000 ");
  });

  test("account numbers match as typed; a click chooses; Tab chooses too", () => {
    const { store } = group();
    typeInto("@123");
    expect(names()).toEqual(["张三", "李四"]);
    fireEvent.click(within(listbox()!).getAllByRole("option")[1]!);
    expect(store.text("c1")).toBe("@李四 ");
    typeInto("@李四 和 @1123");
    expect(names()).toEqual(["李四"]);
    fireEvent.keyDown(textbox(), { key: "Tab" });
    expect(store.text("c1")).toBe("@李四 和 @李四 ");
  });

  test("no match: the empty line, and Enter neither sends nor inserts; Escape closes before it cancels a re-edit", () => {
    const onSend = vi.fn();
    const onCancelEdit = vi.fn();
    const { store } = group({ onSend, reEditing: true, onCancelEdit });
    typeInto("@王");
    expect(screen.getByText("没有匹配的群成员").getAttribute("role")).toBe("status");
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    expect(store.text("c1")).toBe("@王");
    fireEvent.keyDown(textbox(), { key: "Escape" });
    expect(listbox()).toBeNull();
    expect(onCancelEdit).not.toHaveBeenCalled();
    fireEvent.keyDown(textbox(), { key: "Escape" });
    expect(onCancelEdit).toHaveBeenCalledTimes(1);
    // The next caret move opens it again: "@|王" asks for everyone.
    act(() => {
      textbox().focus();
      textbox().setSelectionRange(1, 1);
    });
    fireEvent.keyUp(textbox(), { key: "ArrowLeft" });
    expect(names()).toEqual(["张三", "李四", "小张"]);
  });

  test("members not loaded yet: the retry hint, and Enter does nothing", () => {
    const onSend = vi.fn();
    const store = new DraftStore();
    render(<ComposerHarness store={store} group onSend={onSend} />);
    typeInto("@张");
    expect(screen.getByText("成员暂未加载，切回窗口可重试")).toBeTruthy();
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
  });

  test.each([
    ["an @ right after an ASCII letter", "abc@", undefined],
    ["a selection of several characters", "@张三", 1],
  ])("closed for %s", (_n, text, selectFrom) => {
    group();
    typeInto(text);
    if (selectFrom !== undefined) {
      textbox().setSelectionRange(selectFrom, text.length);
      fireEvent.select(textbox());
    }
    expect(listbox()).toBeNull();
  });

  test("closed outside groups, while locked, during composition, and on blur", () => {
    const store = new DraftStore();
    const view = render(<ComposerHarness store={store} members={groupMembers} />);
    typeInto("@张");
    expect(listbox()).toBeNull();
    view.rerender(<ComposerHarness store={store} group members={groupMembers} locked />);
    fireEvent.select(textbox());
    expect(listbox()).toBeNull();
    view.rerender(<ComposerHarness store={store} group members={groupMembers} />);
    fireEvent.select(textbox());
    expect(listbox()).not.toBeNull();
    fireEvent.compositionStart(textbox());
    expect(listbox()).toBeNull();
    fireEvent.compositionEnd(textbox());
    expect(listbox()).not.toBeNull();
    fireEvent.blur(textbox());
    expect(listbox()).toBeNull();
  });

  test("a choice that would pass 16,384 characters inserts nothing", () => {
    const { store } = group();
    // 16,383 characters; "@张三 " in place of "@张" would make 16,385.
    const text = "a".repeat(16_380) + " @张";
    typeInto(text);
    expect(names()).toEqual(["张三", "小张"]);
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(store.text("c1")).toBe(text);
  });
});
