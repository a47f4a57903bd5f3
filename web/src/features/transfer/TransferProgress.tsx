import { useEffect, useRef, useState } from "react";
import { Pause, Play, RotateCcw, X } from "lucide-react";
import { IconButton } from "../../kit";
import { formatFileSize } from "../../lib/fileSize";
import type { TransferRecord } from "./registry";
import { percentOf, uploadBubbleIcons, VoiceBubble, type VoiceBubbleState } from "./VoicePlayer";
import { progressTexts } from "./texts";
import "./transfer.css";

interface Sample {
  at: number;
  bytes: number;
}

const rateWindowMs = 5000;
/** How often the speed is looked at again while no bytes arrive, so a stall shows. */
const rateTickMs = 1000;

export interface TransferRate {
  /** Bytes per second over the last few seconds; 0 once nothing has arrived for that long. */
  speed: number;
  /** Seconds left at that speed; absent while the speed is 0. */
  remaining?: number;
}

/**
 * The speed over the window ending at `at`: bytes counted at a sample stay
 * until the next, so the count at the window's start is that of the last
 * sample before it. `samples` loses what lies before that sample.
 */
function rateAt(samples: Sample[], startBytes: number, at: number, left: number): TransferRate | null {
  const start = at - rateWindowMs;
  let base = 0;
  while (base + 1 < samples.length && samples[base + 1]!.at <= start) base += 1;
  samples.splice(0, base);
  const first = samples[0];
  const latest = samples.at(-1);
  // Nothing crossed the network since the transfer (re)started: no speed to tell yet.
  if (!first || !latest || latest.bytes <= startBytes) return null;
  const elapsed = (at - Math.max(first.at, start)) / 1000;
  if (elapsed <= 0) return null;
  const speed = Math.max(0, latest.bytes - first.bytes) / elapsed;
  return speed > 0 ? { speed, remaining: left / speed } : { speed: 0 };
}

const wallClock = () => Date.now();

/**
 * Speed over the last few seconds and the time left at that speed; nothing
 * while the transfer stands still (paused, failed) or before any byte of this
 * run crossed the network. `networkBytes` counts only bytes sent or fetched
 * (not chunks the service already held or the chunk cache gave back), so a
 * resume that skips them does not read as a burst; `transferred` and `size`
 * give what is left.
 */
export function useTransferRate(
  networkBytes: number | undefined,
  transferred: number | undefined,
  size: number | undefined,
  active: boolean,
  now: () => number = wallClock,
) {
  const samples = useRef<Sample[]>([]);
  const startBytes = useRef(0);
  const [rate, setRate] = useState<TransferRate | null>(null);
  useEffect(() => {
    if (!active || networkBytes === undefined || transferred === undefined || size === undefined) {
      samples.current = [];
      setRate(null);
      return;
    }
    // The first count, or one below the last (a new run counts from 0 again), starts the measure.
    const last = samples.current.at(-1);
    if (!last || last.bytes > networkBytes) {
      samples.current = [];
      startBytes.current = networkBytes;
    }
    samples.current.push({ at: now(), bytes: networkBytes });
    const left = Math.max(0, size - transferred);
    const look = () => {
      const next = rateAt(samples.current, startBytes.current, now(), left);
      // A steady figure keeps its object, so a tick that changes nothing draws nothing.
      setRate((shown) =>
        shown && next && shown.speed === next.speed && shown.remaining === next.remaining ? shown : next,
      );
    };
    look();
    const timer = setInterval(look, rateTickMs);
    return () => clearInterval(timer);
  }, [networkBytes, transferred, size, active, now]);
  return rate;
}

export function rateText(rate: TransferRate): string {
  const speed = `${formatFileSize(rate.speed)}/s`;
  if (rate.remaining === undefined) return speed;
  const seconds = Math.ceil(rate.remaining);
  const left =
    seconds >= 120 ? progressTexts.remainingMinutes(Math.ceil(seconds / 60)) : progressTexts.remaining(seconds);
  return `${speed} · ${left}`;
}

export interface TransferProgressOverlayProps {
  progress: number;
  paused?: boolean;
  failed?: boolean;
  onPause?: () => void;
  onResume?: () => void;
  onCancel?: () => void;
  /** Bytes done and in all, with the bytes of this run that crossed the network: the overlay then shows the speed and the time left. */
  transferred?: number;
  size?: number;
  networkBytes?: number;
}

export function TransferProgressOverlay({
  progress,
  paused = false,
  failed = false,
  onPause,
  onResume,
  onCancel,
  transferred,
  size,
  networkBytes,
}: TransferProgressOverlayProps) {
  const percent = percentOf(progress);
  const state = failed ? "failed" : paused ? "paused" : "active";
  const rate = useTransferRate(networkBytes, transferred, size, state === "active");
  const main = failed
    ? { label: progressTexts.retry, icon: RotateCcw, run: onResume }
    : paused
      ? { label: progressTexts.resume, icon: Play, run: onResume }
      : { label: progressTexts.pause, icon: Pause, run: onPause };
  const MainIcon = main.icon;
  return (
    <div className="transfer-progress-overlay" data-state={state}>
      <div className="transfer-progress-row">
        <span className="transfer-progress-percent">{percent}%</span>
        {rate ? <span className="transfer-progress-rate">{rateText(rate)}</span> : null}
        {main.run ? (
          <IconButton aria-label={main.label} title={main.label} onClick={main.run}>
            <MainIcon size={14} aria-hidden="true" />
          </IconButton>
        ) : null}
        {onCancel ? (
          <IconButton aria-label={progressTexts.stop} title={progressTexts.stop} onClick={onCancel}>
            <X size={14} aria-hidden="true" />
          </IconButton>
        ) : null}
      </div>
      <div
        className="transfer-progress-track"
        role="progressbar"
        aria-label={progressTexts.progressLabel}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <span className="transfer-progress-bar" style={{ transform: `scaleX(${percent / 100})` }} />
      </div>
    </div>
  );
}

/** The sending row of a voice message. */
export function UploadTaskRow({ record }: { record: TransferRecord }) {
  const progress = record.size > 0 ? record.transferred / record.size : 0;
  const percent = percentOf(progress);
  let state: VoiceBubbleState = "uploading";
  let text: string = progressTexts.sending;
  let click: (() => void) | undefined;
  if (record.status === "失败") {
    state = "error";
    text = progressTexts.uploadFailed;
    click = record.retry;
  } else if (record.status === "已暂停") {
    state = "paused";
    text = progressTexts.uploadPaused;
    click = record.resume;
  } else if (record.status === "等待发送") {
    state = "waiting";
    text = progressTexts.waiting;
  }
  const failure = record.status === "失败" && record.error ? `：${record.error}` : "";
  return (
    <VoiceBubble
      durationMs={record.voiceDurationMs ?? 0}
      state={state}
      label={`${text}，${percent}%${failure}`}
      icon={uploadBubbleIcons[state as keyof typeof uploadBubbleIcons]}
      progress={progress}
      onClick={click}
    />
  );
}
