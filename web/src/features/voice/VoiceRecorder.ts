import Recorder from "recorder-core";
import "recorder-core/src/engine/wav.js";
import { tameRecorderCore, type CoreRecorder, type RecorderCore } from "./recorderCore";
import { isInputRate, sampleLimit, voiceMinDurationMs, voiceSampleRate, type EncoderAnswer } from "./mp3Encoder";
import { recorderTexts } from "./texts";

export interface VoiceRecording {
  file: File;
  durationMs: number;
}

export interface VoiceRecorderEvents {
  level: (level: number) => void;
  limit: () => void;
  interrupted: () => void;
}

/** What a recorder needs from the page; tests give fakes. */
export interface VoiceRecorderDeps {
  core: RecorderCore;
  secureContext: () => boolean;
  mediaDevices: () => Pick<MediaDevices, "getUserMedia"> | undefined;
  workerSupported: () => boolean;
  createWorker: () => Worker;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  now: () => number;
}

export const encodingTimeLimitMs = 30_000;

let library: RecorderCore | null = null;

function recorderLibrary(): RecorderCore {
  library ??= tameRecorderCore(Recorder);
  return library;
}

export const pageRecorderDeps = (): VoiceRecorderDeps => ({
  core: recorderLibrary(),
  secureContext: () => globalThis.isSecureContext === true,
  mediaDevices: () => (typeof navigator === "undefined" ? undefined : navigator.mediaDevices),
  workerSupported: () => typeof Worker === "function",
  createWorker: () => new Worker(new URL("./mp3.worker.ts", import.meta.url), { type: "module" }),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (timer) => globalThis.clearTimeout(timer as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
});

function named(name: string, message: string): DOMException {
  return new DOMException(message, name);
}

/**
 * One recording from the microphone: the library captures 16-bit mono samples
 * in an audio context of its own, every batch goes straight to a worker of
 * this recording, and on stop the worker encodes the whole of it as MP3.
 * Never reused: `cancel` is final.
 */
export class VoiceRecorder {
  private readonly deps: VoiceRecorderDeps;
  private cancelled = false;
  private finishing = false;
  private capture: CoreRecorder | null = null;
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private worker: Worker | null = null;
  private samples = 0;
  private sampleRate = 0;
  private limitFired = false;
  private reject: ((error: Error) => void) | null = null;
  private timeout: unknown = null;
  private openResolve: (() => void) | null = null;
  private readonly onTrackEnded = () => this.events.interrupted();
  private readonly onContextState = () => {
    if (this.context && this.context.state !== "running" && !this.finishing && !this.cancelled) {
      this.events.interrupted();
    }
  };

  constructor(
    private readonly events: VoiceRecorderEvents,
    deps: Partial<VoiceRecorderDeps> = {},
  ) {
    this.deps = { ...pageRecorderDeps(), ...deps };
  }

  async start(): Promise<boolean> {
    if (this.cancelled) return false;
    const media = this.deps.mediaDevices();
    if (!this.deps.secureContext() || typeof media?.getUserMedia !== "function")
      throw new Error(recorderTexts.insecure);
    if (!this.deps.workerSupported()) throw new Error(recorderTexts.noWorker);
    try {
      return await this.open(media);
    } catch (error) {
      this.cancel();
      throw error;
    }
  }

  private async open(media: Pick<MediaDevices, "getUserMedia">): Promise<boolean> {
    const context = this.deps.core.GetContext(true);
    if (!context) throw new Error(recorderTexts.noAudioContext);
    this.context = context;
    const resumed = context.resume().catch(() => undefined);

    const stream = await media.getUserMedia({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
      video: false,
    });
    if (this.cancelled) {
      for (const track of stream.getTracks()) track.stop();
      return false;
    }
    this.stream = stream;
    for (const track of stream.getAudioTracks()) track.addEventListener("ended", this.onTrackEnded);

    // WebKit leaves a context suspended until a microphone track is live:
    // asking again now that one is lets the first request settle too.
    await Promise.race([resumed, context.resume().catch(() => undefined)]);
    if (this.cancelled) return false;

    const worker = this.deps.createWorker();
    this.worker = worker;
    worker.onerror = () => this.fail(new Error(recorderTexts.workerLoadFailed));
    worker.onmessage = (event: MessageEvent<EncoderAnswer>) => {
      const answer = event.data;
      if (answer && "error" in answer && answer.error) this.fail(new Error(answer.error));
    };

    const capture = this.deps.core({
      type: "wav",
      sampleRate: voiceSampleRate,
      bitRate: 16,
      sourceStream: stream,
      runningContext: context,
      disableEnvInFix: true,
      onProcess: (buffers, powerLevel, _duration, rate, first) => this.batch(buffers, powerLevel, rate, first),
    });
    this.capture = capture;

    await new Promise<void>((resolve, reject) => {
      this.openResolve = resolve;
      capture.open(
        () => {
          if (this.cancelled) capture.close();
          resolve();
        },
        (message, userRefused) => {
          if (this.cancelled) resolve();
          else if (userRefused) reject(named("NotAllowedError", message));
          else reject(new Error(recorderTexts.cannotOpen + message));
        },
      );
    });
    this.openResolve = null;
    if (this.cancelled) return false;
    context.addEventListener("statechange", this.onContextState);
    capture.start();
    return true;
  }

  private batch(buffers: Int16Array[], powerLevel: number, rate: number, first: number): void {
    if (this.cancelled || this.finishing || !this.worker) return;
    if (!isInputRate(rate) || (this.sampleRate !== 0 && rate !== this.sampleRate)) {
      this.fail(new Error(recorderTexts.rateChanged));
      return;
    }
    if (this.sampleRate === 0) {
      this.sampleRate = rate;
      this.worker.postMessage({ type: "init", sampleRate: rate });
    }
    this.events.level(Math.min(1, Math.max(0, powerLevel / 100)));
    const limit = sampleLimit(this.sampleRate);
    for (let i = first; i < buffers.length; i++) {
      const buffer = buffers[i];
      const n = Math.min(buffer.length, Math.max(0, limit - this.samples));
      if (n > 0) {
        const pcm = buffer.slice(0, n);
        this.worker.postMessage({ type: "pcm", pcm }, [pcm.buffer]);
        this.samples += n;
      }
      // The library keeps nothing: the recording lives in the worker only.
      buffers[i] = new Int16Array(0);
    }
    if (this.samples >= limit && !this.limitFired) {
      this.limitFired = true;
      queueMicrotask(() => {
        if (!this.cancelled && !this.finishing) this.events.limit();
      });
    }
  }

  stop(): Promise<VoiceRecording> {
    if (this.cancelled || !this.capture || !this.worker || this.finishing) {
      return Promise.reject(new Error(recorderTexts.cancelled));
    }
    this.finishing = true;
    this.releaseCapture();
    if (this.sampleRate === 0 || (this.samples * 1000) / this.sampleRate < voiceMinDurationMs) {
      this.cancel();
      return Promise.reject(new Error(recorderTexts.tooShort));
    }
    const worker = this.worker;
    return new Promise<VoiceRecording>((resolve, reject) => {
      this.reject = reject;
      this.timeout = this.deps.setTimeout(() => {
        this.timeout = null;
        this.reject = null;
        reject(new Error(recorderTexts.timeout));
        this.cancel();
      }, encodingTimeLimitMs);
      worker.onmessage = (event: MessageEvent<EncoderAnswer>) => {
        if (this.cancelled) return;
        this.reject = null;
        const answer = event.data ?? {};
        if ("error" in answer || !("blob" in answer) || !answer.blob || !answer.durationMs) {
          const text = "error" in answer && typeof answer.error === "string" && answer.error !== "" ? answer.error : "";
          reject(new Error(text || recorderTexts.encodeFailed));
          this.cancel();
          return;
        }
        const file = new File([answer.blob], `语音-${this.deps.now()}.mp3`, { type: "audio/mpeg" });
        resolve({ file, durationMs: answer.durationMs });
        this.cancel();
      };
      worker.postMessage({ type: "finish" });
    });
  }

  releaseCapture(): void {
    const capture = this.capture;
    this.capture = null;
    if (capture) {
      try {
        capture.pause();
        capture.close();
      } catch {
        // Already closed.
      }
    }
    const stream = this.stream;
    this.stream = null;
    if (stream) {
      for (const track of stream.getTracks()) {
        track.removeEventListener("ended", this.onTrackEnded);
        track.stop();
      }
    }
    const context = this.context;
    this.context = null;
    if (context) {
      context.removeEventListener("statechange", this.onContextState);
      try {
        this.deps.core.CloseNewCtx(context);
      } catch {
        // Already closed.
      }
    }
  }

  cancel(): void {
    if (this.cancelled) return;
    this.cancelled = true;
    this.releaseCapture();
    this.openResolve?.();
    this.openResolve = null;
    this.worker?.terminate();
    this.worker = null;
    if (this.timeout !== null) this.deps.clearTimeout(this.timeout);
    this.timeout = null;
    const reject = this.reject;
    this.reject = null;
    reject?.(new Error(recorderTexts.cancelled));
  }

  fail(error: Error): void {
    const reject = this.reject;
    this.reject = null;
    reject?.(error);
    this.cancel();
    this.events.interrupted();
  }
}

/** The sentence the voice input shows for a failure. */
export function microphoneErrorText(failure: unknown): string {
  if (!(failure instanceof Error || failure instanceof DOMException)) return recorderTexts.failed;
  switch (failure.name) {
    case "NotAllowedError":
      return recorderTexts.notAllowed;
    // WebKit answers a computer without any microphone with OverconstrainedError.
    case "NotFoundError":
    case "OverconstrainedError":
      return recorderTexts.notFound;
    case "NotReadableError":
      return recorderTexts.notReadable;
    default:
      return failure.message;
  }
}
