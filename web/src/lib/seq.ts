/**
 * Sequence numbers and sizes travel as decimal text of unsigned integers that
 * may exceed 2^53. They are compared only as big integers; a missing or
 * malformed value counts as 0.
 */
export type DecimalText = string;

const decimal = /^[0-9]+$/;

export function seqValue(text: DecimalText | null | undefined): bigint {
  if (typeof text !== "string") return 0n;
  const trimmed = text.trim();
  return decimal.test(trimmed) ? BigInt(trimmed) : 0n;
}

const canonical = /^(?:0|[1-9][0-9]*)$/;

function canonicalDigits(text: DecimalText | null | undefined): string {
  return typeof text === "string" && canonical.test(text) ? text : seqValue(text).toString();
}

/**
 * The one comparator of sequence numbers: negative, zero or positive. Digits
 * without leading zeros order by length first and then as text, which equals
 * their order as big integers without parsing them (lists of thousands of
 * messages are sorted with it).
 */
export function compareSeq(a: DecimalText | null | undefined, b: DecimalText | null | undefined): number {
  const x = canonicalDigits(a);
  const y = canonicalDigits(b);
  if (x.length !== y.length) return x.length < y.length ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

/** seq + n as decimal text. */
export function addSeq(text: DecimalText | null | undefined, n: number | bigint = 1): DecimalText {
  return (seqValue(text) + BigInt(n)).toString();
}

export function maxSeq(a: DecimalText | null | undefined, b: DecimalText | null | undefined): DecimalText {
  return compareSeq(a, b) >= 0 ? seqValue(a).toString() : seqValue(b).toString();
}

/** A decimal size as a number, for display and progress only. */
export function sizeNumber(text: DecimalText | null | undefined): number {
  return Number(seqValue(text));
}
