import { expect, test } from "vitest";
import { positionForThumb, scrollbarGeometry, trackLength } from "./scrollbarGeometry";

test.each([
  // name, box, both axes, view, content, position, reversed -> track, thumb, travel, offset, range
  {
    name: "one axis, tenth of the content",
    box: 400,
    both: false,
    view: 400,
    content: 4000,
    pos: 0,
    rev: false,
    track: 392,
    thumb: 39.2,
    range: 3600,
    offset: 0,
  },
  {
    name: "long content keeps the minimum thumb",
    box: 400,
    both: false,
    view: 400,
    content: 100000,
    pos: 0,
    rev: false,
    track: 392,
    thumb: 32,
    range: 99600,
    offset: 0,
  },
  {
    name: "both axes shorten the track by 12",
    box: 400,
    both: true,
    view: 400,
    content: 4000,
    pos: 3600,
    rev: false,
    track: 380,
    thumb: 38,
    range: 3600,
    offset: 342,
  },
  {
    name: "halfway",
    box: 400,
    both: false,
    view: 400,
    content: 800,
    pos: 200,
    rev: false,
    track: 392,
    thumb: 196,
    range: 400,
    offset: 98,
  },
  {
    name: "overscrolled position clamps",
    box: 400,
    both: false,
    view: 400,
    content: 800,
    pos: 900,
    rev: false,
    track: 392,
    thumb: 196,
    range: 400,
    offset: 196,
  },
  {
    name: "negative position clamps",
    box: 400,
    both: false,
    view: 400,
    content: 800,
    pos: -50,
    rev: false,
    track: 392,
    thumb: 196,
    range: 400,
    offset: 0,
  },
  {
    name: "no overflow",
    box: 400,
    both: false,
    view: 400,
    content: 400,
    pos: 0,
    rev: false,
    track: 392,
    thumb: 392,
    range: 0,
    offset: 0,
  },
  {
    name: "zero view fills the track",
    box: 400,
    both: false,
    view: 0,
    content: 500,
    pos: 0,
    rev: false,
    track: 392,
    thumb: 392,
    range: 500,
    offset: 0,
  },
  {
    name: "tiny box",
    box: 6,
    both: true,
    view: 6,
    content: 100,
    pos: 10,
    rev: false,
    track: 0,
    thumb: 0,
    range: 94,
    offset: 0,
  },
  {
    name: "track shorter than the minimum thumb",
    box: 30,
    both: false,
    view: 30,
    content: 3000,
    pos: 1000,
    rev: false,
    track: 22,
    thumb: 22,
    range: 2970,
    offset: 0,
  },
  {
    name: "right-to-left at the start",
    box: 400,
    both: false,
    view: 400,
    content: 800,
    pos: 0,
    rev: true,
    track: 392,
    thumb: 196,
    range: 400,
    offset: 196,
  },
  {
    name: "right-to-left at the far end",
    box: 400,
    both: false,
    view: 400,
    content: 800,
    pos: -400,
    rev: true,
    track: 392,
    thumb: 196,
    range: 400,
    offset: 0,
  },
])("$name", ({ box, both, view, content, pos, rev, track, thumb, range, offset }) => {
  const length = trackLength(box, both);
  expect(length).toBe(track);
  const geometry = scrollbarGeometry(length, view, content, pos, rev);
  expect(geometry.range).toBe(range);
  expect(geometry.thumb).toBeCloseTo(thumb, 6);
  expect(geometry.travel).toBeCloseTo(track - thumb, 6);
  expect(geometry.offset).toBeCloseTo(offset, 6);
});

test.each([
  { rev: false, pos: 0 },
  { rev: false, pos: 1234 },
  { rev: false, pos: 3600 },
  { rev: true, pos: 0 },
  { rev: true, pos: -1800 },
  { rev: true, pos: -3600 },
])("a thumb placed at its offset maps back to the position (reversed $rev, $pos)", ({ rev, pos }) => {
  const geometry = scrollbarGeometry(392, 400, 4000, pos, rev);
  expect(positionForThumb(geometry.offset, geometry, rev)).toBeCloseTo(pos, 6);
});

test("a thumb dragged past either end stops at the ends", () => {
  const geometry = scrollbarGeometry(392, 400, 4000, 0);
  expect(positionForThumb(-100, geometry)).toBe(0);
  expect(positionForThumb(10000, geometry)).toBe(3600);
  expect(positionForThumb(50, scrollbarGeometry(392, 400, 400, 0))).toBe(0);
});
