import type { LookedUpUser } from "../../service";

/** How long typing must pause before the number is looked up. */
export const lookupDelayMs = 350;
export const minNumberLength = 3;
export const maxNumberLength = 11;

export type LookupState =
  | { kind: "idle" }
  | { kind: "tooShort" }
  | { kind: "self" }
  | { kind: "looking" }
  | { kind: "found"; user: LookedUpUser }
  | { kind: "notFound" }
  | { kind: "sent"; user: LookedUpUser };

/** The number field keeps ASCII digits only, at most eleven. */
export function numberFieldText(typed: string): string {
  return typed.replace(/[^0-9]/g, "").slice(0, maxNumberLength);
}

/** What the field's text means before any request: a state, or null when it is to be looked up. */
export function classifyNumber(query: string, ownNumber: string): LookupState | null {
  const text = query.trim();
  if (text === "") return { kind: "idle" };
  if (text.length < minNumberLength) return { kind: "tooShort" };
  if (text === ownNumber) return { kind: "self" };
  return null;
}

export interface ContactLookupDeps {
  lookup: (number: string) => Promise<LookedUpUser>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

/**
 * The debounced lookup behind the add-contact dialog. Each keystroke and each
 * lookup starts a new round; an answer of an older round is dropped, so a
 * slow answer for an earlier number never shows (or receives a request as)
 * the wrong user.
 */
export class ContactLookup {
  private timer: unknown = null;
  private round = 0;
  private disposed = false;

  constructor(
    private readonly deps: ContactLookupDeps,
    private readonly ownNumber: () => string,
    private readonly show: (state: LookupState) => void,
  ) {}

  /** The field changed to `query` (already filtered). */
  typed(query: string): void {
    this.cancel();
    const state = classifyNumber(query, this.ownNumber());
    if (state) {
      this.show(state);
      return;
    }
    this.show({ kind: "looking" });
    const text = query.trim();
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      void this.run(text);
    }, lookupDelayMs);
  }

  /** Enter or the search button: at once, when the number may be looked up. */
  submit(query: string): void {
    if (classifyNumber(query, this.ownNumber())) return;
    void this.run(query.trim());
  }

  async run(number: string): Promise<void> {
    this.cancel();
    const round = this.round;
    this.show({ kind: "looking" });
    let next: LookupState;
    try {
      next = { kind: "found", user: await this.deps.lookup(number) };
    } catch {
      next = { kind: "notFound" };
    }
    if (round === this.round && !this.disposed) this.show(next);
  }

  /** Ends the pending timer and makes every answer in flight stale. */
  cancel(): void {
    this.round += 1;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }
}
