import type { FileKeyEnvelope } from "../../service";
import { base64UrlToBytes, bytesToBase64Url } from "../../crypto";
import type { FileLike } from "./fileBridge";

export const uploadSessionsKey = "vemora-file-upload-sessions";

/** The answer of the file's creation on the service; kept whole as received. */
export interface FileInit {
  id: string;
  chunkCount: number;
  [key: string]: unknown;
}

export interface UploadCrypto {
  /** In memory only; a restored session opens its own envelope again. */
  fileKey?: Uint8Array;
  noncePrefix: Uint8Array;
  envelopes: FileKeyEnvelope[];
}

export interface UploadSession {
  init: FileInit;
  progressId: string;
  conversationId: string;
  clientMessageId?: string;
  quoteMessageId?: string;
  voiceDurationMs?: number;
  ownerId?: string;
  file?: FileLike;
  filename?: string;
  size?: number;
  crypto: UploadCrypto;
  verifiedChunks?: number;
  prefixDigest?: string;
  digest?: string;
  completed?: boolean;
}

interface StoredCrypto {
  noncePrefix: string;
  envelopes: FileKeyEnvelope[];
  fileKey?: string;
}

interface StoredSession extends Omit<UploadSession, "crypto" | "file"> {
  crypto: StoredCrypto;
}

/** The stored sessions of unfinished uploads, in local storage (raw keys never written). */
export class UploadSessionStore {
  constructor(private readonly storage: () => Storage | null = () => globalThis.localStorage ?? null) {}

  private read(): StoredSession[] {
    try {
      const text = this.storage()?.getItem(uploadSessionsKey);
      if (!text) return [];
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? (value as StoredSession[]) : [];
    } catch {
      return [];
    }
  }

  private write(list: StoredSession[]): void {
    try {
      this.storage()?.setItem(uploadSessionsKey, JSON.stringify(list));
    } catch {
      // A full storage loses only the chance to resume after a restart.
    }
  }

  load(): UploadSession[] {
    const sessions: UploadSession[] = [];
    for (const record of this.read()) {
      if (!record || typeof record !== "object" || !record.init || typeof record.init.id !== "string") continue;
      try {
        const { crypto, ...rest } = record;
        const session: UploadSession = {
          ...rest,
          crypto: { noncePrefix: base64UrlToBytes(crypto?.noncePrefix ?? ""), envelopes: crypto?.envelopes ?? [] },
        };
        if (crypto?.fileKey) session.crypto.fileKey = base64UrlToBytes(crypto.fileKey);
        sessions.push(session);
      } catch {
        // A damaged record cannot be resumed.
      }
    }
    return sessions;
  }

  save(session: UploadSession): void {
    const record: StoredSession = {
      init: session.init,
      progressId: session.progressId,
      conversationId: session.conversationId,
      filename: session.file?.name ?? session.filename ?? "",
      size: session.file?.size ?? session.size ?? 0,
      crypto: { noncePrefix: bytesToBase64Url(session.crypto.noncePrefix), envelopes: session.crypto.envelopes },
    };
    const optional = [
      "clientMessageId",
      "quoteMessageId",
      "voiceDurationMs",
      "completed",
      "digest",
      "ownerId",
      "verifiedChunks",
      "prefixDigest",
    ] as const;
    for (const key of optional) {
      const value = session[key];
      if (value !== undefined && value !== null) (record as unknown as Record<string, unknown>)[key] = value;
    }
    this.write([...this.read().filter((r) => r?.init?.id !== session.init.id), record]);
  }

  drop(fileId: string): void {
    this.write(this.read().filter((r) => r?.init?.id !== fileId));
  }
}
