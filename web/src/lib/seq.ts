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

/** The one comparator of sequence numbers: negative, zero or positive. */
export function compareSeq(a: DecimalText | null | undefined, b: DecimalText | null | undefined): number {
  const x = seqValue(a);
  const y = seqValue(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export function maxSeq(a: DecimalText | null | undefined, b: DecimalText | null | undefined): DecimalText {
  return compareSeq(a, b) >= 0 ? seqValue(a).toString() : seqValue(b).toString();
}

/** A decimal size as a number, for display and progress only. */
export function sizeNumber(text: DecimalText | null | undefined): number {
  return Number(seqValue(text));
}
