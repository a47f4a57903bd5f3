/**
 * The composer's text limits. Lengths count UTF-16 units, as the text area's
 * own limit does, but a cut never leaves half of a surrogate pair behind.
 */

export const maxComposerLength = 16_384;

function isHigh(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLow(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** `index` moved back to the start of the character it falls inside, and into [0, text.length]. */
export function characterBoundary(text: string, index: number): number {
  const at = Math.max(0, Math.min(Math.trunc(index), text.length));
  if (at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at))) return at - 1;
  return at;
}

/** The first `limit` units of `text`, one less when the last would be the first half of a pair. */
export function cutToLength(text: string, limit: number = maxComposerLength): string {
  if (text.length <= limit) return text;
  return text.slice(0, characterBoundary(text, limit));
}

export interface Splice {
  text: string;
  /** Where the caret goes: right after what the cut kept of the inserted text. */
  caret: number;
}

/**
 * `inserted` put in place of [start, end) of `text`. The range was noted
 * earlier and the text may have changed since: it is clamped to the text and
 * to whole characters, so it never points past the end or into a pair.
 */
export function spliceText(text: string, start: number, end: number, inserted: string): Splice {
  const from = characterBoundary(text, Math.min(start, end));
  let to = from;
  if (start !== end) {
    to = Math.max(from, Math.min(Math.trunc(Math.max(start, end)), text.length));
    // An end inside a pair takes the whole pair, so no half of it stays.
    if (to > from && to < text.length && isHigh(text.charCodeAt(to - 1)) && isLow(text.charCodeAt(to))) to += 1;
  }
  // As the text area's own limit does: only the inserted text is cut, the
  // draft around it stays whole.
  const kept = from + (text.length - to);
  const fitted = cutToLength(inserted, Math.max(0, maxComposerLength - kept));
  return { text: text.slice(0, from) + fitted + text.slice(to), caret: from + fitted.length };
}
