import { LogOut } from "lucide-react";
import type { AuthSession } from "../service/api";
import { Button } from "../kit";
import { LockGate, usePasswordLock } from "../features/lock";

export interface AuthenticatedAppProps {
  auth: AuthSession;
  signOut: () => Promise<void>;
  platform?: string;
}

/** The signed-in layout. Until the conversation screens mount here it names the user and offers sign-out. */
export function AuthenticatedApp({ auth, signOut, platform = "desktop" }: AuthenticatedAppProps) {
  // First, so the first render already knows whether the client is locked.
  const lock = usePasswordLock(auth.user.id, platform);
  return (
    <main className="app-shell authenticated signed-in-placeholder">
      <LockGate lock={lock} unreadTotal={0}>
        <section className="signed-in-card" aria-label="当前账号">
          <img src={`/user-avatars/${auth.user.avatarId}.jpg`} alt="" width={64} height={64} />
          <h1>{auth.user.displayName}</h1>
          <p>号码 {auth.user.accountNumber}</p>
          <Button variant="secondary" onClick={() => void signOut()}>
            <LogOut size={16} aria-hidden="true" />
            退出登录
          </Button>
        </section>
      </LockGate>
    </main>
  );
}
