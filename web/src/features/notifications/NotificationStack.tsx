import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { X } from "lucide-react";
import type { CardArea, MessageNotification } from "../../host";
import { Button, IconButton } from "../../kit";
import { NotificationTimers } from "./NotificationTimers";
import { notificationTexts as t } from "./texts";
import "./notificationPopup.css";

/** Runs `callback` after `ms`; answers the cancel function. */
export type Scheduler = (callback: () => void, ms: number) => () => void;

const windowScheduler: Scheduler = (callback, ms) => {
  const handle = setTimeout(callback, ms);
  return () => clearTimeout(handle);
};

const monotonicNow = () => performance.now();

/** Whether the page's hover state puts the pointer over `element`. */
export type HoverProbe = (element: Element) => boolean;

const pageHover: HoverProbe = (element) => {
  try {
    return element.matches(":hover");
  } catch {
    return true;
  }
};

/** How often the hover state is looked at again while the pointer is taken to be on the stack. */
export const hoverRecheckMs = 500;

/** Where an element lies in the page as laid out, its transforms (the appear animation) left out. */
function layoutBox(element: HTMLElement): CardArea {
  let x = 0;
  let y = 0;
  for (let at: HTMLElement | null = element; at; at = at.offsetParent as HTMLElement | null) {
    x += at.offsetLeft;
    y += at.offsetTop;
  }
  return { x, y, width: element.offsetWidth, height: element.offsetHeight };
}

/** The cards' boxes in the stack, top to bottom; an element not laid out has none. */
export function cardAreas(stack: HTMLElement): CardArea[] {
  return Array.from(stack.querySelectorAll<HTMLElement>(".desktop-message-notification"))
    .map(layoutBox)
    .filter((box) => box.width > 0 && box.height > 0);
}

export interface NotificationCardProps {
  card: MessageNotification;
  onOpen: (id: string) => void;
  onDismiss: (id: string) => void;
}

export function NotificationCard({ card, onOpen, onDismiss }: NotificationCardProps) {
  return (
    <article className="desktop-message-notification">
      <Button
        variant="ghost"
        className="desktop-notification-open"
        aria-label={t.openLabel(card.title)}
        onClick={() => onOpen(card.id)}
      >
        <img src="/favicon.ico" width={32} height={32} alt="" />
        <span className="desktop-notification-content">
          <span className="desktop-notification-brand">{t.brand}</span>
          <strong>{card.title}</strong>
          <span className="desktop-notification-preview">{card.body}</span>
        </span>
      </Button>
      <IconButton className="desktop-notification-close" aria-label={t.closeLabel} onClick={() => onDismiss(card.id)}>
        <X size={15} aria-hidden="true" />
      </IconButton>
    </article>
  );
}

export interface NotificationStackProps {
  items: readonly MessageNotification[];
  onOpen: (id: string) => void;
  onDismiss: (id: string) => void;
  /** Told whether the pointer or the keyboard focus rests on the stack, after every such event. */
  onPause: (paused: boolean) => void;
  /** Monotonic milliseconds; the page's clock unless a test passes its own. */
  now?: () => number;
  schedule?: Scheduler;
  /** The page's hover state unless a test passes its own. */
  hovered?: HoverProbe;
  /** Told where the cards are whenever that changes. */
  onAreas?: (areas: CardArea[]) => void;
}

function focusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}

/**
 * The cards, top to bottom in the host's order (the newest is last, next to
 * the corner of the screen), each removed after its time unless the stack is
 * paused. The stack only asks the host to dismiss; the host's next list is
 * what changes the screen.
 */
export function NotificationStack({
  items,
  onOpen,
  onDismiss,
  onPause,
  now = monotonicNow,
  schedule = windowScheduler,
  hovered = pageHover,
  onAreas,
}: NotificationStackProps) {
  const [timers] = useState(() => new NotificationTimers());
  const [pointerOver, setPointerOver] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  // Raised by every pointer and focus event: each one is reported, changed or not.
  const [reports, setReports] = useState(0);
  const stackRef = useRef<HTMLElement | null>(null);
  const paused = pointerOver || focusInside;

  const handlers = useRef({ onDismiss, onPause, now, schedule, hovered, onAreas });
  handlers.current = { onDismiss, onPause, now, schedule, hovered, onAreas };
  // The window starts whole, as an empty stack leaves it.
  const reportedAreas = useRef("[]");

  useLayoutEffect(() => {
    const stack = stackRef.current;
    if (!stack) return;
    const measure = () => {
      const areas = cardAreas(stack);
      const key = JSON.stringify(areas);
      if (key === reportedAreas.current) return;
      reportedAreas.current = key;
      handlers.current.onAreas?.(areas);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(stack);
    return () => observer.disconnect();
  }, [items]);

  useEffect(() => {
    const { onPause: report, now: clock } = handlers.current;
    timers.setPaused(paused, clock());
    report(paused);
    // `paused` is read at the report it belongs to; the counter says when to report.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reports, timers]);

  useEffect(() => {
    const { now: clock, schedule: later } = handlers.current;
    timers.sync(items, clock());
    if (items.length === 0 && paused) {
      // The host hides an empty popup, so no leave event may ever come.
      setPointerOver(false);
      setFocusInside(false);
      setReports((n) => n + 1);
      return;
    }
    let cancel: (() => void) | null = null;
    const wake = () => {
      const delay = timers.nextDelay(handlers.current.now());
      if (delay === undefined) return;
      cancel = later(() => {
        for (const id of timers.takeExpired(handlers.current.now())) handlers.current.onDismiss(id);
        wake();
      }, delay);
    };
    wake();
    return () => cancel?.();
  }, [items, paused, timers]);

  // The pointer's leave does not always arrive: when the card under a resting
  // pointer is removed (its close button, its conversation opened), WebKit
  // forgets what the pointer was over, and the popup shrinking away from under
  // it raises no leave on the stack, though the hover state follows. So while
  // the pointer is taken to be on the stack, the hover state is looked at
  // again `hoverRecheckMs` after every list change and every `hoverRecheckMs`
  // after that, and a stack the pointer is not over is not paused.
  useEffect(() => {
    if (!pointerOver) return;
    let cancel: (() => void) | null = null;
    const recheck = () => {
      const stack = stackRef.current;
      if (stack && !handlers.current.hovered(stack)) {
        setPointerOver(false);
        setReports((n) => n + 1);
        return;
      }
      cancel = handlers.current.schedule(recheck, hoverRecheckMs);
    };
    cancel = handlers.current.schedule(recheck, hoverRecheckMs);
    return () => cancel?.();
  }, [pointerOver, items]);

  const report = () => setReports((n) => n + 1);
  const onFocus = (event: FocusEvent<HTMLElement>) => {
    setFocusInside(focusVisible(event.target));
    report();
  };
  const onBlur = (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node && stackRef.current?.contains(next))) setFocusInside(false);
    report();
  };

  return (
    <section
      ref={stackRef}
      className="desktop-notification-stack"
      aria-label={t.stackLabel}
      aria-live="polite"
      onPointerEnter={() => {
        setPointerOver(true);
        report();
      }}
      onPointerLeave={() => {
        setPointerOver(false);
        report();
      }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {items.map((card) => (
        <NotificationCard key={card.conversationId} card={card} onOpen={onOpen} onDismiss={onDismiss} />
      ))}
    </section>
  );
}
