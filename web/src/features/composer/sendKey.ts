/** The parts of a key event the send key looks at. */
export interface SendKeyEvent {
  key: string;
  keyCode?: number;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

/**
 * Whether a key press sends. Never while an input method composes (browsers
 * report that as the composing flag or as key code 229), never with Shift or
 * Alt; with the Ctrl+Enter preference only Ctrl/Meta+Enter sends, without it
 * only a plain Enter does.
 */
export function isSendKey(event: SendKeyEvent, ctrlEnter: boolean): boolean {
  if (event.key !== "Enter") return false;
  if (event.isComposing || event.keyCode === 229) return false;
  if (event.shiftKey || event.altKey) return false;
  const withCtrl = event.ctrlKey || event.metaKey;
  return ctrlEnter ? withCtrl : !withCtrl;
}
