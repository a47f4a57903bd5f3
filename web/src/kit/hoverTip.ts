/**
 * The web view draws a hover tip (an element's title) in a window of its own
 * and looks again at what lies under the pointer only when the pointer moves
 * or something under it scrolls. A dialog that opens while the pointer rests
 * would keep the tip of the button that opened it drawn over itself, so a
 * box that takes no pointer events is laid over the page and scrolled by one
 * pixel: the web view then looks under the pointer again, puts the old tip
 * away (or shows the tip of what is there now), and the box goes.
 */
export function refreshHoverTip(): void {
  if (typeof document === "undefined" || !document.body) return;
  const box = document.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText =
    "position:fixed;inset:0;overflow:scroll;opacity:0;pointer-events:none;z-index:2147483647;scrollbar-width:none";
  const filler = document.createElement("div");
  filler.style.height = "200%";
  box.append(filler);
  document.body.append(box);
  const remove = () => box.remove();
  box.addEventListener("scroll", () => requestAnimationFrame(remove), { once: true });
  requestAnimationFrame(() => {
    box.scrollTop = 1;
  });
  // A page that draws no frames (hidden) never scrolls it.
  setTimeout(remove, 1000);
}
