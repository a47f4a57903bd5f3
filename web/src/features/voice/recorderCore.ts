/**
 * The recorder library as this feature uses it. The library itself is
 * untyped; these are the few calls made on it.
 */
export interface CoreRecorderSettings {
  type: "wav" | "mp3";
  sampleRate: number;
  bitRate: number;
  sourceStream?: MediaStream;
  runningContext?: AudioContext;
  disableEnvInFix?: boolean;
  allowUpsample?: boolean;
  onProcess?: (
    buffers: Int16Array[],
    powerLevel: number,
    bufferDuration: number,
    bufferSampleRate: number,
    newBufferIdx: number,
  ) => void;
}

export interface CoreRecorder {
  open(ok: () => void, fail: (message: string, userRefused?: boolean) => void): void;
  start(): void;
  pause(): void;
  close(done?: () => void): void;
  mock(pcm: Int16Array, sampleRate: number): CoreRecorder;
  stop(ok: (data: ArrayBuffer | Blob, durationMs: number, mime: string) => void, fail: (message: string) => void): void;
  dataType?: "arraybuffer" | "blob";
}

export interface RecorderCore {
  (settings: CoreRecorderSettings): CoreRecorder;
  GetContext(tryNew: boolean): AudioContext | null;
  CloseNewCtx(context: AudioContext): void;
}

interface LibraryGlobals {
  TrafficImgUrl: string;
  CLog: (...args: unknown[]) => void;
}

/**
 * Quiets the library: it would otherwise report usage to an outside address
 * from the page and log every step to the console.
 */
export function tameRecorderCore(library: unknown): RecorderCore {
  const globals = library as LibraryGlobals;
  globals.TrafficImgUrl = "";
  globals.CLog = () => {};
  return library as RecorderCore;
}
