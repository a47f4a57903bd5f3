import { useEffect } from "react";
import { positionForThumb, scrollbarGeometry, trackLength, type ScrollbarGeometry } from "./scrollbarGeometry";

/** Elements that always get overlay scrollbars, ahead of the application's own list. */
export const fixedScrollSelectors = ".ui-modal-body, .ui-confirm .ui-modal-header, textarea";

/** Sent on a scrolling element just before the overlay scrolls it. */
export const scrollIntentEvent = "ui-scroll-intent";

export interface ScrollIntentDetail {
  deltaX: number;
  deltaY: number;
}

type Axis = "x" | "y";

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Drag {
  axis: Axis;
  pointerId: number;
  grab: number;
  track: HTMLElement;
}

const overlayClass = "ui-scrollbar-overlay";
const focusableTags = new Set(["TEXTAREA", "INPUT", "SELECT", "BUTTON", "HTML", "BODY"]);

function isOverlayNode(node: Node): boolean {
  return node instanceof Element && node.classList.contains(overlayClass);
}

function insideOverlay(node: Node): boolean {
  const element = node instanceof Element ? node : node.parentElement;
  return (element?.closest(`.${overlayClass}`) ?? null) !== null;
}

function scrollsOn(overflow: string): boolean {
  return overflow === "auto" || overflow === "scroll";
}

function clipsOn(overflow: string): boolean {
  return overflow === "auto" || overflow === "scroll" || overflow === "hidden" || overflow === "clip";
}

class ElementOverlay {
  readonly overlay: HTMLDivElement;
  private readonly tracks: Record<Axis, HTMLDivElement>;
  private readonly thumbs: Record<Axis, HTMLDivElement>;
  private readonly resize: ResizeObserver | null;
  private readonly addedTabIndex: boolean;
  private drag: Drag | null = null;
  private geometry: Record<Axis, ScrollbarGeometry | null> = { x: null, y: null };

  constructor(
    readonly element: HTMLElement,
    private readonly isRoot: boolean,
    private readonly schedule: (rescan: boolean) => void,
  ) {
    const doc = element.ownerDocument;
    this.overlay = doc.createElement("div");
    this.overlay.className = overlayClass;
    this.overlay.setAttribute("aria-hidden", "true");
    if (element.id) this.overlay.dataset.scrollbarFor = element.id;
    this.overlay.hidden = true;
    const make = (axis: Axis) => {
      const track = doc.createElement("div");
      track.className = `ui-scrollbar-track ui-scrollbar-${axis}`;
      const thumb = doc.createElement("div");
      thumb.className = "ui-scrollbar-thumb";
      track.appendChild(thumb);
      this.overlay.appendChild(track);
      track.addEventListener("pointerdown", (event) => this.onPointerDown(axis, event));
      track.addEventListener("pointermove", (event) => this.onPointerMove(event));
      track.addEventListener("pointerup", (event) => this.onPointerEnd(event));
      track.addEventListener("pointercancel", (event) => this.onPointerEnd(event));
      track.addEventListener("lostpointercapture", (event) => this.onPointerEnd(event));
      track.addEventListener("wheel", (event) => this.onWheel(axis, event), { passive: false });
      return [track, thumb] as const;
    };
    const [trackX, thumbX] = make("x");
    const [trackY, thumbY] = make("y");
    this.tracks = { x: trackX, y: trackY };
    this.thumbs = { x: thumbX, y: thumbY };

    element.setAttribute("data-ui-scrollbars", "");
    const linkWithAddress = element.tagName === "A" && element.hasAttribute("href");
    this.addedTabIndex = !element.hasAttribute("tabindex") && !focusableTags.has(element.tagName) && !linkWithAddress;
    if (this.addedTabIndex) element.tabIndex = 0;

    const host = element.closest("dialog") ?? doc.body;
    host.appendChild(this.overlay);

    if (typeof ResizeObserver === "function") {
      this.resize = new ResizeObserver(() => this.schedule(false));
      this.resize.observe(element);
      for (const child of element.children) this.resize.observe(child);
    } else {
      this.resize = null;
    }
    window.addEventListener("blur", this.onWindowBlur);
  }

  /** The dialog or body the overlay lives in. */
  get host(): HTMLElement | null {
    return this.overlay.parentElement;
  }

  destroy(): void {
    this.endDrag();
    this.resize?.disconnect();
    window.removeEventListener("blur", this.onWindowBlur);
    this.element.removeAttribute("data-ui-scrollbars");
    if (this.addedTabIndex && this.element.getAttribute("tabindex") === "0") this.element.removeAttribute("tabindex");
    this.overlay.remove();
  }

  private readonly onWindowBlur = () => this.endDrag();

  private hide(): void {
    this.endDrag();
    this.overlay.hidden = true;
  }

  private box(): Box {
    const element = this.element;
    if (this.isRoot) {
      return { left: 0, top: 0, width: document.documentElement.clientWidth, height: window.innerHeight };
    }
    const rect = element.getBoundingClientRect();
    return {
      left: rect.left + element.clientLeft,
      top: rect.top + element.clientTop,
      width: element.clientWidth,
      height: element.clientHeight,
    };
  }

  private reversedX(): boolean {
    return getComputedStyle(this.element).direction === "rtl";
  }

  update(): void {
    const element = this.element;
    if (!element.isConnected || element.getClientRects().length === 0) return this.hide();
    if (element.closest("[inert], [hidden]")) return this.hide();
    const style = getComputedStyle(element);
    if (style.visibility !== "visible" && style.visibility !== "") return this.hide();

    let locked = false;
    if (this.isRoot) {
      const bodyStyle = getComputedStyle(document.body);
      locked = style.overflowY === "hidden" || bodyStyle.overflowY === "hidden";
    }
    const showX =
      !locked && (this.isRoot || scrollsOn(style.overflowX)) && element.scrollWidth - element.clientWidth > 1;
    const showY =
      !locked && (this.isRoot || scrollsOn(style.overflowY)) && element.scrollHeight - element.clientHeight > 1;
    if (!showX && !showY) return this.hide();

    const box = this.box();
    let left = Math.max(box.left, 0);
    let top = Math.max(box.top, 0);
    let right = Math.min(box.left + box.width, window.innerWidth);
    let bottom = Math.min(box.top + box.height, window.innerHeight);
    if (!this.isRoot) {
      for (
        let ancestor = element.parentElement;
        ancestor && ancestor !== document.body;
        ancestor = ancestor.parentElement
      ) {
        if (ancestor === document.documentElement) break;
        const ancestorStyle = getComputedStyle(ancestor);
        const clipX = clipsOn(ancestorStyle.overflowX);
        const clipY = clipsOn(ancestorStyle.overflowY);
        if (!clipX && !clipY) continue;
        const rect = ancestor.getBoundingClientRect();
        const clientLeft = rect.left + ancestor.clientLeft;
        const clientTop = rect.top + ancestor.clientTop;
        if (clipX) {
          left = Math.max(left, clientLeft);
          right = Math.min(right, clientLeft + ancestor.clientWidth);
        }
        if (clipY) {
          top = Math.max(top, clientTop);
          bottom = Math.min(bottom, clientTop + ancestor.clientHeight);
        }
      }
    }
    if (right <= left || bottom <= top) return this.hide();

    const overlay = this.overlay;
    const host = this.host;
    const inBody = host === document.body || host === null;
    const os = overlay.style;
    if (inBody) {
      os.position = "fixed";
      os.left = `${box.left}px`;
      os.top = `${box.top}px`;
    } else {
      const hostRect = host.getBoundingClientRect();
      os.position = "absolute";
      os.left = `${box.left - hostRect.left - host.clientLeft + host.scrollLeft}px`;
      os.top = `${box.top - hostRect.top - host.clientTop + host.scrollTop}px`;
    }
    os.width = `${box.width}px`;
    os.height = `${box.height}px`;
    const clipTop = top - box.top;
    const clipLeft = left - box.left;
    const clipRight = box.left + box.width - right;
    const clipBottom = box.top + box.height - bottom;
    os.clipPath = `inset(${clipTop}px ${clipRight}px ${clipBottom}px ${clipLeft}px)`;
    const muted = style.getPropertyValue("--muted").trim();
    os.color = muted || style.color;
    overlay.hidden = false;

    const both = showX && showY;
    const farEnd = both ? 16 : 4;
    const reversed = this.reversedX();

    const trackY = this.tracks.y;
    if (showY) {
      const geometry = scrollbarGeometry(
        trackLength(box.height, both),
        element.clientHeight,
        element.scrollHeight,
        element.scrollTop,
      );
      this.geometry.y = geometry;
      trackY.hidden = false;
      trackY.style.bottom = `${farEnd}px`;
      const thumb = this.thumbs.y;
      thumb.style.height = `${geometry.thumb}px`;
      thumb.style.transform = `translateY(${geometry.offset}px)`;
    } else {
      this.geometry.y = null;
      trackY.hidden = true;
    }
    const trackX = this.tracks.x;
    if (showX) {
      const geometry = scrollbarGeometry(
        trackLength(box.width, both),
        element.clientWidth,
        element.scrollWidth,
        element.scrollLeft,
        reversed,
      );
      this.geometry.x = geometry;
      trackX.hidden = false;
      trackX.style.right = `${farEnd}px`;
      const thumb = this.thumbs.x;
      thumb.style.width = `${geometry.thumb}px`;
      thumb.style.transform = `translateX(${geometry.offset}px)`;
    } else {
      this.geometry.x = null;
      trackX.hidden = true;
    }
  }

  private position(axis: Axis): number {
    return axis === "x" ? this.element.scrollLeft : this.element.scrollTop;
  }

  /** Scrolls through the overlay: the element hears of it first. */
  scrollTo(axis: Axis, target: number): void {
    const element = this.element;
    const range =
      axis === "x" ? element.scrollWidth - element.clientWidth : element.scrollHeight - element.clientHeight;
    const reversed = axis === "x" && this.reversedX();
    const low = reversed ? -Math.max(0, range) : 0;
    const high = reversed ? 0 : Math.max(0, range);
    const clamped = Math.min(high, Math.max(low, target));
    const delta = clamped - this.position(axis);
    const detail: ScrollIntentDetail = axis === "x" ? { deltaX: delta, deltaY: 0 } : { deltaX: 0, deltaY: delta };
    element.dispatchEvent(new CustomEvent<ScrollIntentDetail>(scrollIntentEvent, { bubbles: false, detail }));
    if (axis === "x") element.scrollLeft = clamped;
    else element.scrollTop = clamped;
    this.schedule(false);
  }

  private along(axis: Axis, event: PointerEvent, track: HTMLElement): number {
    const rect = track.getBoundingClientRect();
    return axis === "x" ? event.clientX - rect.left : event.clientY - rect.top;
  }

  private onPointerDown(axis: Axis, event: PointerEvent): void {
    if (!event.isPrimary || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const geometry = this.geometry[axis];
    if (!geometry) return;
    const track = this.tracks[axis];
    const thumb = this.thumbs[axis];
    const along = this.along(axis, event, track);
    const grab =
      event.target === thumb || thumb.contains(event.target as Node) ? along - geometry.offset : geometry.thumb / 2;
    this.drag = { axis, pointerId: event.pointerId, grab, track };
    try {
      track.setPointerCapture(event.pointerId);
    } catch {
      // The pointer may already be gone; the drag then ends on its own.
    }
    track.dataset.dragging = "true";
    try {
      this.element.focus({ preventScroll: true });
    } catch {
      this.element.focus();
    }
    this.onPointerMove(event);
  }

  private onPointerMove(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    const geometry = this.geometry[drag.axis];
    if (!geometry) return;
    const start = this.along(drag.axis, event, drag.track) - drag.grab;
    const reversed = drag.axis === "x" && this.reversedX();
    this.scrollTo(drag.axis, positionForThumb(start, geometry, reversed));
  }

  private onPointerEnd(event: PointerEvent): void {
    if (!this.drag || event.pointerId !== this.drag.pointerId) return;
    this.endDrag();
  }

  private endDrag(): void {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    delete drag.track.dataset.dragging;
    try {
      if (drag.track.hasPointerCapture(drag.pointerId)) drag.track.releasePointerCapture(drag.pointerId);
    } catch {
      // Capture already gone.
    }
  }

  private onWheel(axis: Axis, event: WheelEvent): void {
    if (event.ctrlKey) return;
    event.preventDefault();
    const raw = axis === "x" && event.deltaX !== 0 ? event.deltaX : event.deltaY;
    const element = this.element;
    let scale = 1;
    if (event.deltaMode === 1) scale = 16;
    else if (event.deltaMode === 2) scale = axis === "x" ? element.clientWidth : element.clientHeight;
    this.scrollTo(axis, this.position(axis) + raw * scale);
  }
}

/** Finds the scrolling elements, gives each an overlay and keeps the overlays in step with the page. */
export class OverlayScrollbarManager {
  private readonly selector: string;
  private readonly overlays = new Map<HTMLElement, ElementOverlay>();
  private frame: number | null = null;
  private rescanPending = false;
  private bodyObserver: MutationObserver | null = null;
  private rootObserver: MutationObserver | null = null;
  private running = false;

  constructor(selector: string) {
    this.selector = selector.trim() ? `${fixedScrollSelectors}, ${selector}` : fixedScrollSelectors;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.bodyObserver = new MutationObserver((records) => {
      if (records.some((record) => this.matters(record))) this.schedule(true);
    });
    this.bodyObserver.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["class", "style", "open", "hidden", "inert", "dir"],
    });
    this.rootObserver = new MutationObserver(() => this.schedule(true));
    this.rootObserver.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["class", "style", "data-theme", "dir"],
    });
    document.addEventListener("input", this.onRescanEvent, true);
    document.addEventListener("load", this.onRescanEvent, true);
    document.addEventListener("animationend", this.onRescanEvent, true);
    document.addEventListener("scroll", this.onUpdateEvent, true);
    window.addEventListener("resize", this.onRescanEvent);
    window.visualViewport?.addEventListener("resize", this.onRescanEvent);
    window.visualViewport?.addEventListener("scroll", this.onUpdateEvent);
    this.schedule(true);
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    if (this.frame !== null) cancelFrame(this.frame);
    this.frame = null;
    this.rescanPending = false;
    this.bodyObserver?.disconnect();
    this.rootObserver?.disconnect();
    document.removeEventListener("input", this.onRescanEvent, true);
    document.removeEventListener("load", this.onRescanEvent, true);
    document.removeEventListener("animationend", this.onRescanEvent, true);
    document.removeEventListener("scroll", this.onUpdateEvent, true);
    window.removeEventListener("resize", this.onRescanEvent);
    window.visualViewport?.removeEventListener("resize", this.onRescanEvent);
    window.visualViewport?.removeEventListener("scroll", this.onUpdateEvent);
    for (const overlay of this.overlays.values()) overlay.destroy();
    this.overlays.clear();
  }

  /** Runs a pending pass at once (tests and callers that need settled overlays). */
  flush(): void {
    if (this.frame !== null) cancelFrame(this.frame);
    this.frame = null;
    this.pass();
  }

  overlayFor(element: Element): HTMLElement | undefined {
    return this.overlays.get(element as HTMLElement)?.overlay;
  }

  private readonly onRescanEvent = () => this.schedule(true);
  private readonly onUpdateEvent = () => this.schedule(false);

  private matters(record: MutationRecord): boolean {
    if (insideOverlay(record.target)) return false;
    if (record.type === "childList") {
      const nodes = [...record.addedNodes, ...record.removedNodes];
      if (nodes.length > 0 && nodes.every(isOverlayNode)) return false;
    }
    return true;
  }

  private readonly schedule = (rescan: boolean) => {
    if (!this.running) return;
    if (rescan) this.rescanPending = true;
    if (this.frame !== null) return;
    this.frame = requestFrame(() => {
      this.frame = null;
      this.pass();
    });
  };

  private pass(): void {
    if (!this.running) return;
    if (this.rescanPending) {
      this.rescanPending = false;
      this.rescan();
    }
    for (const overlay of this.overlays.values()) overlay.update();
  }

  private rescan(): void {
    const wanted = new Set<HTMLElement>();
    let matches: NodeListOf<HTMLElement> | HTMLElement[];
    try {
      matches = document.querySelectorAll<HTMLElement>(this.selector);
    } catch {
      matches = [];
    }
    for (const element of matches) {
      if (!insideOverlay(element)) wanted.add(element);
    }
    const root = document.scrollingElement as HTMLElement | null;
    if (root) wanted.add(root);
    for (const [element, overlay] of this.overlays) {
      if (!wanted.has(element) || !element.isConnected) {
        overlay.destroy();
        this.overlays.delete(element);
      }
    }
    for (const element of wanted) {
      if (this.overlays.has(element)) continue;
      this.overlays.set(element, new ElementOverlay(element, element === root, this.schedule));
    }
  }
}

function requestFrame(callback: () => void): number {
  if (typeof window.requestAnimationFrame === "function") return window.requestAnimationFrame(callback);
  return window.setTimeout(callback, 16);
}

function cancelFrame(handle: number): void {
  if (typeof window.cancelAnimationFrame === "function") window.cancelAnimationFrame(handle);
  else window.clearTimeout(handle);
}

export interface OverlayScrollbarsProps {
  selector: string;
}

/** Draws nothing; while mounted, the page's scrolling areas get overlay scrollbars. */
export function OverlayScrollbars({ selector }: OverlayScrollbarsProps) {
  useEffect(() => {
    const manager = new OverlayScrollbarManager(selector);
    manager.start();
    return () => manager.stop();
  }, [selector]);
  return null;
}
