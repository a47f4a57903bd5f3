import { readConversation } from "../../service";
import type { Conversation } from "../../service";
import type { ListDiff, ListWorkerMessage } from "./listFingerprints";

/**
 * One record of a list answer, as text: parsed when the poll reaches it, and
 * only once for as long as the service sends it unchanged.
 */
export class ListRecord {
  private parsed: Conversation | null | undefined;

  // The text is let go once parsed: the worker keeps its own copy to compare.
  constructor(private text: string) {}

  conversation(): Conversation | null {
    if (this.parsed === undefined) {
      let value: unknown = null;
      try {
        value = JSON.parse(this.text);
      } catch {
        // A record that is no JSON is a malformed record: left out like any other.
      }
      this.parsed = readConversation(value);
      this.text = "";
    }
    return this.parsed;
  }
}

/** The part of a Worker the reader uses; tests hand in one that runs on their own thread. */
export interface ListWorker {
  postMessage(message: ListWorkerMessage, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<ListDiff>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  terminate(): void;
}

const startWorker = (): ListWorker =>
  new Worker(new URL("./listAnswer.worker.ts", import.meta.url), { type: "module" }) as unknown as ListWorker;

/** The answer's JSON read on the page's thread, as the service client reads every other answer. */
function parseHere(bytes: ArrayBuffer): unknown {
  try {
    const text = new TextDecoder().decode(bytes);
    return text === "" ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

interface Waiting {
  bytes: ArrayBuffer | null;
  settle: (answer: unknown) => void;
}

/**
 * Reads the answers of the conversation list (several MB at thousands of
 * conversations) in a worker, so that neither the reading of their text nor
 * its parse holds the page's thread: the worker sends back the records'
 * order and only the records that changed since the answer before, and the
 * page keeps the others from that answer. What it gives the caller is the
 * answer's shape, `{ conversations: [...] }`, of `ListRecord`s.
 *
 * The worker and the page keep the answer before in step: the worker answers
 * in order and the page takes each answer it sends back at once, also one
 * that came too late for its request. Without a worker (none can start, or
 * it failed) the answers are read on the page's thread, as before.
 */
export class ListAnswerReader {
  /** undefined: not started yet; null: no worker, read here. */
  private worker: ListWorker | null | undefined;
  /** Whether the worker has answered once: its first messages keep a copy of their bytes for reading here. */
  private proven = false;
  private records = new Map<string, ListRecord>();
  private waiting: Waiting[] = [];

  constructor(private readonly createWorker: () => ListWorker = startWorker) {}

  /** Reads a successful answer of the list; a body that cannot be read or parsed is null, as in the service client. */
  read = async (response: Response): Promise<unknown> => {
    let bytes: ArrayBuffer;
    try {
      bytes = await response.arrayBuffer();
    } catch {
      return null;
    }
    const worker = this.started();
    if (worker === null) return parseHere(bytes);
    return new Promise<unknown>((settle) => {
      const kept = this.proven ? null : bytes;
      this.waiting.push({ bytes: kept, settle });
      try {
        if (kept === null) worker.postMessage({ bytes }, [bytes]);
        else worker.postMessage({ bytes });
      } catch {
        this.fail();
      }
    });
  };

  dispose(): void {
    this.worker?.terminate();
    this.worker = null;
    this.records = new Map();
    for (const waiting of this.waiting.splice(0)) waiting.settle(null);
  }

  private started(): ListWorker | null {
    if (this.worker !== undefined) return this.worker;
    try {
      const worker = this.createWorker();
      worker.onmessage = (event) => this.take(event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        this.fail();
      };
      this.worker = worker;
    } catch {
      this.worker = null;
    }
    return this.worker;
  }

  /** The worker is gone: what it had not answered is read here when its bytes are still held, else fails as unreadable. */
  private fail(): void {
    this.worker?.terminate();
    this.worker = null;
    this.records = new Map();
    for (const waiting of this.waiting.splice(0)) waiting.settle(waiting.bytes ? parseHere(waiting.bytes) : null);
  }

  private take(diff: ListDiff): void {
    this.proven = true;
    const waiting = this.waiting.shift();
    const answer = this.answerOf(diff);
    waiting?.settle(answer);
  }

  private answerOf(diff: ListDiff): unknown {
    if (diff.kind !== "list") return null;
    const fresh = new Map(diff.fresh);
    const records = new Map<string, ListRecord>();
    const conversations: ListRecord[] = [];
    for (let i = 0; i < diff.ids.length; i += 1) {
      const id = diff.ids[i] ?? null;
      const text = fresh.get(i);
      const record = text !== undefined ? new ListRecord(text) : id !== null ? this.records.get(id) : undefined;
      if (record === undefined) {
        // Out of step with the worker (it should never be): this answer
        // fails, and both start again from nothing.
        this.records = new Map();
        this.worker?.postMessage({ forget: true });
        return null;
      }
      if (id !== null && !records.has(id)) records.set(id, record);
      conversations.push(record);
    }
    this.records = records;
    return { conversations };
  }
}
