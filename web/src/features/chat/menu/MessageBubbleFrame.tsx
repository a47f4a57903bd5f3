import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type TouchEvent,
} from "react";

export const longPressMs = 500;
/** How long after a touch the system's own context-menu event and the click that ends a long press are ignored. */
const touchQuietMs = 1500;
const moveTolerancePx = 10;

export interface MessageBubbleFrameProps {
  children: ReactNode;
  hasFile?: boolean;
  onOpenMenu: (x: number, y: number, hasFile: boolean) => void;
  className?: string;
  /** The wall clock in ms; tests pass their own. */
  now?: () => number;
}

/** The keys that open the focused element's context menu: the Menu key, and Shift+F10 where there is none. */
export function isMenuKey(event: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "altKey" | "metaKey">): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}

/** Where a menu opened from the keyboard stands: under the element's top left corner. */
export function menuPointOf(element: Element): { x: number; y: number } {
  const rect = element.getBoundingClientRect();
  return { x: Math.round(rect.left + 8), y: Math.round(rect.top + Math.min(rect.height, 24)) };
}

function fromDialog(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("dialog") !== null;
}

/**
 * One message bubble. A right click or a one-finger long press asks for the
 * context menu at that point; the browser's menu, the touch callout and the
 * click that ends a long press are kept out of the way.
 */
export function MessageBubbleFrame({
  children,
  hasFile = false,
  onOpenMenu,
  className,
  now = Date.now,
}: MessageBubbleFrameProps) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const fired = useRef(false);
  const contextQuietUntil = useRef(0);
  const clickQuietUntil = useRef(0);
  const latest = useRef({ onOpenMenu, hasFile, now });
  latest.current = { onOpenMenu, hasFile, now };

  // A scroll anywhere or the window's blur cancels a pending press. Only a
  // bubble with a press pending listens: a long conversation has thousands of
  // bubbles, and a listener each would run on every scroll event.
  const [cancelTimer] = useState(() => {
    const cancel = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      window.removeEventListener("scroll", cancel, true);
      window.removeEventListener("blur", cancel);
    };
    return cancel;
  });
  const startTimer = (run: () => void) => {
    cancelTimer();
    timer.current = setTimeout(() => {
      cancelTimer();
      run();
    }, longPressMs);
    window.addEventListener("scroll", cancelTimer, true);
    window.addEventListener("blur", cancelTimer);
  };

  useEffect(() => cancelTimer, [cancelTimer]);

  const onTouchStart = (event: TouchEvent<HTMLDivElement>) => {
    if (fromDialog(event.target)) return;
    cancelTimer();
    fired.current = false;
    contextQuietUntil.current = latest.current.now() + touchQuietMs;
    if (event.touches.length !== 1) {
      start.current = null;
      return;
    }
    const point = { x: event.touches[0].clientX, y: event.touches[0].clientY };
    start.current = point;
    startTimer(() => {
      fired.current = true;
      clickQuietUntil.current = latest.current.now() + touchQuietMs;
      latest.current.onOpenMenu(point.x, point.y, latest.current.hasFile);
    });
  };

  const onTouchMove = (event: TouchEvent<HTMLDivElement>) => {
    const origin = start.current;
    if (event.touches.length !== 1 || origin === null) {
      cancelTimer();
      return;
    }
    const touch = event.touches[0];
    if (Math.hypot(touch.clientX - origin.x, touch.clientY - origin.y) > moveTolerancePx) cancelTimer();
  };

  const onTouchEndCapture = () => {
    cancelTimer();
    start.current = null;
    contextQuietUntil.current = latest.current.now() + touchQuietMs;
    if (fired.current) clickQuietUntil.current = latest.current.now() + touchQuietMs;
  };

  const onTouchCancel = () => {
    cancelTimer();
    start.current = null;
  };

  const onClickCapture = (event: MouseEvent<HTMLDivElement>) => {
    if (latest.current.now() < clickQuietUntil.current) {
      event.preventDefault();
      event.stopPropagation();
      clickQuietUntil.current = 0;
    }
  };

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    if (fromDialog(event.target)) return;
    event.preventDefault();
    if (start.current !== null || latest.current.now() < contextQuietUntil.current) return;
    latest.current.onOpenMenu(event.clientX, event.clientY, latest.current.hasFile);
  };

  // The keyboard reaches each message (Tab) and opens its menu as a right click would.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || !isMenuKey(event)) return;
    event.preventDefault();
    const point = menuPointOf(event.currentTarget);
    latest.current.onOpenMenu(point.x, point.y, latest.current.hasFile);
  };

  return (
    <div
      className={className ? `message-bubble ${className}` : "message-bubble"}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onTouchStart={onTouchStart}
      onTouchMove={onTouchMove}
      onTouchEndCapture={onTouchEndCapture}
      onTouchCancel={onTouchCancel}
      onClickCapture={onClickCapture}
      onContextMenu={onContextMenu}
    >
      {children}
    </div>
  );
}
