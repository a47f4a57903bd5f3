import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import { Copy, type LucideIcon } from "lucide-react";
import { Button, cx } from "../../../kit";
import { asError, errorText } from "../../../lib/errorText";
import { placeMenu } from "./placement";
import { menuTexts } from "../texts";

/** One item of a context menu; its label is also its identity within one menu. */
export interface MenuAction {
  label: string;
  icon: LucideIcon;
  run: () => unknown;
  disabled?: boolean;
  danger?: boolean;
}

export interface MessageMenuProps {
  x: number;
  y: number;
  hasFile?: boolean;
  onCopy?: () => unknown;
  actions?: MenuAction[];
  onClose: () => void;
  anchor?: RefObject<HTMLElement | null>;
  id?: string;
  label?: string;
  className?: string;
}

function focusQuietly(element: HTMLElement): void {
  try {
    element.focus({ preventScroll: true });
  } catch {
    element.focus();
  }
}

/**
 * The one floating menu of the chat screens (messages, upload rows, the
 * composer's extra menu). It runs one item at a time, keeps a failed item's
 * error under the items, and closes on success.
 */
export function MessageMenu({
  x,
  y,
  hasFile = false,
  onCopy,
  actions,
  onClose,
  anchor,
  id,
  label = menuTexts.defaultLabel,
  className = "",
}: MessageMenuProps) {
  const items: MenuAction[] = actions ?? (onCopy ? [{ label: menuTexts.copy, icon: Copy, run: onCopy }] : []);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const runningRef = useRef(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [busyLabel, setBusyLabel] = useState("");
  const [position, setPosition] = useState({ left: x, top: y });
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Where the focus goes back to when the menu goes: taken once, when it opens.
  const originRef = useRef<HTMLElement | null>(null);
  if (originRef.current === null) {
    const active = typeof document !== "undefined" ? document.activeElement : null;
    originRef.current = anchor?.current ?? (active instanceof HTMLElement ? active : null);
  }

  const place = useCallback(
    (moveFocus: boolean) => {
      const menu = menuRef.current;
      if (!menu) return;
      const rect = menu.getBoundingClientRect();
      const anchorRect = anchor?.current?.getBoundingClientRect();
      const next = placeMenu({
        x,
        y,
        menu: { width: rect.width, height: rect.height },
        viewport: { width: window.innerWidth, height: window.innerHeight },
        anchor: anchorRect ? { left: anchorRect.left, top: anchorRect.top, bottom: anchorRect.bottom } : null,
      });
      menu.style.left = `${next.left}px`;
      menu.style.top = `${next.top}px`;
      setPosition((held) => (held.left === next.left && held.top === next.top ? held : next));
      if (moveFocus) {
        const first = enabledItems(menu)[0];
        if (first) focusQuietly(first);
      }
    },
    [anchor, x, y],
  );

  useLayoutEffect(() => {
    place(true);
  }, [place, items.length, hasFile, error]);

  useEffect(() => {
    const close = () => onCloseRef.current();
    const inside = (target: EventTarget | null, element: HTMLElement | null | undefined) =>
      element !== null && element !== undefined && target instanceof Node && element.contains(target);
    const onPointerDown = (event: Event) => {
      if (inside(event.target, menuRef.current) || inside(event.target, anchor?.current)) return;
      close();
    };
    const onScroll = (event: Event) => {
      if (inside(event.target, menuRef.current)) return;
      close();
    };
    const onResize = () => {
      if (anchor?.current) place(false);
      else close();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("blur", close);
    };
  }, [anchor, place]);

  useEffect(
    () => () => {
      const origin = originRef.current;
      const active = document.activeElement;
      if ((active === null || active === document.body) && origin && origin.isConnected) focusQuietly(origin);
    },
    [],
  );

  const runItem = async (item: MenuAction) => {
    if (item.disabled || runningRef.current) return;
    runningRef.current = true;
    setBusyLabel(item.label);
    setRunning(true);
    setError("");
    try {
      await item.run();
      onCloseRef.current();
    } catch (failure) {
      setError(errorText(asError(failure), menuTexts.failed));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" || event.key === "Tab") {
      if (event.key === "Escape") event.preventDefault();
      onCloseRef.current();
      return;
    }
    const menu = menuRef.current;
    if (!menu) return;
    const enabled = enabledItems(menu);
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLElement | undefined;
    if (event.key === "ArrowDown") next = enabled[at < 0 || at === enabled.length - 1 ? 0 : at + 1];
    else if (event.key === "ArrowUp") next = enabled[at <= 0 ? enabled.length - 1 : at - 1];
    else if (event.key === "Home") next = enabled[0];
    else if (event.key === "End") next = enabled[enabled.length - 1];
    else return;
    event.preventDefault();
    if (next) focusQuietly(next);
  };

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      id={id}
      aria-label={label}
      className={cx("message-context-menu", className)}
      style={{ left: position.left, top: position.top }}
      onContextMenu={(event) => event.preventDefault()}
      onKeyDown={onKeyDown}
    >
      {items.map((item) => {
        const Icon = item.icon;
        const busy = running && busyLabel === item.label;
        return (
          <Button
            key={item.label}
            variant="ghost"
            role="menuitem"
            tabIndex={-1}
            className={cx("message-context-menu-item", item.danger && "message-context-menu-item-danger")}
            disabled={running || Boolean(item.disabled)}
            onClick={() => void runItem(item)}
          >
            <Icon size={16} aria-hidden="true" />
            <span>{busy ? menuTexts.running(item.label) : item.label}</span>
          </Button>
        );
      })}
      {error !== "" ? (
        <p className="message-context-menu-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>,
    document.body,
  );
}

function enabledItems(menu: HTMLElement): HTMLButtonElement[] {
  return Array.from(menu.querySelectorAll<HTMLButtonElement>(".message-context-menu-item")).filter((b) => !b.disabled);
}
