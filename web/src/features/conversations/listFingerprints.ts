/**
 * What the list reader's worker sends back for one answer of the conversation
 * list: each record's id in the answer's order (null for a record without a
 * text id), and the text of every record that differs from the one of its id
 * in the answer before, or is new; the others are the ones the page already
 * holds. An answer that holds no list is "malformed".
 */
export type ListDiff =
  { kind: "list"; ids: Array<string | null>; fresh: Array<[number, string]> } | { kind: "malformed" };

/** What the page sends the worker: an answer's bytes, or word to forget the answers before. */
export type ListWorkerMessage = { bytes: ArrayBuffer } | { forget: true };

const idOf = (entry: unknown): string | null => {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) return null;
  const id = (entry as Record<string, unknown>).id;
  return typeof id === "string" ? id : null;
};

/**
 * The texts of the records of the last list answer taken, by id, to tell the
 * records an answer changed from the ones it sends again as they were. Of two
 * records with one id only the first is kept; the second is always sent.
 */
export class ListFingerprints {
  private held = new Map<string, string>();

  diff(text: string): ListDiff {
    let answer: unknown;
    try {
      answer = JSON.parse(text);
    } catch {
      return { kind: "malformed" };
    }
    const entries =
      typeof answer === "object" && answer !== null && !Array.isArray(answer)
        ? (answer as Record<string, unknown>).conversations
        : undefined;
    if (!Array.isArray(entries)) return { kind: "malformed" };
    const next = new Map<string, string>();
    const ids: Array<string | null> = [];
    const fresh: Array<[number, string]> = [];
    for (let i = 0; i < entries.length; i += 1) {
      const entry: unknown = entries[i];
      const print = JSON.stringify(entry) ?? "null";
      const id = idOf(entry);
      ids.push(id);
      if (id === null || next.has(id)) {
        fresh.push([i, print]);
        continue;
      }
      next.set(id, print);
      if (this.held.get(id) !== print) fresh.push([i, print]);
    }
    // Only an answer that is taken replaces the one before: the page takes
    // every answer sent back, in order.
    this.held = next;
    return { kind: "list", ids, fresh };
  }

  forget(): void {
    this.held = new Map();
  }
}
