import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { formatListTime, formatMessageTime } from "./time";

// The formats depend on the local calendar: pin the zone for each table (the
// test run pins Asia/Shanghai as its default; Berlin has daylight saving).
function inZone(zone: string) {
  let previous: string | undefined;
  beforeAll(() => {
    previous = process.env.TZ;
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = previous;
  });
}

describe("in Asia/Shanghai, now Wednesday 2026-06-17 10:30", () => {
  inZone("Asia/Shanghai");
  const now = () => new Date("2026-06-17T10:30:00+08:00");

  test.each([
    ["today, earlier", "2026-06-17T09:07:00+08:00", "09:07", "09:07"],
    ["today at midnight", "2026-06-17T00:00:00+08:00", "00:00", "00:00"],
    ["later than now today (clock skew)", "2026-06-17T23:10:00+08:00", "23:10", "23:10"],
    ["yesterday 23:59", "2026-06-16T23:59:00+08:00", "昨天", "昨天 23:59"],
    ["yesterday at midnight", "2026-06-16T00:00:00+08:00", "昨天", "昨天 00:00"],
    ["the last minute of two days ago", "2026-06-15T23:59:00+08:00", "周一", "周一 23:59"],
    ["six days ago at 00:00", "2026-06-11T00:00:00+08:00", "周四", "周四 00:00"],
    ["seven days ago", "2026-06-10T23:59:00+08:00", "6月10日", "6月10号 23:59"],
    ["5 March this year", "2026-03-05T09:07:00+08:00", "3月5日", "3月5号 09:07"],
    ["5 March 2025", "2025-03-05T09:07:00+08:00", "2025/3/5", "2025年3月5号 09:07"],
    ["the same instant written in UTC", "2026-06-17T01:07:00Z", "09:07", "09:07"],
    ["fractions of a second", "2026-06-16T15:59:59.999Z", "昨天", "昨天 23:59"],
  ])("%s", (_name, value, list, divider) => {
    expect(formatListTime(value, now())).toBe(list);
    expect(formatMessageTime(value, now())).toBe(divider);
  });

  test.each([
    ["unparsable", "not a time", ""],
    ["empty", "", ""],
    ["absent", undefined, ""],
    ["absent (null)", null, ""],
  ])("%s gives the empty text", (_name, value, expected) => {
    expect(formatListTime(value, now())).toBe(expected);
    expect(formatMessageTime(value, now())).toBe(expected);
  });

  test("the default clock is the current time", () => {
    expect(formatListTime(new Date().toISOString())).toMatch(/^\d\d:\d\d$/);
  });
});

describe("around daylight-saving changes in Europe/Berlin the calendar decides", () => {
  inZone("Europe/Berlin");

  test.each([
    // The 29th of March 2026 has 23 hours: 24 hours before the 30th's midnight is the 28th at 23:00.
    [
      "after spring forward, the day before yesterday late",
      "2026-03-30T10:00:00+02:00",
      "2026-03-28T23:30:00+01:00",
      "周六",
      "周六 23:30",
    ],
    [
      "after spring forward, yesterday early",
      "2026-03-30T10:00:00+02:00",
      "2026-03-29T00:10:00+01:00",
      "昨天",
      "昨天 00:10",
    ],
    // The 25th of October 2026 has 25 hours: 24 hours before the 26th's midnight is the 25th at 01:00.
    [
      "after fall back, yesterday just after midnight",
      "2026-10-26T10:00:00+01:00",
      "2026-10-25T00:30:00+02:00",
      "昨天",
      "昨天 00:30",
    ],
    [
      "after fall back, the day before yesterday",
      "2026-10-26T10:00:00+01:00",
      "2026-10-24T23:30:00+02:00",
      "周六",
      "周六 23:30",
    ],
    [
      "six days before, across the change",
      "2026-04-03T08:00:00+02:00",
      "2026-03-28T00:00:00+01:00",
      "周六",
      "周六 00:00",
    ],
  ])("%s", (_name, now, value, list, divider) => {
    expect(formatListTime(value, new Date(now))).toBe(list);
    expect(formatMessageTime(value, new Date(now))).toBe(divider);
  });
});
