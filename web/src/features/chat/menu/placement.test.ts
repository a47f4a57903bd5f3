import { expect, test } from "vitest";
import { placeMenu } from "./placement";

const viewport = { width: 1280, height: 800 };
const menu = { width: 208, height: 160 };

test.each([
  ["at a point with room", { x: 100, y: 120 }, { left: 100, top: 120 }],
  ["at the lower right corner: moved up and left, 8 px inside", { x: 1279, y: 799 }, { left: 1064, top: 632 }],
  ["at the upper left corner: kept 8 px inside", { x: 0, y: 2 }, { left: 8, top: 8 }],
  ["right edge only", { x: 1200, y: 300 }, { left: 1064, top: 300 }],
])("%s", (_name, point, expected) => {
  expect(placeMenu({ ...point, menu, viewport })).toEqual(expected);
});

test("a menu taller than the window sticks to the top margin", () => {
  expect(placeMenu({ x: 10, y: 500, menu: { width: 208, height: 900 }, viewport })).toEqual({ left: 10, top: 8 });
});

test.each([
  ["above its button when there is room", { left: 300, top: 700, bottom: 736 }, { left: 300, top: 532 }],
  ["below when there is no room above and enough below", { left: 300, top: 40, bottom: 76 }, { left: 300, top: 84 }],
  ["above, clamped, when there is room on neither side", { left: 300, top: 100, bottom: 700 }, { left: 300, top: 8 }],
  ["its left edge kept inside the window", { left: 1250, top: 700, bottom: 736 }, { left: 1064, top: 532 }],
])("anchored: %s", (_name, anchor, expected) => {
  expect(placeMenu({ x: 0, y: 0, menu, viewport, anchor })).toEqual(expected);
});
