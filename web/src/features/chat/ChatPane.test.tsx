import { afterEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { ChatPane } from "./ChatPane";
import { directModel, groupConversation, me, modelFixture, textMessage } from "./testing/modelFixture";
import { messageGrouping, type ConversationModel } from "../conversations";
import { fetchMembers, type GroupMember, type Message } from "../../service";

const { groupMembers } = vi.hoisted(() => ({
  // A fresh answer at every call, as from the service.
  groupMembers: (ownerName = "群主甲"): GroupMember[] => [
    { id: "u-owner", displayName: ownerName, accountNumber: "10009", avatarId: 6, role: "OWNER", online: true },
    { id: "u-me", displayName: "林舟", accountNumber: "10001", avatarId: 3, role: "MEMBER", online: false },
    { id: "u-reader", displayName: "读者丙", accountNumber: "10010", avatarId: 7, role: "MEMBER", online: false },
  ],
}));

vi.mock("../../service/endpoints", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  fetchMembers: vi.fn(async () => groupMembers()),
}));

// Every message row that is drawn (recall notices aside) works out its grouping once.
vi.mock("../conversations", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../conversations")>();
  return { ...actual, messageGrouping: vi.fn(actual.messageGrouping) };
});

vi.mock("../../host", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  copyTextToClipboard: vi.fn(async () => null),
}));

afterEach(() => {
  vi.useRealTimers();
  vi.mocked(fetchMembers).mockReset();
  vi.mocked(fetchMembers).mockImplementation(async () => groupMembers());
});

function rowOf(id: string): HTMLElement {
  return document.querySelector(`[data-message-id="${id}"]`) as HTMLElement;
}

function rightClick(element: Element) {
  fireEvent.contextMenu(element, { clientX: 30, clientY: 40 });
}

describe("conversation view", () => {
  test("own messages carry read ticks compared as big integers; time dividers and the unread divider", () => {
    const messages = [
      textMessage("m9", "9", { senderUserId: me.id }),
      textMessage("m10", "10", { senderUserId: me.id }),
      textMessage("m11", "11", { acceptedAt: "2026-06-17T09:00:00Z" }),
    ];
    render(<ChatPane model={directModel(messages, { unreadStartId: "m11" })} />);
    expect(within(rowOf("m9")).getByRole("img", { name: "已读" })).toBeTruthy();
    expect(within(rowOf("m10")).getByRole("img", { name: "未读" })).toBeTruthy();
    expect(within(rowOf("m11")).queryByRole("img", { name: /读/ })).toBeNull();
    expect(document.querySelectorAll(".message-time-divider")).toHaveLength(2);
    const divider = document.querySelector(".message-unread-divider")!;
    expect(divider.textContent).toBe("以下为未读消息");
    expect(divider.nextElementSibling!.className).toBe("message-time-divider");
    expect(rowOf("m11").className).toContain("theirs");
    expect(rowOf("m9").className).toContain("mine");
    expect(screen.getByRole("button", { name: "查看苏晴的用户详情" })).toBeTruthy();
    expect(document.querySelector(".account-number-prefix")!.textContent).toBe("#");
  });

  test.each([
    ["own", me.id, "你撤回了一条消息"],
    ["the other user's", "u-peer", "对方撤回了一条消息"],
  ])("a recalled %s message is one status line; only own ones with a draft offer re-edit", (_name, sender, text) => {
    const recalled = textMessage("m1", "1", { senderUserId: sender, recalledAt: "2026-06-17T02:02:00Z", text: null });
    const model = directModel([recalled, textMessage("m2", "2", { senderUserId: sender })], {
      recalledDrafts: { m1: "原文" },
    });
    render(<ChatPane model={model} />);
    const notice = rowOf("m1");
    expect(notice.getAttribute("role")).toBe("status");
    expect(notice.getAttribute("data-message-seq")).toBe("1");
    expect(within(notice).getByText(text)).toBeTruthy();
    const reEdit = within(notice).queryByRole("button", { name: "重新编辑" });
    expect(reEdit !== null).toBe(sender === me.id);
    if (reEdit) {
      fireEvent.click(reEdit);
      expect(model.startReEdit).toHaveBeenCalledWith(recalled);
    }
    // Its menu holds 删除 alone.
    rightClick(notice);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["删除"]);
  });

  test("the menu of an own recent text message: 复制, 引用, 撤回, 删除; 撤回 goes once the window passes", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(new Date("2026-06-17T02:00:00Z"));
    const message = textMessage("m1", "1", { senderUserId: me.id, acceptedAt: "2026-06-17T01:58:00.500Z" });
    const model = directModel([message]);
    render(<ChatPane model={model} />);
    rightClick(rowOf("m1").querySelector(".message-bubble")!);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["复制", "引用", "撤回", "删除"]);
    act(() => {
      vi.setSystemTime(new Date("2026-06-17T02:00:01Z"));
      vi.advanceTimersByTime(1000);
    });
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["复制", "引用", "删除"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "引用" }));
    expect(model.quoteMessage).toHaveBeenCalledWith(message, "林舟");
  });

  test("offline, or someone else's message: no 撤回; an encrypted message copies with its refusal", async () => {
    const encrypted = textMessage("m1", "1", { text: null, payloadKind: "ENCRYPTED" });
    render(<ChatPane model={directModel([encrypted], { online: false })} />);
    expect(within(rowOf("m1")).getByText("[加密消息]")).toBeTruthy();
    rightClick(rowOf("m1").querySelector(".message-bubble")!);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["复制", "引用", "删除"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "复制" }));
    });
    expect(screen.getByRole("alert").textContent).toBe("消息内容尚未解密，暂时无法复制");
  });

  test("a failing delete leaves the menu open with its text; a quote button locates its message", async () => {
    const quote = {
      messageId: "m0",
      seq: "0",
      senderUserId: "u-peer",
      senderName: "苏晴",
      kind: "text",
      summary: "早上好",
      recalled: false,
    };
    const model = directModel([textMessage("m1", "1", { quote })], {
      deleteMessage: vi.fn(() => {
        throw new Error("删除失败：无法保存本地记录，请检查本地存储后重试");
      }),
    });
    render(<ChatPane model={model} />);
    const quoteButton = screen.getByRole("button", { name: "查看引用消息：苏晴" });
    expect(quoteButton.textContent).toBe("苏晴早上好");
    fireEvent.click(quoteButton);
    expect(model.locateQuote).toHaveBeenCalledWith(quote);
    rightClick(rowOf("m1").querySelector(".message-bubble")!);
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "删除" }));
    });
    expect(screen.getByRole("alert").textContent).toBe("删除失败：无法保存本地记录，请检查本地存储后重试");
  });

  test("a file message shows its card; once registered the card's items come before the message items", () => {
    const file = {
      id: "f1",
      conversationId: "c-direct",
      filename: "报告.pdf",
      size: "2048000",
      mime: "application/pdf",
    } as never;
    render(<ChatPane model={directModel([textMessage("m1", "1", { file, text: null, payloadKind: "FILE" })])} />);
    expect(within(rowOf("m1")).getByText("报告.pdf")).toBeTruthy();
    expect(within(rowOf("m1")).getByText("2.05 MB")).toBeTruthy();
    rightClick(rowOf("m1").querySelector(".message-bubble")!);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "打开",
      "复制",
      "另存为",
      "引用",
      "删除",
    ]);
  });

  test("an empty conversation shows EmptyChat, unless an upload of it is listed; the upload row is there", () => {
    const { rerender } = render(<ChatPane model={directModel([])} />);
    expect(screen.getByText("发送一条消息，开始你们的对话。")).toBeTruthy();
    const upload = {
      id: "t1",
      conversationId: "c-direct",
      filename: "a.zip",
      size: 1000,
      transferred: 500,
      status: "上传中",
      outgoing: true,
      pause: vi.fn(),
      cancel: vi.fn(),
    };
    rerender(<ChatPane model={directModel([], { transfers: [upload] })} />);
    expect(screen.queryByText("发送一条消息，开始你们的对话。")).toBeNull();
    const row = document.querySelector(".direct-progress")!;
    expect(within(row as HTMLElement).getByText("a.zip")).toBeTruthy();
    rightClick(row.querySelector(".message-bubble")!);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["暂停上传", "取消上传"]);
  });

  test("the jump button counts new messages and calls scrollToLatest smoothly; page states show their lines", () => {
    const model = directModel([textMessage("m1", "1")], {
      awayFromBottom: true,
      unreadCounts: { "c-direct": 4 },
      pageState: { items: [textMessage("m1", "1")], ready: true, hasOlder: true, hasNewer: true, error: "older" },
    });
    render(<ChatPane model={model} />);
    const jump = screen.getByRole("button", { name: "4 条新消息，回到底部" });
    expect(jump.getAttribute("data-unread")).toBe("true");
    fireEvent.click(jump);
    expect(model.scrollToLatest).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByRole("button", { name: "加载更早消息失败，点击重试" }));
    expect(model.retryPage).toHaveBeenCalled();
  });
});

describe("group conversation", () => {
  function groupModel(overrides: Partial<ConversationModel> = {}) {
    const messages = [
      textMessage("g1", "1", { conversationId: "c-group", senderUserId: "u-owner" }),
      textMessage("g2", "2", { conversationId: "c-group", senderUserId: "u-owner" }),
      textMessage("g3", "3", { conversationId: "c-group", senderUserId: "u-gone" }),
    ];
    return modelFixture({
      selected: "c-group",
      active: groupConversation,
      activeName: "读书会",
      activeAvatarId: 4,
      messages: { "c-group": messages },
      pageState: { items: messages, ready: true, hasOlder: false, hasNewer: false },
      ...overrides,
    });
  }

  test("senders, the owner tag, continuations, the unknown sender and the online count", async () => {
    const model = groupModel();
    render(<ChatPane model={model} />);
    expect(screen.getByLabelText("在线人数 加载中，总人数 3").textContent).toBe("—/3");
    await screen.findByLabelText("在线人数 1，总人数 3");
    expect(within(rowOf("g1")).getByText("群主")).toBeTruthy();
    expect(rowOf("g2").className).toContain("message-continuation");
    const unknown = rowOf("g3");
    expect(within(unknown).getByText("未")).toBeTruthy();
    const details = within(unknown).getAllByRole("button", { name: "查看未知用户的用户详情" });
    for (const button of details) {
      expect((button as HTMLButtonElement).disabled).toBe(true);
      expect(button.getAttribute("title")).toBe("用户资料暂不可用");
    }
    fireEvent.click(screen.getByRole("button", { name: "查看读书会的群信息" }));
    expect(model.setGroupInfoOpen).toHaveBeenCalledWith(true);
    expect(document.querySelector(".message-read-status-outside")).toBeNull();
  });

  test("a sender's avatar opens the member details", async () => {
    const shown: string[] = [];
    render(
      <ChatPane
        model={groupModel()}
        renderMemberDetails={(target) => {
          shown.push(target.user.displayName);
          return <div role="dialog">{target.user.displayName}</div>;
        }}
      />,
    );
    await screen.findByLabelText("在线人数 1，总人数 3");
    fireEvent.click(within(rowOf("g1")).getAllByRole("button", { name: "查看群主甲的用户详情" })[0]);
    expect(screen.getByRole("dialog").textContent).toBe("群主甲");
  });
});

describe("an open group over time", () => {
  // The poll replaces the conversation record every 5 seconds; live messages replace it too.
  const record = (nextSeq: number) => ({
    ...groupConversation,
    nextSeq: String(nextSeq),
    group: { ...groupConversation.group! },
  });
  const senders = ["u-owner", "u-reader", "u-owner", "u-gone"];
  const groupMessages = (count: number): Message[] =>
    Array.from({ length: count }, (_, i) =>
      textMessage(`g${i + 1}`, String(i + 1), {
        conversationId: "c-group",
        senderUserId: senders[i % senders.length],
        // Each its own group of rows, so every row shows its sender.
        acceptedAt: new Date(Date.UTC(2026, 5, 17, 2, 0) + i * 600_000).toISOString(),
      }),
    );
  const groupModel = (messages: Message[], nextSeq = messages.length) =>
    modelFixture({
      selected: "c-group",
      active: record(nextSeq),
      activeName: "读书会",
      activeAvatarId: 4,
      messages: { "c-group": messages },
      pageState: { items: messages, ready: true, hasOlder: false, hasNewer: false },
    });
  const drawnRows = () => vi.mocked(messageGrouping).mock.calls.map(([message]) => message.id);
  const senderName = (id: string) => rowOf(id).querySelector(".message-sender-name")?.textContent;

  test("a poll that changes nothing redraws no row; a member who changed redraws only their rows", async () => {
    const messages = groupMessages(40);
    const model = groupModel(messages);
    const { rerender } = render(<ChatPane model={model} />);
    await screen.findByLabelText("在线人数 1，总人数 3");
    expect(senderName("g1")).toBe("群主甲");

    // The poll: a new record of the same group, the members asked again and answering the same.
    vi.mocked(messageGrouping).mockClear();
    const asked = vi.mocked(fetchMembers).mock.calls.length;
    rerender(<ChatPane model={{ ...model, active: record(40) }} />);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await vi.waitFor(() => expect(vi.mocked(fetchMembers).mock.calls.length).toBeGreaterThan(asked));
    await act(async () => {});
    expect(drawnRows()).toEqual([]);
    expect(screen.getByLabelText("在线人数 1，总人数 3")).toBeTruthy();

    // The owner renames: the owner's rows, and only those, are drawn again.
    vi.mocked(fetchMembers).mockImplementation(async () => groupMembers("群主乙"));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await vi.waitFor(() => expect(senderName("g1")).toBe("群主乙"));
    const owners = messages.filter((m) => m.senderUserId === "u-owner").map((m) => m.id);
    expect(new Set(drawnRows())).toEqual(new Set(owners));
    expect(senderName("g2")).toBe("读者丙");
  });

  test("in a busy group on a slow link the members load, with one request at a time", async () => {
    vi.useFakeTimers();
    const answerMs = 1_500;
    let inFlight = 0;
    let mostInFlight = 0;
    vi.mocked(fetchMembers).mockImplementation(() => {
      inFlight += 1;
      mostInFlight = Math.max(mostInFlight, inFlight);
      return new Promise((resolve) =>
        setTimeout(() => {
          inFlight -= 1;
          resolve(groupMembers());
        }, answerMs),
      );
    });
    let messages = groupMessages(4);
    const { rerender } = render(<ChatPane model={groupModel(messages)} />);
    expect(screen.getByLabelText("在线人数 加载中，总人数 3").textContent).toBe("—/3");
    // A message every 0.6 s for 12 s, each a new record of the group.
    const seconds = 12;
    for (let at = 600; at <= seconds * 1000; at += 600) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(600);
      });
      messages = groupMessages(messages.length + 1);
      rerender(<ChatPane model={groupModel(messages)} />);
    }
    expect(screen.getByLabelText("在线人数 1，总人数 3").textContent).toBe("1/3");
    expect(senderName("g1")).toBe("群主甲");
    expect(senderName("g2")).toBe("读者丙");
    expect(screen.queryAllByText("未知用户").length).toBe(messages.filter((m) => m.senderUserId === "u-gone").length);
    // The first load and one refresh each 5 s, never two at once.
    expect(vi.mocked(fetchMembers).mock.calls.length).toBeLessThanOrEqual(1 + Math.ceil(seconds / 5));
    expect(mostInFlight).toBe(1);
  });
});

describe("request and welcome views", () => {
  const request = {
    id: "r1",
    user: { id: "u9", displayName: "新朋友", avatarId: 8 },
    message: "我是\n同事",
    createdAt: "2026-06-17T02:00:00Z",
  };

  test("answering disables both buttons while posting; a failure shows a danger notice", async () => {
    let fail!: (e: Error) => void;
    const respondToRequest = vi.fn(() => new Promise<void>((_resolve, reject) => (fail = reject)));
    render(<ChatPane model={modelFixture({ selected: "request:r1", selectedRequest: request, respondToRequest })} />);
    expect(screen.getByText("我是\n同事", { normalizer: (s) => s })).toBeTruthy();
    const accept = screen.getByRole("button", { name: "同意" }) as HTMLButtonElement;
    const decline = screen.getByRole("button", { name: "拒绝" }) as HTMLButtonElement;
    fireEvent.click(accept);
    expect(accept.disabled && decline.disabled).toBe(true);
    fireEvent.click(accept);
    expect(respondToRequest).toHaveBeenCalledTimes(1);
    expect(respondToRequest).toHaveBeenCalledWith("r1", true);
    await act(async () => fail(new Error("internal")));
    expect(screen.getByRole("alert").textContent).toBe("处理好友请求失败，请稍后重试");
    expect(accept.disabled).toBe(false);
    expect(screen.getByText("同意后你们将成为好友，并自动打开对话。")).toBeTruthy();
  });

  test("nothing selected shows the welcome", () => {
    render(<ChatPane model={modelFixture()} />);
    expect(screen.getByText("选择一位联系人开始聊天")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "言舟" })).toBeTruthy();
  });
});
