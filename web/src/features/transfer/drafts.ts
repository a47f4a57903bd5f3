import { useCallback, useEffect, useRef, useState } from "react";
import type { AttachmentDrafts, AttachmentSource, DraftAttachment, DraftState } from "../conversations";
import { usePendingOperations } from "../../kit";
import { asError, errorText } from "../../lib/errorText";
import { randomUuid } from "../../lib/uuid";
import { releaseSource, toBlob, type FileLike } from "./fileBridge";
import { fileDigest } from "./fileDigest";
import { previewSizeLimit } from "./fileCard";
import { draftTexts } from "./texts";

export const maxFileSize = 1_099_511_627_776;
export { previewSizeLimit };

/** Whether a file is already attached: same name and size first, then the same content. */
export async function isDuplicateAttachment(
  file: FileLike,
  others: readonly FileLike[],
  digest: (file: FileLike) => Promise<string> = fileDigest,
): Promise<boolean> {
  const candidates = others.filter((o) => o.name === file.name && o.size === file.size);
  if (candidates.length === 0) return false;
  const own = await digest(file);
  for (const other of candidates) {
    if ((await digest(other)) === own) return true;
  }
  return false;
}

export interface DraftServices {
  digest: (file: FileLike) => Promise<string>;
  toBlob: (source: FileLike) => Promise<Blob>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  randomUuid: () => string;
}

const defaultServices: DraftServices = {
  digest: fileDigest,
  toBlob: (source) => toBlob(source),
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  randomUuid,
};

/** One conversation's draft, with the generation that a `take` replaces. */
interface HeldDraft {
  state: DraftState;
  generation: number;
}

/**
 * The drafts of every conversation of a screen: text, attachments, the
 * count of files still being checked and a notice line. Checks of one
 * conversation run strictly one after the other.
 */
export class DraftBook {
  private readonly drafts = new Map<string, HeldDraft>();
  private readonly queues = new Map<string, Promise<void>>();
  private generations = 0;
  alive = true;

  constructor(
    private readonly onChange: () => void,
    private readonly services: DraftServices = defaultServices,
    private readonly begin: () => () => void = () => () => {},
  ) {}

  private held(id: string): HeldDraft {
    let held = this.drafts.get(id);
    if (!held) {
      held = { state: { text: "", attachments: [], checking: 0, notice: "" }, generation: ++this.generations };
      this.drafts.set(id, held);
    }
    return held;
  }

  get = (id: string): DraftState => this.held(id).state;

  private change(id: string, generation: number, update: (state: DraftState) => Partial<DraftState>): boolean {
    const held = this.drafts.get(id);
    if (!held || held.generation !== generation) return false;
    held.state = { ...held.state, ...update(held.state) };
    if (this.alive) this.onChange();
    return true;
  }

  setText = (id: string, text: string): void => {
    const held = this.held(id);
    this.change(id, held.generation, () => ({ text }));
  };

  notice = (id: string, text: string): void => {
    const held = this.held(id);
    this.change(id, held.generation, () => ({ notice: text }));
  };

  remove = (id: string, attachmentId: string): void => {
    const held = this.held(id);
    const gone = held.state.attachments.find((a) => a.id === attachmentId);
    if (!gone) return;
    if (gone.url) this.services.revokeObjectURL(gone.url);
    releaseSource(gone.source);
    this.change(id, held.generation, (s) => ({ attachments: s.attachments.filter((a) => a.id !== attachmentId) }));
  };

  take = (id: string): { text: string; attachments: DraftAttachment[] } => {
    const state = this.held(id).state;
    for (const a of state.attachments) if (a.url) this.services.revokeObjectURL(a.url);
    this.drafts.set(id, {
      state: { text: "", attachments: [], checking: 0, notice: "" },
      generation: ++this.generations,
    });
    if (this.alive) this.onChange();
    return { text: state.text.trim(), attachments: state.attachments.slice() };
  };

  add = (id: string, files: AttachmentSource[]): Promise<void> => {
    const end = this.begin();
    const generation = this.held(id).generation;
    this.change(id, generation, (s) => ({ checking: s.checking + files.length, notice: "" }));
    const previous = this.queues.get(id) ?? Promise.resolve();
    const batch = previous.then(async () => {
      for (const file of files) {
        try {
          await this.check(id, generation, file);
        } finally {
          // Only the draft that counted this file counts it down: a draft taken meanwhile started at 0.
          this.change(id, generation, (s) => ({ checking: Math.max(0, s.checking - 1) }));
        }
      }
    });
    const tail = batch.catch(() => undefined).finally(end);
    this.queues.set(id, tail);
    void tail.finally(() => {
      if (this.queues.get(id) === tail) this.queues.delete(id);
    });
    return tail;
  };

  private current(id: string, generation: number): DraftState | undefined {
    const held = this.drafts.get(id);
    return this.alive && held && held.generation === generation ? held.state : undefined;
  }

  private async check(id: string, generation: number, file: AttachmentSource): Promise<void> {
    let url: string | undefined;
    try {
      if (!this.current(id, generation)) {
        releaseSource(file);
        return;
      }
      const failure = (file as { error?: string }).error;
      if (failure) throw new Error(failure);
      if (file.size <= 0 || file.size > maxFileSize) throw new Error(draftTexts.sizeRefused);
      if (await this.duplicate(id, generation, file)) {
        this.change(id, generation, () => ({ notice: draftTexts.duplicate(file.name) }));
        releaseSource(file);
        return;
      }
      if (file.type.startsWith("image/") && file.size <= previewSizeLimit) {
        url = this.services.createObjectURL(await this.services.toBlob(file));
      }
      if (!this.current(id, generation)) {
        if (url) this.services.revokeObjectURL(url);
        releaseSource(file);
        return;
      }
      const attachment: DraftAttachment = { id: this.services.randomUuid(), source: file, ...(url ? { url } : {}) };
      this.change(id, generation, (s) => ({ attachments: [...s.attachments, attachment] }));
    } catch (error) {
      if (url) this.services.revokeObjectURL(url);
      releaseSource(file);
      this.change(id, generation, () => ({ notice: errorText(asError(error), draftTexts.addFailed) }));
    }
  }

  private async duplicate(id: string, generation: number, file: FileLike): Promise<boolean> {
    const attached = () => (this.current(id, generation)?.attachments ?? []).map((a) => a.source);
    const snapshot = attached();
    const allStillThere = () => {
      const now = new Set(attached());
      return snapshot.every((s) => now.has(s));
    };
    try {
      const found = await isDuplicateAttachment(file, snapshot, this.services.digest);
      if (found && !allStillThere()) return isDuplicateAttachment(file, attached(), this.services.digest);
      return found;
    } catch (error) {
      if (allStillThere()) throw error;
      return isDuplicateAttachment(file, attached(), this.services.digest);
    }
  }

  /** The owner went away: every preview is revoked and every source released. */
  dispose(): void {
    this.alive = false;
    for (const held of this.drafts.values()) {
      for (const a of held.state.attachments) {
        if (a.url) this.services.revokeObjectURL(a.url);
        releaseSource(a.source);
      }
    }
    this.drafts.clear();
  }
}

/** The attachment drafts of the conversation screen, per conversation. */
export function useAttachmentDrafts(conversationId: string, services?: DraftServices): AttachmentDrafts {
  const [, rerender] = useState(0);
  const pending = usePendingOperations();
  const mounted = useRef(true);
  const [book] = useState(
    () =>
      new DraftBook(
        () => mounted.current && rerender((n) => n + 1),
        services,
        () => pending.begin(),
      ),
  );
  useEffect(() => {
    mounted.current = true;
    book.alive = true;
    return () => {
      mounted.current = false;
      book.dispose();
    };
  }, [book]);
  const setText = useCallback((text: string) => book.setText(conversationId, text), [book, conversationId]);
  const remove = useCallback(
    (attachmentId: string) => book.remove(conversationId, attachmentId),
    [book, conversationId],
  );
  return {
    current: book.get(conversationId),
    get: book.get,
    add: book.add,
    setText,
    setTextOf: book.setText,
    notice: book.notice,
    remove,
    take: book.take,
  };
}
