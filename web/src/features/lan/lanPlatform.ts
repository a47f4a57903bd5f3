import { HostPeerConnection, isDesktopHost, listen } from "../../host";

// The parts of the web platform direct transfer stands on, named as narrow
// interfaces so a window without them, a native stand-in for the peer
// connection and the tests' in-memory fakes all fit the same engine.

/** What a data channel event carries: text, or bytes once `binaryType` is "arraybuffer". */
export interface LanMessageEvent {
  data: unknown;
}

export interface LanChannel {
  binaryType: BinaryType;
  readonly readyState: RTCDataChannelState;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: LanMessageEvent) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(): void;
}

export interface LanIceCandidate {
  toJSON(): RTCIceCandidateInit;
}

export interface LanPeerConnection {
  readonly connectionState: RTCPeerConnectionState;
  readonly localDescription: RTCSessionDescriptionInit | null;
  onicecandidate: ((event: { candidate: LanIceCandidate | null }) => void) | null;
  onconnectionstatechange: ((event: Event) => void) | null;
  ondatachannel: ((event: { channel: LanChannel }) => void) | null;
  createDataChannel(label: string, options: { ordered: boolean }): LanChannel;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

export interface LanWritable {
  write(data: ArrayBuffer): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

export interface LanFileHandle {
  createWritable(): Promise<LanWritable>;
  getFile(): Promise<Blob>;
}

export interface LanFolder {
  getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<LanFolder>;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<LanFileHandle>;
  removeEntry(name: string): Promise<void>;
  keys(): AsyncIterable<string>;
}

/** The origin-private file system and the storage estimate. */
export interface LanStorage {
  getDirectory(): Promise<LanFolder>;
  estimate(): Promise<{ quota?: number; usage?: number }>;
}

/**
 * The page's peer connections: the webview's own where it has them, else the
 * desktop host's (the desktop webview is built without WebRTC), else null.
 */
export function platformPeerFactory(): ((config: RTCConfiguration) => LanPeerConnection) | null {
  const Peer = (globalThis as { RTCPeerConnection?: typeof RTCPeerConnection }).RTCPeerConnection;
  if (typeof Peer === "function") return (config) => new Peer(config) as unknown as LanPeerConnection;
  if (isDesktopHost()) return (config) => new HostPeerConnection(config);
  return null;
}

/** The page's origin-private file system, or null where the window has none. */
export function platformStorage(): LanStorage | null {
  const storage = (globalThis as { navigator?: Navigator }).navigator?.storage;
  if (!storage || typeof storage.getDirectory !== "function") return null;
  return {
    getDirectory: () => storage.getDirectory() as unknown as Promise<LanFolder>,
    estimate: async () => (typeof storage.estimate === "function" ? storage.estimate() : {}),
  };
}

/** How a saved file ended: stored in the download folder under `name`, or not. */
export interface LanSaveOutcome {
  ok: boolean;
  name?: string;
  error?: string;
}

/** The desktop host's word on each download a page started. */
export const downloadEndedEvent = "download-ended";

function saveOutcomeOf(payload: unknown, url: string): LanSaveOutcome | null {
  if (typeof payload !== "object" || payload === null) return null;
  const fields = payload as { url?: unknown; ok?: unknown; name?: unknown; error?: unknown };
  if (fields.url !== url || typeof fields.ok !== "boolean") return null;
  return {
    ok: fields.ok,
    name: typeof fields.name === "string" ? fields.name : undefined,
    error: typeof fields.error === "string" ? fields.error : undefined,
  };
}

/**
 * Hands a file to the webview as a download; the address is let go a minute
 * later. In the desktop window, resolves with how the save ended; in a
 * browser (which shows its own downloads), with null once it is handed over.
 */
export async function platformDownload(file: Blob, name: string): Promise<LanSaveOutcome | null> {
  const url = URL.createObjectURL(file);
  let ended: Promise<LanSaveOutcome> | null = null;
  let stop: (() => void) | null = null;
  if (isDesktopHost()) {
    let settle: (outcome: LanSaveOutcome) => void = () => {};
    ended = new Promise((resolve) => {
      settle = resolve;
    });
    // Heard before the link is followed, so no end is missed.
    stop = await listen(downloadEndedEvent, (payload) => {
      const outcome = saveOutcomeOf(payload, url);
      if (outcome) settle(outcome);
    }).catch(() => null);
    if (!stop) ended = null;
  }
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  if (!ended) return null;
  try {
    return await ended;
  } finally {
    stop?.();
  }
}
