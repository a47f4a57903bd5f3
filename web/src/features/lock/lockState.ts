export const lockStateKeyPrefix = "vemora:password-lock-state:";

export function lockStateKey(userId: string): string {
  return `${lockStateKeyPrefix}${userId}`;
}

/** Removes the PIN lock's locked marker of a user from session storage. */
export function clearLockState(userId: string): void {
  try {
    sessionStorage.removeItem(lockStateKey(userId));
  } catch {
    // Storage that cannot be used holds no marker either.
  }
}
