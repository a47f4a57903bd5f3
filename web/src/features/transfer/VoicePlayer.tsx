import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type ComponentType } from "react";
import { ArrowUp, Clock, LoaderCircle, Pause, RotateCcw, Volume2 } from "lucide-react";
import { Button, cx } from "../../kit";
import { claimVoicePlayback, voiceBubbleWidth, voiceSeconds } from "./voicePlayback";
import { voiceTexts } from "./texts";
import "./transfer.css";

export type VoiceBubbleState = "idle" | "loading" | "playing" | "error" | "uploading" | "waiting" | "paused";

export interface VoiceBubbleProps {
  durationMs: number;
  state: VoiceBubbleState;
  label: string;
  icon: ComponentType<{ size?: number; "aria-hidden"?: boolean | "true" }>;
  progress?: number;
  pressed?: boolean;
  onClick?: () => void;
}

export const percentOf = (progress: number) => Math.round(Math.min(1, Math.max(0, progress)) * 100);

export function VoiceBubble({ durationMs, state, label, icon: Icon, progress, pressed, onClick }: VoiceBubbleProps) {
  return (
    <div className="voice-message">
      <Button
        variant="ghost"
        className={cx("voice-bubble", `voice-${state}`)}
        style={{ width: `${voiceBubbleWidth(durationMs)}px` }}
        aria-label={label}
        title={label}
        aria-pressed={pressed}
        onClick={onClick}
      >
        <span className="voice-icon">
          <Icon size={18} aria-hidden="true" />
        </span>
        <span className="voice-duration">{voiceSeconds(durationMs)}″</span>
        <span className="voice-progress">{progress !== undefined ? `${percentOf(progress)}%` : ""}</span>
      </Button>
    </div>
  );
}

export const uploadBubbleIcons = { error: RotateCcw, paused: Pause, waiting: Clock, uploading: ArrowUp };

export interface VoicePlayerHandle {
  play: () => Promise<void>;
  stop: () => void;
}

export interface VoicePlayerProps {
  id: string;
  durationMs: number;
  readBlob: () => Promise<Blob>;
  downloadProgress?: number;
}

type PlayerState = "idle" | "loading" | "playing" | "error";

function isNotAllowed(error: unknown): boolean {
  return (error instanceof DOMException || error instanceof Error) && error.name === "NotAllowedError";
}

/**
 * One voice message: plays its sound from an object URL of the card's blob
 * (the webview plays a blob URL, not a custom-scheme one), one sound on the
 * page at a time.
 */
export const VoicePlayer = forwardRef<VoicePlayerHandle, VoicePlayerProps>(function VoicePlayer(
  { id, durationMs, readBlob, downloadProgress },
  ref,
) {
  const [state, setState] = useState<PlayerState>("idle");
  const [error, setError] = useState("");
  const audio = useRef<HTMLAudioElement | null>(null);
  const url = useRef("");
  const generation = useRef(0);
  const release = useRef<(() => void) | null>(null);
  const mounted = useRef(true);
  const stateRef = useRef<PlayerState>("idle");
  stateRef.current = state;
  const reader = useRef(readBlob);
  reader.current = readBlob;

  const stop = useCallback(() => {
    generation.current += 1;
    const element = audio.current;
    if (element) {
      element.pause();
      try {
        element.currentTime = 0;
      } catch {
        // Nothing loaded yet.
      }
    }
    release.current?.();
    release.current = null;
    if (mounted.current) setState("idle");
  }, []);

  const fail = useCallback((text: string) => {
    release.current?.();
    release.current = null;
    setState("error");
    setError(text);
  }, []);

  const play = useCallback(async () => {
    if (stateRef.current === "loading" || stateRef.current === "playing") {
      stop();
      return;
    }
    stop();
    const mine = generation.current;
    release.current = claimVoicePlayback(stop);
    setState("loading");
    stateRef.current = "loading";
    setError("");
    let element = audio.current;
    if (!element) {
      element = new Audio();
      element.preload = "auto";
      audio.current = element;
    }
    element.onended = () => stop();
    element.onerror = () => {
      if (generation.current === mine && mounted.current && element!.getAttribute("src")) fail(voiceTexts.playFailed);
    };
    try {
      if (!url.current) {
        const blob = await reader.current();
        if (!mounted.current || generation.current !== mine) return;
        url.current = URL.createObjectURL(blob);
      }
      if (element.getAttribute("src") !== url.current) element.src = url.current;
      await element.play();
      if (!mounted.current || generation.current !== mine) {
        element.pause();
        return;
      }
      setState("playing");
    } catch (failure) {
      if (generation.current !== mine || !mounted.current) return;
      fail(isNotAllowed(failure) ? voiceTexts.autoplayRefused : voiceTexts.loadFailed);
    }
  }, [fail, stop]);

  useImperativeHandle(ref, () => ({ play, stop }), [play, stop]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stop();
      const element = audio.current;
      if (element) {
        element.removeAttribute("src");
        element.load();
      }
      audio.current = null;
      if (url.current) URL.revokeObjectURL(url.current);
      url.current = "";
    };
  }, [id, stop]);

  const seconds = voiceSeconds(durationMs);
  const lead = { idle: voiceTexts.play, loading: voiceTexts.loading, playing: voiceTexts.stop, error: "" }[state];
  const label = state === "error" ? error : `${lead}${voiceTexts.voice}${seconds}${voiceTexts.seconds}`;
  const icon = { idle: Volume2, loading: LoaderCircle, playing: Pause, error: RotateCcw }[state];
  return (
    <VoiceBubble
      durationMs={durationMs}
      state={state}
      label={label}
      icon={icon}
      progress={state === "loading" ? (downloadProgress ?? 0) : undefined}
      pressed={state === "playing"}
      onClick={() => void play()}
    />
  );
});
