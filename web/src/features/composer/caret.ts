import { useLayoutEffect, useRef, type RefObject } from "react";

interface PendingCaret {
  conversation: string;
  text: string;
  caret: number;
  focus: boolean;
}

/**
 * Puts the caret after an inserted text once that text is on the page.
 * Placing it in the commit that shows the text, rather than on a later
 * frame, keeps keys typed in between from landing before the insertion; and
 * it is placed only while the text area still shows that conversation and
 * that very text.
 */
export function useCaretAfterCommit(input: RefObject<HTMLTextAreaElement | null>) {
  const pending = useRef<PendingCaret | null>(null);

  useLayoutEffect(() => {
    const wanted = pending.current;
    const area = input.current;
    if (!wanted || !area) return;
    // Another conversation on show: the caret is not moved there, now or later.
    if (area.dataset.conversation !== wanted.conversation) {
      pending.current = null;
      return;
    }
    if (area.value !== wanted.text) return;
    pending.current = null;
    if (wanted.focus) area.focus();
    area.setSelectionRange(wanted.caret, wanted.caret);
  });

  return (conversation: string, text: string, caret: number, focus = false) => {
    pending.current = { conversation, text, caret, focus };
  };
}
