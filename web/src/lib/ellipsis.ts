/** Shortens a long name in its middle, counting code points; the result never exceeds `limit` code points. */
export function middleEllipsis(name: string, limit = 40): string {
  const points = Array.from(name);
  if (points.length <= limit) return name;
  const keep = Math.floor((limit - 3) / 2);
  if (keep >= 1) return `${points.slice(0, keep).join("")}...${points.slice(points.length - keep).join("")}`;
  // Too short a limit for both ends: the start alone, with the dots only where they fit beside it.
  if (limit >= 4) return `${points.slice(0, limit - 3).join("")}...`;
  return points.slice(0, Math.max(0, limit)).join("");
}
