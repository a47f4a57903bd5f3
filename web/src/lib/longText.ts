/** The longest text a message holds; the composer never sends more. */
export const maxMessageTextLength = 16_384;

/**
 * A message text as it may be drawn: one longer than a message holds (only a
 * broken or hostile peer sends one) is cut to that length and marked with
 * "…", so the page never lays out megabytes of text. A surrogate pair at the
 * cut is kept whole or left out whole.
 */
export function shownMessageText(text: string, limit = maxMessageTextLength): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}
