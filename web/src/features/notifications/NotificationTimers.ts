/** How long a card stays. */
export const notificationLifetimeMs = 6_000;
/** The least a card has left when the stack stops being hovered. */
export const notificationResumeMinMs = 2_000;

interface CardTimer {
  cardId: string;
  remaining: number;
  started: number;
}

/**
 * One timer per shown conversation, on a clock the caller reads (`now` in
 * milliseconds). A pause freezes every timer; when it ends each card gets at
 * least `notificationResumeMinMs` more, so a card the user just looked at
 * does not vanish under the pointer as it leaves.
 */
export class NotificationTimers {
  readonly timers = new Map<string, CardTimer>();
  paused = false;

  sync(cards: ReadonlyArray<{ id: string; conversationId: string }>, now: number): void {
    const shown = new Set(cards.map((c) => c.conversationId));
    for (const conversationId of [...this.timers.keys()]) {
      if (!shown.has(conversationId)) this.timers.delete(conversationId);
    }
    for (const card of cards) {
      const timer = this.timers.get(card.conversationId);
      if (timer?.cardId === card.id) continue;
      this.timers.set(card.conversationId, { cardId: card.id, remaining: notificationLifetimeMs, started: now });
    }
  }

  setPaused(paused: boolean, now: number): void {
    if (paused === this.paused) return;
    this.paused = paused;
    for (const timer of this.timers.values()) {
      timer.remaining = paused
        ? Math.max(0, timer.remaining - (now - timer.started))
        : Math.max(notificationResumeMinMs, timer.remaining);
      timer.started = now;
    }
  }

  /** Milliseconds until the next card is due, or undefined when none runs. */
  nextDelay(now: number): number | undefined {
    if (this.paused || this.timers.size === 0) return undefined;
    let next = Infinity;
    for (const timer of this.timers.values()) next = Math.min(next, timer.remaining - (now - timer.started));
    return Math.max(0, next);
  }

  /** The ids of the cards whose time is up; their timers are gone. */
  takeExpired(now: number): string[] {
    if (this.paused) return [];
    const expired: string[] = [];
    for (const [conversationId, timer] of [...this.timers]) {
      if (now - timer.started >= timer.remaining) {
        this.timers.delete(conversationId);
        expired.push(timer.cardId);
      }
    }
    return expired;
  }
}
