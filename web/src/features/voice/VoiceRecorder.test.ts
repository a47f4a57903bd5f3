import { describe, expect, it, vi } from "vitest";
import { microphoneErrorText, pageRecorderDeps, VoiceRecorder, type VoiceRecorderDeps } from "./VoiceRecorder";
import type { CoreRecorderSettings, RecorderCore } from "./recorderCore";

class FakeTrack extends EventTarget {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

class FakeContext extends EventTarget {
  state = "suspended";
  closed = false;
  resume = vi.fn(async () => {
    this.state = "running";
  });
  change(state: string) {
    this.state = state;
    this.dispatchEvent(new Event("statechange"));
  }
}

class FakeWorker {
  posted: unknown[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

interface Rig {
  deps: Partial<VoiceRecorderDeps>;
  events: {
    level: ReturnType<typeof vi.fn<(level: number) => void>>;
    limit: ReturnType<typeof vi.fn<() => void>>;
    interrupted: ReturnType<typeof vi.fn<() => void>>;
  };
  track: FakeTrack;
  context: FakeContext;
  worker: FakeWorker;
  settings: () => CoreRecorderSettings;
  capture: { opened: number; started: number; closed: number };
  timers: Array<{ run: () => void; ms: number; cleared: boolean }>;
  grant: () => void;
  openFails: (message: string, refused: boolean) => void;
  /** One batch of the library: buffers at a rate, the new ones from `first`. */
  batch: (buffers: Int16Array[], rate: number, level?: number, first?: number) => Int16Array[];
}

function rig({ holdPermission = false, holdOpen = false } = {}): Rig {
  const track = new FakeTrack();
  const context = new FakeContext();
  const worker = new FakeWorker();
  const capture = { opened: 0, started: 0, closed: 0 };
  let settings: CoreRecorderSettings | null = null;
  let openDone: { ok: () => void; fail: (m: string, r?: boolean) => void } | null = null;
  let grant: () => void = () => {};
  const stream = { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
  const core = ((set: CoreRecorderSettings) => {
    settings = set;
    return {
      open(ok: () => void, fail: (m: string, r?: boolean) => void) {
        capture.opened++;
        openDone = { ok, fail };
        if (!holdOpen) ok();
      },
      start: () => capture.started++,
      pause: () => {},
      close: () => capture.closed++,
    };
  }) as unknown as RecorderCore;
  core.GetContext = () => context as unknown as AudioContext;
  core.CloseNewCtx = () => {
    context.closed = true;
  };
  const timers: Rig["timers"] = [];
  const events = {
    level: vi.fn<(level: number) => void>(),
    limit: vi.fn<() => void>(),
    interrupted: vi.fn<() => void>(),
  };
  const deps: Partial<VoiceRecorderDeps> = {
    core,
    secureContext: () => true,
    mediaDevices: () => ({
      getUserMedia: () =>
        holdPermission
          ? new Promise<MediaStream>((resolve) => (grant = () => resolve(stream)))
          : Promise.resolve(stream),
    }),
    workerSupported: () => true,
    createWorker: () => worker as unknown as Worker,
    setTimeout: (run, ms) => {
      const timer = { run, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (timer) => {
      (timer as { cleared: boolean }).cleared = true;
    },
    now: () => 1_700_000_000_123,
  };
  return {
    deps,
    events,
    track,
    context,
    worker,
    capture,
    timers,
    settings: () => settings!,
    grant: () => grant(),
    openFails: (m, r) => openDone!.fail(m, r),
    batch: (buffers, rate, level = 50, first = 0) => {
      settings!.onProcess!(buffers, level, 0, rate, first);
      return buffers;
    },
  };
}

const samples = (n: number) => new Int16Array(n).fill(7);

async function started(r: Rig) {
  const recorder = new VoiceRecorder(r.events, r.deps);
  expect(await recorder.start()).toBe(true);
  return recorder;
}

describe("VoiceRecorder", () => {
  it("captures at the context's own rate, hands every batch to the worker and sends what it encodes", async () => {
    const r = rig();
    const recorder = await started(r);
    expect(r.settings()).toMatchObject({ type: "wav", sampleRate: 24_000, bitRate: 16, disableEnvInFix: true });
    expect(r.settings().runningContext).toBe(r.context);
    expect(r.capture.started).toBe(1);

    const first = r.batch([samples(44_100)], 44_100, 150);
    const second = r.batch([new Int16Array(0), samples(22_050)], 44_100, 30, 1);
    expect(first[0].length).toBe(0);
    expect(second[1].length).toBe(0);
    expect(r.events.level.mock.calls).toEqual([[1], [0.3]]);
    expect(r.worker.posted.map((m) => (m as { type: string }).type)).toEqual(["init", "pcm", "pcm"]);
    expect(r.worker.posted[0]).toEqual({ type: "init", sampleRate: 44_100 });
    expect((r.worker.posted[2] as { pcm: Int16Array }).pcm.length).toBe(22_050);

    const done = recorder.stop();
    // The microphone and the context go as soon as the stop begins.
    expect(r.track.stopped).toBe(true);
    expect(r.context.closed).toBe(true);
    expect(r.worker.posted.at(-1)).toEqual({ type: "finish" });
    r.worker.answer({ blob: new Blob(["mp3"], { type: "audio/mpeg" }), durationMs: 1500 });
    const { file, durationMs } = await done;
    expect(durationMs).toBe(1500);
    expect(file.name).toBe("语音-1700000000123.mp3");
    expect(file.type).toBe("audio/mpeg");
    expect(r.worker.terminated).toBe(true);
    expect(r.timers[0].cleared).toBe(true);
  });

  it("refuses a stop below 1 s without asking the worker", async () => {
    const r = rig();
    const recorder = await started(r);
    r.batch([samples(21_600)], 24_000);
    await expect(recorder.stop()).rejects.toThrow("说话时间太短，请至少录制1秒");
    expect(r.worker.posted.some((m) => (m as { type: string }).type === "finish")).toBe(false);
    expect(r.worker.terminated).toBe(true);
  });

  it("forwards 60 s of samples and no more, and signals the limit once", async () => {
    const r = rig();
    await started(r);
    for (let i = 0; i < 59; i++) r.batch([samples(8000)], 8000);
    r.batch([samples(12_000)], 8000);
    r.batch([samples(8000)], 8000);
    await Promise.resolve();
    const forwarded = r.worker.posted
      .filter((m) => (m as { type: string }).type === "pcm")
      .reduce((sum: number, m) => sum + (m as { pcm: Int16Array }).pcm.length, 0);
    expect(forwarded).toBe(480_000);
    expect(r.events.limit).toHaveBeenCalledTimes(1);
  });

  it("ends the recording when the microphone's rate changes, the track ends or the context stops running", async () => {
    for (const breakIt of [
      (r: Rig) => r.batch([samples(10)], 48_000),
      (r: Rig) => r.batch([samples(10)], 7000),
      (r: Rig) => r.track.dispatchEvent(new Event("ended")),
      (r: Rig) => r.context.change("suspended"),
    ]) {
      const r = rig();
      await started(r);
      r.batch([samples(10)], 44_100);
      breakIt(r);
      expect(r.events.interrupted).toHaveBeenCalled();
    }
  });

  it("gives a running stop the worker's own text, the timeout, or a generic one", async () => {
    const cases: Array<[(r: Rig) => void, string]> = [
      [(r) => r.worker.answer({ error: "MP3 Encoder: abort" }), "MP3 Encoder: abort"],
      [(r) => r.worker.answer({ blob: new Blob(["x"]), durationMs: 0 }), "语音编码失败"],
      [(r) => r.worker.answer({}), "语音编码失败"],
      [(r) => r.timers[0].run(), "语音处理超时，请重新录音"],
      [(r) => r.worker.onerror?.(new Event("error")), "语音编码器加载失败，请重试"],
    ];
    for (const [answer, text] of cases) {
      const r = rig();
      const recorder = await started(r);
      r.batch([samples(48_000)], 24_000);
      const done = recorder.stop();
      expect(r.timers[0].ms).toBe(30_000);
      answer(r);
      await expect(done).rejects.toThrow(text);
      expect(r.worker.terminated).toBe(true);
    }
  });

  it("a worker error while capturing interrupts the recording", async () => {
    const r = rig();
    const recorder = await started(r);
    r.worker.answer({ error: "语音PCM数据无效" });
    expect(r.events.interrupted).toHaveBeenCalledTimes(1);
    expect(r.track.stopped).toBe(true);
    await expect(recorder.stop()).rejects.toThrow("录音已取消");
  });

  it("cancelled while the permission question is open: start answers false and the late stream is stopped", async () => {
    const r = rig({ holdPermission: true });
    const recorder = new VoiceRecorder(r.events, r.deps);
    const starting = recorder.start();
    recorder.cancel();
    r.grant();
    expect(await starting).toBe(false);
    expect(r.track.stopped).toBe(true);
    expect(r.capture.opened).toBe(0);
  });

  it("cancelled while the library opens: start answers false and never captures", async () => {
    const r = rig({ holdOpen: true });
    const recorder = new VoiceRecorder(r.events, r.deps);
    const starting = recorder.start();
    await vi.waitFor(() => expect(r.capture.opened).toBe(1));
    recorder.cancel();
    expect(await starting).toBe(false);
    expect(r.capture.started).toBe(0);
    expect(r.worker.terminated).toBe(true);
  });

  it("passes the library's open failures on, a refusal as NotAllowedError", async () => {
    for (const [refused, check] of [
      [true, (e: Error) => expect(e.name).toBe("NotAllowedError")],
      [false, (e: Error) => expect(e.message).toBe("无法打开录音：no stream")],
    ] as const) {
      const r = rig({ holdOpen: true });
      const recorder = new VoiceRecorder(r.events, r.deps);
      const starting = recorder.start();
      await vi.waitFor(() => expect(r.capture.opened).toBe(1));
      r.openFails("no stream", refused);
      const error = await starting.catch((e: Error) => e);
      check(error as Error);
      expect(r.track.stopped).toBe(true);
      expect(r.worker.terminated).toBe(true);
    }
  });

  it("refuses to start without a secure context, capture, worker or audio context", async () => {
    const cases: Array<[Partial<VoiceRecorderDeps>, string]> = [
      [{ secureContext: () => false }, "录音需要 HTTPS 或 localhost，以及麦克风权限"],
      [{ mediaDevices: () => undefined }, "录音需要 HTTPS 或 localhost，以及麦克风权限"],
      [{ workerSupported: () => false }, "当前环境不支持语音编码 Worker，请更新浏览器后重试"],
    ];
    for (const [override, text] of cases) {
      const r = rig();
      await expect(new VoiceRecorder(r.events, { ...r.deps, ...override }).start()).rejects.toThrow(text);
    }
    const r = rig();
    const core = r.deps.core!;
    core.GetContext = () => null;
    await expect(new VoiceRecorder(r.events, r.deps).start()).rejects.toThrow(
      "当前浏览器不支持录音，请更新浏览器后重试",
    );
  });
});

describe("the recorder library on the page", () => {
  it("reports nothing to anyone and logs nothing", () => {
    const image = vi.spyOn(window, "Image");
    const log = vi.spyOn(console, "log");
    const core = pageRecorderDeps().core;
    core({ type: "wav", sampleRate: 24_000, bitRate: 16 });
    expect((core as unknown as { TrafficImgUrl: string }).TrafficImgUrl).toBe("");
    expect(image).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });
});

describe("microphoneErrorText", () => {
  it.each([
    [new DOMException("denied", "NotAllowedError"), "未获得麦克风权限，请在浏览器或系统设置中允许后重试"],
    [new DOMException("none", "NotFoundError"), "未找到麦克风，请连接麦克风后重试"],
    [new DOMException("Invalid constraint", "OverconstrainedError"), "未找到麦克风，请连接麦克风后重试"],
    [new DOMException("busy", "NotReadableError"), "麦克风不可用，可能被其他应用占用，请稍后重试"],
    [new Error("说话时间太短，请至少录制1秒"), "说话时间太短，请至少录制1秒"],
    ["no", "录音失败，请重试"],
    [undefined, "录音失败，请重试"],
  ])("%s", (failure, text) => {
    expect(microphoneErrorText(failure)).toBe(text);
  });
});
