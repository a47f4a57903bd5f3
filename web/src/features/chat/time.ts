/**
 * The two ways a time is written on the chat screens: the short stamp of a
 * conversation-list row and the time divider of the message list.
 *
 * "Today", "yesterday" and "this week" are calendar dates in the local time
 * zone. Counting 24-hour steps back from midnight would put the wrong label on
 * the days around a daylight-saving change (such a day is 23 or 25 hours long).
 */

const weekdayNames = ["日", "一", "二", "三", "四", "五", "六"];

const clockFormat = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit", hour12: false });

function parse(value: string | null | undefined): Date | null {
  if (typeof value !== "string" || value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Local midnight that began the calendar day `daysBack` days before the one holding `now`. */
function localMidnight(now: Date, daysBack: number): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack).getTime();
}

type Day = "today" | "yesterday" | "week" | "year" | "older";

function dayOf(date: Date, now: Date): Day {
  const t = date.getTime();
  if (t >= localMidnight(now, 0)) return "today";
  if (t >= localMidnight(now, 1)) return "yesterday";
  if (t >= localMidnight(now, 6)) return "week";
  if (date.getFullYear() === now.getFullYear()) return "year";
  return "older";
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** The stamp of a conversation-list row or a contact-request row. */
export function formatListTime(value: string | null | undefined, now: Date = new Date()): string {
  const date = parse(value);
  if (date === null) return "";
  switch (dayOf(date, now)) {
    case "today":
      return clockFormat.format(date);
    case "yesterday":
      return "昨天";
    case "week":
      return `周${weekdayNames[date.getDay()]}`;
    case "year":
      return `${date.getMonth() + 1}月${date.getDate()}日`;
    case "older":
      return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
  }
}

/** The text of a time divider in the message list. */
export function formatMessageTime(value: string | null | undefined, now: Date = new Date()): string {
  const date = parse(value);
  if (date === null) return "";
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`;
  switch (dayOf(date, now)) {
    case "today":
      return clock;
    case "yesterday":
      return `昨天 ${clock}`;
    case "week":
      return `周${weekdayNames[date.getDay()]} ${clock}`;
    case "year":
      return `${date.getMonth() + 1}月${date.getDate()}号 ${clock}`;
    case "older":
      return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}号 ${clock}`;
  }
}

/** The request time of the contact-request view: the full local date and time. */
export function formatFullTime(value: string | null | undefined): string {
  const date = parse(value);
  if (date === null) return "";
  return date.toLocaleString("zh-CN", { hour12: false });
}
