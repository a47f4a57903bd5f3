import type { CSSProperties, MouseEvent as ReactMouseEvent, ReactNode } from "react";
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
      onClick={() => report(action())}
    >
      {children}
    </button>
  );
}

/** The main window's frame: its own title bar, then the screens. */
export function DesktopFrame({ platform, children }: DesktopFrameProps) {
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
