import { useLayoutEffect, useState } from "react";

/**
 * Long lists of equal rows (a group's members, the contacts to choose from)
 * draw only the rows near their scroll position: thousands of rows drawn at
 * once froze the window for seconds as a dialog opened, and again at every
 * key of its search. Spacers in the list's own flow stand for the rows left
 * out, so the scroll height, the scroll bar and every row's place stay those
 * of the whole list, and each row is reachable by scrolling.
 */

/**
 * Lists up to this long are drawn whole: about what a view of the longest
 * list draws anyway. A longer list drawn whole (a search's hundred-odd
 * matches, say) cost a key of the search tens of ms of layout and painting.
 */
export const windowedFrom = 40;
/** Rows drawn before the list's height is known (the first frame, or an engine without layout). */
const unmeasuredRows = 40;
/** Rows drawn beyond each edge of the view, so a wheel step or a key finds them there. */
const overscanRows = 10;

export interface RowWindow {
  /** The first row drawn of those in view, and the one after the last. */
  start: number;
  end: number;
  /** Heights of the spacers before the first row drawn and after the last one. */
  before: number;
  after: number;
  /**
   * The kept row when it lies apart from the rows in view (the user scrolled
   * away from it): drawn on its own, `between` being the height of the spacer
   * between it and the rows in view.
   */
  kept?: { index: number; between: number };
}

export interface RowMetrics {
  /** A row's height plus the gap between rows. */
  pitch: number;
  gap: number;
}

/**
 * The rows to draw of `count` for a view of `height` px scrolled to `top`
 * (both 0 when unknown). `keep`, when given, is drawn whatever the view (the
 * row a key moved to, before the list scrolls to it), in addition to the
 * rows in view: those always follow the scroll position, so a list scrolled
 * away from its kept row never shows empty.
 */
export function rowWindow(count: number, top: number, height: number, metrics: RowMetrics, keep?: number): RowWindow {
  if (count <= windowedFrom) return { start: 0, end: count, before: 0, after: 0 };
  const pitch = Math.max(1, metrics.pitch);
  let start: number;
  let end: number;
  if (height <= 0) {
    start = 0;
    end = unmeasuredRows;
  } else {
    start = Math.max(0, Math.floor(Math.max(0, top) / pitch) - overscanRows);
    end = Math.ceil((Math.max(0, top) + height) / pitch) + overscanRows;
  }
  start = Math.max(0, Math.min(start, count - 1));
  end = Math.max(start + 1, Math.min(end, count));
  // The grid's gap also stands between a spacer and its neighbouring row.
  const spacer = (rows: number) => (rows > 0 ? rows * pitch - metrics.gap : 0);
  if (keep === undefined || keep < 0 || keep >= count || (keep >= start - 1 && keep <= end)) {
    // A kept row next to the view joins it.
    if (keep !== undefined && keep === start - 1) start = keep;
    if (keep !== undefined && keep === end && keep < count) end = keep + 1;
    return { start, end, before: spacer(start), after: spacer(count - end) };
  }
  if (keep < start) {
    return {
      start,
      end,
      before: spacer(keep),
      after: spacer(count - end),
      kept: { index: keep, between: spacer(start - keep - 1) },
    };
  }
  return {
    start,
    end,
    before: spacer(start),
    after: spacer(count - keep - 1),
    kept: { index: keep, between: spacer(keep - end) },
  };
}

const spacerAttribute = "data-row-spacer";

interface View {
  top: number;
  height: number;
}

/** How far into the list its scroller shows, and how much; `held` when unchanged. */
function viewOf(list: HTMLElement, scroller: HTMLElement, inParent: boolean, held: View): View {
  // Where the list starts in its scroller's content (below what the parent shows above it); not moved by scrolling.
  let offset = 0;
  if (inParent) {
    offset = list.offsetParent === scroller ? list.offsetTop : list.offsetTop - scroller.offsetTop - scroller.clientTop;
  }
  const top = scroller.scrollTop - offset;
  const height = scroller.clientHeight;
  return held.top === top && held.height === height ? held : { top, height };
}

/** Props of the spacers: not announced, not reached by Tab. */
export const rowSpacerProps = { [spacerAttribute]: "", "aria-hidden": true } as const;

/**
 * The window of a list element of `count` equal rows (each a direct child of
 * it, beside the spacers of `rowSpacerProps`). The list scrolls itself, or
 * with `inParent` its parent scrolls it (other content above it there).
 * `estimate` is a row's pitch until one is measured. Returns the ref callback
 * for the list element and its window.
 */
export function useWindowedRows(count: number, estimate: number, keep?: number, inParent = false) {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [view, setView] = useState<View>({ top: 0, height: 0 });
  const [metrics, setMetrics] = useState<RowMetrics>({ pitch: estimate, gap: 0 });
  const windowed = count > windowedFrom;

  useLayoutEffect(() => {
    const scroller = inParent ? element?.parentElement : element;
    if (!element || !scroller || !windowed) return undefined;
    const update = () => setView((held) => viewOf(element, scroller, inParent, held));
    update();
    scroller.addEventListener("scroll", update, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", update);
      resize?.disconnect();
    };
  }, [element, windowed, inParent]);

  const rows = rowWindow(count, view.top, view.height, metrics, keep);

  // The rows' real pitch, once one is drawn (a theme or a narrow window may change it);
  // in a parent, also where the list starts (what is above it may have changed).
  useLayoutEffect(() => {
    if (!element || !windowed) return;
    const scroller = element.parentElement;
    if (inParent && scroller) setView((held) => viewOf(element, scroller, true, held));
    const row = [...element.children].find((child) => !child.hasAttribute(spacerAttribute)) as HTMLElement | undefined;
    const height = row?.getBoundingClientRect().height ?? 0;
    if (height <= 0) return;
    const gap = Number.parseFloat(getComputedStyle(element).rowGap) || 0;
    const pitch = height + gap;
    setMetrics((held) => (Math.abs(held.pitch - pitch) < 0.5 && held.gap === gap ? held : { pitch, gap }));
    // Once per list and length: measuring at every scroll step forced a layout in each frame.
  }, [element, windowed, inParent, count]);

  // The kept row scrolled into view before the frame is drawn, not a frame after it.
  useLayoutEffect(() => {
    if (!element || inParent || !windowed || keep === undefined || keep < 0 || keep >= count) return;
    const rowTop = keep * metrics.pitch;
    const rowBottom = rowTop + metrics.pitch - metrics.gap;
    const height = element.clientHeight;
    let top = element.scrollTop;
    if (rowTop < top) top = rowTop;
    else if (rowBottom > top + height) top = rowBottom - height;
    if (top === element.scrollTop) return;
    element.scrollTop = top;
    setView({ top: element.scrollTop, height });
    // Only a move of the kept row scrolls; the user's own scrolling is left alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [element, windowed, keep, inParent]);

  return { ref: setElement, window: rows };
}
