import { sha256 } from "@noble/hashes/sha2.js";
import { serviceClient, type PowSolution } from "../service";

export interface PowChallenge {
  algorithm: string;
  payload: string;
  challengeId: string;
  difficulty: number;
  /** When the service stops taking solutions of it (ISO time on the service's clock), when it says. */
  expiresAt?: string;
}

/** Asks the service for a sign-in challenge (its own request: no token, no refresh, the usual deadline). */
export function fetchPowChallenge(): Promise<PowChallenge> {
  return serviceClient.fetchPowChallenge<PowChallenge>();
}

/** Zero bits before the first set bit, from the first byte on. */
export function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    for (let bit = 7; bit >= 0 && (byte & (1 << bit)) === 0; bit -= 1) bits += 1;
    break;
  }
  return bits;
}

/** Tries between two yields to the page, so input and drawing go on during a search. */
export const powBatch = 8192;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Finds the first nonce whose SHA-256 over UTF-8(payload) ":" decimal(nonce)
 * meets the difficulty. Unbounded: it ends only when a nonce is found.
 */
export async function solveProofOfWork(challenge: PowChallenge): Promise<PowSolution> {
  if (challenge.algorithm !== "sha256") throw new Error("unsupported_pow_algorithm");
  const encoder = new TextEncoder();
  const prefix = encoder.encode(`${challenge.payload}:`);
  // Room for the prefix and any nonce up to 2^53 (16 digits).
  const input = new Uint8Array(prefix.length + 16);
  input.set(prefix);
  for (let nonce = 0; ; nonce += 1) {
    const digits = String(nonce);
    for (let i = 0; i < digits.length; i += 1) input[prefix.length + i] = digits.charCodeAt(i);
    const digest = sha256(input.subarray(0, prefix.length + digits.length));
    if (leadingZeroBits(digest) >= challenge.difficulty) return { challengeId: challenge.challengeId, nonce };
    if ((nonce + 1) % powBatch === 0) await yieldToPage();
  }
}
