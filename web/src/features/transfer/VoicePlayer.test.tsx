import { afterEach, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { VoicePlayer } from "./VoicePlayer";

afterEach(() => vi.restoreAllMocks());

test("a play the autoplay policy refuses says so; the next click plays from the prepared URL without reading again", async () => {
  URL.createObjectURL = vi.fn(() => "blob:voice");
  URL.revokeObjectURL = vi.fn();
  const refusal = new DOMException("not allowed", "NotAllowedError");
  const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValueOnce(refusal).mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const readBlob = vi.fn(async () => new Blob([new Uint8Array(3)], { type: "audio/mpeg" }));
  render(<VoicePlayer id="m1" durationMs={5000} readBlob={readBlob} />);
  const button = () => screen.getByRole("button");
  expect(button().getAttribute("aria-label")).toBe("播放语音，5秒");
  await act(async () => fireEvent.click(button()));
  expect(button().getAttribute("aria-label")).toBe("语音已准备好，请再次点击播放");
  await act(async () => fireEvent.click(button()));
  expect(button().getAttribute("aria-label")).toBe("停止播放语音，5秒");
  expect(readBlob).toHaveBeenCalledTimes(1);
  expect(play).toHaveBeenCalledTimes(2);
  await act(async () => fireEvent.click(button()));
  expect(button().getAttribute("aria-label")).toBe("播放语音，5秒");
});

test("starting a second voice message stops the first", async () => {
  URL.createObjectURL = vi.fn(() => "blob:voice");
  vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const readBlob = async () => new Blob([]);
  render(
    <>
      <VoicePlayer id="a" durationMs={1000} readBlob={readBlob} />
      <VoicePlayer id="b" durationMs={2000} readBlob={readBlob} />
    </>,
  );
  const [a, b] = screen.getAllByRole("button");
  await act(async () => fireEvent.click(a!));
  expect(a!.getAttribute("aria-label")).toBe("停止播放语音，1秒");
  await act(async () => fireEvent.click(b!));
  expect(a!.getAttribute("aria-label")).toBe("播放语音，1秒");
  expect(b!.getAttribute("aria-label")).toBe("停止播放语音，2秒");
});
