import { fireEvent } from "@testing-library/react";

/**
 * Scrolls `element` to `top` with a view `height` px high, as far as the test
 * engine allows: it lays nothing out, so the geometry the lists read is set
 * here and their scroll listeners told.
 */
export function scrollView(element: Element, top: number, height = 600): void {
  Object.defineProperty(element, "clientHeight", { configurable: true, value: height });
  Object.defineProperty(element, "scrollTop", { configurable: true, writable: true, value: top });
  fireEvent.scroll(element);
}
