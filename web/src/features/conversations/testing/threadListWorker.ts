import type { ListWorker } from "../listAnswer";
import { ListFingerprints, type ListDiff, type ListWorkerMessage } from "../listFingerprints";

/** The list worker run on the test's own thread, its messages copied both ways as a real one's are. */
export class ThreadWorker implements ListWorker {
  onmessage: ((event: MessageEvent<ListDiff>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  replies: ListDiff[] = [];
  private readonly prints = new ListFingerprints();

  constructor(private readonly failAt = Infinity) {}

  postMessage(message: ListWorkerMessage): void {
    const bytes = "bytes" in message ? message.bytes.slice(0) : null;
    void Promise.resolve().then(() => {
      if (this.terminated) return;
      if (bytes === null) return this.prints.forget();
      if (this.replies.length >= this.failAt) {
        const event = new ErrorEvent("error", { message: "the worker went away", cancelable: true });
        return this.onerror?.(event);
      }
      const diff = this.prints.diff(new TextDecoder().decode(bytes));
      this.replies.push(diff);
      this.onmessage?.({ data: JSON.parse(JSON.stringify(diff)) as ListDiff } as MessageEvent<ListDiff>);
    });
  }

  terminate(): void {
    this.terminated = true;
  }
}
