import { describe, expect, test, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { FormEvent } from "react";
import type { ActionContext, AttachmentDrafts, DraftState, PageState } from "../../conversations";
import { ApiError } from "../../../service/api";
import type { Message } from "../../../service/records";
import { useMessageActions, type ActionServices } from "./useMessageActions";

const me = "u-me";

function message(id: string, overrides: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: "c1",
    senderUserId: me,
    senderDeviceId: "d",
    clientMessageId: `client-${id}`,
    seq: "5",
    payloadKind: "PLAIN",
    text: `text of ${id}`,
    encryptedPayload: null,
    file: null,
    acceptedAt: new Date().toISOString(),
    quote: null,
    ...overrides,
  };
}

/** Drafts that keep text, files and notices per conversation. */
function fakeDrafts(selected: () => string) {
  const states = new Map<string, DraftState>();
  const get = (c: string): DraftState => states.get(c) ?? { text: "", attachments: [], checking: 0, notice: "" };
  const drafts: AttachmentDrafts = {
    get current() {
      return get(selected());
    },
    get,
    add: async () => {},
    setText: (text) => states.set(selected(), { ...get(selected()), text }),
    setTextOf: (c, text) => states.set(c, { ...get(c), text }),
    notice: (c, notice) => states.set(c, { ...get(c), notice }),
    remove: () => {},
    take: (c) => {
      const taken = get(c);
      states.set(c, { text: "", attachments: [], checking: 0, notice: "" });
      return { text: taken.text, attachments: taken.attachments };
    },
  };
  const put = (c: string, state: Partial<DraftState>) => states.set(c, { ...get(c), ...state });
  return { drafts, put, get };
}

function setup(overrides: Partial<ActionContext> = {}, serviceOverrides: Partial<ActionServices> = {}) {
  let selected = "c1";
  let online = true;
  const merged = new Map<string, Message[]>();
  const deleted = new Set<string>();
  const recalledDrafts: Record<string, string> = {};
  const { drafts, put, get } = fakeDrafts(() => selected);
  const pages = new Map<string, PageState>();
  let ids = 0;
  const services: ActionServices = {
    sendText: vi.fn(async (c: string, body: { clientMessageId: string; text: string }) =>
      message(`sent-${body.clientMessageId}`, { conversationId: c, text: body.text }),
    ),
    recall: vi.fn(async (c: string, id: string) =>
      message(id, { conversationId: c, recalledAt: new Date().toISOString(), text: null }),
    ),
    newClientId: () => `id-${++ids}`,
    nextFrame: (run) => run(),
    ...serviceOverrides,
  };
  const scroller = {
    messageList: { current: null },
    messageContent: { current: null },
    awayFromBottom: false,
    unreadStartId: null,
    showHistoryStart: false,
    focusMessage: vi.fn(),
    bottom: vi.fn(async () => {}),
  };
  const context = (): ActionContext => ({
    auth: { sessionId: "s", deviceId: "d", user: { id: me, accountNumber: "10001", displayName: "我", avatarId: 1 } },
    userId: me,
    selected,
    online,
    isLocked: () => false,
    currentSelected: () => selected,
    currentOnline: () => online,
    mergedMessages: (c) => merged.get(c) ?? [],
    deletedSet: () => deleted,
    markDeleted: async (c, id) => {
      deleted.add(JSON.stringify([c, id]));
    },
    merge: vi.fn((c: string, list: Message[]) => merged.set(c, [...(merged.get(c) ?? []), ...list])),
    loadConversations: vi.fn(async () => []),
    recalledDrafts,
    setRecalledDraft: (id, text) => {
      if (text === null) delete recalledDrafts[id];
      else recalledDrafts[id] = text;
    },
    page: (c) => pages.get(c) ?? { items: [], ready: true, hasOlder: false, hasNewer: false },
    load: vi.fn(async () => true),
    locate: vi.fn(async () => true),
    scroller,
    drafts,
    uploadManager: () => null,
    composerInput: { current: null },
    setCallNotice: vi.fn(),
    deletionKey: (c, id) => JSON.stringify([c, id]),
    ...overrides,
  });
  const hook = renderHook(() => useMessageActions(context(), services));
  const submit = async () => {
    const event = { preventDefault: vi.fn() } as unknown as FormEvent<HTMLFormElement>;
    await act(async () => {
      await hook.result.current.send(event);
    });
    return event;
  };
  return {
    hook,
    services,
    scroller,
    put,
    get,
    merged,
    pages,
    recalledDrafts,
    deleted,
    submit,
    select: (c: string) => {
      selected = c;
      hook.rerender();
    },
    setOnline: (value: boolean) => {
      online = value;
      hook.rerender();
    },
    context,
  };
}

describe("send", () => {
  test.each([
    ["white space only", { text: "  \n " }, true],
    ["white space only, offline", { text: "   " }, false],
    ["files still being checked", { text: "hi", checking: 1 }, true],
  ])("%s does nothing", async (_name, draft, online) => {
    const s = setup();
    s.put("c1", draft);
    if (!online) s.setOnline(false);
    const event = await s.submit();
    expect(event.preventDefault).toHaveBeenCalled();
    expect(s.services.sendText).not.toHaveBeenCalled();
    expect(s.get("c1").notice).toBe("");
  });

  test("offline: the notice, and the draft stays", async () => {
    const s = setup();
    s.put("c1", { text: "hello" });
    s.setOnline(false);
    await s.submit();
    expect(s.get("c1")).toMatchObject({ text: "hello", notice: "当前未连接到服务器，请稍后重试" });
    expect(s.services.sendText).not.toHaveBeenCalled();
  });

  test("a retry of a failed post with the same trimmed text and quote reuses the client id; a change gets a new one", async () => {
    const sendText = vi.fn().mockRejectedValueOnce(new Error("Failed to fetch"));
    const s = setup({}, { sendText });
    sendText.mockImplementation(async (c: string, body: { clientMessageId: string; text: string }) =>
      message(`sent-${body.clientMessageId}`, { conversationId: c, text: body.text }),
    );
    sendText.mockRejectedValueOnce(new Error("Failed to fetch"));
    s.put("c1", { text: " hello " });
    await s.submit();
    expect(s.get("c1")).toMatchObject({ text: " hello ", notice: "网络连接失败，请检查网络后重试" });
    s.put("c1", { text: "hello" });
    await s.submit();
    expect(sendText.mock.calls.map((call) => call[1].clientMessageId)).toEqual(["id-1", "id-1"]);
    // The second failed too; now a changed text is a new attempt.
    s.put("c1", { text: "hello!" });
    await s.submit();
    expect(sendText.mock.calls[2][1]).toEqual({ clientMessageId: "id-2", text: "hello!", quoteMessageId: null });
    expect(s.get("c1").text).toBe("");
    expect(s.scroller.bottom).toHaveBeenCalled();
    // After a success the same text is a new message.
    s.put("c1", { text: "hello!" });
    await s.submit();
    expect(sendText.mock.calls[3][1].clientMessageId).toBe("id-3");
  });

  test("a changed quote is a new attempt; the quote goes with the text and is then removed", async () => {
    const sendText = vi.fn().mockRejectedValue(new ApiError(500, "internal"));
    const s = setup({}, { sendText });
    const quoted = message("q1", { senderUserId: "peer", text: "原文" });
    s.put("c1", { text: "re" });
    await s.submit();
    act(() => s.hook.result.current.quoteMessage(quoted, "对方"));
    expect(s.hook.result.current.quoteDraft).toMatchObject({
      messageId: "q1",
      senderName: "对方",
      summary: "原文",
      recalled: false,
    });
    await s.submit();
    expect(sendText.mock.calls.map((call) => [call[1].clientMessageId, call[1].quoteMessageId])).toEqual([
      ["id-1", null],
      ["id-2", "q1"],
    ]);
    expect(s.get("c1").notice).toBe("消息发送失败，请重试");
    expect(s.hook.result.current.quoteDraft?.messageId).toBe("q1");
    sendText.mockImplementation(async (c: string, body: { clientMessageId: string }) =>
      message(`m-${body.clientMessageId}`, { conversationId: c }),
    );
    await s.submit();
    expect(sendText.mock.calls[2][1]).toMatchObject({ clientMessageId: "id-2", quoteMessageId: "q1" });
    expect(s.hook.result.current.quoteDraft).toBeNull();
  });

  test("a quoted message recalled meanwhile blocks the text send", async () => {
    const s = setup();
    const quoted = message("q1", { senderUserId: "peer" });
    act(() => s.hook.result.current.quoteMessage(quoted, "对方"));
    s.merged.set("c1", [{ ...quoted, recalledAt: "2026-01-01T00:00:00Z", text: null }]);
    s.hook.rerender();
    expect(s.hook.result.current.quoteDraft).toMatchObject({
      recalled: true,
      summary: "原消息已撤回，请取消引用后发送",
    });
    s.put("c1", { text: "hi" });
    await s.submit();
    expect(s.get("c1").notice).toBe("原消息已撤回，请取消引用后发送");
    expect(s.services.sendText).not.toHaveBeenCalled();
  });

  test("text and files: the text carries the quote, the files go up after it without one; files alone carry it", async () => {
    const enqueue = vi.fn(async () => {});
    const manager = { restore: () => {}, dispose: () => {}, enqueue };
    const s = setup({ uploadManager: () => manager });
    const file = new File(["x"], "a.txt");
    act(() => s.hook.result.current.quoteMessage(message("q1"), "我"));
    s.put("c1", { text: "see", attachments: [{ id: "a1", source: file }] });
    await s.submit();
    expect((s.services.sendText as ReturnType<typeof vi.fn>).mock.calls[0][1]).toMatchObject({ quoteMessageId: "q1" });
    expect(enqueue).toHaveBeenCalledWith("c1", [file], null, null);

    act(() => s.hook.result.current.quoteMessage(message("q2"), "我"));
    s.put("c1", { text: "", attachments: [{ id: "a2", source: file }] });
    await s.submit();
    expect(enqueue).toHaveBeenLastCalledWith("c1", [file], "q2", null);
    expect(s.hook.result.current.quoteDraft).toBeNull();
    expect(s.services.sendText).toHaveBeenCalledTimes(1);
  });

  test("a send keeps its conversation when the selection changes; the screen steps only while it is still selected", async () => {
    let finish!: (m: Message) => void;
    const sendText = vi.fn(() => new Promise<Message>((resolve) => (finish = resolve)));
    const s = setup({}, { sendText });
    s.put("c1", { text: "first" });
    let sent!: Promise<void>;
    act(() => {
      sent = s.hook.result.current.send({ preventDefault() {} } as FormEvent<HTMLFormElement>);
    });
    expect(s.hook.result.current.sending.has("c1")).toBe(true);
    expect(s.hook.result.current.textSubmitting.has("c1")).toBe(true);
    // A second send of the same conversation is ignored while the first runs.
    await act(async () => {
      await s.hook.result.current.send({ preventDefault() {} } as FormEvent<HTMLFormElement>);
    });
    expect(sendText).toHaveBeenCalledTimes(1);
    s.select("c2");
    await act(async () => {
      finish(message("m1"));
      await sent;
    });
    expect(s.scroller.bottom).not.toHaveBeenCalled();
    expect(s.get("c1").text).toBe("");
    expect(s.hook.result.current.sending.size).toBe(0);
  });
});

describe("recall", () => {
  test("two minutes or more after acceptance it fails without a request", async () => {
    const s = setup();
    const old = message("m1", { acceptedAt: new Date(Date.now() - 120_000).toISOString() });
    await expect(s.hook.result.current.recall(old)).rejects.toThrow("消息已超过 2 分钟，无法撤回");
    expect(s.services.recall).not.toHaveBeenCalled();
  });

  test("a recalled text message offers re-edit; a file message does not", async () => {
    const s = setup();
    await act(() => s.hook.result.current.recall(message("m1", { text: "撤回我" })));
    expect(s.recalledDrafts).toEqual({ m1: "撤回我" });
    expect(s.merged.get("c1")?.[0]).toMatchObject({ id: "m1" });
    const withFile = message("m2", { text: null, file: { filename: "a.png" } as Message["file"], payloadKind: "FILE" });
    await act(() => s.hook.result.current.recall(withFile));
    expect(Object.keys(s.recalledDrafts)).toEqual(["m1"]);
  });

  test.each([
    ["the window expired on the service", new ApiError(409, "recall_window_expired"), "消息已超过 2 分钟，无法撤回"],
    ["not found", new ApiError(404, "message_not_found"), "消息不存在或你已无权撤回，请刷新会话"],
    ["anything else", new ApiError(500, "internal"), "撤回失败，请检查连接后重试"],
    ["a network failure", new TypeError("Failed to fetch"), "网络连接失败，请检查网络后重试"],
  ])("%s", async (_name, failure, text) => {
    const s = setup({}, { recall: vi.fn().mockRejectedValue(failure) });
    await expect(s.hook.result.current.recall(message("m1"))).rejects.toThrow(text);
  });
});

describe("re-edit", () => {
  test("puts the recalled text in the draft and a send returns to the text from before", async () => {
    const s = setup();
    s.recalledDrafts.m1 = "旧文本";
    s.put("c1", { text: "正在写" });
    act(() => s.hook.result.current.startReEdit(message("m1")));
    expect(s.get("c1").text).toBe("旧文本");
    expect(s.hook.result.current.reEditing).toBe(true);
    s.put("c1", { text: "新文本" });
    await s.submit();
    expect(s.get("c1").text).toBe("正在写");
    expect(s.hook.result.current.reEditing).toBe(false);
    expect(s.recalledDrafts).toEqual({});
  });

  test("a send that ends while another conversation is open gives the earlier text back to its own draft", async () => {
    let finish!: (m: Message) => void;
    const s = setup({}, { sendText: vi.fn(() => new Promise<Message>((resolve) => (finish = resolve))) });
    s.recalledDrafts.m1 = "旧文本";
    s.put("c1", { text: "正在写" });
    s.put("c2", { text: "另一个会话" });
    act(() => s.hook.result.current.startReEdit(message("m1")));
    s.put("c1", { text: "新文本" });
    let sent!: Promise<void>;
    act(() => {
      sent = s.hook.result.current.send({ preventDefault() {} } as FormEvent<HTMLFormElement>);
    });
    s.select("c2");
    await act(async () => {
      finish(message("m9"));
      await sent;
    });
    expect(s.get("c1").text).toBe("正在写");
    expect(s.get("c2").text).toBe("另一个会话");
    s.select("c1");
    expect(s.hook.result.current.reEditing).toBe(false);
    expect(s.recalledDrafts).toEqual({});
  });

  test("is refused while files wait in the draft, and cancel returns the previous text", () => {
    const s = setup();
    s.recalledDrafts.m1 = "旧文本";
    s.put("c1", { text: "x", attachments: [{ id: "a", source: new File([""], "a") }] });
    act(() => s.hook.result.current.startReEdit(message("m1")));
    expect(s.get("c1")).toMatchObject({ text: "x", notice: "请先发送或移除待发送附件，再重新编辑消息" });
    s.put("c1", { attachments: [] });
    act(() => s.hook.result.current.startReEdit(message("m1")));
    expect(s.get("c1").text).toBe("旧文本");
    act(() => s.hook.result.current.cancelReEdit());
    expect(s.get("c1").text).toBe("x");
    expect(s.hook.result.current.reEditing).toBe(false);
  });
});

describe("locate, delete, scroll and the call placeholder", () => {
  const quote = {
    messageId: "q1",
    seq: "3",
    senderUserId: "peer",
    senderName: "对方",
    kind: "text",
    summary: "s",
    recalled: false,
  };

  test.each([
    ["deleted locally", true, false, "原消息已在本地删除，无法定位"],
    ["recalled", false, true, "原消息已撤回，无法定位"],
  ])("a quote whose message was %s only shows the notice", async (_name, deleted, recalled, notice) => {
    const s = setup();
    if (deleted) s.deleted.add(JSON.stringify(["c1", "q1"]));
    await act(() => s.hook.result.current.locateQuote({ ...quote, recalled }));
    expect(s.get("c1").notice).toBe(notice);
    expect(s.scroller.focusMessage).not.toHaveBeenCalled();
  });

  test("a located quote is focused again once loaded and highlighted for 1.8 s; a failure is a notice", async () => {
    vi.useFakeTimers();
    try {
      const s = setup();
      await act(() => s.hook.result.current.locateQuote(quote));
      expect(s.scroller.focusMessage).toHaveBeenCalledTimes(2);
      expect(s.hook.result.current.highlightedMessage).toBe("q1");
      act(() => {
        vi.advanceTimersByTime(1800);
      });
      expect(s.hook.result.current.highlightedMessage).toBe("");
      const failing = setup({ locate: vi.fn().mockRejectedValue(new Error("gone")) });
      await act(() => failing.hook.result.current.locateQuote(quote));
      expect(failing.get("c1").notice).toBe("无法定位原消息：消息可能已撤回或不可访问，请稍后重试");
    } finally {
      vi.useRealTimers();
    }
  });

  test("deleting fails with its text when the set cannot be stored", async () => {
    const s = setup({
      markDeleted: async () => {
        throw new Error("QuotaExceededError");
      },
    });
    await expect(s.hook.result.current.deleteMessage(message("m1"))).rejects.toThrow(
      "删除失败：无法保存本地记录，请检查本地存储后重试",
    );
  });

  test("scrollToLatest loads the newest page first and does not scroll when that fails", async () => {
    const load = vi.fn(async () => false);
    const s = setup({ load });
    s.pages.set("c1", { items: [], ready: true, hasOlder: false, hasNewer: true });
    await act(() => s.hook.result.current.scrollToLatest(true));
    expect(load).toHaveBeenCalledWith("c1", "latest");
    expect(s.scroller.bottom).not.toHaveBeenCalled();
    load.mockResolvedValue(true);
    await act(() => s.hook.result.current.scrollToLatest(true));
    expect(s.scroller.bottom).toHaveBeenCalledWith(true);
  });

  test("the call action only shows the placeholder notice", () => {
    const setCallNotice = vi.fn();
    const s = setup({ setCallNotice });
    s.hook.result.current.handleCallAction();
    expect(setCallNotice).toHaveBeenCalledWith("语音/视频通话功能尚未上线，敬请期待。");
    expect(s.hook.result.current.callActionLabel).toBe("语音/视频通话");
  });
});
