import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { ScrollerInputs, ScrollerOutputs } from "../../conversations";
import { compareSeq, seqValue } from "../../../lib/seq";
import { scrollIntentEvent } from "../../../kit";

/**
 * Where the message list stands: where a conversation opens, holding the view
 * still while pages are added, following the bottom, loading at the edges,
 * the unread divider, the "no older messages" hint, and which messages the
 * user has really looked at.
 */

export interface ScrollAnchor {
  id: string;
  /** Distance from the top of the list to the top of that message. */
  offset: number;
  follow: boolean;
}

export const scrollerTiming = {
  edgePx: 48,
  fitTolerancePx: 1,
  settleMs: 120,
  intentMs: 350,
  historyHintMs: 2000,
  dividerClearMs: 2000,
  readDwellMs: 300,
  readTickMs: 100,
  unreadOffsetPx: 36,
};

const intentKeys = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);
const upwardKeys = new Set(["ArrowUp", "PageUp", "Home"]);

interface SessionOutputs {
  setAway: (away: boolean) => void;
  setUnreadStart: (id: string | null) => void;
  setHistoryStart: (shown: boolean) => void;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * Index of the first element whose bottom reaches below `top`. Message
 * elements stand in document order from top to bottom, so halving finds it
 * with a few measurements however long the conversation is.
 */
function firstReaching(elements: readonly HTMLElement[], top: number): number {
  let low = 0;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (elements[middle]!.getBoundingClientRect().bottom > top) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** One set-up: the working state of one conversation shown in one pair of elements. */
class ScrollSession {
  private follow = true;
  private positioned = false;
  private userScrolled = false;
  private settling = false;
  private intentUntil = 0;
  private anchor: ScrollAnchor | null;
  private readonly savedAnchor: ScrollAnchor | null;
  private unreadLow: string;
  private unreadHigh: string;
  private unreadStartId: string | null = null;
  /** The divider's message as last drawn on the page; positioning waits for it. */
  private drawnUnreadId: string | null;
  private pulledUp = false;
  private lastScrollTop: number;
  private lastTouch: number | null = null;
  private readonly dwell = new Map<string, number>();
  private historyShown = false;
  private dividerArmed = false;

  private frame: number | null = null;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;
  private dividerTimer: ReturnType<typeof setTimeout> | null = null;
  private readTimer: ReturnType<typeof setInterval> | null = null;
  private readonly resizeObserver: ResizeObserver;
  private readonly mutationObserver: MutationObserver;
  private readonly removers: Array<() => void> = [];
  private ended = false;
  /** The message elements in document order, until the content's tree changes. */
  private elements: HTMLElement[] | null = null;
  /** The conversation this set-up shows; its anchor is kept under this id. */
  private readonly conversationId: string;

  constructor(
    private readonly list: HTMLElement,
    private readonly content: HTMLElement,
    private readonly inputs: () => ScrollerInputs,
    private readonly anchors: Map<string, ScrollAnchor>,
    private readonly out: SessionOutputs,
    drawnUnreadId: string | null,
  ) {
    this.drawnUnreadId = drawnUnreadId;
    const first = inputs();
    this.conversationId = first.conversationId;
    const saved = first.entryRequestId === 0 ? (anchors.get(first.conversationId) ?? null) : null;
    this.anchor = saved ? { ...saved } : null;
    this.savedAnchor = saved ? { ...saved } : null;
    this.unreadLow = first.readSeq;
    this.unreadHigh = first.nextSeq;
    this.lastScrollTop = list.scrollTop;

    this.resizeObserver = new ResizeObserver(() => this.schedule());
    this.resizeObserver.observe(list);
    this.resizeObserver.observe(content);
    this.mutationObserver = new MutationObserver(() => {
      this.elements = null;
      this.schedule();
    });
    this.mutationObserver.observe(content, { childList: true, subtree: true });

    this.listen(list, "wheel", (event) => this.intent(event, (event as WheelEvent).deltaY));
    this.listen(list, "touchstart", (event) => this.intent(event, 0));
    this.listen(list, "touchmove", (event) => this.intent(event, 0));
    this.listen(list, "pointerdown", (event) => {
      if (event.target === list) this.intent(event, 0);
    });
    this.listen(list, scrollIntentEvent, (event) => {
      const detail = (event as CustomEvent<{ deltaY?: number }>).detail;
      this.intent(event, typeof detail?.deltaY === "number" ? detail.deltaY : 0);
    });
    this.listen(list, "keydown", (event) => {
      if (intentKeys.has((event as KeyboardEvent).key)) this.intent(event, 0);
    });
    this.listen(list, "scroll", () => this.onScroll());
    this.listen(document, "visibilitychange", () => this.dwell.clear());
    this.listen(window, "blur", () => this.dwell.clear());

    this.readTimer = setInterval(() => this.readTick(), scrollerTiming.readTickMs);
    this.layout();
  }

  /**
   * False once the inputs name another conversation: between the commit that
   * draws the next conversation and this set-up's tear-down, the list already
   * holds that conversation's messages, which must not become this one's place.
   */
  private current(): boolean {
    return !this.ended && this.inputs().conversationId === this.conversationId;
  }

  private listen(target: EventTarget, type: string, handler: (event: Event) => void): void {
    const options: AddEventListenerOptions | undefined =
      type === "wheel" || type.startsWith("touch") ? { passive: true } : undefined;
    target.addEventListener(type, handler, options);
    this.removers.push(() => target.removeEventListener(type, handler, options));
  }

  // -------------------------------------------------------------------------
  // Geometry

  private distanceFromBottom(): number {
    return this.list.scrollHeight - this.list.scrollTop - this.list.clientHeight;
  }
  private atBottom(): boolean {
    return this.distanceFromBottom() <= scrollerTiming.edgePx;
  }
  private nearTop(): boolean {
    return this.list.scrollTop <= scrollerTiming.edgePx;
  }
  private fits(): boolean {
    return this.list.scrollHeight <= this.list.clientHeight + scrollerTiming.fitTolerancePx;
  }
  private scrollToVeryBottom(smooth = false): void {
    const top = this.list.scrollHeight - this.list.clientHeight;
    if (smooth) this.list.scrollTo({ top, behavior: "smooth" });
    else this.list.scrollTop = top;
  }
  private messageElements(): HTMLElement[] {
    this.elements ??= Array.from(this.content.querySelectorAll<HTMLElement>("[data-message-id]"));
    return this.elements;
  }
  private elementOf(id: string): HTMLElement | null {
    return this.content.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(id)}"]`);
  }

  // -------------------------------------------------------------------------
  // Anchors

  private saveAnchor(): void {
    if (!this.current()) return;
    const listTop = this.list.getBoundingClientRect().top;
    const elements = this.messageElements();
    const low = firstReaching(elements, listTop);
    let found: ScrollAnchor | null = null;
    if (low < elements.length) {
      const element = elements[low]!;
      found = {
        id: element.dataset.messageId ?? "",
        offset: element.getBoundingClientRect().top - listTop,
        follow: this.follow,
      };
    }
    if (found) this.anchor = found;
    else if (this.anchor) this.anchor = { ...this.anchor, follow: this.follow };
    if (this.anchor) this.anchors.set(this.conversationId, { ...this.anchor });
  }

  /** Moves the view so the anchor's message stands at its offset; the distance moved, or null when it is not drawn. */
  private restore(anchor: ScrollAnchor): number | null {
    const element = this.elementOf(anchor.id);
    if (!element) return null;
    const delta = element.getBoundingClientRect().top - this.list.getBoundingClientRect().top - anchor.offset;
    const before = this.list.scrollTop;
    this.list.scrollTop = before + delta;
    return this.list.scrollTop - before;
  }

  /**
   * Where the first unread message goes: 36 px below the top, or lower when
   * its divider and the time drawn above it need more room than that, so
   * that the divider is never left above the view.
   */
  private unreadAnchor(id: string): ScrollAnchor {
    let offset = scrollerTiming.unreadOffsetPx;
    const row = this.elementOf(id);
    const divider = this.content.querySelector<HTMLElement>("[data-unread-divider]");
    if (row && divider)
      offset = Math.max(offset, row.getBoundingClientRect().top - divider.getBoundingClientRect().top);
    return { id, offset, follow: false };
  }

  // -------------------------------------------------------------------------
  // Settling and layout

  unreadDrawn(id: string | null): void {
    this.drawnUnreadId = id;
    this.schedule();
  }

  schedule(): void {
    if (this.ended || this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.layout();
    });
  }

  private settle(): void {
    this.settling = true;
    this.dwell.clear();
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      this.settling = false;
      this.out.setAway(!this.atBottom());
      this.saveAnchor();
      this.edgeLoad(true);
    }, scrollerTiming.settleMs);
  }

  private layout(): void {
    if (!this.current()) return;
    const inputs = this.inputs();

    if (this.positioned) {
      if (this.follow) {
        if (this.distanceFromBottom() > scrollerTiming.fitTolerancePx) {
          this.settle();
          this.scrollToVeryBottom();
        }
      } else if (this.anchor) {
        const moved = this.restore(this.anchor);
        if (moved !== null && Math.abs(moved) > scrollerTiming.fitTolerancePx) this.settle();
      }
    } else {
      if (inputs.entryRequestId !== 0) {
        if (!inputs.ready || inputs.pageBusy || inputs.pageError) return;
        this.unreadLow = inputs.readSeq;
        this.unreadHigh = inputs.nextSeq;
      }
      const firstUnread = inputs.messages.find(
        (m) =>
          m.senderUserId !== inputs.userId &&
          compareSeq(m.seq, this.unreadLow) > 0 &&
          compareSeq(m.seq, this.unreadHigh) <= 0,
      );
      const unreadId = firstUnread?.id ?? null;
      if (unreadId !== this.unreadStartId) {
        this.unreadStartId = unreadId;
        this.out.setUnreadStart(unreadId);
      }
      // The divider goes in above that message: place the view once it is drawn.
      if (unreadId !== this.drawnUnreadId) return;
      this.settle();
      if (this.savedAnchor && this.restore(this.savedAnchor) !== null) {
        this.follow = this.savedAnchor.follow;
        if (this.follow) this.scrollToVeryBottom();
        this.positioned = true;
      } else if (unreadId !== null && this.restore(this.unreadAnchor(unreadId)) !== null) {
        this.follow = false;
        this.anchor = this.unreadAnchor(unreadId);
        this.positioned = true;
      } else if (inputs.ready || this.userScrolled) {
        this.scrollToVeryBottom();
        this.follow = true;
        this.positioned = true;
      }
    }

    if (
      !this.dividerArmed &&
      compareSeq(this.unreadLow, this.unreadHigh) < 0 &&
      compareSeq(inputs.readSeq, this.unreadHigh) >= 0
    ) {
      this.dividerArmed = true;
      this.dividerTimer = setTimeout(() => {
        this.dividerTimer = null;
        this.unreadStartId = null;
        this.out.setUnreadStart(null);
      }, scrollerTiming.dividerClearMs);
    }

    this.out.setAway(!this.atBottom());
    if (this.positioned && this.fits()) this.follow = true;
    this.saveAnchor();
    this.lastScrollTop = this.list.scrollTop;
    this.checkHistoryHint();
    this.edgeLoad(true);
  }

  // -------------------------------------------------------------------------
  // Edges and the history hint

  private edgeLoad(afterLayout: boolean): void {
    const inputs = this.inputs();
    if (!this.current() || !this.positioned || !inputs.ready || inputs.pageBusy || inputs.pageError || this.settling)
      return;
    const fits = this.fits();
    if (afterLayout && !fits) return;
    if ((fits || this.nearTop()) && inputs.hasOlder) {
      this.follow = false;
      this.saveAnchor();
      void inputs.onLoadOlder();
    } else if ((fits || this.atBottom()) && inputs.hasNewer) {
      this.follow = false;
      this.saveAnchor();
      void inputs.onLoadNewer();
    }
  }

  private checkHistoryHint(): void {
    const inputs = this.inputs();
    if (
      !this.pulledUp ||
      this.list.scrollTop > 1 ||
      !inputs.ready ||
      inputs.hasOlder ||
      inputs.pageBusy ||
      inputs.pageError ||
      inputs.messages.length === 0
    ) {
      return;
    }
    this.pulledUp = false;
    if (this.historyShown) return;
    this.historyShown = true;
    this.out.setHistoryStart(true);
    this.hintTimer = setTimeout(() => this.hideHistoryHint(), scrollerTiming.historyHintMs);
  }

  private hideHistoryHint(): void {
    if (this.hintTimer !== null) clearTimeout(this.hintTimer);
    this.hintTimer = null;
    if (!this.historyShown) return;
    this.historyShown = false;
    this.out.setHistoryStart(false);
  }

  // -------------------------------------------------------------------------
  // The user's own scrolling

  private intent(event: Event, deltaY: number): void {
    this.userScrolled = true;
    this.intentUntil = performance.now() + scrollerTiming.intentMs;
    this.positioned = true;
    this.settling = false;
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.settleTimer = null;
    this.dwell.clear();
    if (deltaY < 0) this.follow = false;

    let upward = deltaY < 0;
    if (event.type === "keydown") upward = upwardKeys.has((event as KeyboardEvent).key);
    if (event.type === "touchstart" || event.type === "touchmove") {
      const touch = (event as TouchEvent).touches[0];
      const y = touch ? touch.clientY : null;
      if (event.type === "touchmove" && y !== null && this.lastTouch !== null && y > this.lastTouch) upward = true;
      this.lastTouch = y;
    }
    if (upward) {
      this.pulledUp = true;
      this.checkHistoryHint();
    }
    if (deltaY < 0 && this.nearTop()) this.edgeLoad(false);
  }

  private onScroll(): void {
    this.dwell.clear();
    if (!this.current()) return;
    if (this.settling) {
      this.settle();
      return;
    }
    const top = this.list.scrollTop;
    if (performance.now() < this.intentUntil) {
      if (top < this.lastScrollTop) this.pulledUp = true;
      this.follow = this.atBottom() && !this.inputs().hasNewer;
    }
    this.lastScrollTop = top;
    if (top > 1) this.hideHistoryHint();
    this.checkHistoryHint();
    this.out.setAway(!this.atBottom());
    this.saveAnchor();
    this.edgeLoad(false);
  }

  // -------------------------------------------------------------------------
  // The handle

  bottom(smooth: boolean): void {
    this.pulledUp = false;
    this.hideHistoryHint();
    this.positioned = true;
    this.follow = true;
    this.settle();
    this.scrollToVeryBottom(smooth && !prefersReducedMotion());
    this.out.setAway(false);
    this.saveAnchor();
  }

  focusMessage(id: string): void {
    this.follow = false;
    this.positioned = true;
    this.pulledUp = false;
    this.settle();
    const offset = Math.max(scrollerTiming.unreadOffsetPx, this.list.clientHeight / 2 - 40);
    this.anchor = { id, offset, follow: false };
    this.restore(this.anchor);
    this.out.setAway(!this.atBottom());
    this.schedule();
  }

  // -------------------------------------------------------------------------
  // Read tracking

  private displayed(): boolean {
    return this.list.clientHeight > 0 && this.list.getClientRects().length > 0;
  }

  private readTick(): void {
    const inputs = this.inputs();
    if (
      !this.current() ||
      !this.positioned ||
      !inputs.ready ||
      inputs.pageBusy ||
      inputs.pageError ||
      this.settling ||
      document.visibilityState === "hidden" ||
      !document.hasFocus() ||
      !this.displayed()
    ) {
      this.dwell.clear();
      return;
    }
    const now = performance.now();
    const listRect = this.list.getBoundingClientRect();
    let highest = seqValue(inputs.readSeq);
    const start = highest;
    const seen = new Set<string>();
    const elements = this.messageElements();
    for (let i = firstReaching(elements, listRect.top); i < elements.length; i += 1) {
      const element = elements[i]!;
      const rect = element.getBoundingClientRect();
      if (rect.top >= listRect.bottom) break;
      const id = element.dataset.messageId;
      if (id === undefined) continue;
      const overlap = Math.min(rect.bottom, listRect.bottom) - Math.max(rect.top, listRect.top);
      if (rect.height <= 0 || overlap < Math.min(rect.height, listRect.height) / 2) continue;
      seen.add(id);
      const since = this.dwell.get(id);
      if (since === undefined) {
        this.dwell.set(id, now);
        continue;
      }
      if (now - since < scrollerTiming.readDwellMs) continue;
      const seq = seqValue(element.dataset.messageSeq);
      if (seq > highest) highest = seq;
    }
    // A message that left the view, or is too little of it, starts over.
    for (const id of [...this.dwell.keys()]) if (!seen.has(id)) this.dwell.delete(id);
    if (highest > start) inputs.onRead(this.conversationId, highest.toString());
  }

  // -------------------------------------------------------------------------

  end(): void {
    this.ended = true;
    if (this.anchor) this.anchors.set(this.conversationId, { ...this.anchor, follow: this.follow });
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    for (const timer of [this.settleTimer, this.hintTimer, this.dividerTimer]) if (timer !== null) clearTimeout(timer);
    if (this.readTimer !== null) clearInterval(this.readTimer);
    this.resizeObserver.disconnect();
    this.mutationObserver.disconnect();
    for (const remove of this.removers) remove();
  }
}

/**
 * An element reference that tells when the element behind it changes, so a
 * set-up starts once the chat pane draws the list, whatever came first.
 */
function watchedRef(onChange: (element: HTMLDivElement | null) => void): RefObject<HTMLDivElement | null> {
  let element: HTMLDivElement | null = null;
  return {
    get current() {
      return element;
    },
    set current(next: HTMLDivElement | null) {
      if (next === element) return;
      element = next;
      onChange(next);
    },
  };
}

export function useMessageListScroller(inputs: ScrollerInputs): ScrollerOutputs {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [awayFromBottom, setAway] = useState(false);
  const [unreadStartId, setUnreadStart] = useState<string | null>(null);
  const [showHistoryStart, setHistoryStart] = useState(false);
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const anchors = useRef(new Map<string, ScrollAnchor>()).current;
  const session = useRef<ScrollSession | null>(null);
  const refs = useMemo(() => ({ list: watchedRef(setList), content: watchedRef(setContent) }), []);

  const { conversationId, userId, entryRequestId, suspended } = inputs;
  useEffect(() => {
    setUnreadStart(null);
    setHistoryStart(false);
    if (suspended || !list || !content || conversationId === "") return undefined;
    const current = new ScrollSession(
      list,
      content,
      () => latest.current,
      anchors,
      { setAway, setUnreadStart, setHistoryStart },
      drawnUnread.current,
    );
    session.current = current;
    return () => {
      current.end();
      if (session.current === current) session.current = null;
    };
  }, [conversationId, userId, entryRequestId, suspended, list, content, anchors]);

  // The screens draw the divider in the same commit as this state: once it is
  // committed, the divider is on the page.
  const drawnUnread = useRef<string | null>(null);
  useLayoutEffect(() => {
    drawnUnread.current = unreadStartId;
    session.current?.unreadDrawn(unreadStartId);
  }, [unreadStartId]);

  const { messages, readSeq, ready, hasOlder, hasNewer, pageBusy, pageError } = inputs;
  useEffect(() => {
    session.current?.schedule();
  }, [messages, readSeq, ready, hasOlder, hasNewer, pageBusy, pageError]);

  const focusMessage = useCallback((id: string) => session.current?.focusMessage(id), []);
  const bottom = useCallback(async (smooth = false) => {
    session.current?.bottom(smooth);
  }, []);

  return {
    messageList: refs.list,
    messageContent: refs.content,
    awayFromBottom,
    unreadStartId,
    showHistoryStart,
    focusMessage,
    bottom,
  };
}
