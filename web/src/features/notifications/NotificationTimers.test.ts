import { describe, expect, test } from "vitest";
import { NotificationTimers } from "./NotificationTimers";

const card = (id: string, conversationId = `c-${id}`) => ({ id, conversationId });

describe("NotificationTimers", () => {
  test("a card is due 6 s after it appears", () => {
    const timers = new NotificationTimers();
    timers.sync([card("a")], 1_000);
    expect(timers.nextDelay(1_000)).toBe(6_000);
    expect(timers.takeExpired(6_999)).toEqual([]);
    expect(timers.takeExpired(7_000)).toEqual(["a"]);
    expect(timers.nextDelay(7_000)).toBeUndefined();
  });

  // hover at, leave at → the time left after leaving
  test.each<[number, number, number]>([
    [5_000, 5_500, 2_000],
    [5_000, 60_000, 2_000],
    [1_000, 9_000, 5_000],
    [5_999, 6_500, 2_000],
  ])("hovered at %i ms and left at %i ms, the card has %i ms left", (hoverAt, leaveAt, left) => {
    const timers = new NotificationTimers();
    timers.sync([card("a")], 0);
    timers.setPaused(true, hoverAt);
    expect(timers.nextDelay(leaveAt)).toBeUndefined();
    expect(timers.takeExpired(leaveAt)).toEqual([]);
    timers.setPaused(false, leaveAt);
    expect(timers.nextDelay(leaveAt)).toBe(left);
    expect(timers.takeExpired(leaveAt + left - 1)).toEqual([]);
    expect(timers.takeExpired(leaveAt + left)).toEqual(["a"]);
  });

  test("a repeated pause or resume changes nothing", () => {
    const timers = new NotificationTimers();
    timers.sync([card("a")], 0);
    timers.setPaused(false, 4_000);
    expect(timers.nextDelay(4_000)).toBe(2_000);
    timers.setPaused(true, 4_000);
    timers.setPaused(true, 5_000);
    timers.setPaused(false, 9_000);
    expect(timers.nextDelay(9_000)).toBe(2_000);
  });

  test("a card that stays keeps its timer; a newer card of its conversation starts afresh; a gone one is dropped", () => {
    const timers = new NotificationTimers();
    timers.sync([card("a", "c1"), card("b", "c2")], 0);
    timers.sync([card("a", "c1"), card("b2", "c2")], 4_000);
    expect(timers.takeExpired(6_000)).toEqual(["a"]);
    timers.sync([card("b2", "c2")], 6_000);
    expect(timers.nextDelay(6_000)).toBe(4_000);
    timers.sync([], 7_000);
    expect(timers.nextDelay(7_000)).toBeUndefined();
  });
});
