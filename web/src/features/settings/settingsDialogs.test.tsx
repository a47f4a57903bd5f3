import { useState } from "react";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { ApiError, type AuthSession } from "../../service";
import { defaultLockSettings } from "../lock";
import { SettingsPanel, type SettingsModel } from "./SettingsPanel";
import { useProfileEditor, type ProfileEditorDeps } from "./useProfileEditor";
import { UserDetailsDialog } from "./UserDetailsDialog";
import { AutoDeleteMenu } from "./AutoDeleteMenu";

const auth: AuthSession = {
  sessionId: "s",
  deviceId: "d",
  user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
};

// Dialog content is outside jsdom's accessibility tree (it draws no open state for a modal dialog).
const button = (name: string) => screen.getByRole("button", { name, hidden: true }) as HTMLButtonElement;
const buttons = (name: string) => screen.queryAllByRole("button", { name, hidden: true }) as HTMLButtonElement[];
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function panelRig(update: ProfileEditorDeps["update"], change = vi.fn(async () => {})) {
  const signOut = vi.fn(async () => {});
  const closed = vi.fn();
  function Harness() {
    const [open, setOpen] = useState(true);
    const [hide, setHide] = useState(false);
    const [ctrl, setCtrl] = useState(false);
    const profile = useProfileEditor(auth, () => setOpen(false), null, {
      update,
      copy: () => ({ writeText: async () => {}, document }),
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
    });
    const model: SettingsModel = {
      auth,
      signOut,
      setSettingsOpen: (value) => {
        if (!value) closed();
        setOpen(value);
      },
      ...profile,
      hideNotificationContent: hide,
      setHideNotificationContent: setHide,
      sendWithCtrlEnter: ctrl,
      setSendWithCtrlEnter: setCtrl,
    };
    const lock = {
      settings: defaultLockSettings("Linux"),
      save: async () => {},
      currentSettings: () => defaultLockSettings("Linux"),
    };
    return open ? <SettingsPanel model={model} lock={lock} changePassword={change} /> : <p>closed</p>;
  }
  render(<Harness />);
  return { signOut, closed, change };
}

describe("the settings panel", () => {
  test.each([
    ["", true],
    ["   ", true],
    ["林舟", true],
    [" 林舟 ", true],
    ["林舟新", false],
  ])("nickname %j leaves the save button disabled: %s", (typed, disabled) => {
    panelRig(async (displayName, avatarId) => ({ displayName, avatarId }));
    fireEvent.change(screen.getByLabelText("昵称"), { target: { value: typed } });
    expect(button("保存昵称").disabled).toBe(disabled);
  });

  test("a new nickname is saved trimmed and closes the panel; a failure keeps it open with the typed name", async () => {
    const update = vi.fn(async (displayName: string, avatarId: number) => ({ displayName, avatarId }));
    update.mockRejectedValueOnce(new ApiError(500, "internal_error"));
    panelRig(update);
    fireEvent.change(screen.getByLabelText("昵称"), { target: { value: "  新名字 " } });
    fireEvent.click(button("保存昵称"));
    await settle();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("保存失败，请稍后重试");
    expect((screen.getByLabelText("昵称") as HTMLInputElement).value).toBe("  新名字 ");
    fireEvent.click(button("保存昵称"));
    await settle();
    expect(update).toHaveBeenLastCalledWith("新名字", 3);
    expect(screen.getByText("closed")).toBeTruthy();
  });

  test("sign-out asks first; confirmed while the nickname saves, it waits for that save and then signs out", async () => {
    const held = deferred<{ displayName: string; avatarId: number }>();
    const { signOut } = panelRig(() => held.promise);
    fireEvent.change(screen.getByLabelText("昵称"), { target: { value: "新名字" } });
    fireEvent.click(button("保存昵称"));
    expect(button("昵称保存中").disabled).toBe(true);
    // The busy panel keeps sign-out usable.
    const row = buttons("退出登录")[0]!;
    expect(row.disabled).toBe(false);
    fireEvent.click(row);
    expect(screen.getByText("确定退出当前账号吗？")).toBeTruthy();
    const confirm = buttons("退出登录").at(-1)!;
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    await settle();
    expect(signOut).not.toHaveBeenCalled();
    held.resolve({ displayName: "新名字", avatarId: 3 });
    await settle();
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  test("the switches store the opposite of their preference; the Ctrl + Enter tooltip follows it", () => {
    panelRig(async (displayName, avatarId) => ({ displayName, avatarId }));
    const hide = screen.getByRole("switch", { name: "隐藏通知内容", hidden: true });
    expect(hide.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(hide);
    expect(hide.getAttribute("aria-checked")).toBe("true");
    const ctrl = screen.getByRole("switch", { name: "Ctrl + Enter 发送消息", hidden: true });
    expect(ctrl.title).toBe("Enter 发送，Shift + Enter 换行");
    fireEvent.click(ctrl);
    expect(ctrl.title).toBe("Ctrl + Enter 发送，Enter 换行");
  });

  test("the avatar picker sends the chosen avatar (also the saved one) and keeps the choice after a failure", async () => {
    const update = vi.fn(async (displayName: string, avatarId: number) => ({ displayName, avatarId }));
    panelRig(update);
    fireEvent.click(button("修改头像"));
    expect(button("选择头像 3").getAttribute("aria-pressed")).toBe("true");
    update.mockRejectedValueOnce(new Error("offline"));
    fireEvent.click(button("选择头像 9"));
    fireEvent.click(button("确定"));
    await settle();
    expect(screen.getByText("头像保存失败，请稍后重试")).toBeTruthy();
    expect(button("选择头像 9").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("确定"));
    await settle();
    expect(update).toHaveBeenLastCalledWith("林舟", 9);
    expect(buttons("选择头像 9")).toHaveLength(0);
    expect((screen.getByAltText("当前头像") as HTMLImageElement).src).toContain("/user-avatars/9.jpg");
    fireEvent.click(button("修改头像"));
    fireEvent.click(button("自定义头像"));
    expect(screen.getByText("自定义头像功能尚未上线，敬请期待。")).toBeTruthy();
  });

  test("the password change: checks before sending, the service's refusals, and the success notice", async () => {
    const change = vi.fn(async () => {});
    panelRig(async (displayName, avatarId) => ({ displayName, avatarId }), change);
    fireEvent.click(button("修改密码"));
    const fill = (old: string, next: string, again: string) => {
      fireEvent.change(screen.getByLabelText("旧密码"), { target: { value: old } });
      fireEvent.change(screen.getByLabelText("新密码"), { target: { value: next } });
      fireEvent.change(screen.getByLabelText("确认新密码"), { target: { value: again } });
      fireEvent.submit(screen.getByLabelText("旧密码").closest("form")!);
    };
    expect((screen.getByLabelText("新密码") as HTMLInputElement).minLength).toBe(6);
    fill("old-pass", "new-pass", "new-pasX");
    expect(screen.getByText("两次输入的新密码不一致")).toBeTruthy();
    fill("old-pass", "      ", "      ");
    expect(screen.getByText("新密码不能与旧密码相同或仅包含空格")).toBeTruthy();
    expect(change).not.toHaveBeenCalled();

    change.mockRejectedValueOnce(new ApiError(409, "backup_changed"));
    fill("old-pass", "new-pass", "new-pass");
    await settle();
    expect(screen.getByText("设备信息已更新，请重新提交")).toBeTruthy();
    // The fields keep their contents; submitting again starts a new change.
    expect((screen.getByLabelText("新密码") as HTMLInputElement).value).toBe("new-pass");
    fireEvent.submit(screen.getByLabelText("旧密码").closest("form")!);
    await settle();
    expect(change).toHaveBeenCalledTimes(2);
    expect(change).toHaveBeenLastCalledWith("old-pass", "new-pass");
    expect(screen.queryByLabelText("旧密码")).toBeNull();
    expect(screen.getByText("密码修改成功。")).toBeTruthy();
  });
});

describe("the user details dialog", () => {
  test("one's own details make no contact check and offer no contact-only features", async () => {
    const loadContacts = vi.fn(async () => [{ id: "u1" }]);
    render(<UserDetailsDialog user={auth.user} currentUserId="u1" onClose={() => {}} loadContacts={loadContacts} />);
    await settle();
    expect(loadContacts).not.toHaveBeenCalled();
    expect(screen.queryByText("解除好友关系")).toBeNull();
    expect(screen.getByAltText("林舟的头像")).toBeTruthy();
  });

  test.each([
    ["a contact", async () => [{ id: "p2" }], true, ""],
    ["not a contact", async () => [{ id: "p3" }], false, ""],
    ["a failed check", async () => Promise.reject(new Error("offline")), false, "无法加载好友关系，请关闭详情后重试。"],
  ])("%s", async (_name, loadContacts, contactOnly, error) => {
    const user = { id: "p2", displayName: "苏晴", accountNumber: "10002", avatarId: 2 };
    render(<UserDetailsDialog user={user} currentUserId="u1" onClose={() => {}} loadContacts={loadContacts} />);
    await settle();
    expect(screen.queryByText("解除好友关系") !== null).toBe(contactOnly);
    expect(screen.queryByRole("region", { name: "自动删除与该联系人的记录", hidden: true }) !== null).toBe(contactOnly);
    expect(screen.queryByRole("alert", { hidden: true })?.textContent ?? "").toBe(error);
    if (contactOnly) {
      fireEvent.click(button("解除好友关系"));
      expect(screen.getByText("解除好友关系功能尚未上线，敬请期待。")).toBeTruthy();
    }
  });

  test("copying marks the field for 1.6 s after the newest copy; a failed copy says so", async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(async () => {});
      const user = { id: "p2", displayName: "苏晴", accountNumber: "10002", avatarId: 2 };
      render(
        <UserDetailsDialog
          user={user}
          currentUserId="u1"
          onClose={() => {}}
          loadContacts={async () => []}
          copyDeps={() => ({ writeText, document })}
        />,
      );
      const copyName = button("复制昵称");
      await act(async () => fireEvent.click(copyName));
      expect(writeText).toHaveBeenCalledWith("苏晴");
      expect(copyName.title).toBe("昵称已复制");
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      await act(async () => fireEvent.click(copyName));
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      expect(copyName.title).toBe("昵称已复制");
      expect(screen.getByRole("status", { hidden: true }).textContent).toBe("昵称已复制");
      await act(async () => vi.advanceTimersByTimeAsync(600));
      expect(copyName.title).toBe("复制昵称");
      writeText.mockRejectedValueOnce(new Error("denied"));
      await act(async () => fireEvent.click(button("复制号码")));
      expect(writeText).toHaveBeenLastCalledWith("10002");
      expect(screen.getByText("复制失败，请稍后重试。")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the auto-delete slider", () => {
  test("announces the feature only when released away from 关闭, and never keeps a choice", () => {
    const { unmount } = render(<AutoDeleteMenu title="自动删除该群的聊天记录" />);
    const slider = screen.getByLabelText("多久以后自动删除该群的聊天记录") as HTMLInputElement;
    const notice = () => screen.queryByText("自动删除功能尚未上线，敬请期待。");
    fireEvent.change(slider, { target: { value: "2" } });
    expect(slider.getAttribute("aria-valuetext")).toBe("1周");
    expect(notice()).toBeNull();
    fireEvent.pointerUp(slider);
    expect(notice()).toBeTruthy();
    fireEvent.change(slider, { target: { value: "0" } });
    fireEvent.keyUp(slider);
    expect(notice()).toBeNull();
    fireEvent.change(slider, { target: { value: "3" } });
    fireEvent.blur(slider);
    expect(notice()).toBeTruthy();
    unmount();
    render(<AutoDeleteMenu title="自动删除该群的聊天记录" />);
    expect((screen.getByLabelText("多久以后自动删除该群的聊天记录") as HTMLInputElement).value).toBe("0");
  });
});
