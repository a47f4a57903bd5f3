import type { ReactNode } from "react";
import { DesktopFrame } from "./DesktopFrame";

export interface AppRootProps {
  platform: string;
  /**
   * What to show inside the frame. The signed-in session (sign-in page,
   * session life and the signed-in layout `AuthenticatedApp`) mounts here.
   */
  children?: ReactNode;
}

/** The root of the main window: every screen sits inside the desktop frame. */
export function AppRoot({ platform, children }: AppRootProps) {
  return <DesktopFrame platform={platform}>{children ?? <SignInPlaceholder />}</DesktopFrame>;
}

/** Stands in for the sign-in screen until the session screens mount in AppRoot. */
function SignInPlaceholder() {
  return (
    <main className="app-shell sign-in-placeholder">
      <section className="sign-in-card" aria-label="登录">
        <img src="/favicon.ico" alt="" width={56} height={56} />
        <h1>言舟</h1>
      </section>
    </main>
  );
}
