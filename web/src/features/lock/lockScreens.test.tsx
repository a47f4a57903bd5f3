import { describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { LockScreen } from "./LockScreen";
import { LockSettingsDialog } from "./LockSettingsDialog";
import { defaultLockSettings, type LockSettings } from "./lockSettings";
import { lockTexts } from "./texts";

const withPin: LockSettings = {
  ...defaultLockSettings("Linux"),
  enabled: true,
  salt: "0".repeat(32),
  hash: "1".repeat(64),
  digits: 4,
};

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("the lock screen", () => {
  test("keeps digits only, enables unlocking at the PIN's length, and empties the field on a wrong PIN", async () => {
    const unlock = vi.fn(async (pin: string) => {
      if (pin !== "2468") throw new Error(lockTexts.wrongPin);
    });
    render(<LockScreen lock={{ settings: withPin, unlock }} unreadTotal={0} />);
    const field = screen.getByLabelText(lockTexts.pinFieldLabel) as HTMLInputElement;
    const button = screen.getByRole("button", { name: lockTexts.unlock });
    expect(document.activeElement).toBe(field);
    expect(field.placeholder).toBe("4 位数字 PIN");
    expect(screen.getByRole("status").textContent).toBe(lockTexts.stillReceiving);

    fireEvent.change(field, { target: { value: "1a2b3" } });
    expect(field.value).toBe("123");
    expect(button).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "1235" } });
    expect(button).toHaveProperty("disabled", false);
    fireEvent.click(button);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(lockTexts.wrongPin);
    expect(field.value).toBe("");
    expect(unlock).toHaveBeenCalledWith("1235");
  });

  test("a failure without text reads as the screen's own sentence; the unread total shows", async () => {
    render(
      <LockScreen
        lock={{ settings: { ...withPin, digits: 6 }, unlock: async () => Promise.reject(new Error("")) }}
        unreadTotal={7}
      />,
    );
    expect(screen.getByRole("status").textContent).toBe("收到了7条消息");
    const field = screen.getByLabelText(lockTexts.pinFieldLabel) as HTMLInputElement;
    expect(field.maxLength).toBe(6);
    fireEvent.change(field, { target: { value: "123456" } });
    fireEvent.submit(field.form!);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(lockTexts.unlockFailed);
  });
});

/** The dialog over a stand-in model whose saves can be held open. */
function dialogRig(initial: LockSettings) {
  const holds: Array<() => void> = [];
  let hold = false;
  const saves: Array<{ settings: LockSettings; pin?: string }> = [];
  const onClose = vi.fn();
  function Host() {
    const [settings, setSettings] = useState(initial);
    const current = useRef(initial);
    const save = async (next: LockSettings, pin?: string) => {
      saves.push({ settings: next, pin });
      if (hold) await new Promise<void>((resolve) => holds.push(resolve));
      const result = pin ? { ...next, hash: "2".repeat(64), digits: pin.length as 4 | 6 } : next;
      current.current = result;
      setSettings(result);
    };
    return <LockSettingsDialog lock={{ settings, save, currentSettings: () => current.current }} onClose={onClose} />;
  }
  render(<Host />);
  return {
    saves,
    onClose,
    holdSaves: () => {
      hold = true;
    },
    async release() {
      hold = false;
      for (const resolve of holds.splice(0)) resolve();
      await settle();
    },
  };
}

const slider = () => screen.getByRole("slider", { name: lockTexts.autoLockSection }) as HTMLInputElement;
const enableSwitch = () => screen.getByRole("switch", { name: lockTexts.enableLabel });

describe("the settings dialog", () => {
  test("turning the lock on needs a valid PIN typed twice; then both fields are emptied", async () => {
    const rig = dialogRig(defaultLockSettings("Linux"));
    await settle();
    fireEvent.click(enableSwitch());
    expect(screen.getByRole("alert").textContent).toBe(lockTexts.invalidPin);
    const pin = screen.getByLabelText(lockTexts.newPinLabel) as HTMLInputElement;
    const confirm = screen.getByLabelText(lockTexts.confirmLabel) as HTMLInputElement;
    fireEvent.change(pin, { target: { value: "12x34" } });
    expect(pin.value).toBe("1234");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.change(confirm, { target: { value: "1243" } });
    fireEvent.click(enableSwitch());
    expect(screen.getByRole("alert").textContent).toBe(lockTexts.pinMismatch);
    fireEvent.change(confirm, { target: { value: "1234" } });
    fireEvent.click(enableSwitch());
    await settle();
    expect(rig.saves).toEqual([{ settings: expect.objectContaining({ enabled: true }), pin: "1234" }]);
    expect(pin.value).toBe("");
    expect(confirm.value).toBe("");
    expect(enableSwitch().getAttribute("aria-checked")).toBe("true");
    expect(screen.getByLabelText(lockTexts.replacePinLabel)).toBe(pin);
  });

  test("with a PIN, leaving the confirmation field saves the new PIN even while the lock is off", async () => {
    const rig = dialogRig({ ...withPin, enabled: false });
    await settle();
    fireEvent.change(screen.getByLabelText(lockTexts.replacePinLabel), { target: { value: "135790" } });
    const confirm = screen.getByLabelText(lockTexts.confirmLabel);
    fireEvent.change(confirm, { target: { value: "135790" } });
    fireEvent.blur(confirm);
    await settle();
    expect(rig.saves).toEqual([{ settings: expect.objectContaining({ enabled: false }), pin: "135790" }]);
  });

  test.each([
    { name: "on", enabled: false },
    { name: "off", enabled: true },
  ])("a switch click while the new PIN is being saved turns the lock $name after that save", async ({ enabled }) => {
    const rig = dialogRig({ ...withPin, enabled });
    await settle();
    fireEvent.change(screen.getByLabelText(lockTexts.replacePinLabel), { target: { value: "135790" } });
    const confirm = screen.getByLabelText(lockTexts.confirmLabel);
    fireEvent.change(confirm, { target: { value: "135790" } });
    rig.holdSaves();
    // The pointer going down on the switch takes the focus from the field first.
    fireEvent.blur(confirm);
    expect(screen.getByRole("dialog").getAttribute("aria-busy")).toBe("true");
    fireEvent.click(enableSwitch());
    expect(rig.saves).toHaveLength(1);
    await rig.release();
    expect(rig.saves).toEqual([
      { settings: expect.objectContaining({ enabled }), pin: "135790" },
      { settings: expect.objectContaining({ enabled: !enabled }), pin: undefined },
    ]);
    expect(enableSwitch().getAttribute("aria-checked")).toBe(String(!enabled));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("the slider saves every move, and the newest position wins over moves made while a save runs; the switch waits", async () => {
    const rig = dialogRig(withPin);
    await settle();
    expect(slider().value).toBe("1");
    expect(slider().getAttribute("aria-valuetext")).toBe("3 分钟");
    rig.holdSaves();
    fireEvent.change(slider(), { target: { value: "2" } });
    fireEvent.change(slider(), { target: { value: "3" } });
    fireEvent.change(slider(), { target: { value: "4" } });
    // The slider shows where it was left, not the stored value.
    expect(slider().value).toBe("4");
    expect(screen.getByText("无焦点或操作 30 分钟后")).toBeTruthy();
    // Turning the lock off while the saves run waits for them.
    fireEvent.click(enableSwitch());
    await rig.release();
    await rig.release();
    expect(rig.saves.map((save) => [save.settings.minutes, save.settings.enabled])).toEqual([
      [5, true],
      [30, true],
      [30, false],
    ]);
    expect(slider().value).toBe("4");
    expect(enableSwitch().getAttribute("aria-checked")).toBe("false");
  });

  test("the shortcut recorder: Escape stops it without closing the dialog, a non-ASCII key is refused aloud", async () => {
    const rig = dialogRig(withPin);
    await settle();
    const recorder = screen.getByRole("button", { name: lockTexts.shortcutButton });
    expect(recorder.textContent).toBe("Ctrl + Alt + L");
    fireEvent.click(recorder);
    recorder.focus();
    expect(recorder.textContent).toBe(lockTexts.shortcutRecording);
    expect(recorder.hasAttribute("data-lock-shortcut-recording")).toBe(true);

    const shiftA = fireEvent.keyDown(recorder, { key: "A", shiftKey: true });
    expect(shiftA).toBe(false); // cancelled
    expect(recorder.textContent).toBe(lockTexts.shortcutRecording);
    fireEvent.keyDown(recorder, { key: "é", ctrlKey: true });
    expect(screen.getByRole("alert").textContent).toBe(lockTexts.shortcutKeyRefused);
    expect(rig.saves).toEqual([]);

    fireEvent.keyDown(recorder, { key: "Escape" });
    expect(rig.onClose).not.toHaveBeenCalled();
    expect(recorder.textContent).toBe("Ctrl + Alt + L");

    fireEvent.click(recorder);
    fireEvent.keyDown(recorder, { key: "A", ctrlKey: true, shiftKey: true });
    await settle();
    expect(rig.saves).toEqual([
      {
        settings: expect.objectContaining({ shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "a" } }),
      },
    ]);
    expect(recorder.textContent).toBe("Ctrl + Shift + A");
    expect(recorder.hasAttribute("data-lock-shortcut-recording")).toBe(false);
  });
});
