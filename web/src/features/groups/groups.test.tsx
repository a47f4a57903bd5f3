import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { ApiError, type Contact, type GroupMember } from "../../service";
import { CreateGroupDialog, type CreateGroupService } from "./CreateGroupDialog";
import { GroupInfoDialog } from "./GroupInfoDialog";
import { addCandidates, matchesQuery, toggleChoice, visibleMembers } from "./groupRules";
import { useGroupInfoModel, type GroupService } from "./useGroupInfoModel";
import { scrollView } from "../../kit/testing/scroll";

// The auto-delete menu stands in the dialog's side pane: its renders are the side pane's.
const sidePane = vi.hoisted(() => ({ renders: 0 }));
vi.mock("../settings", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../settings")>();
  return {
    ...actual,
    AutoDeleteMenu: (props: Parameters<typeof actual.AutoDeleteMenu>[0]) => {
      sidePane.renders += 1;
      return <actual.AutoDeleteMenu {...props} />;
    },
  };
});

const member = (id: string, name: string, extra: Partial<GroupMember> = {}): GroupMember => ({
  id,
  displayName: name,
  accountNumber: `1${id.padStart(4, "0")}`,
  avatarId: 1,
  role: "MEMBER",
  online: false,
  ...extra,
});
const contact = (id: string, name: string, online = false): Contact => ({
  id,
  displayName: name,
  accountNumber: `1${id.padStart(4, "0")}`,
  avatarId: 1,
  online,
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
const byRole = (role: string, name: string) => screen.getByRole(role, { name, hidden: true }) as HTMLButtonElement;
/** The group dialog over a service, for the signed-in user "me". */
const renderInfo = (service: GroupService, conversation = group) =>
  render(
    <GroupInfoDialog
      conversation={conversation}
      userId="me"
      onClose={() => {}}
      onChanged={() => {}}
      service={service}
    />,
  );

describe("the list rules", () => {
  test.each([
    ["", true],
    ["  ", true],
    ["SU", true],
    ["晴", true],
    ["10002", true],
    ["0002", true],
    ["陈", false],
  ])("query %j matches Su晴 #10002: %s", (query, kept) => {
    expect(matchesQuery({ displayName: "Su晴", accountNumber: "10002" }, query)).toBe(kept);
  });

  test("members: the online owner, online members, the offline owner, offline members, by name within", () => {
    const members = [
      member("1", "周", { online: false }),
      member("2", "安", { online: false }),
      member("9", "群主", { role: "OWNER", online: false }),
      member("4", "赵", { online: true }),
      member("5", "李", { online: true }),
    ];
    expect(visibleMembers(members, "", "9").map((m) => m.displayName)).toEqual(["李", "赵", "群主", "安", "周"]);
    const online = members.map((m) => (m.id === "9" ? { ...m, online: true } : m));
    expect(visibleMembers(online, "", "9")[0]!.displayName).toBe("群主");
  });

  test("candidates: contacts who are not members, once each, online first", () => {
    const contacts = [contact("3", "乙"), contact("4", "甲", true), contact("3", "乙"), contact("1", "成员")];
    expect(addCandidates(contacts, [member("1", "成员")]).map((c) => c.id)).toEqual(["4", "3"]);
  });

  test.each([
    [[], "a", 1, ["a"]],
    [["a"], "a", 1, []],
    [["a"], "b", 1, ["a"]],
    [["a", "b"], "c", 3, ["a", "b", "c"]],
    // The create dialog's limit: the creator is the 5,000th member.
    [
      Array.from({ length: 4_999 }, (_, i) => `c${i}`),
      "extra",
      4_999,
      Array.from({ length: 4_999 }, (_, i) => `c${i}`),
    ],
  ])("toggling, case %#", (selection, id, limit, result) => {
    expect(toggleChoice(selection, id, limit)).toEqual(result);
  });
});

describe("creating a group", () => {
  function rig(count = 3) {
    const contacts = Array.from({ length: count }, (_, i) =>
      contact(String(i + 1), `联系人${String(i + 1).padStart(4, "0")}`, i === 0),
    );
    const service: CreateGroupService = { contacts: vi.fn(async () => contacts), create: vi.fn(async () => "g-new") };
    const onCreated = vi.fn();
    render(
      <CreateGroupDialog
        selfUser={{ displayName: "林舟", avatarId: 3 }}
        onClose={() => {}}
        onCreated={onCreated}
        service={service}
      />,
    );
    return { service, onCreated };
  }

  test("every contact is listed offline; a name and a choice are needed; the members go in the order chosen", async () => {
    const { service, onCreated } = rig();
    await settle();
    expect(screen.getAllByText("离线")).toHaveLength(3);
    const create = byRole("button", "创建");
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("群聊名称"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: /联系人0002/, hidden: true }));
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("群聊名称"), { target: { value: "  周末  " } });
    fireEvent.click(screen.getByRole("button", { name: /联系人0001/, hidden: true }));
    expect(screen.getByText("3/5000 人")).toBeTruthy();
    expect(screen.getByText("已选择 2 位联系人")).toBeTruthy();
    vi.mocked(service.create).mockRejectedValueOnce(new Error("offline"));
    fireEvent.click(create);
    await settle();
    expect(screen.getByText("创建群聊失败，请稍后重试")).toBeTruthy();
    expect(create.disabled).toBe(false);
    fireEvent.click(create);
    await settle();
    expect(vi.mocked(service.create).mock.calls.at(-1)!.slice(0, 1)).toEqual(["周末"]);
    expect(vi.mocked(service.create).mock.calls.at(-1)![2]).toEqual(["2", "1"]);
    expect(onCreated).toHaveBeenCalledWith("g-new");
  });
});

describe("long lists", () => {
  const listed = (list: Element, selector: string) => [...list.querySelectorAll(selector)].map((e) => e.textContent);

  test("2,000 contacts: the last is reached by scrolling and ticked; the search finds one far down", async () => {
    const contacts = Array.from({ length: 2_000 }, (_, i) =>
      contact(String(i + 1), `联系人${String(i + 1).padStart(4, "0")}`),
    );
    const service: CreateGroupService = { contacts: vi.fn(async () => contacts), create: vi.fn(async () => "g") };
    const { container } = render(
      <CreateGroupDialog
        selfUser={{ displayName: "林舟", avatarId: 3 }}
        onClose={() => {}}
        onCreated={() => {}}
        service={service}
      />,
    );
    await settle();
    const list = container.ownerDocument.querySelector(".create-group-contact-list")!;
    expect(screen.getByText("2000 位可邀请")).toBeTruthy();
    // Only the rows near the view are drawn.
    expect(list.querySelectorAll(".ui-selection-option").length).toBeLessThan(200);
    scrollView(list, 2_000 * 61, 400);
    const names = listed(list, ".ui-selection-option-text strong");
    expect(names.at(-1)).toBe("联系人2000");
    fireEvent.click(screen.getByRole("button", { name: /联系人2000/, hidden: true }));
    expect(screen.getByText("已选择 1 位联系人")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("搜索联系人"), { target: { value: "1999" } });
    expect(listed(list, ".ui-selection-option-text strong")).toEqual(["联系人1999"]);
  });

  test("600 members: the order holds to the last row reached by scrolling; the search filters in that order", async () => {
    const members = [
      member("me", "林舟", { role: "OWNER" }),
      ...Array.from({ length: 599 }, (_, i) =>
        member(`m${i}`, `成员${String(i + 1).padStart(4, "0")}`, { online: i % 2 === 0 }),
      ),
    ];
    const service = groupService(members);
    renderInfo(service);
    await settle();
    const list = document.querySelector(".group-info-member-list")!;
    const ordered = visibleMembers(members, "", "me").map((m) => m.displayName);
    expect(listed(list, ".group-member-name strong")).toEqual(
      ordered.slice(0, listed(list, ".group-member-name strong").length),
    );
    expect(list.querySelectorAll(".group-member-row").length).toBeLessThan(200);
    scrollView(list, 600 * 63, 400);
    const tail = listed(list, ".group-member-name strong");
    expect(tail.at(-1)).toBe(ordered.at(-1));
    expect(tail).toEqual(ordered.slice(ordered.indexOf(tail[0]!)));
    fireEvent.change(screen.getByLabelText("搜索群成员"), { target: { value: "成员05" } });
    // What the search keeps (a hundred-odd members) is itself a long list: its top, then its end.
    const found = visibleMembers(members, "成员05", "me").map((m) => m.displayName);
    scrollView(list, 0, 400);
    const head = listed(list, ".group-member-name strong");
    expect(head.length).toBeGreaterThan(0);
    expect(head).toEqual(found.slice(0, head.length));
    scrollView(list, found.length * 63 - 400, 400);
    const end = listed(list, ".group-member-name strong");
    expect(end.at(-1)).toBe(found.at(-1));
    expect(end).toEqual(found.slice(found.indexOf(end[0]!)));
  });

  test("2,000 members: the member search's keys draw the list again, never the side pane", async () => {
    const members = [
      member("me", "林舟", { role: "OWNER" }),
      ...Array.from({ length: 1_999 }, (_, i) => member(`m${i}`, `成员${String(i + 1).padStart(4, "0")}`)),
    ];
    renderInfo(groupService(members));
    await settle();
    expect(screen.getByText("周末徒步 · 2000 名成员")).toBeTruthy();
    const list = () => document.querySelector(".group-info-member-list");
    const search = screen.getByLabelText("搜索群成员") as HTMLInputElement;
    const before = sidePane.renders;
    expect(before).toBeGreaterThan(0);
    // Typed on, then taken back to a shorter query, then emptied.
    const keys: [string, string[] | null][] = [
      ["成", null],
      ["成员", null],
      ["成员1", null],
      ["成员19", null],
      ["成员199", null],
      ["成员1999", ["成员1999"]],
      ["成员199", null],
      ["成员1999x", []],
      ["", null],
    ];
    for (const [query, shown] of keys) {
      fireEvent.change(search, { target: { value: query } });
      expect(search.value).toBe(query);
      const expected = shown ?? visibleMembers(members, query, "me").map((m) => m.displayName);
      if (expected.length === 0) {
        expect(list()).toBeNull();
        expect(screen.getByText("没有找到成员")).toBeTruthy();
      } else {
        const names = listed(list()!, ".group-member-name strong");
        expect(names.length).toBeGreaterThan(0);
        expect(names).toEqual(expected.slice(0, names.length));
      }
    }
    expect(sidePane.renders - before, "side pane renders over the keys").toBe(0);
  });
});

const group = { id: "g1", name: "周末徒步", avatarId: 3, ownerUserId: "me" };

function groupService(members: GroupMember[], contacts: Contact[] = []) {
  const service: GroupService = {
    members: vi.fn(async () => members),
    contacts: vi.fn(async () => contacts),
    send: vi.fn(async () => null),
    addMembers: vi.fn(async () => null),
    transferOwner: vi.fn(async () => null),
    saveGroup: vi.fn(async () => null),
  };
  return service;
}

describe("the group information model", () => {
  const members = [member("me", "林舟", { role: "OWNER" }), member("p2", "苏晴"), member("p3", "陈默")];

  function hook(service: GroupService, conversation = group) {
    const onClose = vi.fn();
    const onChanged = vi.fn();
    const result = renderHook(() => useGroupInfoModel({ conversation, userId: "me", onClose, onChanged, service }));
    return { ...result, onClose, onChanged };
  }

  test("saving clears busy after a success and after a failure", async () => {
    const service = groupService(members);
    const { result, onChanged } = hook(service);
    await settle();
    act(() => result.current.setGroupName(" 新名字 "));
    await act(() => result.current.saveGroup());
    expect(service.saveGroup).toHaveBeenCalledWith("g1", "新名字", 3);
    expect(result.current.busy).toBe(false);
    expect(onChanged).toHaveBeenCalledTimes(1);
    vi.mocked(service.saveGroup).mockRejectedValueOnce(new Error("offline"));
    await act(() => result.current.saveGroup());
    expect(result.current).toMatchObject({ busy: false, error: "保存群资料失败" });
  });

  test("saving is enabled by a changed name or picture only", async () => {
    const { result } = hook(groupService(members));
    await settle();
    expect(result.current.profileDirty).toBe(false);
    act(() => result.current.setGroupName("别的"));
    expect(result.current.profileDirty).toBe(true);
    act(() => result.current.setGroupName(" 周末徒步 "));
    expect(result.current.profileDirty).toBe(false);
    act(() => result.current.cycleAvatar());
    expect(result.current).toMatchObject({ profileDirty: true, groupAvatar: 4 });
  });

  test("a failed removal keeps the confirmation open with its line; leaving reports the change and closes", async () => {
    const service = groupService(members);
    const { result, onClose, onChanged } = hook(service);
    await settle();
    vi.mocked(service.send).mockRejectedValueOnce(new Error("offline"));
    const pending = {
      title: "移除成员",
      description: "",
      danger: true,
      run: () => result.current.action("/conversations/g1/members/p3", "DELETE"),
    };
    act(() => result.current.setPending(pending));
    await act(() => result.current.runPending());
    expect(result.current.pending).toBe(pending);
    expect(result.current.error).toBe("操作失败，请稍后重试");
    await act(() => result.current.runPending());
    expect(result.current.pending).toBeNull();
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    expect(service.members).toHaveBeenCalledTimes(2);
    await act(async () => void (await result.current.action("/conversations/g1/leave", "POST")));
    expect(onChanged).toHaveBeenCalledTimes(2);
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => void (await result.current.action("/conversations/g1", "DELETE")));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test.each([
    ["group_member_required", "你已不是该群成员，无法添加成员"],
    ["contact_required", "只能添加当前联系人，请刷新联系人列表后重试"],
    ["internal_error", "添加失败，请稍后重试"],
  ])("adding refused with %s shows %j", async (code, text) => {
    const service = groupService(members, [contact("p4", "王一帆")]);
    vi.mocked(service.addMembers).mockRejectedValueOnce(new ApiError(403, code));
    const { result } = hook(service);
    await settle();
    act(() => result.current.openAdd());
    act(() => result.current.toggleCandidate("p4"));
    await act(() => result.current.confirmAdd());
    expect(result.current).toMatchObject({ addError: text, addOpen: true, busy: false, addSelection: ["p4"] });
  });

  test("a group of 4,998 members lets two contacts be chosen", async () => {
    const many = Array.from({ length: 4_998 }, (_, i) => member(`m${i}`, `成员${i}`));
    const contacts = [contact("c1", "甲"), contact("c2", "乙"), contact("c3", "丙")];
    const { result } = hook(groupService(many, contacts));
    await settle();
    act(() => result.current.openAdd());
    for (const id of ["c1", "c2", "c3"]) act(() => result.current.toggleCandidate(id));
    expect(result.current.addSelection).toEqual(["c1", "c2"]);
  });

  test("a failed load keeps the lists and says so", async () => {
    const service = groupService(members);
    vi.mocked(service.contacts).mockRejectedValueOnce(new Error("offline"));
    const { result } = hook(service);
    await settle();
    expect(result.current).toMatchObject({ members: [], error: "无法加载群成员" });
  });
});

describe("the group information dialog", () => {
  test("the owner manages other members; a member sees the group's own picture and leaves", async () => {
    const members = [member("me", "林舟", { role: "OWNER" }), member("p2", "苏晴")];
    const { unmount } = renderInfo(groupService(members));
    await settle();
    expect(screen.getByText("周末徒步 · 2 名成员")).toBeTruthy();
    expect(byRole("button", "转让群主给苏晴")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "转让群主给林舟", hidden: true })).toBeNull();
    fireEvent.click(byRole("button", "移除苏晴"));
    expect(screen.getByText("确定将 苏晴 移出群聊吗？")).toBeTruthy();
    fireEvent.click(byRole("button", "解散群聊"));
    expect(screen.getByText("确定解散「周末徒步」吗？解散后所有成员都会被移出，且无法恢复。")).toBeTruthy();
    unmount();

    renderInfo(groupService(members.map((m) => ({ ...m, role: m.id === "p2" ? "OWNER" : "MEMBER" }))), {
      ...group,
      ownerUserId: "p2",
    });
    await settle();
    expect(screen.queryByLabelText("群名称")).toBeNull();
    expect(screen.queryByRole("button", { name: "移除苏晴", hidden: true })).toBeNull();
    expect(screen.getByText("你是成员")).toBeTruthy();
    fireEvent.click(byRole("button", "退出群聊"));
    expect(screen.getByText("确定退出「周末徒步」吗？退出后需重新接受邀请才能加入。")).toBeTruthy();
    fireEvent.click(byRole("button", "查看苏晴的用户详情"));
    expect(screen.getByAltText("苏晴的头像")).toBeTruthy();
  });

  test("a confirmation shows the failure of its own action only, not an earlier one", async () => {
    const members = [member("me", "林舟", { role: "OWNER" }), member("p2", "苏晴")];
    const service = groupService(members);
    vi.mocked(service.saveGroup).mockRejectedValueOnce(new Error("offline"));
    renderInfo(service);
    await settle();
    fireEvent.change(byRole("textbox", "群名称"), { target: { value: "新名字" } });
    fireEvent.click(byRole("button", "保存"));
    await settle();
    expect(screen.getByText("保存群资料失败")).toBeTruthy();
    fireEvent.click(byRole("button", "移除苏晴"));
    const confirmation = () => screen.getByText("确定将 苏晴 移出群聊吗？").closest("dialog")!;
    expect(within(confirmation()).queryByRole("alert", { hidden: true })).toBeNull();
    expect(confirmation().textContent).not.toContain("保存群资料失败");
    vi.mocked(service.send).mockRejectedValueOnce(new Error("offline"));
    fireEvent.click(within(confirmation()).getByRole("button", { name: "移除", hidden: true }));
    await settle();
    expect(confirmation().textContent).toContain("操作失败，请稍后重试");
  });
});
