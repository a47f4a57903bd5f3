export const lockStateKeyPrefix = "vemora:password-lock-state:";

/** Removes the PIN lock's locked marker of a user from session storage. */
export function clearLockState(userId: string): void {
  try {
    sessionStorage.removeItem(`${lockStateKeyPrefix}${userId}`);
  } catch {
    // Storage that cannot be used holds no marker either.
  }
}
