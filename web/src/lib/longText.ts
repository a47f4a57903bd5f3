/** The longest text a message holds; the composer never sends more. */
export const maxMessageTextLength = 16_384;

/**
 * A message text as the client keeps and draws it: one longer than a message
 * holds (only a broken or hostile peer sends one) is cut to that length and
 * marked with "…", so the page never holds, copies or lays out megabytes of
 * text. A surrogate pair at the cut is kept whole or left out whole. Cutting
 * a cut text again changes nothing.
 */
export function cutMessageText(text: string, limit = maxMessageTextLength): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

/** Enough UTF-8 bytes to hold the first `maxMessageTextLength` UTF-16 units of any text (at most 3 bytes each). */
export const maxMessageTextBytes = maxMessageTextLength * 3 + 3;
