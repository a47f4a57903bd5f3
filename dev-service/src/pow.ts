// Sign-in proof of work: single-use, expiring challenges; a solution is a
// nonce whose SHA-256 over UTF-8(payload) ":" nonce starts with enough zero bits.
import { createHash, randomBytes } from "node:crypto";
import type { Clock } from "./clock.ts";

interface Challenge {
  payload: string;
  difficulty: number;
  expiresAt: number;
}

export function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    for (let bit = 7; bit >= 0 && (byte & (1 << bit)) === 0; bit--) bits++;
    break;
  }
  return bits;
}

export function powDigest(payload: string, nonce: number): Uint8Array {
  return createHash("sha256")
    .update(Buffer.from(`${payload}:${nonce}`, "utf8"))
    .digest();
}

export function solvePow(payload: string, difficulty: number): number {
  for (let nonce = 0; ; nonce++) if (leadingZeroBits(powDigest(payload, nonce)) >= difficulty) return nonce;
}

export class PowChallenges {
  private readonly open = new Map<string, Challenge>();

  constructor(
    private readonly clock: Clock,
    private readonly ttlMs: number,
    public difficulty: number,
  ) {}

  issue() {
    this.sweep();
    const challengeId = randomBytes(12).toString("base64url");
    const payload = `vemora-signin:${randomBytes(16).toString("hex")}`;
    const expiresAt = this.clock.now() + this.ttlMs;
    this.open.set(challengeId, { payload, difficulty: this.difficulty, expiresAt });
    return {
      algorithm: "sha256",
      payload,
      challengeId,
      difficulty: this.difficulty,
      expiresAt: new Date(expiresAt).toISOString(),
    };
  }

  /** Uses up the challenge whatever the outcome; true when the nonce meets it in time. */
  redeem(challengeId: unknown, nonce: unknown): boolean {
    if (typeof challengeId !== "string") return false;
    const challenge = this.open.get(challengeId);
    if (!challenge) return false;
    this.open.delete(challengeId);
    if (challenge.expiresAt <= this.clock.now()) return false;
    if (typeof nonce !== "number" || !Number.isSafeInteger(nonce) || nonce < 0) return false;
    return leadingZeroBits(powDigest(challenge.payload, nonce)) >= challenge.difficulty;
  }

  private sweep(): void {
    const now = this.clock.now();
    for (const [id, c] of this.open) if (c.expiresAt <= now) this.open.delete(id);
  }
}
