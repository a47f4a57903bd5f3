import type { Message, MessageQuote, ReadState } from "../../service";
import { compareSeq } from "../../lib/seq";
import { conversationTexts } from "./texts";

/**
 * How messages are shown together, when one may be recalled, how copies of
 * one message merge, and how read states and unread counts combine. Every
 * copy of a message on the page goes through these, so all screens agree.
 */

/** An own message can be recalled this long after the service accepted it. */
export const recallWindowMs = 120_000;

/** A gap this long between two messages starts a new group with a time divider. */
export const groupGapMs = 300_000;

/** A quote summary holds at most this many code points. */
export const quoteSummaryLength = 160;

export const isRecalled = (message: Pick<Message, "recalledAt">): boolean =>
  message.recalledAt !== undefined && message.recalledAt !== null && message.recalledAt !== "";

function timeOf(text: string | undefined | null): number {
  return typeof text === "string" ? Date.parse(text) : Number.NaN;
}

export interface Grouping {
  showTime: boolean;
  showSender: boolean;
}

export function messageGrouping(
  message: Message,
  previous: Message | null | undefined,
  firstUnreadId?: string | null,
): Grouping {
  // An unparsable time gives NaN, and NaN >= gap is false: no divider.
  const showTime = !previous || timeOf(message.acceptedAt) - timeOf(previous.acceptedAt) >= groupGapMs;
  const showSender =
    showTime ||
    (previous !== null && previous !== undefined && isRecalled(previous)) ||
    (firstUnreadId !== null && firstUnreadId !== undefined && message.id === firstUnreadId) ||
    previous!.senderUserId !== message.senderUserId;
  return { showTime, showSender };
}

export function canRecall(message: Message, userId: string, now: number = Date.now()): boolean {
  if (message.senderUserId !== userId || isRecalled(message)) return false;
  const age = now - timeOf(message.acceptedAt);
  return Number.isFinite(age) && age >= 0 && age < recallWindowMs;
}

/** The copy to keep of two copies of one message: a recall is never undone by a later copy. */
export function mergeMessage(held: Message | null | undefined, incoming: Message): Message {
  if (held && isRecalled(held)) return held;
  if (held?.quote?.recalled && incoming.quote && incoming.quote.messageId === held.quote.messageId) {
    return { ...incoming, quote: held.quote };
  }
  return incoming;
}

export function recalledCopy(message: Message, recalledAt: string): Message {
  return { ...message, recalledAt, quote: null, text: null, file: null, encryptedPayload: null };
}

function voiceSeconds(durationMs: number): number {
  return Math.ceil(durationMs / 1000);
}

function hasVoice(message: Message): boolean {
  return !!message.file && !!message.file.voiceDurationMs;
}

export function buildQuote(message: Message, senderName: string): Omit<MessageQuote, "recalled"> {
  const file = message.file;
  const kind = file
    ? file.mime.startsWith("image/")
      ? "image"
      : "file"
    : message.payloadKind === "ENCRYPTED"
      ? "encrypted"
      : "text";
  let source: string;
  if (file && hasVoice(message)) source = `[语音] ${voiceSeconds(file.voiceDurationMs)}秒`;
  else if (file) source = `${kind === "image" ? "[图片] " : "[文件] "}${file.filename}`;
  else source = message.text ?? "[加密消息]";
  const summary = Array.from(source.replace(/\s+/gu, " ").trim()).slice(0, quoteSummaryLength).join("");
  return {
    messageId: message.id,
    seq: message.seq,
    senderUserId: message.senderUserId,
    senderName,
    kind,
    summary,
  };
}

/** Whether a message's quote names one of `recalled` and does not read "原消息已撤回" yet. */
function quoteNeedsMark(message: Message, recalled: ReadonlySet<string>): boolean {
  const quote = message.quote;
  return (
    !!quote && recalled.has(quote.messageId) && !(quote.recalled && quote.summary === conversationTexts.quoteRecalled)
  );
}

function withRecalledQuote(message: Message): Message {
  return { ...message, quote: { ...message.quote!, summary: conversationTexts.quoteRecalled, recalled: true } };
}

/** Quotes of recalled messages read "原消息已撤回"; untouched messages stay the same objects. */
export function markRecalledQuotes(messages: Message[], extraIds?: Iterable<string>): Message[] {
  let recalled: Set<string> | null = null;
  for (const id of extraIds ?? []) (recalled ??= new Set()).add(id);
  for (const message of messages) if (isRecalled(message)) (recalled ??= new Set()).add(message.id);
  if (!recalled) return messages;
  const marked = recalled;
  // Long lists rarely change here: look before copying.
  if (!messages.some((message) => quoteNeedsMark(message, marked))) return messages;
  return messages.map((message) => (quoteNeedsMark(message, marked) ? withRecalledQuote(message) : message));
}

/** The ids of the recalled messages among `messages`. */
export function recalledIds(messages: readonly Message[]): Set<string> {
  const ids = new Set<string>();
  for (const message of messages) if (isRecalled(message)) ids.add(message.id);
  return ids;
}

/**
 * `incoming` as it joins the end of `held` when it can do so by being pushed
 * on: ascending, every seq above the held list's last, none recalled. Its
 * quotes of messages `recalledInHeld` names are marked as
 * `markRecalledQuotes` would mark them over the joined list. Null when the
 * page needs the full merge (a copy of a held message, a recall, an older
 * message).
 */
export function pageJoiningEnd(
  held: readonly Message[],
  incoming: readonly Message[],
  recalledInHeld: ReadonlySet<string>,
): Message[] | null {
  let last = held[held.length - 1]?.seq;
  for (const message of incoming) {
    if (isRecalled(message)) return null;
    if (last !== undefined && compareSeq(message.seq, last) <= 0) return null;
    last = message.seq;
  }
  if (!incoming.some((message) => quoteNeedsMark(message, recalledInHeld))) return incoming.slice();
  return incoming.map((message) => (quoteNeedsMark(message, recalledInHeld) ? withRecalledQuote(message) : message));
}

export interface SendAttempt {
  text: string;
  quoteMessageId?: string | null;
}

export function isSameSendAttempt(attempt: SendAttempt, text: string, quoteMessageId?: string | null): boolean {
  return attempt.text === text && (attempt.quoteMessageId ?? null) === (quoteMessageId ?? null);
}

export function newerReadState<T extends ReadState>(held: ReadState | null | undefined, incoming: T): ReadState | T {
  if (!held) return incoming;
  const read = compareSeq(incoming.lastReadSeq, held.lastReadSeq);
  if (read < 0) return held;
  if (read === 0 && compareSeq(incoming.nextSeq, held.nextSeq) < 0) {
    return held;
  }
  return incoming;
}

/** The service's count plus the other users' live messages it has not counted yet. */
export function unreadCountWith(state: ReadState, messages: readonly Message[], userId: string): number {
  let count = state.unreadCount;
  for (const message of messages) {
    if (message.senderUserId === userId) continue;
    if (compareSeq(message.seq, state.nextSeq) > 0 && compareSeq(message.seq, state.lastReadSeq) > 0) count += 1;
  }
  return count;
}

/**
 * The last count for each held list. The controller counts every listed
 * conversation whenever any of them changes, and a fetched page replaces only
 * its own conversation's list (a new array), so the others keep their count
 * until their read state or their list changes.
 */
const heldCounts = new WeakMap<readonly Message[], { state: ReadState; userId: string; count: number }>();

/** `unreadCountWith`, remembered for the list, the read state and the user until any of them changes. */
export function heldUnreadCount(state: ReadState, messages: readonly Message[], userId: string): number {
  const known = heldCounts.get(messages);
  if (known !== undefined && known.state === state && known.userId === userId) return known.count;
  // A held list is ascending: only the messages after both marks can count,
  // and a long history read up to its end is not walked again at every page.
  const mark = compareSeq(state.nextSeq, state.lastReadSeq) > 0 ? state.nextSeq : state.lastReadSeq;
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (compareSeq(messages[mid]!.seq, mark) <= 0) low = mid + 1;
    else high = mid;
  }
  const count = unreadCountWith(state, low === 0 ? messages : messages.slice(low), userId);
  if (messages.length > 0) heldCounts.set(messages, { state, userId, count });
  return count;
}

// ---------------------------------------------------------------------------
// Lists of messages

export const bySeq = (a: Message, b: Message): number => compareSeq(a.seq, b.seq);

function isAscending(list: readonly Message[]): boolean {
  for (let i = 1; i < list.length; i += 1) if (compareSeq(list[i - 1]!.seq, list[i]!.seq) > 0) return false;
  return true;
}

/**
 * Where `message` is held in an ascending list, or -1. A message keeps its seq
 * for life, so a binary search by seq finds it without an index of ids.
 */
export function indexOfMessage(list: readonly Message[], message: Pick<Message, "id" | "seq">): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (compareSeq(list[mid]!.seq, message.seq) < 0) low = mid + 1;
    else high = mid;
  }
  for (let i = low; i < list.length && compareSeq(list[i]!.seq, message.seq) === 0; i += 1) {
    if (list[i]!.id === message.id) return i;
  }
  return -1;
}

/**
 * `base` (ascending, one per id) with `incoming` merged over it by id through
 * `mergeMessage`, ascending by seq. Copies of held messages and newer
 * messages at the end, the common cases, never sort the whole list.
 */
export function mergeInto(base: readonly Message[], incoming: readonly Message[]): Message[] {
  if (incoming.length === 0) return base as Message[];
  let result: Message[] | null = null;
  const added: Message[] = [];
  const addedAt = new Map<string, number>();
  for (const message of incoming) {
    const at = indexOfMessage(base, message);
    if (at >= 0) {
      result ??= base.slice();
      result[at] = mergeMessage(result[at], message);
      continue;
    }
    const pending = addedAt.get(message.id);
    if (pending !== undefined) added[pending] = mergeMessage(added[pending], message);
    else {
      addedAt.set(message.id, added.length);
      added.push(message);
    }
  }
  const held: Message[] = result ?? (base as Message[]);
  if (added.length === 0) return result ?? base.slice();
  if (!isAscending(added)) added.sort(bySeq);
  const last = held[held.length - 1];
  if (!last || compareSeq(added[0]!.seq, last.seq) >= 0) return held.concat(added);
  // Two ascending runs: one linear merge.
  const merged: Message[] = new Array(held.length + added.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < held.length && j < added.length) {
    merged[k++] = compareSeq(added[j]!.seq, held[i]!.seq) < 0 ? added[j++]! : held[i++]!;
  }
  while (i < held.length) merged[k++] = held[i++]!;
  while (j < added.length) merged[k++] = added[j++]!;
  return merged;
}

/** One entry per id (later copies merged over earlier ones), ascending by seq, quotes of recalls marked. */
export function mergeMessageList(messages: readonly Message[]): Message[] {
  return markRecalledQuotes(mergeInto([], messages));
}

/** The text the conversation list shows for a message as its last one. */
export function previewText(message: Message): string | null {
  if (message.file) {
    return hasVoice(message)
      ? `[语音] ${voiceSeconds(message.file.voiceDurationMs)}秒`
      : `[文件] ${message.file.filename}`;
  }
  return message.text ?? null;
}
