import type { Message } from "../../service";
import type { MergedChanges } from "./listing";
import { markRecalledQuotes, mergeInto, pageJoiningEnd, recalledIds } from "./rules";

/**
 * Every conversation's merged messages, as the engine's snapshots hand them
 * to the screens: a snapshot's map and lists never change after it took
 * them. What is merged after a snapshot goes into a copy of the map (one
 * per snapshot, not one per page, for a map of thousands of conversations),
 * and a page that joins the end of a list made since then is pushed onto it:
 * a history fetched page by page then costs each page its own messages, not
 * a copy of everything held before it (100,000 messages are 500 pages).
 */
export class MergedStore {
  private map = new Map<string, Message[]>();
  /** The map as changed since the last snapshot took it, when no snapshot holds it yet. */
  private draft: Map<string, Message[]> | null = null;
  /** Lists made since the last snapshot that nobody outside has seen, with the ids of their recalled messages. */
  private unseen = new WeakMap<Message[], ReadonlySet<string>>();
  /** The map the last snapshot took, and the conversations merged into since. */
  private shown: ReadonlyMap<string, readonly Message[]> = this.map;
  private changedSinceShown = new Set<string>();

  /** The map as it is; whoever keeps it calls `taken` first. */
  get current(): ReadonlyMap<string, Message[]> {
    return this.map;
  }

  /** Whether something was merged since the last snapshot. */
  get pending(): boolean {
    return this.draft !== null;
  }

  /** One conversation's list, for a reader that may keep it. */
  handOut(conversationId: string): Message[] {
    const list = this.map.get(conversationId);
    if (list === undefined) return [];
    this.unseen.delete(list);
    return list;
  }

  /** A snapshot takes the map as it is now: later merges copy what they change. */
  taken(): MergedChanges {
    this.draft = null;
    this.unseen = new WeakMap();
    const changes = { from: this.shown, ids: this.changedSinceShown };
    this.shown = this.map;
    this.changedSinceShown = new Set();
    return changes;
  }

  merge(conversationId: string, messages: readonly Message[]): void {
    this.changedSinceShown.add(conversationId);
    const held = this.map.get(conversationId) ?? [];
    const recalledInHeld = this.unseen.get(held);
    const joining = recalledInHeld === undefined ? null : pageJoiningEnd(held, messages, recalledInHeld);
    if (joining !== null) {
      for (const message of joining) held.push(message);
      if (this.draft !== null) return;
    }
    const next = joining !== null ? held : markRecalledQuotes(mergeInto(held, messages));
    if (next !== held) this.unseen.set(next, recalledIds(next));
    const map = this.draft ?? new Map(this.map);
    map.set(conversationId, next);
    this.map = map;
    this.draft = map;
  }
}
