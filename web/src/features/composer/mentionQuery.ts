export interface MentionQuery {
  /** Index of the "@". */
  start: number;
  /** The caret. */
  end: number;
  /** What follows the "@" up to the caret; may be empty. */
  query: string;
}

// Characters that make an "@" part of a word (an address, a handle) rather than a mention.
const wordBefore = /[A-Za-z0-9_@]/;
const breaksQuery = /[@\s]/u;

/**
 * The "@" word that ends at the caret: an "@" at the start or after anything
 * but an ASCII letter, digit, "_" or "@", then a run without "@" or white space.
 */
export function findMentionQuery(text: string, caret: number): MentionQuery | null {
  const end = Math.max(0, Math.min(caret, text.length));
  const before = text.slice(0, end);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  const query = before.slice(at + 1);
  if (breaksQuery.test(query)) return null;
  if (at > 0 && wordBefore.test(before[at - 1]!)) return null;
  return { start: at, end, query };
}
