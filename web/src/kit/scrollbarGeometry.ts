/** Geometry of one axis of an overlay scrollbar. */

/** Space the track leaves at each end of the box. */
export const trackInset = 4;
/** Extra space at the far end when both axes are shown (room for the corner). */
export const cornerInset = 12;
/** The thumb never gets shorter than this (unless the track itself is). */
export const minimumThumb = 32;

export interface ScrollbarGeometry {
  /** The distance the element can scroll on this axis. */
  range: number;
  /** The thumb's length along the track. */
  thumb: number;
  /** How far the thumb can move along the track. */
  travel: number;
  /** The thumb's distance from the start of the track. */
  offset: number;
}

/** The track length for a box of the given size on this axis. */
export function trackLength(boxSize: number, bothAxes: boolean): number {
  return Math.max(0, boxSize - 2 * trackInset - (bothAxes ? cornerInset : 0));
}

function clamp01(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

/**
 * track: the track's length; view: the element's client size on the axis;
 * content: its scroll size; position: its scroll position. `reversed` is the
 * horizontal axis of a right-to-left element, whose position counts negative.
 */
export function scrollbarGeometry(
  track: number,
  view: number,
  content: number,
  position: number,
  reversed = false,
): ScrollbarGeometry {
  const range = Math.max(0, content - view);
  const thumb = view <= 0 || content <= 0 ? track : Math.min(track, Math.max(minimumThumb, (track * view) / content));
  const travel = Math.max(0, track - thumb);
  let fraction = 0;
  if (range > 0) fraction = clamp01(reversed ? -position / range : position / range);
  const offset = (reversed ? 1 - fraction : fraction) * travel;
  return { range, thumb, travel, offset };
}

/** The scroll position for a thumb whose start is `thumbStart` along the track. */
export function positionForThumb(thumbStart: number, geometry: ScrollbarGeometry, reversed = false): number {
  const fraction = geometry.travel > 0 ? clamp01(thumbStart / geometry.travel) : 0;
  return reversed ? -(1 - fraction) * geometry.range : fraction * geometry.range;
}
