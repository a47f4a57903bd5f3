import { useSyncExternalStore } from "react";
import { describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { PauseGate, TransferRegistry, isTransferBusy, type TransferRecord } from "./registry";
import { TransferProgressOverlay, UploadTaskRow, rateText } from "./TransferProgress";
import { claimVoicePlayback, stopVoicePlayback, voiceBubbleWidth, voiceSeconds } from "./voicePlayback";

const record = (id: string, status = "上传中", extra = {}) => ({
  id,
  conversationId: "c",
  filename: "f",
  size: 100,
  transferred: 0,
  status,
  outgoing: true,
  ...extra,
});

describe("transfer registry", () => {
  test("updates keep the first place; a failed upload stays; a failed download leaves after 5 s unless updated", () => {
    vi.useFakeTimers();
    const registry = new TransferRegistry();
    registry.put(record("a"));
    registry.put(record("b"));
    registry.update({ id: "a", transferred: 50 });
    expect(registry.list().map((r) => r.id)).toEqual(["a", "b"]);
    registry.finish("a", "失败", { persistent: true });
    registry.finish("b", "失败");
    vi.advanceTimersByTime(4000);
    registry.update({ id: "b", status: "下载中" });
    vi.advanceTimersByTime(2000);
    expect(registry.list().map((r) => r.id)).toEqual(["a", "b"]);
    registry.finish("b", "已取消");
    vi.advanceTimersByTime(5000);
    expect(registry.list().map((r) => r.id)).toEqual(["a"]);
    vi.useRealTimers();
  });

  test("the snapshot is the same array between changes and a new one on each change", () => {
    const registry = new TransferRegistry();
    registry.put(record("a"));
    registry.put(record("b"));
    const before = registry.list();
    // Nothing changes: finishing or removing an id that is not listed.
    registry.finish("z", "失败");
    registry.remove("z");
    expect(registry.list()).toBe(before);
    registry.update({ id: "a", transferred: 50 });
    const after = registry.list();
    expect(after).not.toBe(before);
    expect(before.map((r) => r.transferred)).toEqual([0, 0]);
    expect(after.map((r) => r.transferred)).toEqual([50, 0]);

    // As an external store: renders that change nothing see the very same array.
    const seen: TransferRecord[][] = [];
    function Rows({ label }: { label: string }) {
      const list = useSyncExternalStore(registry.subscribe, registry.list);
      seen.push(list);
      return <p>{`${label}:${list.length}`}</p>;
    }
    const { rerender } = render(<Rows label="x" />);
    rerender(<Rows label="y" />);
    expect(screen.getByText("y:2")).toBeTruthy();
    expect(seen.length).toBeGreaterThanOrEqual(2);
    expect(seen.every((list) => list === after)).toBe(true);
    act(() => registry.remove("b"));
    expect(screen.getByText("y:1")).toBeTruthy();
    expect(seen.at(-1)).not.toBe(after);
  });

  test("busy while a transfer the user waits for runs; background downloads do not count", () => {
    expect(isTransferBusy([record("a", "等待发送")])).toBe(true);
    expect(isTransferBusy([record("a", "下载中", { background: true })])).toBe(false);
    expect(isTransferBusy([record("a", "失败")])).toBe(false);
  });

  test("a gate that is not paused, waited on with an aborted signal, fails with 传输已终止; a paused one waits for resume", async () => {
    const gate = new PauseGate();
    const controller = new AbortController();
    controller.abort();
    await expect(gate.wait(controller.signal)).rejects.toThrow("传输已终止");
    gate.pause();
    let passed = false;
    const waiting = gate.wait(new AbortController().signal).then(() => (passed = true));
    await Promise.resolve();
    expect(passed).toBe(false);
    gate.resume();
    await waiting;
    expect(passed).toBe(true);
  });
});

describe("progress", () => {
  test("the overlay: 重试 when failed, 继续 when paused, 0.996 shows 100%", () => {
    const onResume = vi.fn();
    const { rerender } = render(
      <TransferProgressOverlay progress={0.5} failed onResume={onResume} onCancel={() => {}} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(onResume).toHaveBeenCalled();
    rerender(<TransferProgressOverlay progress={0.5} paused onResume={onResume} />);
    expect(screen.getByRole("button", { name: "继续" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "终止" })).toBeNull();
    rerender(<TransferProgressOverlay progress={0.996} onPause={() => {}} />);
    expect(screen.getByText("100%")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "文件传输进度" }).getAttribute("aria-valuenow")).toBe("100");
  });

  test("speed and time left read as the user expects", () => {
    expect(rateText({ speed: 2_000_000, remaining: 4.2 })).toBe("2.00 MB/s · 剩余 5 秒");
    expect(rateText({ speed: 1000, remaining: 600 })).toBe("1.00 KB/s · 剩余 10 分钟");
    expect(rateText({ speed: 0 })).toBe("0.00 KB/s");
  });

  test("the speed counts only bytes that crossed the network, and falls to nothing in a stall", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    try {
      const size = 40_000_000;
      const overlay = (transferred: number, networkBytes: number) => (
        <TransferProgressOverlay
          progress={transferred / size}
          onPause={() => {}}
          transferred={transferred}
          size={size}
          networkBytes={networkBytes}
        />
      );
      const rate = () => document.querySelector(".transfer-progress-rate")?.textContent ?? null;
      const { rerender } = render(overlay(0, 0));
      // A resume walks past the half the service already holds: done, but nothing sent yet.
      act(() => vi.advanceTimersByTime(500));
      rerender(overlay(20_000_000, 0));
      expect(rate()).toBeNull();
      // The first chunk sent, 2 s after the resume.
      act(() => vi.advanceTimersByTime(1500));
      rerender(overlay(24_000_000, 4_000_000));
      expect(rate()).toBe("2.00 MB/s · 剩余 8 秒");
      // Nothing more arrives: the speed falls and the time left grows, then only the halt shows.
      act(() => vi.advanceTimersByTime(3000));
      expect(rate()).toBe("800 KB/s · 剩余 20 秒");
      act(() => vi.advanceTimersByTime(3000));
      expect(rate()).toBe("0.00 KB/s");
      // Bytes again.
      act(() => vi.advanceTimersByTime(1000));
      rerender(overlay(28_000_000, 8_000_000));
      expect(rate()).toBe("800 KB/s · 剩余 15 秒");
    } finally {
      vi.useRealTimers();
    }
  });

  test("a failed voice upload row reads its error and retries on click", () => {
    const retry = vi.fn();
    render(
      <UploadTaskRow
        record={record("v", "失败", { transferred: 50, voiceDurationMs: 3000, error: "分片上传失败", retry })}
      />,
    );
    const button = screen.getByRole("button", { name: "发送失败，点击重试，50%：分片上传失败" });
    fireEvent.click(button);
    expect(retry).toHaveBeenCalled();
    expect(button.textContent).toContain("3″");
  });
});

describe("voice", () => {
  test("seconds and widths of the bubble", () => {
    expect(voiceSeconds(59_001)).toBe(60);
    expect(voiceBubbleWidth(59_001)).toBe(260);
    expect(voiceSeconds(1)).toBe(1);
    expect(voiceBubbleWidth(1)).toBeCloseTo(150.6);
    expect(voiceSeconds(0)).toBe(0);
    expect(voiceSeconds(-5)).toBe(0);
  });

  test("a new claim stops the previous sound; a stale release leaves the new claim", () => {
    const first = vi.fn();
    const second = vi.fn();
    const releaseFirst = claimVoicePlayback(first);
    claimVoicePlayback(second);
    expect(first).toHaveBeenCalledTimes(1);
    releaseFirst();
    stopVoicePlayback();
    expect(second).toHaveBeenCalledTimes(1);
  });
});
