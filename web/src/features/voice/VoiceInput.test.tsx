import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { claimVoicePlayback } from "../transfer";
import { VoiceInput, type VoiceInputProps } from "./VoiceInput";
import type { VoiceRecorderEvents, VoiceRecording } from "./VoiceRecorder";

class FakeRecorder {
  resolveStart: (started: boolean) => void = () => {};
  rejectStart: (error: unknown) => void = () => {};
  resolveStop: (recording: VoiceRecording) => void = () => {};
  rejectStop: (error: unknown) => void = () => {};
  start = vi.fn(
    () =>
      new Promise<boolean>((resolve, reject) => {
        this.resolveStart = resolve;
        this.rejectStart = reject;
      }),
  );
  stop = vi.fn(
    () =>
      new Promise<VoiceRecording>((resolve, reject) => {
        this.resolveStop = resolve;
        this.rejectStop = reject;
      }),
  );
  cancel = vi.fn();
  constructor(readonly events: VoiceRecorderEvents) {}
}

const recording: VoiceRecording = {
  file: new File(["mp3"], "语音-1.mp3", { type: "audio/mpeg" }),
  durationMs: 2300,
};

let now = 0;

function setup(overrides: Partial<VoiceInputProps> & { touchFirst?: boolean } = {}) {
  const made: FakeRecorder[] = [];
  const calls = {
    onSend: vi.fn<(r: VoiceRecording) => void>(),
    onModeChange: vi.fn<(on: boolean) => void>(),
    onBusyChange: vi.fn<(busy: boolean) => void>(),
  };
  const { touchFirst = false, ...rest } = overrides;
  const props: VoiceInputProps = {
    disabled: false,
    ...calls,
    leadingActions: <button type="button">更多</button>,
    children: <textarea aria-label="输入" />,
    createRecorder: (events) => {
      const recorder = new FakeRecorder(events);
      made.push(recorder);
      return recorder;
    },
    isTouchFirst: () => touchFirst,
    clock: () => now,
    ...rest,
  };
  const view = render(<VoiceInput {...props} />);
  const rerender = (more: Partial<VoiceInputProps>) => view.rerender(<VoiceInput {...props} {...more} />);
  return { ...calls, made, view, rerender, last: () => made[made.length - 1] };
}

const status = () => screen.queryByRole("status")?.textContent ?? "";
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const toggle = () => fireEvent.click(screen.getByRole("button", { name: /发送语音|切换键盘输入/ }));
const hold = () => document.querySelector<HTMLButtonElement>(".voice-hold")!;
const touch = (type: "pointerDown" | "pointerMove" | "pointerUp", y: number, pointerId = 1) =>
  fireEvent[type](hold(), { pointerId, pointerType: "touch", isPrimary: pointerId === 1, clientY: y });

async function tick(to: number) {
  await act(async () => {
    now = to;
    vi.advanceTimersByTime(100);
  });
}

beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.useFakeTimers();
  now = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe("VoiceInput in click mode", () => {
  it("records on entering voice mode, stops into a preview and sends from it", async () => {
    const { made, last, onSend, onModeChange, onBusyChange } = setup();
    toggle();
    expect(onModeChange).toHaveBeenLastCalledWith(true);
    expect(made).toHaveLength(1);
    expect(status()).toBe("请允许使用麦克风");
    expect(onBusyChange).toHaveBeenLastCalledWith(true);
    // The hold button is hidden while a click-mode session runs.
    expect(hold().hidden).toBe(true);
    expect(screen.getByRole("button", { name: "切换键盘输入" })).toBeTruthy();

    await act(async () => last().resolveStart(true));
    await tick(1200);
    expect(status()).toContain("2秒");
    expect(screen.getByRole("meter", { name: "录音音量" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    expect(last().stop).toHaveBeenCalled();
    expect(status()).toBe("正在压缩语音…");
    await act(async () => last().resolveStop(recording));
    expect(status()).toBe("试听后发送");
    expect(screen.getByLabelText("试听语音").tagName).toBe("AUDIO");
    expect(onSend).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "发送" }));
    expect(onSend).toHaveBeenCalledWith(recording);
    expect(screen.queryByRole("status")).toBeNull();
    expect(onBusyChange).toHaveBeenLastCalledWith(false);
    // "开始录音" records again.
    expect(hold().textContent).toBe("开始录音");
    fireEvent.click(hold(), { detail: 1 });
    expect(made).toHaveLength(2);
  });

  it("counts down the last ten seconds and goes to the preview at 60 s", async () => {
    const { last } = setup();
    toggle();
    await act(async () => last().resolveStart(true));
    await tick(49_999);
    expect(status()).toBe("50秒");
    await tick(50_000);
    expect(status()).toBe("50秒，还剩10秒");
    await tick(50_001);
    expect(status()).toBe("51秒，还剩9秒");
    await tick(61_000);
    expect(last().stop).toHaveBeenCalledTimes(1);
    await act(async () => last().resolveStop(recording));
    expect(status()).toBe("试听后发送");
  });

  it("keeps the preview when the send fails at once, with its text", async () => {
    const { last } = setup({
      onSend: () => {
        throw new Error("当前无法发送语音，请重新连接后重试");
      },
    });
    toggle();
    await act(async () => last().resolveStart(true));
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    await act(async () => last().resolveStop(recording));
    fireEvent.click(screen.getByRole("button", { name: "发送" }));
    expect(status()).toBe("试听后发送");
    expect(alertText()).toBe("当前无法发送语音，请重新连接后重试");
  });

  it("shows the start's failure as the microphone's text", async () => {
    const { last } = setup();
    toggle();
    await act(async () => last().rejectStart(new DOMException("Invalid constraint", "OverconstrainedError")));
    expect(alertText()).toBe("未找到麦克风，请连接麦克风后重试");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("stops a playing voice message when recording starts, and the preview takes the single playback", async () => {
    const stopOther = vi.fn();
    const release = claimVoicePlayback(stopOther);
    const { last } = setup();
    toggle();
    expect(stopOther).toHaveBeenCalled();
    release();
    await act(async () => last().resolveStart(true));
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    await act(async () => last().resolveStop(recording));
    const player = screen.getByLabelText<HTMLAudioElement>("试听语音");
    const pause = vi.spyOn(player, "pause").mockImplementation(() => {});
    fireEvent.play(player);
    // A voice message started later pauses the preview.
    claimVoicePlayback(() => {})();
    expect(pause).toHaveBeenCalled();
  });
});

describe("VoiceInput hold to talk", () => {
  it("sends on release, shows the cancel hint past 70 px and discards when released there", async () => {
    const { made, last, onSend } = setup({ touchFirst: true });
    toggle();
    expect(made).toHaveLength(0);
    expect(hold().textContent).toBe("按住说话");

    touch("pointerDown", 400);
    expect(hold().textContent).toBe("正在申请权限…");
    await act(async () => last().resolveStart(true));
    expect(hold().textContent).toBe("松开发送");
    expect(status()).toContain("松开发送，上滑取消");
    touch("pointerMove", 329);
    expect(hold().textContent).toBe("松开取消");
    expect(document.querySelector(".voice-session.voice-cancel-hint")).not.toBeNull();
    touch("pointerMove", 331);
    expect(hold().textContent).toBe("松开发送");
    expect(document.querySelector(".voice-cancel-hint")).toBeNull();
    touch("pointerUp", 331);
    expect(last().stop).toHaveBeenCalled();
    await act(async () => last().resolveStop(recording));
    expect(onSend).toHaveBeenCalledWith(recording);

    touch("pointerDown", 400);
    await act(async () => last().resolveStart(true));
    touch("pointerMove", 200);
    touch("pointerUp", 200);
    expect(last().cancel).toHaveBeenCalled();
    expect(last().stop).not.toHaveBeenCalled();
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(made).toHaveLength(2);
  });

  it("a release while the permission question is open asks to hold again", async () => {
    const { last } = setup({ touchFirst: true });
    toggle();
    touch("pointerDown", 400);
    touch("pointerUp", 400);
    expect(alertText()).toBe("权限已处理后，请再次按住说话");
    expect(last().cancel).toHaveBeenCalled();
    // A late grant of the old session changes nothing.
    await act(async () => last().resolveStart(true));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a hold shorter than a second sends nothing and says so", async () => {
    const { last, onSend } = setup({ touchFirst: true });
    toggle();
    touch("pointerDown", 400);
    await act(async () => last().resolveStart(true));
    touch("pointerUp", 400);
    await act(async () => last().rejectStop(new Error("说话时间太短，请至少录制1秒")));
    expect(alertText()).toBe("说话时间太短，请至少录制1秒");
    expect(onSend).not.toHaveBeenCalled();
  });

  it("a second finger cancels", async () => {
    const { last } = setup({ touchFirst: true });
    toggle();
    touch("pointerDown", 400);
    await act(async () => last().resolveStart(true));
    fireEvent.pointerDown(document.body, { pointerId: 2, pointerType: "touch", isPrimary: false });
    expect(alertText()).toBe("多指操作已取消录音");
    expect(last().cancel).toHaveBeenCalled();
  });

  it("the click that follows a touch press does not start a click-mode recording", async () => {
    // A touch screen on a computer whose main pointer is a mouse.
    const { made, last } = setup({ touchFirst: false });
    toggle();
    fireEvent.click(screen.getByRole("button", { name: "取消录音" }));
    expect(made).toHaveLength(1);
    touch("pointerDown", 400);
    expect(made).toHaveLength(2);
    await act(async () => last().resolveStart(true));
    touch("pointerMove", 300);
    touch("pointerUp", 300);
    fireEvent.click(hold(), { detail: 1 });
    expect(made).toHaveLength(2);
    expect(screen.queryByRole("status")).toBeNull();
    // A later mouse click and a keyboard press still record.
    now = 5000;
    fireEvent.click(hold(), { detail: 1 });
    expect(made).toHaveLength(3);
  });
});

describe("VoiceInput page-wide rules", () => {
  async function recordingNow(touchFirst = false) {
    const rig = setup({ touchFirst });
    toggle();
    await act(async () => rig.last().resolveStart(true));
    return rig;
  }

  it.each([
    ["the window loses the focus", () => fireEvent.blur(window), "录音已中断，请重新录制"],
    [
      "the page is hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        fireEvent(document, new Event("visibilitychange"));
        Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
      },
      "录音已取消，请保持页面在前台",
    ],
    ["Escape is pressed", () => fireEvent.keyDown(window, { key: "Escape" }), ""],
    ["the page is unloaded", () => fireEvent(window, new Event("pagehide")), ""],
    ["the recorder is interrupted", () => {}, "录音被中断，请重新录制"],
  ])("%s: the recording is cancelled", async (name, act0, text) => {
    const { last } = await recordingNow();
    if (name === "the recorder is interrupted") act(() => last().events.interrupted());
    else act(act0);
    expect(last().cancel).toHaveBeenCalled();
    expect(screen.queryByRole("status")).toBeNull();
    expect(alertText()).toBe(text);
  });

  it("leaves no text when no session runs", () => {
    setup({ touchFirst: true });
    toggle();
    fireEvent.blur(window);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    fireEvent(document, new Event("visibilitychange"));
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    expect(alertText()).toBe("");
  });

  it("switching to the keyboard, becoming disabled or going away ends the recording", async () => {
    let rig = await recordingNow();
    toggle();
    expect(rig.last().cancel).toHaveBeenCalled();
    expect(rig.onModeChange).toHaveBeenLastCalledWith(false);
    rig.view.unmount();

    rig = await recordingNow();
    rig.rerender({ disabled: true });
    expect(rig.last().cancel).toHaveBeenCalled();
    expect(screen.queryByRole("status")).toBeNull();
    rig.view.unmount();

    rig = await recordingNow();
    rig.view.unmount();
    expect(rig.last().cancel).toHaveBeenCalled();
    expect(rig.onModeChange).toHaveBeenLastCalledWith(false);
    expect(rig.onBusyChange).toHaveBeenLastCalledWith(false);
  });

  it("a hold-mode recording that reaches the limit is sent without release, or dropped in cancel position", async () => {
    let rig = setup({ touchFirst: true });
    toggle();
    touch("pointerDown", 400);
    await act(async () => rig.last().resolveStart(true));
    act(() => rig.last().events.limit());
    expect(rig.last().stop).toHaveBeenCalled();
    await act(async () => rig.last().resolveStop(recording));
    expect(rig.onSend).toHaveBeenCalledWith(recording);
    rig.view.unmount();

    rig = setup({ touchFirst: true });
    toggle();
    touch("pointerDown", 400);
    await act(async () => rig.last().resolveStart(true));
    touch("pointerMove", 300);
    act(() => rig.last().events.limit());
    expect(rig.last().stop).not.toHaveBeenCalled();
    expect(rig.last().cancel).toHaveBeenCalled();
  });

  it.each([
    { name: "sent", slide: 400 },
    { name: "dropped in cancel position", slide: 300 },
  ])("the release after a hold the 60 s limit $name starts no click-mode recording", async ({ slide }) => {
    // A touch screen on a computer whose main pointer is a mouse.
    const rig = setup({ touchFirst: false });
    toggle();
    fireEvent.click(screen.getByRole("button", { name: "取消录音" }));
    touch("pointerDown", 400);
    await act(async () => rig.last().resolveStart(true));
    touch("pointerMove", slide);
    await tick(60_000);
    if (slide === 400) await act(async () => rig.last().resolveStop(recording));
    expect(rig.onSend).toHaveBeenCalledTimes(slide === 400 ? 1 : 0);
    // The finger comes off well after the limit, and its click follows.
    now = 75_000;
    touch("pointerUp", slide);
    fireEvent.click(hold(), { detail: 1 });
    expect(rig.made).toHaveLength(2);
    expect(screen.queryByRole("status")).toBeNull();
    now = 80_000;
    fireEvent.click(hold(), { detail: 1 });
    expect(rig.made).toHaveLength(3);
  });
});

describe("VoiceInput while voice input is not allowed", () => {
  it("refuses to enter voice mode, but always lets the user back to the keyboard", async () => {
    const rig = setup();
    toggle();
    await act(async () => rig.last().resolveStart(true));
    // Going offline mid-recording: the recording ends, the way back stays.
    rig.rerender({ disabled: true });
    const back = screen.getByRole("button", { name: "切换键盘输入" });
    expect(back.hasAttribute("disabled")).toBe(false);
    fireEvent.click(back);
    expect(rig.onModeChange).toHaveBeenLastCalledWith(false);
    const enter = screen.getByRole("button", { name: "发送语音" });
    expect(enter.hasAttribute("disabled")).toBe(true);
    fireEvent.click(enter);
    expect(rig.onModeChange).toHaveBeenLastCalledWith(false);
    expect(rig.made).toHaveLength(1);
  });
});
