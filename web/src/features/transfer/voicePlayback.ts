/** Bounds of voice messages. */
export const voiceMinDurationMs = 1000;
export const voiceMaxDurationMs = 60_000;
export const voiceSampleRate = 24_000;

/** Whole seconds shown for a duration. */
export function voiceSeconds(ms: number | null | undefined): number {
  return Math.ceil(Math.min(voiceMaxDurationMs, Math.max(0, ms ?? 0)) / 1000);
}

/** Width of a voice bubble in px. */
export function voiceBubbleWidth(ms: number | null | undefined): number {
  return Math.min(260, 148 + 2.6 * voiceSeconds(ms));
}

interface Claim {
  stop: () => void;
}

let active: Claim | null = null;

/** At most one sound plays on the page: a new claim stops the previous one. */
export function claimVoicePlayback(stop: () => void): () => void {
  const previous = active;
  const claim: Claim = { stop };
  active = claim;
  previous?.stop();
  return () => {
    if (active === claim) active = null;
  };
}

export function stopVoicePlayback(): void {
  const held = active;
  active = null;
  held?.stop();
}
