import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { scrollSelectors } from "./scrollSelectors";
import { NotificationPopupPage } from "../features/notifications";
import { OverlayScrollbars } from "../kit/OverlayScrollbars";
import { ThemeStore } from "../kit/theme";
import { setWindowTheme } from "../host";

export const popupQueryKey = "vemora-notifications";

function cancelBrowserMenu(event: Event): void {
  // Only the default: the client's own menus still hear the event.
  event.preventDefault();
}

let menuCancelInstalled = false;

/** Keeps the browser's own context menu from ever opening in this page. */
export function suppressBrowserContextMenu(doc: Document = document): void {
  if (menuCancelInstalled && doc === document) return;
  if (doc === document) menuCancelInstalled = true;
  doc.addEventListener("contextmenu", cancelBrowserMenu, true);
}

export function isPopupPage(search: string = window.location.search): boolean {
  return new URLSearchParams(search).has(popupQueryKey);
}

/**
 * The host paints the window before the page draws: it keeps the page's
 * theme for that, told now and at every change (a failure only costs the
 * next start its colour).
 */
let stopKeepingWindowTheme: (() => void) | null = null;
function keepWindowTheme(): void {
  const tell = () => void setWindowTheme(ThemeStore.currentTheme()).catch(() => undefined);
  tell();
  stopKeepingWindowTheme = ThemeStore.subscribeTheme(tell);
}

/** Starts the client in the element `root`: the popup page or the application. */
export function startApp(platform: string, root: HTMLElement): void {
  suppressBrowserContextMenu();
  stopKeepingWindowTheme?.();
  stopKeepingWindowTheme = null;
  ThemeStore.start();
  const reactRoot = createRoot(root);
  if (isPopupPage()) {
    reactRoot.render(<NotificationPopupPage />);
    return;
  }
  if (platform === "desktop") keepWindowTheme();
  reactRoot.render(
    <StrictMode>
      <OverlayScrollbars selector={scrollSelectors} />
      <AppRoot platform={platform} />
    </StrictMode>,
  );
}
