import { afterEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { errorAnswer, jsonAnswer, setHostTransport, type ClipboardFileEntry, type HostAnswer } from "../../host";
import { isBusy } from "../../kit";
import { ComposerHarness, DraftStore } from "./testing/harness";

afterEach(() => setHostTransport(null));

const report: ClipboardFileEntry = {
  handle: "7",
  name: "报告.pdf",
  size: 2048,
  modified: 1_700_000_000_000,
  error: null,
};
const folder: ClipboardFileEntry = {
  handle: "",
  name: "照片",
  size: 0,
  modified: 0,
  error: "暂不支持发送文件夹，请先压缩为文件",
};

interface FakeClipboard {
  files?: ClipboardFileEntry[] | HostAnswer;
  text?: string | HostAnswer;
}

/** The host's clipboard commands; every command the page calls is recorded in order. */
function fakeHost(clipboard: FakeClipboard, hold?: Promise<void>) {
  const commands: string[] = [];
  setHostTransport({
    call: async (request) => {
      commands.push(request.command);
      if (hold) await hold;
      const answer = request.command === "clipboard_files" ? (clipboard.files ?? []) : (clipboard.text ?? "");
      return typeof answer === "object" && !Array.isArray(answer) ? answer : jsonAnswer(answer);
    },
  });
  return commands;
}

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

const textbox = () => screen.getByRole("textbox") as HTMLTextAreaElement;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

function typeDraft(store: DraftStore, text: string, caret = text.length, end = caret) {
  act(() => store.set("c1", { text }));
  textbox().setSelectionRange(caret, end);
}

describe("the paste keys (Ctrl+V) read the host's clipboard: files first, then text", () => {
  test.each([
    ["Ctrl+V", { ctrlKey: true }],
    ["Ctrl+Shift+V", { ctrlKey: true, shiftKey: true, key: "V" }],
    ["Meta+V", { metaKey: true }],
  ])(
    "%s with a file copied in the file manager adds it and inserts no text, though text is there too",
    async (_n, mods) => {
      const commands = fakeHost({ files: [report, folder], text: "/home/lin/报告.pdf" });
      const store = new DraftStore();
      render(<ComposerHarness store={store} />);
      typeDraft(store, "草稿");
      const keyDown = fireEvent.keyDown(textbox(), { key: "v", ...mods });
      expect(keyDown).toBe(false); // the webview's own paste does not happen
      await settle();
      expect(commands).toEqual(["clipboard_files"]);
      expect(store.added).toHaveLength(1);
      const [conversation, files] = store.added[0]!;
      expect(conversation).toBe("c1");
      expect(files.map((f) => [f.name, f.size, f.type])).toEqual([
        ["报告.pdf", 2048, "application/pdf"],
        ["照片", 0, "application/octet-stream"],
      ]);
      expect((files[1] as { error?: string }).error).toBe("暂不支持发送文件夹，请先压缩为文件");
      expect(store.text("c1")).toBe("草稿");
    },
  );

  test("without files the clipboard's text goes in at the caret, replacing the selection, caret after it", async () => {
    const commands = fakeHost({ text: "你好" });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    typeDraft(store, "早上世界", 2, 3);
    act(() => store.set("c1", { notice: "上一次的提示" }));
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(commands).toEqual(["clipboard_files", "clipboard_text"]);
    expect(store.text("c1")).toBe("早上你好界");
    expect(store.notice("c1")).toBe("");
    expect(textbox().selectionStart).toBe(4);
    expect(textbox().selectionEnd).toBe(4);
  });

  test("an empty clipboard does nothing and shows no notice", async () => {
    fakeHost({ files: [], text: "" });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(store.added).toEqual([]);
    expect(store.text("c1")).toBe("");
    expect(store.notice("c1")).toBe("");
  });

  test.each([
    ["a Chinese host text is shown as it is", "剪贴板暂时不可用", "剪贴板暂时不可用"],
    ["any other text becomes the fallback", "clipboard: connection refused", "无法读取剪贴板，请重试"],
  ])("a failed read: %s", async (_n, hostText, shown) => {
    fakeHost({ files: errorAnswer(hostText) });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(store.notice("c1")).toBe(shown);
    expect(screen.getByText(shown)).toBeTruthy();
  });

  test("a failed text read after an empty file list is a notice too", async () => {
    fakeHost({ files: [], text: errorAnswer("无法读取剪贴板文本") });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(store.notice("c1")).toBe("无法读取剪贴板文本");
  });
});

describe("a paste event (Shift+Insert, the menu) uses what it carries after the host's files", () => {
  const pasteEvent = (files: File[], text: string) => ({
    clipboardData: { files, getData: (type: string) => (type === "text/plain" ? text : "") },
  });
  const picture = new File([new Uint8Array(10)], "截图.png", { type: "image/png" });

  test("the host's files win over the event's files and text", async () => {
    fakeHost({ files: [report] });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.paste(textbox(), pasteEvent([picture], "文字"));
    await settle();
    expect(store.added.map(([, files]) => files.map((f) => f.name))).toEqual([["报告.pdf"]]);
    expect(store.text("c1")).toBe("");
  });

  test("no host files: the event's files", async () => {
    fakeHost({ files: [] });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.paste(textbox(), pasteEvent([picture], "文字"));
    await settle();
    expect(store.added).toEqual([["c1", [picture]]]);
    expect(store.text("c1")).toBe("");
  });

  test("no files at all: the event's text, without asking the host for its text", async () => {
    const commands = fakeHost({ files: [], text: "主机的文字" });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.paste(textbox(), pasteEvent([], "事件的文字"));
    await settle();
    expect(commands).toEqual(["clipboard_files"]);
    expect(store.text("c1")).toBe("事件的文字");
  });

  test("the host's file read fails: the event's files, else its text, are still pasted", async () => {
    fakeHost({ files: errorAnswer("boom") });
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    fireEvent.paste(textbox(), pasteEvent([picture], ""));
    await settle();
    expect(store.added).toEqual([["c1", [picture]]]);
    fireEvent.paste(textbox(), pasteEvent([], "备用文字"));
    await settle();
    expect(store.text("c1")).toBe("备用文字");
    expect(store.notice("c1")).toBe("");
  });

  test("while the text is locked (its post runs) a paste does nothing", async () => {
    const commands = fakeHost({ text: "不应出现" });
    const store = new DraftStore();
    render(<ComposerHarness store={store} locked />);
    expect(fireEvent.paste(textbox(), pasteEvent([], "不应出现"))).toBe(false);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(commands).toEqual([]);
    expect(store.text("c1")).toBe("");
  });
});

describe("a paste that waits for the host", () => {
  test("the draft shortened meanwhile: the noted place is clamped to it and the caret follows the pasted text", async () => {
    const gate = deferred();
    fakeHost({ text: "粘贴" }, gate.promise);
    const store = new DraftStore();
    render(<ComposerHarness store={store} />);
    typeDraft(store, "一二三四五六七八", 6);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    typeDraft(store, "一二", 2);
    gate.resolve();
    await settle();
    expect(store.text("c1")).toBe("一二粘贴");
    expect(textbox().selectionStart).toBe(4);
  });

  test("send stays disabled and the checking line shows until the last paste ends; Enter does not send meanwhile", async () => {
    const gate = deferred();
    fakeHost({ text: "晚到的文字" }, gate.promise);
    const onSend = vi.fn((event: { preventDefault(): void }) => event.preventDefault());
    const store = new DraftStore();
    render(<ComposerHarness store={store} onSend={onSend} />);
    typeDraft(store, "可以发送");
    const send = screen.getByRole("button", { name: "发送消息" }) as HTMLButtonElement;
    expect(send.disabled).toBe(false);
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    await settle();
    expect(send.disabled).toBe(true);
    expect(screen.getByText("正在检查附件…")).toBeTruthy();
    expect(isBusy()).toBe(true);
    fireEvent.keyDown(textbox(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    gate.resolve();
    await settle();
    expect(send.disabled).toBe(false);
    expect(screen.queryByText("正在检查附件…")).toBeNull();
    expect(isBusy()).toBe(false);
    expect(store.text("c1")).toBe("可以发送晚到的文字晚到的文字");
  });

  test("a paste begun in one conversation ends there after a switch; the caret of the other is left alone", async () => {
    const gate = deferred();
    fakeHost({ text: "给第一个" }, gate.promise);
    const store = new DraftStore();
    const { rerender } = render(<ComposerHarness store={store} selected="c1" />);
    typeDraft(store, "一：");
    fireEvent.keyDown(textbox(), { key: "v", ctrlKey: true });
    act(() => store.set("c2", { text: "二的草稿" }));
    rerender(<ComposerHarness store={store} selected="c2" />);
    textbox().setSelectionRange(1, 1);
    gate.resolve();
    await settle();
    expect(store.text("c1")).toBe("一：给第一个");
    expect(store.text("c2")).toBe("二的草稿");
    expect(textbox().value).toBe("二的草稿");
    expect(textbox().selectionStart).toBe(1);
  });
});
