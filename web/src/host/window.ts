import { listen, windowFocusEvent, type UnlistenFn, type WindowFocusPayload } from "./events";
import { invoke } from "./invoke";

/**
 * Operations on the window the page runs in. Each rejects with the host's
 * error text. `startDragging` is meant for a primary-button press: the move
 * begins with the pointer's next motion while the button is held, so a click
 * or double click on the same spot still reaches the page.
 */
export const currentWindow = {
  close: () => invoke("close"),
  isFocused: () => invoke("is_focused"),
  minimize: () => invoke("minimize"),
  startDragging: () => invoke("start_dragging"),
  toggleMaximize: () => invoke("toggle_maximize"),
  /** Calls `handler` with the new focus each time the window gains or loses it. */
  onFocusChanged: (handler: (focused: boolean) => void): Promise<UnlistenFn> =>
    listen<WindowFocusPayload>(windowFocusEvent, (payload) => handler(payload.focused === true)),
};
