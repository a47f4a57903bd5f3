import { useEffect, type CSSProperties, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { Minus, Square, X } from "lucide-react";
import { currentWindow } from "../host";

export interface DesktopFrameProps {
  platform: string;
  children?: ReactNode;
}

const frameStyle = {
  "--desktop-titlebar-height": "42px",
  "--z-modal": 40,
} as CSSProperties;

function report(operation: Promise<unknown> | unknown): void {
  // A failed window operation leaves the window as it was; nothing to show.
  if (operation instanceof Promise) operation.catch(() => {});
}

interface WindowButtonProps {
  label: string;
  className?: string;
  action: () => unknown;
  children: ReactNode;
}

/** One of the title bar's window buttons; its label is also its tooltip. */
function WindowButton({ label, className, action, children }: WindowButtonProps) {
  return (
    <button
      type="button"
      className={className ? `desktop-window-button ${className}` : "desktop-window-button"}
      aria-label={label}
      title={label}
      // A click leaves the keys where they were: a focused close button
      // would take the first key typed after the window comes back.
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => report(action())}
    >
      {children}
    </button>
  );
}

const titlebarSelector = ".desktop-titlebar";
/** The element that takes the keys when the window comes back and no other one is left to take them. */
const windowKeysSelector = "[data-window-keys]";

function canTakeKeys(element: HTMLElement | null): element is HTMLElement {
  if (!element || !element.isConnected || element.closest(titlebarSelector) || element.closest("[hidden], [inert]"))
    return false;
  if ((element as HTMLButtonElement).disabled) return false;
  const check = (element as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof check === "function" ? check.call(element) : true;
}

/**
 * Whenever the window comes back (the icon, a card, a second launch), the
 * keys go where the user typed last, else into the text area shown; never
 * to a title-bar button, where a space would hide the window again.
 */
export function useWindowReturnKeys(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return undefined;
    let last: HTMLElement | null = null;
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target;
      if (target instanceof HTMLElement && !target.closest(titlebarSelector)) last = target;
    };
    const give = () => {
      const active = document.activeElement;
      if (active instanceof HTMLElement && active !== document.body && !active.closest(titlebarSelector)) return;
      const target = canTakeKeys(last) ? last : document.querySelector<HTMLElement>(windowKeysSelector);
      if (canTakeKeys(target)) target.focus({ preventScroll: true });
      else if (active instanceof HTMLElement && active.closest(titlebarSelector)) active.blur();
    };
    let frame = 0;
    // Focus events do not bubble: only the window's own reach this listener.
    const onWindowFocus = () => {
      give();
      // A card's conversation is drawn after the window comes back.
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(give);
    };
    document.addEventListener("focusin", onFocusIn);
    window.addEventListener("focus", onWindowFocus);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("focus", onWindowFocus);
    };
  }, [enabled]);
}

/** The main window's frame: its own title bar, then the screens. */
export function DesktopFrame({ platform, children }: DesktopFrameProps) {
  useWindowReturnKeys(platform === "desktop");
  if (platform !== "desktop") return <>{children}</>;

  const onTitlebarMouseDown = (event: ReactMouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    const target = event.target as Element | null;
    if (target?.closest(".desktop-window-controls")) return;
    event.preventDefault();
    if (event.detail === 1) report(currentWindow.startDragging());
    else if (event.detail === 2) report(currentWindow.toggleMaximize());
  };

  const stopPress = (event: ReactMouseEvent) => {
    event.stopPropagation();
  };

  return (
    <div className="desktop-app-frame" style={frameStyle}>
      <header className="desktop-titlebar" onMouseDown={onTitlebarMouseDown}>
        <div className="desktop-titlebar-brand">
          <img src="/favicon.ico" alt="" width={18} height={18} draggable={false} />
          <span>言舟</span>
        </div>
        <div className="desktop-window-controls" onMouseDown={stopPress}>
          <WindowButton label="最小化" action={() => currentWindow.minimize()}>
            <Minus size={15} aria-hidden="true" />
          </WindowButton>
          <WindowButton label="最大化或还原" action={() => currentWindow.toggleMaximize()}>
            <Square size={13} aria-hidden="true" />
          </WindowButton>
          <WindowButton label="关闭" className="desktop-window-close" action={() => currentWindow.close()}>
            <X size={15} aria-hidden="true" />
          </WindowButton>
        </div>
      </header>
      {children}
    </div>
  );
}
