// Injected failures and stalls of chosen routes, set through the test control.
export interface Rule {
  id: number;
  action: "fail" | "stall";
  method: string | null;
  pattern: RegExp;
  path: string;
  status: number;
  error: string;
  /** How many more requests it applies to; null for all. */
  remaining: number | null;
  /** How many more matching requests pass untouched before it applies (a cut at the n-th step of a sequence). */
  skip: number;
  delayMs: number | null;
  /** A stall that ends by closing the connection unanswered: the request never reached the service. */
  drop: boolean;
}

export interface RequestLogEntry {
  index: number;
  at: string;
  method: string;
  path: string;
  status: number;
  userId: string | null;
  origin: string | null;
}

/** "*" matches within one path segment, "**" across segments. */
export function globToRegExp(glob: string): RegExp {
  let source = "";
  for (let i = 0; i < glob.length; i++) {
    const ch = glob[i]!;
    if (ch === "*" && glob[i + 1] === "*") {
      source += ".*";
      i++;
    } else if (ch === "*") {
      source += "[^/]*";
    } else {
      source += ch.replace(/[.+?^${}()|[\]\\]/g, "\\$&");
    }
  }
  return new RegExp(`^${source}$`);
}

export class Rules {
  private rules: Rule[] = [];
  private nextId = 1;
  private waiters = new Set<() => void>();

  add(rule: Omit<Rule, "id" | "pattern">): Rule {
    const full: Rule = { ...rule, id: this.nextId++, pattern: globToRegExp(rule.path) };
    this.rules.push(full);
    return full;
  }

  /** Removes every rule and lets every stalled request go on. */
  clear(): void {
    this.rules = [];
    for (const wake of this.waiters) wake();
    this.waiters.clear();
  }

  list(): Rule[] {
    return [...this.rules];
  }

  /** The first rule that applies to this request, used up by one. */
  take(method: string, path: string): Rule | null {
    const rule = this.rules.find((r) => (r.method === null || r.method === method) && r.pattern.test(path));
    if (!rule) return null;
    if (rule.skip > 0) {
      rule.skip -= 1;
      return null;
    }
    if (rule.remaining !== null) {
      rule.remaining -= 1;
      if (rule.remaining <= 0) this.rules = this.rules.filter((r) => r !== rule);
    }
    return rule;
  }

  /** Waits out a stall: its delay, or until the rules are cleared. */
  stall(rule: Rule): Promise<void> {
    return new Promise((resolve) => {
      const wake = () => {
        this.waiters.delete(wake);
        clearTimeout(timer);
        resolve();
      };
      const timer = rule.delayMs === null ? undefined : setTimeout(wake, rule.delayMs);
      this.waiters.add(wake);
    });
  }
}
