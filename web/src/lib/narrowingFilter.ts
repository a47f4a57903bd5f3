/**
 * A list's search filtered again at every key. While the user types on,
 * the query only grows (a character added at its end or inside it), and an
 * entry whose text holds the longer query also holds the shorter one: what
 * matches now is among what matched at the previous key, so that answer is
 * filtered instead of the whole list. Only for searches that test whether
 * an entry's texts hold the query.
 *
 * Returns a function of the list and the query that keeps its last answer;
 * a new list (a new array) starts again from the whole of it.
 */
export function narrowingFilter<T>(
  matches: (entry: T, query: string) => boolean,
): (list: readonly T[], query: string) => T[] {
  let last: { list: readonly T[]; query: string; found: T[] } | null = null;
  return (list, query) => {
    if (last !== null && last.list === list && last.query === query) return last.found;
    const from = last !== null && last.list === list && query.includes(last.query) ? last.found : list;
    const found = from.filter((entry) => matches(entry, query));
    last = { list, query, found };
    return found;
  };
}
