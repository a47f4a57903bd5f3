import { act, renderHook } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { AuthSession } from "../../service";
import type { Profile } from "../conversations";
import { copiedMarkMs, useProfileEditor, type ProfileEditorDeps } from "./useProfileEditor";

const auth: AuthSession = {
  sessionId: "s",
  deviceId: "d",
  user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
};

function setup(overrides: Partial<ProfileEditorDeps> = {}) {
  const update = vi.fn(async (displayName: string, avatarId: number) => ({ displayName, avatarId }));
  const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
  const writeText = vi.fn(async () => {});
  const deps: ProfileEditorDeps = {
    update,
    copy: () => ({ writeText, document }),
    setTimeout: (run, ms) => {
      const timer = { run, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (handle) => void ((handle as { cleared: boolean }).cleared = true),
    ...overrides,
  };
  const onSaved = vi.fn();
  const hook = renderHook(
    ({ pushed, session }: { pushed: Profile | null; session: AuthSession }) =>
      useProfileEditor(session, onSaved, pushed, deps),
    { initialProps: { pushed: null as Profile | null, session: auth } },
  );
  return { hook, update, onSaved, timers, writeText };
}

describe("the profile editor", () => {
  test("a nickname is saved trimmed with the shown avatar, then the callback runs; an empty one sends nothing", async () => {
    const { hook, update, onSaved } = setup();
    act(() => hook.result.current.setProfileName("   "));
    await act(() => hook.result.current.saveProfile());
    expect(update).not.toHaveBeenCalled();
    act(() => {
      hook.result.current.setProfileName("  林舟 新  ");
      hook.result.current.setProfileAvatar(7);
    });
    await act(() => hook.result.current.saveProfile());
    expect(update).toHaveBeenCalledWith("林舟 新", 7);
    expect(hook.result.current.profile).toEqual({ displayName: "林舟 新", avatarId: 7 });
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  test("an avatar save sends the saved name, not the edited field, and a failure propagates", async () => {
    const { hook, update } = setup();
    act(() => hook.result.current.setProfileName("还没保存"));
    await act(() => hook.result.current.saveAvatar(12));
    expect(update).toHaveBeenLastCalledWith("林舟", 12);
    expect(hook.result.current).toMatchObject({
      profile: { avatarId: 12 },
      profileAvatar: 12,
      profileName: "还没保存",
    });
    update.mockRejectedValueOnce(new Error("HTTP_500"));
    await expect(hook.result.current.saveAvatar(13)).rejects.toThrow("HTTP_500");
    expect(hook.result.current.profile.avatarId).toBe(12);
  });

  test("this account's own pushed profile becomes the saved one; an avatar save then keeps the new nickname", async () => {
    const { hook, update } = setup();
    hook.rerender({ pushed: { displayName: "另一台设备改的", avatarId: 5 }, session: auth });
    expect(hook.result.current).toMatchObject({
      profile: { displayName: "另一台设备改的", avatarId: 5 },
      profileName: "另一台设备改的",
      profileAvatar: 5,
    });
    await act(() => hook.result.current.saveAvatar(9));
    expect(update).toHaveBeenLastCalledWith("另一台设备改的", 9);
  });

  test("a push while the user edits the nickname leaves the field alone", () => {
    const { hook } = setup();
    act(() => hook.result.current.setProfileName("正在输入"));
    hook.rerender({ pushed: { displayName: "远端", avatarId: 3 }, session: auth });
    expect(hook.result.current.profile.displayName).toBe("远端");
    expect(hook.result.current.profileName).toBe("正在输入");
  });

  test("a refreshed session's user record is adopted too", () => {
    const { hook } = setup();
    hook.rerender({ pushed: null, session: { ...auth, user: { ...auth.user, displayName: "林舟二" } } });
    expect(hook.result.current.profile.displayName).toBe("林舟二");
  });

  test("copying the number marks it for 1.6 s; a second copy restarts the mark; a failure leaves it off", async () => {
    const { hook, timers, writeText } = setup();
    await act(() => hook.result.current.copyAccountNumber());
    expect(writeText).toHaveBeenCalledWith("10001");
    expect(hook.result.current.copiedNumber).toBe(true);
    expect(timers[0]!.ms).toBe(copiedMarkMs);
    await act(() => hook.result.current.copyAccountNumber());
    expect(timers[0]!.cleared).toBe(true);
    act(() => timers[1]!.run());
    expect(hook.result.current.copiedNumber).toBe(false);
    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(() => hook.result.current.copyAccountNumber());
    expect(hook.result.current.copiedNumber).toBe(false);
  });

  test("without the clipboard writer the copy command is used; its refusal counts as a failure", async () => {
    const execCommand = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { value: execCommand, configurable: true });
    const { hook } = setup({ copy: () => ({ document }) });
    await act(() => hook.result.current.copyAccountNumber());
    expect(execCommand).toHaveBeenCalledWith("copy");
    expect(hook.result.current.copiedNumber).toBe(true);
    expect(document.querySelector("textarea")).toBeNull();
    execCommand.mockReturnValueOnce(false);
    await act(() => hook.result.current.copyAccountNumber());
    expect(hook.result.current.copiedNumber).toBe(false);
  });
});
