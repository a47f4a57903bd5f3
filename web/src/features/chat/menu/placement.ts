/** Where a floating menu goes: at a point, or above (else below) an anchor, always kept inside the window. */

export const menuMargin = 8;

export interface MenuBox {
  width: number;
  height: number;
}

export interface AnchorBox {
  left: number;
  top: number;
  bottom: number;
}

export interface PlacementInput {
  x: number;
  y: number;
  menu: MenuBox;
  viewport: MenuBox;
  anchor?: AnchorBox | null;
}

export function placeMenu({ x, y, menu, viewport, anchor }: PlacementInput): { left: number; top: number } {
  const m = menuMargin;
  let left = x;
  let top = y;
  if (anchor) {
    left = anchor.left;
    top = anchor.top - menu.height - m;
    if (top < m && anchor.bottom + menu.height + m <= viewport.height) top = anchor.bottom + m;
  }
  left = Math.max(m, Math.min(left, viewport.width - menu.width - m));
  top = Math.max(m, Math.min(top, viewport.height - menu.height - m));
  return { left, top };
}
