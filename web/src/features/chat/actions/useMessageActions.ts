import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import {
  buildQuote,
  canRecall,
  isRecalled,
  isSameSendAttempt,
  type ActionContext,
  type MessageActions,
  type MessageQuote,
} from "../../conversations";
import type { Message } from "../../../service";
import { recallMessage, sendTextMessage } from "../../../service";
import { usePendingOperations } from "../../../kit";
import { errorText } from "../../../lib/errorText";
import { randomUuid } from "../../../lib/uuid";
import { actionTexts } from "../texts";

/** The service calls of the actions; tests pass their own. */
export interface ActionServices {
  sendText: typeof sendTextMessage;
  recall: typeof recallMessage;
  newClientId: () => string;
  nextFrame: (run: () => void) => void;
}

const defaultServices: ActionServices = {
  sendText: sendTextMessage,
  recall: recallMessage,
  newClientId: randomUuid,
  nextFrame: (run) => {
    requestAnimationFrame(() => run());
  },
};

export const highlightMs = 1800;

interface StoredAttempt {
  text: string;
  clientMessageId: string;
  quoteMessageId: string | null;
}

interface ReEditState {
  messageId: string;
  previousText: string;
}

/** A set held in state, with a mirror that reads the newest value at once (guards must not wait for a render). */
function useIdSet() {
  const ref = useRef<ReadonlySet<string>>(new Set());
  const [value, setValue] = useState<ReadonlySet<string>>(ref.current);
  const change = useCallback((id: string, present: boolean) => {
    if (ref.current.has(id) === present) return;
    const next = new Set(ref.current);
    if (present) next.add(id);
    else next.delete(id);
    ref.current = next;
    setValue(next);
  }, []);
  return { ref, value, change };
}

function useRecord<T>() {
  const ref = useRef<Readonly<Record<string, T>>>({});
  const [value, setValue] = useState(ref.current);
  const set = useCallback((key: string, entry: T | undefined) => {
    const next = { ...ref.current };
    if (entry === undefined) delete next[key];
    else next[key] = entry;
    ref.current = next;
    setValue(next);
  }, []);
  return { ref, value, set };
}

function messageOfError(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

function recallFailure(error: unknown): Error {
  const text = messageOfError(error);
  if (text.includes("recall_window_expired")) return new Error(actionTexts.recallExpired);
  if (text === "message_not_found") return new Error(actionTexts.recallNotFound);
  return new Error(errorText(error, actionTexts.recallFailed));
}

/**
 * The operations the user triggers on the selected conversation: sending,
 * recall, re-edit, quoting, locating a quoted message, local deletion and the
 * jump to the newest messages. Each send keeps the conversation it started in.
 */
export function useMessageActions(context: ActionContext, services: ActionServices = defaultServices): MessageActions {
  const latest = useRef(context);
  latest.current = context;
  const pending = usePendingOperations();
  const sending = useIdSet();
  const textSubmitting = useIdSet();
  const quoteDrafts = useRecord<MessageQuote>();
  const reEdits = useRecord<ReEditState>();
  const lastSendAttempts = useRef(new Map<string, StoredAttempt>());
  const [highlightedMessage, setHighlighted] = useState("");

  useEffect(() => {
    if (highlightedMessage === "") return undefined;
    const timer = setTimeout(() => setHighlighted(""), highlightMs);
    return () => clearTimeout(timer);
  }, [highlightedMessage]);

  const focusComposer = useCallback(() => {
    services.nextFrame(() => latest.current.composerInput.current?.focus());
  }, [services]);

  /** The quote draft as the composer shows it: marked when its message was recalled meanwhile. */
  const shownQuote = useCallback(
    (conversationId: string): MessageQuote | null => {
      const quote = quoteDrafts.ref.current[conversationId];
      if (!quote) return null;
      const original = latest.current.mergedMessages(conversationId).find((m) => m.id === quote.messageId);
      if (original && isRecalled(original))
        return { ...quote, recalled: true, summary: actionTexts.quoteRecalledBlock };
      return quote;
    },
    [quoteDrafts.ref],
  );

  const scrollToLatest = useCallback(async (smooth = false) => {
    const ctx = latest.current;
    const c = ctx.currentSelected();
    if (c === "") return;
    if (ctx.page(c).hasNewer) {
      const loaded = await ctx.load(c, "latest");
      if (!loaded) return;
    }
    if (latest.current.currentSelected() === c) await latest.current.scroller.bottom(smooth);
  }, []);

  const send = useCallback(
    async (event: FormEvent<HTMLFormElement>) => {
      event.preventDefault();
      const ctx = latest.current;
      const c = ctx.currentSelected();
      if (c === "" || c.startsWith("request:")) return;
      const draft = ctx.drafts.get(c);
      if (draft.checking > 0 || sending.ref.current.has(c)) return;
      if (draft.text.trim() === "" && draft.attachments.length === 0) return;
      if (!ctx.currentOnline()) {
        ctx.drafts.notice(c, actionTexts.offline);
        return;
      }
      if (shownQuote(c)?.recalled) {
        ctx.drafts.notice(c, actionTexts.quoteRecalledBlock);
        return;
      }
      const readQuote = quoteDrafts.ref.current[c];
      const q = readQuote?.messageId ?? null;
      const t = draft.text.trim();
      const held = lastSendAttempts.current.get(c);
      // A retry of a failed post keeps its client id, so the service keeps one message.
      const attempt =
        held && isSameSendAttempt(held, t, q)
          ? held
          : { text: t, clientMessageId: services.newClientId(), quoteMessageId: q };
      if (t !== "") lastSendAttempts.current.set(c, attempt);
      const dropQuoteIfUnchanged = () => {
        if (readQuote && quoteDrafts.ref.current[c] === readQuote) quoteDrafts.set(c, undefined);
      };

      sending.change(c, true);
      textSubmitting.change(c, true);
      const release = pending.begin();
      try {
        if (t !== "") {
          const message = await services.sendText(c, {
            clientMessageId: attempt.clientMessageId,
            text: t,
            quoteMessageId: q,
          });
          latest.current.merge(c, [message]);
          if (latest.current.currentSelected() === c) await scrollToLatest();
          lastSendAttempts.current.delete(c);
          dropQuoteIfUnchanged();
        }
        const now = latest.current;
        const taken = now.drafts.take(c);
        const reEdit = reEdits.ref.current[c];
        if (reEdit) {
          // The earlier text belongs to c's draft even when another conversation is open by now.
          if (now.drafts.setTextOf) now.drafts.setTextOf(c, reEdit.previousText);
          else if (now.currentSelected() === c) now.drafts.setText(reEdit.previousText);
          reEdits.set(c, undefined);
          now.setRecalledDraft(reEdit.messageId, null);
        }
        const input = now.composerInput.current;
        if (input && now.currentSelected() === c) {
          input.style.height = "48px";
          input.style.overflowY = "hidden";
        }
        textSubmitting.change(c, false);
        if (taken.attachments.length > 0) {
          if (latest.current.currentSelected() === c) await scrollToLatest();
          const manager = latest.current.uploadManager();
          if (!manager) throw new Error(actionTexts.sendFailed);
          if (t === "") dropQuoteIfUnchanged();
          // A text carries the quote; without one the first file does.
          await manager.enqueue(
            c,
            taken.attachments.map((a) => a.source),
            t === "" ? q : null,
            null,
          );
        }
      } catch (error) {
        latest.current.drafts.notice(c, errorText(error, actionTexts.sendFailed));
      } finally {
        textSubmitting.change(c, false);
        sending.change(c, false);
        release();
      }
    },
    [pending, quoteDrafts, reEdits, scrollToLatest, sending, services, shownQuote, textSubmitting],
  );

  const sendVoice = useCallback(
    ({ file, durationMs }: { file: File; durationMs: number }) => {
      const ctx = latest.current;
      const c = ctx.currentSelected();
      const manager = ctx.uploadManager();
      if (!ctx.currentOnline() || c === "" || ctx.isLocked() || !manager) throw new Error(actionTexts.voiceUnavailable);
      const quote = shownQuote(c);
      const quoteId = quote && !quote.recalled ? quote.messageId : null;
      void manager.enqueue(c, [file], quoteId, durationMs).catch(() => undefined);
      if (quoteId !== null) quoteDrafts.set(c, undefined);
      void scrollToLatest().catch(() => undefined);
    },
    [quoteDrafts, scrollToLatest, shownQuote],
  );

  const recall = useCallback(
    async (message: Message) => {
      const ctx = latest.current;
      if (!canRecall(message, ctx.userId)) throw new Error(actionTexts.recallExpired);
      let answer: Message;
      try {
        answer = await services.recall(message.conversationId, message.id);
      } catch (error) {
        throw recallFailure(error);
      }
      const now = latest.current;
      if (typeof message.text === "string" && !message.file) now.setRecalledDraft(message.id, message.text);
      now.merge(message.conversationId, [answer]);
      void now.loadConversations().catch(() => undefined);
    },
    [services],
  );

  const deleteMessage = useCallback(async (message: Message) => {
    try {
      await latest.current.markDeleted(message.conversationId, message.id);
    } catch {
      throw new Error(actionTexts.deleteFailed);
    }
  }, []);

  const startReEdit = useCallback(
    (message: Message) => {
      const ctx = latest.current;
      const c = ctx.currentSelected();
      const text = ctx.recalledDrafts[message.id];
      if (text === undefined || c === "" || sending.ref.current.has(c)) return;
      const draft = ctx.drafts.get(c);
      if (draft.attachments.length > 0 || draft.checking > 0) {
        ctx.drafts.notice(c, actionTexts.reEditBlocked);
        return;
      }
      const previous = reEdits.ref.current[c];
      reEdits.set(c, { messageId: message.id, previousText: previous ? previous.previousText : draft.text });
      ctx.drafts.setText(text);
      services.nextFrame(() => {
        const input = latest.current.composerInput.current;
        if (!input) return;
        input.focus();
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    },
    [reEdits, sending, services],
  );

  const cancelReEdit = useCallback(() => {
    const ctx = latest.current;
    const c = ctx.currentSelected();
    const state = reEdits.ref.current[c];
    if (!state || sending.ref.current.has(c)) return;
    ctx.drafts.setText(state.previousText);
    reEdits.set(c, undefined);
    ctx.composerInput.current?.focus();
  }, [reEdits, sending]);

  const quoteMessage = useCallback(
    (message: Message, senderName: string) => {
      const c = latest.current.currentSelected();
      if (c === "" || isRecalled(message) || textSubmitting.ref.current.has(c)) return;
      quoteDrafts.set(c, { ...buildQuote(message, senderName), recalled: false });
      focusComposer();
    },
    [focusComposer, quoteDrafts, textSubmitting],
  );

  const cancelQuote = useCallback(() => {
    const ctx = latest.current;
    const c = ctx.currentSelected();
    if (textSubmitting.ref.current.has(c)) return;
    quoteDrafts.set(c, undefined);
    ctx.composerInput.current?.focus();
  }, [quoteDrafts, textSubmitting]);

  const locateQuote = useCallback(
    async (quote: MessageQuote) => {
      const ctx = latest.current;
      const c = ctx.currentSelected();
      if (c === "") return;
      if (ctx.deletedSet().has(ctx.deletionKey(c, quote.messageId))) {
        ctx.drafts.notice(c, actionTexts.locateDeleted);
        return;
      }
      if (quote.recalled) {
        ctx.drafts.notice(c, actionTexts.locateRecalled);
        return;
      }
      ctx.scroller.focusMessage(quote.messageId);
      try {
        const found = await ctx.locate(c, quote.messageId);
        if (!found || latest.current.currentSelected() !== c) return;
        services.nextFrame(() => {
          if (latest.current.currentSelected() !== c) return;
          latest.current.scroller.focusMessage(quote.messageId);
          setHighlighted(quote.messageId);
        });
      } catch {
        if (latest.current.currentSelected() === c) latest.current.drafts.notice(c, actionTexts.locateFailed);
      }
    },
    [services],
  );

  const handleCallAction = useCallback(() => latest.current.setCallNotice(actionTexts.callNotice), []);

  const selected = context.selected;
  // Read while drawing: the quote's recalled mark follows the merged messages.
  const quoteDraft = quoteDrafts.value[selected] ? shownQuote(selected) : null;
  const reEditing = reEdits.value[selected] !== undefined;

  return useMemo(
    () => ({
      send,
      sendVoice,
      recall,
      deleteMessage,
      recalledDrafts: context.recalledDrafts,
      startReEdit,
      cancelReEdit,
      reEditing,
      quoteDraft,
      quoteMessage,
      cancelQuote,
      locateQuote,
      highlightedMessage,
      scrollToLatest,
      sending: sending.value,
      textSubmitting: textSubmitting.value,
      callActionLabel: actionTexts.callActionLabel,
      handleCallAction,
    }),
    [
      send,
      sendVoice,
      recall,
      deleteMessage,
      context.recalledDrafts,
      startReEdit,
      cancelReEdit,
      reEditing,
      quoteDraft,
      quoteMessage,
      cancelQuote,
      locateQuote,
      highlightedMessage,
      scrollToLatest,
      sending.value,
      textSubmitting.value,
      handleCallAction,
    ],
  );
}
