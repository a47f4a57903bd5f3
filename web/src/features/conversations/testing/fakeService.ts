import { ApiError, type ApiRequestOptions } from "../../../service";
import type { Message } from "../../../service";
import { compareSeq } from "../../../lib/seq";

/**
 * An in-memory message service for the engine's tests: the message paths of
 * the real service over per-conversation lists, with every request logged.
 */
export class FakeMessageService {
  readonly messages = new Map<string, Message[]>();
  readonly log: string[] = [];
  readonly missing = new Set<string>();
  /** Answers by path prefix that win over the lists (a function may throw). */
  readonly overrides: Array<{ prefix: string; answer: (path: string, options: ApiRequestOptions) => unknown }> = [];
  private held: Array<{ release: () => void }> = [];
  hold = false;
  /** Beyond this many requests nothing answers, so a request loop shows as a long log instead of a hang. */
  maxRequests = 200;

  put(conversationId: string, list: Message[]): void {
    this.messages.set(
      conversationId,
      [...list].sort((a, b) => compareSeq(a.seq, b.seq)),
    );
  }

  /**
   * For an override: what the lists answer for `path`, the overrides passed
   * by and the request not logged again (the call that reached the override
   * logged it already).
   */
  fallThrough = <T>(path: string, options: ApiRequestOptions = {}): Promise<T> => {
    const overrides = this.overrides.splice(0);
    const logged = this.log.length;
    const answer = this.request<T>(path, options);
    this.log.splice(logged, 1);
    this.overrides.push(...overrides);
    return answer;
  };

  release(): void {
    for (const h of this.held.splice(0)) h.release();
  }

  request = async <T>(path: string, options: ApiRequestOptions = {}): Promise<T> => {
    this.log.push(options.method && options.method !== "GET" ? `${options.method} ${path}` : path);
    if (this.log.length > this.maxRequests) return new Promise<T>(() => {});
    if (this.hold) await new Promise<void>((release) => this.held.push({ release }));
    if (options.signal?.aborted) throw new DOMException("aborted", "AbortError");
    for (const o of this.overrides) if (path.startsWith(o.prefix)) return (await o.answer(path, options)) as T;
    const url = new URL(path, "http://service/");
    const match = /^\/conversations\/([^/]+)\/(messages|recalls)$/.exec(url.pathname);
    if (!match) throw new ApiError(404, "not_found");
    const id = decodeURIComponent(match[1]!);
    if (this.missing.has(id)) throw new ApiError(404, "conversation_not_found");
    const list = this.messages.get(id) ?? [];
    const q = url.searchParams;
    const limit = Number(q.get("limit") ?? 50);
    if (match[2] === "recalls") {
      const after = list.filter((m) => m.recalledAt && compareSeq(m.seq, q.get("afterSeq")) > 0);
      return { messages: after.slice(0, 200), hasMore: after.length > 200 } as T;
    }
    if (q.has("afterSeq")) {
      const after = list.filter((m) => compareSeq(m.seq, q.get("afterSeq")) > 0);
      return { messages: after.slice(0, limit), hasMore: after.length > limit } as T;
    }
    if (q.has("beforeSeq")) {
      const before = list.filter((m) => compareSeq(m.seq, q.get("beforeSeq")) < 0);
      return { messages: before.slice(-limit), hasMore: before.length > limit } as T;
    }
    const index = list.findIndex((m) => m.id === q.get("aroundMessageId"));
    if (index < 0) throw new ApiError(404, "message_not_found");
    const from = Math.max(0, index - 25);
    return { messages: list.slice(from, index + 25), hasOlder: from > 0, hasNewer: index + 25 < list.length } as T;
  };
}
