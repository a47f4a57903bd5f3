import { describe, expect, test, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Sidebar } from "./Sidebar";
import { directConversation, groupConversation, modelFixture } from "./testing/modelFixture";
import type { ConversationModel } from "../conversations";
import { scrollView } from "../../kit/testing/scroll";

function draw(overrides: Partial<ConversationModel>) {
  const model = modelFixture(overrides);
  render(<Sidebar model={model} />);
  return model;
}

describe("Sidebar", () => {
  test.each([
    { when: "no conversation is open and the keys are left with the page", selected: "", held: false, search: true },
    { when: "a conversation is open", selected: "c-group", held: false, search: false },
    { when: "another field already holds the keys", selected: "", held: true, search: false },
  ])("the search takes the keys when the list is first drawn only when $when", async ({ selected, held, search }) => {
    const other = document.createElement("input");
    document.body.append(other);
    if (held) other.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    draw({ visibleConversations: [directConversation, groupConversation], selected });
    const field = screen.getByRole("searchbox", { name: "搜索内容或联系人" });
    const frame = new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frame;
    if (search) await waitFor(() => expect(document.activeElement).toBe(field));
    else expect(document.activeElement).toBe(held ? other : document.body);
    other.remove();
  });

  test("rows: names, presence, previews, the 99+ badge with the full count, and a group without messages", () => {
    const model = draw({
      visibleConversations: [directConversation, { ...groupConversation, lastMessage: null }],
      unreadCounts: { "c-direct": 100 },
      selected: "c-group",
    });
    const rows = screen.getAllByRole("button").filter((b) => b.classList.contains("conversation-row"));
    expect(rows).toHaveLength(2);
    const [direct, group] = rows;
    expect(within(direct).getByText("苏晴")).toBeTruthy();
    expect(within(direct).getByText("最后一条")).toBeTruthy();
    expect(within(direct).getByRole("img", { name: "在线" })).toBeTruthy();
    const badge = within(direct).getByLabelText("100 条未读消息");
    expect(badge.textContent).toBe("99+");
    expect(within(group).getByText("读书会")).toBeTruthy();
    expect(within(group).getByText("开始聊天")).toBeTruthy();
    expect(group.querySelector(".conversation-time")!.textContent).toBe("");
    expect(group.querySelector(".group-avatar img")!.getAttribute("src")).toBe("/group-avatars/4.jpg");
    expect(group.className).toContain("selected");
    fireEvent.click(direct);
    expect(model.setSelected).toHaveBeenCalledWith("c-direct");
  });

  test("a list of 2,000: every row is reached by scrolling, in order, after the requests, and selects", () => {
    const conversations = Array.from({ length: 2_000 }, (_, i) => ({
      ...directConversation,
      id: `c${i}`,
      otherUser: { ...directConversation.otherUser!, id: `u${i}`, displayName: `联系人${i + 1}` },
    }));
    const model = draw({ visibleConversations: conversations });
    const nav = screen.getByRole("navigation");
    const names = () => [...nav.querySelectorAll(".conversation-name-text")].map((n) => n.textContent);
    expect(names()[0]).toBe("联系人1");
    expect(names().length).toBeLessThan(200);
    scrollView(nav, 2_000 * 85, 700);
    expect(names().at(-1)).toBe("联系人2000");
    const first = names()[0]!;
    expect(names()).toEqual(conversations.slice(Number(first.slice(3)) - 1).map((c) => c.otherUser.displayName));
    fireEvent.click(within(nav).getByText("联系人2000"));
    expect(model.setSelected).toHaveBeenCalledWith("c1999");
  });

  test("the record's own unread count serves until the controller counted; none above 0 shows no badge", () => {
    draw({
      visibleConversations: [
        { ...directConversation, unreadCount: 7 },
        { ...groupConversation, unreadCount: 0 },
      ],
    });
    expect(screen.getByLabelText("7 条未读消息").textContent).toBe("7");
    expect(document.querySelectorAll(".unread-badge")).toHaveLength(1);
  });

  test("a contact request row: its fallback message and tag; a click selects it", () => {
    const model = draw({
      contactRequests: [
        { id: "r1", user: { id: "u9", displayName: "新朋友", avatarId: 8 }, message: "", createdAt: "bad" },
      ],
    });
    const row = screen.getByText("新朋友").closest("button")!;
    expect(within(row).getByText("请求加你为好友")).toBeTruthy();
    expect(within(row).getByText("好友请求")).toBeTruthy();
    fireEvent.click(row);
    expect(model.setSelected).toHaveBeenCalledWith("request:r1");
  });

  test.each([
    ["loading", "正在搜索更多历史消息…"],
    ["error", "搜索未完成，点击重试"],
    ["complete", "未找到匹配内容"],
  ] as const)("searching with status %s shows %s", (status, text) => {
    const model = draw({ searchQuery: "爬山", searchStatus: status });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("未找到匹配的联系人或消息")).toBeTruthy();
    if (status === "error") {
      fireEvent.click(screen.getByText(text));
      expect(model.retrySearch).toHaveBeenCalled();
    }
  });

  test("the profile bar: reconnecting line, and settings copies the profile into the editor first", () => {
    const order: string[] = [];
    const model = draw({
      online: false,
      reconnecting: true,
      setProfileName: vi.fn(() => order.push("name")),
      setProfileAvatar: vi.fn(() => order.push("avatar")),
      setSettingsOpen: vi.fn(() => order.push("open")),
    });
    expect(screen.getByText("正在重连...")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    expect(order).toEqual(["name", "avatar", "open"]);
    expect(model.setProfileName).toHaveBeenCalledWith("林舟");
    fireEvent.click(screen.getByRole("button", { name: "局域网传输" }));
    fireEvent.click(screen.getByRole("button", { name: "添加联系人" }));
    fireEvent.click(screen.getByRole("button", { name: "创建群聊" }));
    expect(model.setLanOpen).toHaveBeenCalledWith(true);
    expect(model.setAddContactOpen).toHaveBeenCalledWith(true);
    expect(model.setCreateGroupOpen).toHaveBeenCalledWith(true);
    fireEvent.change(screen.getByRole("searchbox", { name: "搜索内容或联系人" }), { target: { value: "abc" } });
    expect(model.setSearchQuery).toHaveBeenCalledWith("abc");
  });
});
