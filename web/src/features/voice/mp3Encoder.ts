import type { RecorderCore } from "./recorderCore";
import { encoderTexts } from "./texts";

// The bounds of voice messages, as the transfer feature states them. The worker
// keeps its own copy so that its bundle holds nothing of the page's screens.
export const voiceMinDurationMs = 1000;
export const voiceMaxDurationMs = 60_000;
export const voiceSampleRate = 24_000;

export const minInputRate = 8000;
export const maxInputRate = 192_000;
export const mp3BitRate = 32;

export type EncoderRequest =
  { type: "init"; sampleRate: number } | { type: "pcm"; pcm: Int16Array } | { type: "finish" };
export type EncoderAnswer = { blob: Blob; durationMs: number } | { error: string };

export function isInputRate(rate: unknown): rate is number {
  return typeof rate === "number" && Number.isFinite(rate) && rate >= minInputRate && rate <= maxInputRate;
}

/** Samples of 60 seconds at this input rate. */
export function sampleLimit(rate: number): number {
  return Math.floor((rate * voiceMaxDurationMs) / 1000);
}

class Refusal extends Error {}

/**
 * The MP3 worker's own logic: collects the recording's samples as they
 * arrive and, on "finish", encodes all of them at once. `post` answers the page.
 */
export function createMp3Encoder(core: RecorderCore, post: (answer: EncoderAnswer) => void) {
  let parts: Int16Array[] = [];
  let count = 0;
  let rate = 0;
  let encoding = false;

  const init = (sampleRate: unknown) => {
    if (encoding) throw new Refusal(encoderTexts.initWhileEncoding);
    parts = [];
    count = 0;
    rate = 0;
    if (!isInputRate(sampleRate)) throw new Refusal(encoderTexts.badRate);
    rate = sampleRate;
  };

  const take = (pcm: unknown) => {
    if (rate === 0 || encoding || !(pcm instanceof Int16Array)) throw new Refusal(encoderTexts.badPcm);
    const keep = Math.min(pcm.length, Math.max(0, sampleLimit(rate) - count));
    if (keep > 0) parts.push(pcm.subarray(0, keep));
    count += keep;
  };

  const finish = () => {
    if (encoding) throw new Refusal(encoderTexts.finishWhileEncoding);
    const durationMs = Math.min(voiceMaxDurationMs, Math.floor((count * 1000) / rate));
    if (!Number.isFinite(durationMs) || durationMs < voiceMinDurationMs) throw new Refusal(encoderTexts.tooShort);
    const joined = new Int16Array(count);
    let offset = 0;
    for (const part of parts) {
      joined.set(part, offset);
      offset += part.length;
    }
    parts = [];
    encoding = true;
    const failed = (message: unknown) => {
      encoding = false;
      post({ error: typeof message === "string" && message !== "" ? message : encoderTexts.failed });
    };
    try {
      // Input below 24 kHz is raised to it too: every voice message has the same format.
      const recorder = core({ type: "mp3", sampleRate: voiceSampleRate, bitRate: mp3BitRate, allowUpsample: true });
      recorder.dataType = "arraybuffer";
      recorder.mock(joined, rate);
      recorder.stop(
        (data) => {
          encoding = false;
          post({ blob: new Blob([data], { type: "audio/mpeg" }), durationMs });
        },
        (message) => failed(message),
      );
    } catch (error) {
      failed(error instanceof Error ? error.message : error);
    }
  };

  return (message: unknown) => {
    try {
      const request = (message ?? {}) as Partial<Record<string, unknown>>;
      switch (request.type) {
        case "init":
          init(request.sampleRate);
          break;
        case "pcm":
          if ("pcm" in request) take(request.pcm);
          break;
        case "finish":
          finish();
          break;
        default:
          break;
      }
    } catch (error) {
      post({ error: error instanceof Error ? error.message : encoderTexts.failed });
    }
  };
}
