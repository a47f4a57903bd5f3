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

/**
 * Speed over the last few seconds and the time left at that speed; nothing
 * while the transfer stands still (paused, failed, or no bytes yet).
 */
const wallClock = () => Date.now();

export function useTransferRate(
  transferred: number | undefined,
  size: number | undefined,
  active: boolean,
  now: () => number = wallClock,
) {
  const samples = useRef<Sample[]>([]);
  const [rate, setRate] = useState<{ speed: number; remaining: number } | null>(null);
  useEffect(() => {
    if (!active || transferred === undefined || size === undefined) {
      samples.current = [];
      setRate(null);
      return;
    }
    const at = now();
    const list = samples.current.filter((s) => at - s.at <= rateWindowMs && s.bytes <= transferred);
    list.push({ at, bytes: transferred });
    samples.current = list;
    const first = list[0]!;
    const elapsed = (at - first.at) / 1000;
    const moved = transferred - first.bytes;
    if (elapsed <= 0 || moved <= 0) return;
    const speed = moved / elapsed;
    setRate({ speed, remaining: Math.max(0, size - transferred) / speed });
  }, [transferred, size, active, now]);
  return rate;
}

export function rateText(rate: { speed: number; remaining: number }): string {
  const seconds = Math.ceil(rate.remaining);
  const left =
    seconds >= 120 ? progressTexts.remainingMinutes(Math.ceil(seconds / 60)) : progressTexts.remaining(seconds);
  return `${formatFileSize(rate.speed)}/s · ${left}`;
}

export interface TransferProgressOverlayProps {
  progress: number;
  paused?: boolean;
  failed?: boolean;
  onPause?: () => void;
  onResume?: () => void;
  onCancel?: () => void;
  /** Bytes done and in all: the overlay then shows the speed and the time left. */
  transferred?: number;
  size?: number;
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
}: TransferProgressOverlayProps) {
  const percent = percentOf(progress);
  const state = failed ? "failed" : paused ? "paused" : "active";
  const rate = useTransferRate(transferred, size, state === "active");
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
