import type { ReactNode } from "react";
import { LockScreen } from "./LockScreen";
import type { PasswordLockModel } from "./usePasswordLock";

export interface LockGateProps {
  lock: PasswordLockModel;
  unreadTotal: number;
  /** The signed-in screens and dialogs: removed from the page while locked. */
  children: ReactNode;
}

/** While locked only the lock screen is drawn; the engine behind the screens keeps running. */
export function LockGate({ lock, unreadTotal, children }: LockGateProps) {
  if (lock.locked) return <LockScreen lock={lock} unreadTotal={unreadTotal} />;
  return <>{children}</>;
}
