import { readMessagePage } from "../../service";
import type { Message } from "../../service";
import type { DecimalText } from "../../lib/seq";
import type { RequestFunction } from "./searchBackfill";

/** Conversations whose recalls are caught up at once (the web view keeps six connections to the service). */
export const recallSyncLanes = 3;

export interface RecallSyncDeps {
  request: RequestFunction;
  merge: (conversationId: string, messages: readonly Message[]) => void;
  alive: () => boolean;
}

/**
 * Catches up the recalls of conversations, a few conversations at a time
 * over every catch-up running: with thousands asked at once, the page's own
 * requests (the conversation the user opens, a group's members) waited
 * behind all of them for the few connections the web view keeps to the
 * service.
 */
export class RecallSync {
  private lanesFree = recallSyncLanes;
  private waiting: Array<() => void> = [];
  // A conversation still waiting for a lane is not queued again: when its turn
  // comes it fetches what a second request would (the sign-in asks for every
  // conversation twice within seconds, at start and when the realtime
  // connection is up).
  private waitingFor = new Map<string, Promise<void>>();
  private readonly deps: RecallSyncDeps;

  constructor(deps: RecallSyncDeps) {
    this.deps = deps;
  }

  sync = async (ids: readonly string[]): Promise<void> => {
    await Promise.all(ids.map((id) => this.queued(id).catch(() => undefined)));
  };

  private async syncOne(id: string): Promise<void> {
    let cursor: DecimalText = "0";
    for (;;) {
      const path = `/conversations/${encodeURIComponent(id)}/recalls?afterSeq=${cursor}`;
      const page = readMessagePage(await this.deps.request<unknown>(path), path);
      if (!this.deps.alive()) return;
      const { messages } = page;
      this.deps.merge(id, messages);
      if (messages.length === 0 || !page.hasMore) return;
      cursor = messages[messages.length - 1]!.seq;
    }
  }

  private async inLane<T>(work: () => Promise<T>): Promise<T> {
    if (this.lanesFree > 0) this.lanesFree -= 1;
    else await new Promise<void>((go) => this.waiting.push(go));
    try {
      return await work();
    } finally {
      const waiting = this.waiting.shift();
      if (waiting) waiting();
      else this.lanesFree += 1;
    }
  }

  private queued(id: string): Promise<void> {
    const waiting = this.waitingFor.get(id);
    if (waiting) return waiting;
    // The lane may start the work at once, before its promise is known here.
    const entry: { run?: Promise<void>; started: boolean } = { started: false };
    entry.run = this.inLane(() => {
      entry.started = true;
      if (entry.run !== undefined && this.waitingFor.get(id) === entry.run) this.waitingFor.delete(id);
      return this.syncOne(id);
    });
    if (!entry.started) this.waitingFor.set(id, entry.run);
    return entry.run;
  }
}
