import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { NotificationPopupPage } from "../conversation/NotificationPopupPage";

export function startApp(platform: string, root: HTMLElement): void {
  void platform;
  const reactRoot = createRoot(root);
  if (new URLSearchParams(window.location.search).has("vemora-notifications")) {
    reactRoot.render(<NotificationPopupPage />);
    return;
  }
  reactRoot.render(
    <StrictMode>
      <AppRoot platform={platform} />
    </StrictMode>,
  );
}
