/**
 * The page-wide stack of open dialogs. Dialogs asked to open in the same task
 * are shown together, outside-in; only the top dialog and the title bar take
 * input, and everything a dialog changed on the page is put back exactly when
 * the last one closes.
 */
import { focusWithoutScroll, initialFocusTarget } from "./focus";

export interface ModalEntry {
  dialog: HTMLDialogElement;
  /** The layer holding the dialog (a child of the desktop frame when there is one). */
  layer: HTMLElement;
  depth: number;
  isBusy(): boolean;
  requestClose(): void;
  /** Set while the dialog is shown. */
  returnFocus?: Element | null;
}

const stack: ModalEntry[] = [];
let queue: ModalEntry[] = [];
let flushScheduled = false;
let savedBodyOverflow: string | null = null;
const savedInert = new Map<Element, Map<Element, boolean>>();
let keyListenerInstalled = false;

export function modalStack(): readonly ModalEntry[] {
  return stack;
}

export function topModal(): ModalEntry | undefined {
  return stack[stack.length - 1];
}

export function isTopModal(entry: ModalEntry): boolean {
  return topModal() === entry;
}

function frameOf(entry: ModalEntry): Element | null {
  const parent = entry.layer.parentElement;
  return parent && parent.classList.contains("desktop-app-frame") ? parent : null;
}

function allFrames(): Element[] {
  const frames = new Set<Element>(document.querySelectorAll(".desktop-app-frame"));
  for (const frame of savedInert.keys()) frames.add(frame);
  return [...frames];
}

/** Makes everything in each frame but the title bar and the top dialog's layer inert. */
function updateInert(): void {
  const top = topModal();
  for (const frame of allFrames()) {
    const layers = stack.filter((entry) => frameOf(entry) === frame).map((entry) => entry.layer);
    if (layers.length === 0) {
      const saved = savedInert.get(frame);
      if (saved) {
        for (const [child, inert] of saved) child.toggleAttribute("inert", inert);
        savedInert.delete(frame);
      }
      continue;
    }
    let saved = savedInert.get(frame);
    if (!saved) {
      saved = new Map();
      savedInert.set(frame, saved);
    }
    for (const child of frame.children) {
      if (child.classList.contains("desktop-titlebar")) continue;
      if (!saved.has(child)) saved.set(child, child.hasAttribute("inert"));
      child.toggleAttribute("inert", !(top && top.layer === child));
    }
  }
}

function onDocumentKeyDown(event: KeyboardEvent): void {
  if (event.key !== "Escape") return;
  const top = topModal();
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  if (!top.isBusy()) top.requestClose();
}

function installKeyListener(): void {
  if (keyListenerInstalled) return;
  keyListenerInstalled = true;
  document.addEventListener("keydown", onDocumentKeyDown, true);
}

// Installed when the kit loads, so it runs ahead of the screens' own key handlers.
if (typeof document !== "undefined") installKeyListener();

// The last element that held the focus: a dialog opened from a control that
// dropped it on the way (a button disabled while it loads what the dialog
// shows) gives it back there, not to the page itself.
let lastFocused: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      if (event.target instanceof HTMLElement && event.target !== document.body) lastFocused = event.target;
    },
    true,
  );
}

function showDialog(entry: ModalEntry): void {
  const active = document.activeElement;
  const dropped = active === null || active === document.body;
  entry.returnFocus = dropped && lastFocused?.isConnected && !entry.dialog.contains(lastFocused) ? lastFocused : active;
  if (stack.length === 0) {
    savedBodyOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
  }
  stack.push(entry);
  updateInert();
  const dialog = entry.dialog;
  if (typeof dialog.show === "function") dialog.show();
  else dialog.setAttribute("open", "");
  focusWithoutScroll(initialFocusTarget(dialog));
}

function flush(): void {
  flushScheduled = false;
  const batch = queue;
  queue = [];
  batch.sort((a, b) => {
    if (a.depth !== b.depth) return a.depth - b.depth;
    if (a.layer.contains(b.layer) || a.dialog.contains(b.dialog)) return -1;
    if (b.layer.contains(a.layer) || b.dialog.contains(a.dialog)) return 1;
    return 0;
  });
  for (const entry of batch) showDialog(entry);
}

/** Asks for a dialog to be shown at the end of the current task. */
export function openModal(entry: ModalEntry): void {
  queue.push(entry);
  if (!flushScheduled) {
    flushScheduled = true;
    queueMicrotask(flush);
  }
}

/** Takes a dialog off the page's stack (or out of the queue if it never opened). */
export function closeModal(entry: ModalEntry): void {
  const queued = queue.indexOf(entry);
  if (queued >= 0) queue.splice(queued, 1);
  const index = stack.indexOf(entry);
  if (index < 0) return;
  const wasTop = index === stack.length - 1;
  stack.splice(index, 1);
  const dialog = entry.dialog;
  if (typeof dialog.close === "function") dialog.close();
  else dialog.removeAttribute("open");
  updateInert();
  if (stack.length === 0 && savedBodyOverflow !== null) {
    document.body.style.overflow = savedBodyOverflow;
    savedBodyOverflow = null;
  }
  const returnTo = entry.returnFocus;
  entry.returnFocus = undefined;
  if (!wasTop || !(returnTo instanceof HTMLElement)) return;
  setTimeout(() => {
    if (!returnTo.isConnected || returnTo.closest("[inert]")) return;
    focusWithoutScroll(returnTo);
  }, 0);
}

/** Keeps Tab and Shift+Tab inside the dialog; returns true when it moved the focus. */
export function trapTab(
  dialog: HTMLElement,
  event: { key: string; shiftKey: boolean; preventDefault(): void },
  focusables: HTMLElement[],
): boolean {
  if (event.key !== "Tab") return false;
  if (focusables.length === 0) {
    event.preventDefault();
    focusWithoutScroll(dialog);
    return true;
  }
  const first = focusables[0];
  const last = focusables[focusables.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || active === dialog)) {
    event.preventDefault();
    focusWithoutScroll(last);
    return true;
  }
  if (!event.shiftKey && active === last) {
    event.preventDefault();
    focusWithoutScroll(first);
    return true;
  }
  return false;
}
