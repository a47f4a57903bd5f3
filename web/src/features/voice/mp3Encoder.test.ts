// @vitest-environment node
// The worker's code runs here as in the worker: no window, no document.
import { describe, expect, it } from "vitest";
import Recorder from "recorder-core";
import "recorder-core/src/engine/mp3.js";
import "recorder-core/src/engine/mp3-engine.js";
import { tameRecorderCore, type CoreRecorder, type RecorderCore } from "./recorderCore";
import {
  createMp3Encoder,
  voiceMaxDurationMs,
  voiceMinDurationMs,
  voiceSampleRate,
  type EncoderAnswer,
} from "./mp3Encoder";
import * as playback from "../transfer/voicePlayback";

function tone(rate: number, seconds: number, hz = 440): Int16Array {
  const out = new Int16Array(Math.round(rate * seconds));
  for (let i = 0; i < out.length; i++) out[i] = Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12000);
  return out;
}

interface FrameHeader {
  version: number;
  layer: number;
  bitrateIndex: number;
  rateIndex: number;
  mode: number;
  length: number;
}

/** Walks the stream frame by frame (MPEG audio headers); fails on anything between frames. */
function frames(bytes: Uint8Array): FrameHeader[] {
  const out: FrameHeader[] = [];
  let at = 0;
  // An ID3 tag is allowed in front.
  if (bytes[0] === 0x49 && bytes[1] === 0x44 && bytes[2] === 0x33) {
    at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  }
  while (at + 4 <= bytes.length) {
    const [b0, b1, b2, b3] = bytes.subarray(at, at + 4);
    expect(b0 === 0xff && (b1 & 0xe0) === 0xe0, `frame sync at ${at}`).toBe(true);
    const header = {
      version: (b1 >> 3) & 3,
      layer: (b1 >> 1) & 3,
      bitrateIndex: b2 >> 4,
      rateIndex: (b2 >> 2) & 3,
      mode: b3 >> 6,
      length: 0,
    };
    const padding = (b2 >> 1) & 1;
    // MPEG-2 Layer III: 72 × bit rate ÷ sample rate bytes per frame; index 4 is 32 kbps, rate index 1 is 24 kHz.
    header.length = Math.floor((72 * 32_000) / 24_000) + padding;
    out.push(header);
    at += header.length;
  }
  expect(at).toBe(bytes.length);
  return out;
}

function run(core: RecorderCore) {
  const answers: EncoderAnswer[] = [];
  let wake: () => void = () => {};
  const handle = createMp3Encoder(core, (answer) => {
    answers.push(answer);
    wake();
  });
  const next = (n: number) =>
    new Promise<void>((resolve) => {
      const check = () => (answers.length >= n ? resolve() : (wake = check));
      check();
    });
  return { handle, answers, next };
}

describe("MP3 worker", () => {
  it("keeps the bounds of voice messages", () => {
    expect([voiceMinDurationMs, voiceMaxDurationMs, voiceSampleRate]).toEqual([
      playback.voiceMinDurationMs,
      playback.voiceMaxDurationMs,
      playback.voiceSampleRate,
    ]);
  });

  it("encodes 2 s at 48 kHz as MPEG-2 Layer III, 24 kHz, 32 kbps, mono, of the right length", async () => {
    const { handle, answers, next } = run(tameRecorderCore(Recorder));
    const input = tone(48_000, 2);
    handle({ type: "init", sampleRate: 48_000 });
    // In batches as the page sends them, the last one cut short.
    for (let at = 0; at < input.length; at += 4096) handle({ type: "pcm", pcm: input.slice(at, at + 4096) });
    handle({ type: "finish" });
    await next(1);
    const answer = answers[0];
    if (!("blob" in answer)) throw new Error(`encoding failed: ${answer.error}`);
    expect(answer.durationMs).toBe(2000);
    expect(answer.blob.type).toBe("audio/mpeg");
    const list = frames(new Uint8Array(await answer.blob.arrayBuffer()));
    for (const f of list) expect(f).toMatchObject({ version: 2, layer: 1, bitrateIndex: 4, rateIndex: 1, mode: 3 });
    // 576 samples a frame at 24 kHz: the stream lasts 2 s within a frame or two.
    const seconds = (list.length * 576) / 24_000;
    expect(Math.abs(seconds - 2)).toBeLessThanOrEqual(0.05);
  }, 30_000);

  it("raises input below 24 kHz to 24 kHz", async () => {
    const { handle, answers, next } = run(tameRecorderCore(Recorder));
    handle({ type: "init", sampleRate: 8000 });
    handle({ type: "pcm", pcm: tone(8000, 1.5) });
    handle({ type: "finish" });
    await next(1);
    const answer = answers[0];
    if (!("blob" in answer)) throw new Error(answer.error);
    expect(answer.durationMs).toBe(1500);
    for (const f of frames(new Uint8Array(await answer.blob.arrayBuffer()))) expect(f.rateIndex).toBe(1);
  }, 30_000);
});

/** A library whose encoder finishes when the test says so. */
function heldCore() {
  const pending: Array<{ pcm: Int16Array; rate: number; ok: (data: ArrayBuffer) => void; fail: (m: string) => void }> =
    [];
  const core = ((settings: { sampleRate: number; bitRate: number }) => {
    let loaded: { pcm: Int16Array; rate: number } = { pcm: new Int16Array(0), rate: 0 };
    const recorder = {
      mock(pcm: Int16Array, rate: number) {
        loaded = { pcm, rate };
        return recorder;
      },
      stop(ok: (data: ArrayBuffer) => void, fail: (m: string) => void) {
        pending.push({ ...loaded, ok, fail });
      },
      settings,
    };
    return recorder as unknown as CoreRecorder;
  }) as unknown as RecorderCore;
  return { core, pending };
}

describe("MP3 worker messages", () => {
  it("drops samples beyond 60 s and gives the duration from the samples kept", async () => {
    const { core, pending } = heldCore();
    const { handle, answers, next } = run(core);
    handle({ type: "init", sampleRate: 8000 });
    for (let i = 0; i < 61; i++) handle({ type: "pcm", pcm: new Int16Array(8000) });
    handle({ type: "finish" });
    expect(pending).toHaveLength(1);
    expect(pending[0].pcm.length).toBe(480_000);
    expect(pending[0].rate).toBe(8000);
    pending[0].ok(new ArrayBuffer(10));
    await next(1);
    expect(answers[0]).toMatchObject({ durationMs: 60_000 });
    expect(answers).toHaveLength(1);
  });

  it("refuses what does not fit and leaves a running encoding alone", async () => {
    const { core, pending } = heldCore();
    const { handle, answers } = run(core);
    const refusals: Array<[unknown, string]> = [
      [{ type: "pcm", pcm: new Int16Array(4) }, "语音PCM数据无效"], // before init
      [{ type: "init", sampleRate: 7999 }, "麦克风采样率不受支持"],
      [{ type: "init", sampleRate: Number.NaN }, "麦克风采样率不受支持"],
      [{ type: "init", sampleRate: 192_001 }, "麦克风采样率不受支持"],
    ];
    for (const [message, text] of refusals) {
      handle(message);
      expect(answers.pop()).toEqual({ error: text });
    }
    handle({ type: "init", sampleRate: 16_000 });
    handle({ type: "pcm", pcm: new Float32Array(4) });
    expect(answers.pop()).toEqual({ error: "语音PCM数据无效" });
    handle({ type: "pcm", pcm: new Int16Array(15_999) });
    handle({ type: "finish" });
    expect(answers.pop()).toEqual({ error: "说话时间太短，请至少录制1秒" });
    handle({ type: "pcm", pcm: new Int16Array(16_000) });
    handle({ type: "finish" });
    expect(pending).toHaveLength(1);
    handle({ type: "finish" });
    handle({ type: "init", sampleRate: 16_000 });
    handle({ type: "pcm", pcm: new Int16Array(10) });
    handle({ type: "whatever" });
    expect(answers).toEqual([
      { error: "语音正在编码，请勿重复结束" },
      { error: "语音正在编码，请勿重复初始化" },
      { error: "语音PCM数据无效" },
    ]);
    pending[0].ok(new ArrayBuffer(8));
    expect(answers[3]).toMatchObject({ durationMs: 1999 });
    expect(pending[0].pcm.length).toBe(31_999);
  });

  it("passes the library's failure on and can be used again", () => {
    const { core, pending } = heldCore();
    const { handle, answers } = run(core);
    handle({ type: "init", sampleRate: 8000 });
    handle({ type: "pcm", pcm: new Int16Array(8000) });
    handle({ type: "finish" });
    pending[0].fail("MP3 Encoder: abort");
    expect(answers.pop()).toEqual({ error: "MP3 Encoder: abort" });
    handle({ type: "init", sampleRate: 8000 });
    expect(answers).toEqual([]);
  });
});
