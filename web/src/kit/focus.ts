/** Focus helpers shared by the dialogs. */

const focusableSelector = "button, input, select, textarea, a[href], [tabindex]";

function isRendered(element: HTMLElement): boolean {
  if (element.closest("[hidden]")) return false;
  const check = (element as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof check === "function" ? check.call(element) : true;
}

function isDisabled(element: HTMLElement): boolean {
  return (element as HTMLButtonElement).disabled === true || element.closest("fieldset:disabled") !== null;
}

/** The focusable elements of a dialog that belong to it and not to a dialog nested in it. */
export function focusableElements(dialog: HTMLElement): HTMLElement[] {
  const found: HTMLElement[] = [];
  for (const element of dialog.querySelectorAll<HTMLElement>(focusableSelector)) {
    if (element.tabIndex < 0) continue;
    if (isDisabled(element)) continue;
    if (element.closest("dialog") !== dialog) continue;
    if (!isRendered(element)) continue;
    found.push(element);
  }
  return found;
}

export function prefersCoarsePointer(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

function isTextEntry(element: HTMLElement): boolean {
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLSelectElement ||
    element.isContentEditable
  );
}

/** The element that takes the focus when the dialog opens. */
export function initialFocusTarget(dialog: HTMLElement): HTMLElement {
  const candidates = focusableElements(dialog);
  const marked = candidates.find((el) => el.hasAttribute("data-initial-focus") || el.hasAttribute("autofocus"));
  if (marked) return marked;
  if (!prefersCoarsePointer()) {
    const entry = candidates.find((el) => el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement);
    if (entry) return entry;
  }
  const other = candidates.find((el) => !isTextEntry(el));
  return other ?? dialog;
}

export function focusWithoutScroll(element: HTMLElement): void {
  try {
    element.focus({ preventScroll: true });
  } catch {
    element.focus();
  }
}
