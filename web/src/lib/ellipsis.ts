/** Shortens a long name in its middle, counting code points. */
export function middleEllipsis(name: string, limit = 40): string {
  const points = Array.from(name);
  if (points.length <= limit) return name;
  const keep = Math.max(1, Math.floor((limit - 3) / 2));
  return `${points.slice(0, keep).join("")}...${points.slice(points.length - keep).join("")}`;
}
