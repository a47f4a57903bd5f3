import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { Keyboard, Mic, Send, Square, X } from "lucide-react";
import { Button, IconButton, cx, markBusy } from "../../kit";
import { claimVoicePlayback, stopVoicePlayback, voiceMaxDurationMs, voiceSeconds } from "../transfer";
import { microphoneErrorText, VoiceRecorder, type VoiceRecorderEvents, type VoiceRecording } from "./VoiceRecorder";
import { voiceInputTexts as texts } from "./texts";
import "./voice.css";

export type VoicePhase = "idle" | "permission" | "recording" | "encoding" | "preview";

export type RecorderLike = Pick<VoiceRecorder, "start" | "stop" | "cancel">;

export interface VoiceInputProps {
  disabled: boolean;
  /** Takes the recording; may throw at once when it cannot be sent now. */
  onSend: (recording: VoiceRecording) => void;
  onModeChange: (voiceMode: boolean) => void;
  onBusyChange: (busy: boolean) => void;
  leadingActions: ReactNode;
  children: ReactNode;
  /** Seams for tests: the recorder of a session, the device's kind and the monotonic clock. */
  createRecorder?: (events: VoiceRecorderEvents) => RecorderLike;
  isTouchFirst?: () => boolean;
  clock?: () => number;
}

interface HoldPointer {
  id: number;
  startY: number;
  cancel: boolean;
}

const cancelSlidePx = 70;
const tickMs = 100;
const countdownFromMs = 50_000;
// A touch or pen press is followed by a click of its own; it must not start a click-mode recording.
const pressClickWindowMs = 1000;

function coarsePointer(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

const pageRecorder = (events: VoiceRecorderEvents) => new VoiceRecorder(events);
const monotonic = () => performance.now();

/**
 * The voice part of the composer: a toggle between keyboard and voice, and in
 * voice mode the recording controls beside the composer's content. Touch and
 * pen hold to talk; a mouse or the keyboard records in click mode with a
 * preview before sending.
 */
export function VoiceInput({
  disabled,
  onSend,
  onModeChange,
  onBusyChange,
  leadingActions,
  children,
  createRecorder = pageRecorder,
  isTouchFirst = coarsePointer,
  clock = monotonic,
}: VoiceInputProps) {
  const [voiceMode, setVoiceMode] = useState(false);
  const [phase, setPhaseState] = useState<VoicePhase>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [level, setLevel] = useState(0);
  const [cancelHint, setCancelHint] = useState(false);
  const [error, setError] = useState("");
  const [recording, setRecording] = useState<VoiceRecording | null>(null);
  const [previewUrl, setPreviewUrl] = useState("");
  const [holdMode, setHoldMode] = useState(false);

  const phaseRef = useRef<VoicePhase>("idle");
  const voiceModeRef = useRef(false);
  const generation = useRef(0);
  const holdPointer = useRef<HoldPointer | null>(null);
  const holdModeRef = useRef(false);
  const recorder = useRef<RecorderLike | null>(null);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);
  const busyRelease = useRef<(() => void) | null>(null);
  const playbackRelease = useRef<(() => void) | null>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const swallowClickUntil = useRef(0);
  /** A held pointer whose session the 60 s limit ended: its release still makes a click. */
  const spentPointer = useRef<number | null>(null);
  const disabledRef = useRef(disabled);
  disabledRef.current = disabled;
  const outside = useRef({ onSend, onModeChange, onBusyChange, createRecorder, isTouchFirst, clock });
  outside.current = { onSend, onModeChange, onBusyChange, createRecorder, isTouchFirst, clock };

  const setPhase = (next: VoicePhase) => {
    phaseRef.current = next;
    setPhaseState(next);
    outside.current.onBusyChange(next !== "idle");
  };

  const stopTicker = () => {
    if (ticker.current !== null) clearInterval(ticker.current);
    ticker.current = null;
  };

  const cleanUp = () => {
    stopTicker();
    recorder.current?.cancel();
    recorder.current = null;
    busyRelease.current?.();
    busyRelease.current = null;
  };

  const releasePlayback = () => {
    playbackRelease.current?.();
    playbackRelease.current = null;
  };

  const reset = (message = "") => {
    generation.current += 1;
    cleanUp();
    holdPointer.current = null;
    player.current?.pause();
    releasePlayback();
    setRecording(null);
    setCancelHint(false);
    setPhase("idle");
    setError(message);
  };

  const finish = async (sendNow: boolean) => {
    const active = recorder.current;
    if (phaseRef.current !== "recording" || !active) return;
    const g = generation.current;
    holdPointer.current = null;
    stopTicker();
    setPhase("encoding");
    try {
      const result = await active.stop();
      if (g !== generation.current) return;
      cleanUp();
      if (sendNow) {
        outside.current.onSend(result);
        setPhase("idle");
      } else {
        setRecording(result);
        setPhase("preview");
      }
    } catch (failure) {
      if (g === generation.current) reset(microphoneErrorText(failure));
    }
  };

  const reachLimit = (g: number) => {
    if (g !== generation.current) return;
    if (holdPointer.current) spentPointer.current = holdPointer.current.id;
    if (holdPointer.current?.cancel) reset();
    else void finish(holdModeRef.current);
  };

  const begin = async (hold: boolean) => {
    if (disabledRef.current || phaseRef.current !== "idle") return;
    const g = ++generation.current;
    stopVoicePlayback();
    holdModeRef.current = hold;
    setHoldMode(hold);
    setError("");
    setElapsed(0);
    setLevel(0);
    setCancelHint(false);
    setPhase("permission");
    busyRelease.current = markBusy();
    const session = outside.current.createRecorder({
      level: (value) => {
        if (g === generation.current) setLevel(value);
      },
      limit: () => reachLimit(g),
      interrupted: () => {
        if (g === generation.current) reset(texts.interrupted);
      },
    });
    recorder.current = session;
    try {
      const started = await session.start();
      if (!started || g !== generation.current) return;
      setPhase("recording");
      const t0 = outside.current.clock();
      ticker.current = setInterval(() => {
        const ms = Math.min(voiceMaxDurationMs, outside.current.clock() - t0);
        setElapsed(ms);
        if (ms >= voiceMaxDurationMs) reachLimit(g);
      }, tickMs);
    } catch (failure) {
      if (g === generation.current) reset(microphoneErrorText(failure));
    }
  };

  const toggle = () => {
    // Only entering voice mode is refused while voice input is not allowed:
    // the way back to typing always stays open.
    if (!voiceModeRef.current && disabledRef.current) return;
    reset();
    const on = !voiceModeRef.current;
    voiceModeRef.current = on;
    setVoiceMode(on);
    outside.current.onModeChange(on);
    if (on && !outside.current.isTouchFirst()) void begin(false);
  };

  const sendPreview = () => {
    if (phaseRef.current !== "preview" || !recording) return;
    player.current?.pause();
    setPhase("encoding");
    try {
      outside.current.onSend(recording);
      reset();
    } catch (failure) {
      setPhase("preview");
      setError(microphoneErrorText(failure));
    }
  };

  // Page-wide rules read the newest handlers through this.
  const rules = useRef({ reset, phase: () => phaseRef.current });
  rules.current = { reset, phase: () => phaseRef.current };

  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden" && rules.current.phase() !== "idle") {
        rules.current.reset(texts.keepInForeground);
      }
    };
    const onUnload = () => rules.current.reset();
    const onPointerDown = (event: PointerEvent) => {
      const held = holdPointer.current;
      if (held && event.pointerId !== held.id) rules.current.reset(texts.multiTouch);
    };
    const onBlur = () => {
      if (rules.current.phase() === "recording") rules.current.reset(texts.focusLost);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && rules.current.phase() !== "idle") rules.current.reset();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onUnload);
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("blur", onBlur);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onUnload);
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("keydown", onKey);
      generation.current += 1;
      stopTicker();
      recorder.current?.cancel();
      recorder.current = null;
      busyRelease.current?.();
      busyRelease.current = null;
      // The preview player leaves with the control, and a removed media element pauses.
      playbackRelease.current?.();
      playbackRelease.current = null;
      outside.current.onModeChange(false);
      outside.current.onBusyChange(false);
    };
  }, []);

  useEffect(() => {
    if (disabled && phaseRef.current !== "idle") rules.current.reset();
  }, [disabled]);

  useEffect(() => {
    if (!recording) {
      setPreviewUrl("");
      return;
    }
    const url = URL.createObjectURL(recording.file);
    setPreviewUrl(url);
    return () => URL.revokeObjectURL(url);
  }, [recording]);

  const isHeld = (event: ReactPointerEvent) => holdPointer.current?.id === event.pointerId;
  const afterPress = () => {
    swallowClickUntil.current = outside.current.clock() + pressClickWindowMs;
  };

  const onHoldDown = (event: ReactPointerEvent<HTMLButtonElement>) => {
    if (event.pointerType === "mouse" || !event.isPrimary || phaseRef.current !== "idle") return;
    spentPointer.current = null;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // The pointer is already gone.
    }
    holdPointer.current = { id: event.pointerId, startY: event.clientY, cancel: false };
    afterPress();
    void begin(true);
  };

  const onHoldMove = (event: ReactPointerEvent<HTMLButtonElement>) => {
    const held = holdPointer.current;
    if (!held || !isHeld(event)) return;
    held.cancel = held.startY - event.clientY > cancelSlidePx;
    setCancelHint(held.cancel);
  };

  const onHoldUp = (event: ReactPointerEvent<HTMLButtonElement>) => {
    const held = holdPointer.current;
    if (!held || !isHeld(event)) {
      if (spentPointer.current === event.pointerId) {
        spentPointer.current = null;
        event.preventDefault();
        afterPress();
      }
      return;
    }
    event.preventDefault();
    holdPointer.current = null;
    afterPress();
    if (held.cancel) reset();
    else if (phaseRef.current === "permission") reset(texts.permissionSettled);
    else void finish(true);
  };

  const onHoldLost = () => {
    if (!holdPointer.current) return;
    afterPress();
    reset();
  };

  const onHoldClick = (event: React.MouseEvent<HTMLButtonElement>) => {
    const fromKeyboard = event.detail === 0;
    if (!fromKeyboard && outside.current.clock() < swallowClickUntil.current) {
      swallowClickUntil.current = 0;
      return;
    }
    if (fromKeyboard || !outside.current.isTouchFirst()) void begin(false);
  };

  const touchFirst = isTouchFirst();
  const clickSession = phase !== "idle" && !holdMode;
  let holdLabel: string = texts.startRecording;
  if (touchFirst) {
    if (phase === "recording") holdLabel = cancelHint ? texts.releaseToCancel : texts.releaseToSend;
    else if (phase === "permission") holdLabel = texts.askingPermission;
    else holdLabel = texts.holdToTalk;
  }
  const seconds = voiceSeconds(elapsed);

  let status: ReactNode = null;
  if (phase === "permission") status = texts.allowMicrophone;
  else if (phase === "encoding") status = texts.encoding;
  else if (phase === "preview") status = texts.previewBeforeSending;
  else if (phase === "recording") {
    status = (
      <>
        <Mic size={16} aria-hidden="true" />
        <meter className="voice-meter" min={0} max={1} value={level} aria-label={texts.meter} />
        <span className="voice-elapsed">
          {texts.seconds(seconds)}
          {elapsed >= countdownFromMs ? texts.remaining(60 - seconds) : ""}
        </span>
        {holdMode ? (
          <span className="voice-hold-hint">{cancelHint ? texts.releaseToCancel : texts.holdHint}</span>
        ) : null}
      </>
    );
  }

  return (
    <div className={cx("voice-composer", voiceMode && "voice-mode")}>
      {leadingActions}
      <IconButton
        shape="circle"
        className={cx("voice-toggle", touchFirst && "voice-toggle-touch")}
        aria-label={voiceMode ? texts.toKeyboard : texts.toVoice}
        title={voiceMode ? texts.toKeyboard : texts.toVoice}
        disabled={disabled && !voiceMode}
        onClick={toggle}
      >
        {voiceMode ? <Keyboard size={18} aria-hidden="true" /> : <Mic size={18} aria-hidden="true" />}
      </IconButton>
      <div className="voice-content">
        {children}
        {voiceMode ? (
          <div className="voice-controls">
            {error !== "" ? (
              <div className="voice-error" role="alert">
                {error}
              </div>
            ) : null}
            <Button
              variant="secondary"
              className="voice-hold"
              hidden={clickSession || phase === "encoding" || phase === "preview"}
              disabled={disabled}
              onPointerDown={onHoldDown}
              onPointerMove={onHoldMove}
              onPointerUp={onHoldUp}
              onPointerCancel={() => {
                if (!holdPointer.current) return;
                afterPress();
                reset();
              }}
              onLostPointerCapture={onHoldLost}
              onContextMenu={(event) => event.preventDefault()}
              onClick={onHoldClick}
            >
              {holdLabel}
            </Button>
            {phase !== "idle" ? (
              <div className={cx("voice-session", cancelHint && "voice-cancel-hint")}>
                <div className="voice-record-status" role="status" aria-live="polite">
                  {status}
                </div>
                {phase === "recording" && !holdMode ? (
                  <Button variant="secondary" onClick={() => void finish(false)}>
                    <Square size={14} aria-hidden="true" />
                    {texts.stop}
                  </Button>
                ) : null}
                {phase === "preview" && recording ? (
                  <>
                    <audio
                      ref={player}
                      className="voice-preview"
                      controls
                      src={previewUrl || undefined}
                      aria-label={texts.preview}
                      onPlay={() => {
                        releasePlayback();
                        playbackRelease.current = claimVoicePlayback(() => player.current?.pause());
                      }}
                      onPause={releasePlayback}
                      onEnded={releasePlayback}
                    />
                    <Button variant="primary" disabled={disabled} onClick={sendPreview}>
                      <Send size={14} aria-hidden="true" />
                      {texts.send}
                    </Button>
                  </>
                ) : null}
                <IconButton aria-label={texts.cancel} title={texts.cancel} onClick={() => reset()}>
                  <X size={16} aria-hidden="true" />
                </IconButton>
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}
