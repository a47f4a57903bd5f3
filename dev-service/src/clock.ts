// The service's one source of time. Tests move it to reach time limits
// (recall window, token and challenge expiry) without waiting.
export class Clock {
  private offsetMs = 0;
  private fixedMs: number | null = null;

  now(): number {
    return this.fixedMs ?? Date.now() + this.offsetMs;
  }

  /** Freezes the clock at the given time (milliseconds since 1970). */
  set(ms: number): void {
    this.fixedMs = ms;
  }

  /** Moves the clock forward (or back for a negative value). */
  advance(ms: number): void {
    if (this.fixedMs !== null) this.fixedMs += ms;
    else this.offsetMs += ms;
  }

  /** Back to the system time. */
  release(): void {
    this.fixedMs = null;
    this.offsetMs = 0;
  }
}

/** Every time the service writes: UTC, millisecond precision, "Z". */
export function isoTime(ms: number): string {
  return new Date(ms).toISOString();
}
