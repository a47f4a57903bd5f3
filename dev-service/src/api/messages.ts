// Message pages, sends, read marks and recalls.
import { create } from "@bufbuild/protobuf";
import { isoTime } from "../clock.ts";
import { authenticate, memberConversation, type Core } from "../core.ts";
import { parseDecimal, requireDecimal } from "../encoding.ts";
import { badRequest, notFound } from "../errors.ts";
import { ReceiptSchema } from "../gen/vemora/v1/envelope_pb.ts";
import type { Conversation, QuoteSnapshot, Session, StoredMessage } from "../state.ts";
import { quoteSummary } from "../summaries.ts";
import { messageView, newMessageFrame, readStateView } from "../views.ts";
import { optionalString, requireId, requireInt, requireObject, requireString } from "../validate.ts";

export const DEFAULT_PAGE = 50;
export const MAX_PAGE = 200;
/** Messages on each side of the one an "around" page is built for. */
export const AROUND_SIDE = 25;
/** The composer's limit (16,384 UTF-16 units, so never more code points than that). */
export const TEXT_LIMIT = 16_384;

/** Index of the first message whose seq is above the given one. */
function firstAbove(messages: StoredMessage[], seq: bigint): number {
  let lo = 0;
  let hi = messages.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (messages[mid]!.seq <= seq) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Index of the first message whose seq is at or above the given one. */
function firstAtOrAbove(messages: StoredMessage[], seq: bigint): number {
  return seq === 0n ? 0 : firstAbove(messages, seq - 1n);
}

export interface SendInput {
  clientMessageId: string;
  text: string | null;
  fileId: string | null;
  voiceDurationMs: number;
  quoteMessageId: string | null;
}

/** Stores a message (or finds the earlier one of the same send) and pushes it to every member device. */
export function sendMessage(
  core: Core,
  conversation: Conversation,
  session: Pick<Session, "id" | "userId" | "deviceId">,
  input: SendInput,
) {
  const { state, clock } = core;
  const key = `${session.userId}\n${input.clientMessageId}`;
  const earlier = conversation.sends.get(key);
  if (earlier) return { message: earlier, created: false };

  let quote: QuoteSnapshot | null = null;
  if (input.quoteMessageId) {
    const quoted = conversation.messagesById.get(input.quoteMessageId);
    if (!quoted || quoted.recalledAt !== null) throw badRequest("quote_unavailable");
    const sender = state.users.get(quoted.senderUserId);
    quote = {
      messageId: quoted.id,
      seq: quoted.seq,
      senderUserId: quoted.senderUserId,
      senderName: sender?.displayName ?? "",
      ...quoteSummary(state, quoted),
    };
  }
  if (input.fileId) {
    const file = state.files.get(input.fileId);
    if (!file || file.conversationId !== conversation.id || file.ownerUserId !== session.userId)
      throw notFound("file_not_found");
    if (file.blake3 === null) throw badRequest("file_incomplete");
  }
  conversation.nextSeq += 1n;
  const message: StoredMessage = {
    id: state.newId("msg"),
    conversationId: conversation.id,
    senderUserId: session.userId,
    senderDeviceId: session.deviceId,
    clientMessageId: input.clientMessageId,
    seq: conversation.nextSeq,
    acceptedAt: clock.now(),
    text: input.fileId ? null : input.text,
    fileId: input.fileId,
    voiceDurationMs: input.fileId ? input.voiceDurationMs : 0,
    quote,
    recalledAt: null,
  };
  conversation.messages.push(message);
  conversation.messagesById.set(message.id, message);
  conversation.sends.set(key, message);
  core.hub.pushToUsers(
    conversation.members.keys(),
    { case: "newMessage", value: newMessageFrame(state, conversation, message) },
    session.id,
  );
  return { message, created: true };
}

export function registerMessages(core: Core): void {
  const { router, state, clock, options } = core;

  const page = (conversation: Conversation, list: StoredMessage[]) =>
    list.map((m) => messageView(state, conversation, m));

  const limitOf = (text: string | null): number => {
    if (text === null) return DEFAULT_PAGE;
    const n = parseDecimal(text);
    if (n === null || n < 1n) throw badRequest("invalid_limit");
    return Number(n > BigInt(MAX_PAGE) ? BigInt(MAX_PAGE) : n);
  };

  router.add("GET", "/conversations/:id/messages", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const messages = conversation.messages;
    const q = ctx.query;
    const around = q.get("aroundMessageId");
    if (around !== null) {
      const target = conversation.messagesById.get(around);
      // An unknown message is an empty window, not a failure: the client then says the message is gone
      // (as it does for a recalled one, which is answered in its window with recalledAt set).
      if (!target) return { messages: [], hasOlder: false, hasNewer: false };
      const at = firstAtOrAbove(messages, target.seq);
      const start = Math.max(0, at - AROUND_SIDE);
      const end = Math.min(messages.length, at + AROUND_SIDE + 1);
      return {
        messages: page(conversation, messages.slice(start, end)),
        hasOlder: start > 0,
        hasNewer: end < messages.length,
      };
    }
    const limit = limitOf(q.get("limit"));
    const after = q.get("afterSeq");
    if (after !== null) {
      const start = firstAbove(messages, requireDecimal(after, "invalid_seq"));
      const end = Math.min(messages.length, start + limit);
      return { messages: page(conversation, messages.slice(start, end)), hasMore: end < messages.length };
    }
    const before = q.get("beforeSeq");
    const end = before === null ? messages.length : firstAtOrAbove(messages, requireDecimal(before, "invalid_seq"));
    const start = Math.max(0, end - limit);
    return { messages: page(conversation, messages.slice(start, end)), hasMore: start > 0 };
  });

  router.add("POST", "/conversations/:id/messages", (ctx) => {
    const { user, session } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const body = requireObject(ctx.body);
    const clientMessageId = requireId(body.clientMessageId, "invalid_client_message_id");
    const fileId = body.fileId === undefined || body.fileId === null ? null : requireId(body.fileId, "file_not_found");
    let text: string | null = null;
    if (!fileId) {
      text = requireString(body.text, "invalid_text", { max: TEXT_LIMIT });
      if (text.trim().length === 0) throw badRequest("invalid_text");
    }
    const voiceDurationMs =
      body.voiceDurationMs === undefined
        ? 0
        : requireInt(body.voiceDurationMs, "invalid_voice_duration", 0, 24 * 3600_000);
    const quoteMessageId = optionalString(body.quoteMessageId, "quote_unavailable", 128) || null;
    const { message } = sendMessage(core, conversation, session, {
      clientMessageId,
      text,
      fileId,
      voiceDurationMs,
      quoteMessageId,
    });
    return { message: messageView(state, conversation, message) };
  });

  router.add("POST", "/conversations/:id/read", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const body = requireObject(ctx.body);
    const asked = requireDecimal(body.seq, "invalid_seq");
    const member = conversation.members.get(user.id)!;
    const seq = asked > conversation.nextSeq ? conversation.nextSeq : asked;
    if (seq > member.lastReadSeq) {
      member.lastReadSeq = seq;
      const at = firstAtOrAbove(conversation.messages, seq);
      const read = conversation.messages[at]?.seq === seq ? conversation.messages[at] : undefined;
      const others = [...conversation.members.keys()].filter((id) => id !== user.id);
      core.hub.pushToUsers(others, {
        case: "receipt",
        value: create(ReceiptSchema, {
          conversationId: conversation.id,
          messageId: read?.id ?? "",
          recipientUserId: user.id,
          seq,
          kind: "READ",
          occurredAt: isoTime(clock.now()),
        }),
      });
    }
    return readStateView(conversation, user.id);
  });

  router.add("POST", "/conversations/:id/recall", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const body = requireObject(ctx.body);
    const messageId = requireString(body.messageId, "message_not_found", { max: 128 });
    const message = conversation.messagesById.get(messageId);
    if (!message || message.senderUserId !== user.id) throw notFound("message_not_found");
    if (message.recalledAt === null) {
      const now = clock.now();
      if (now - message.acceptedAt >= options.recallWindowMs) throw badRequest("recall_window_expired");
      message.recalledAt = now;
      core.hub.pushToUsers(conversation.members.keys(), {
        case: "receipt",
        value: create(ReceiptSchema, {
          conversationId: conversation.id,
          messageId: message.id,
          recipientUserId: user.id,
          seq: message.seq,
          kind: "RECALL",
          occurredAt: isoTime(now),
        }),
      });
    }
    return { message: messageView(state, conversation, message) };
  });

  router.add("GET", "/conversations/:id/recalls", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const after = requireDecimal(ctx.query.get("afterSeq") ?? "0", "invalid_seq");
    const limit = limitOf(ctx.query.get("limit") ?? String(MAX_PAGE));
    const recalled = conversation.messages
      .slice(firstAbove(conversation.messages, after))
      .filter((m) => m.recalledAt !== null);
    return { messages: page(conversation, recalled.slice(0, limit)), hasMore: recalled.length > limit };
  });
}
