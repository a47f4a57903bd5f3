/** The signed-in session a cache's contents belong to. */
export interface BlobLease {
  sessionId: string;
  userId: string;
}

export const blobCacheLimit = 128 * 1024 * 1024;

/**
 * Recently downloaded plaintexts, least recently used first, bound to one
 * signed-in session: another session (or none) empties it, so no file of one
 * user is ever served to the next.
 */
export class BlobCache {
  private lease: BlobLease | null = null;
  private readonly entries = new Map<string, Blob>();
  private used = 0;

  constructor(readonly limit: number = blobCacheLimit) {}

  get bytes(): number {
    return this.used;
  }

  setSession(lease: BlobLease | null | undefined): void {
    if (lease && this.lease && lease.sessionId === this.lease.sessionId && lease.userId === this.lease.userId) return;
    this.clear();
    if (lease) this.lease = { sessionId: lease.sessionId, userId: lease.userId };
  }

  clear(): void {
    this.lease = null;
    this.entries.clear();
    this.used = 0;
  }

  capture(lease: BlobLease): BlobLease | undefined {
    const held = this.lease;
    return held && held.sessionId === lease.sessionId && held.userId === lease.userId ? held : undefined;
  }

  get(lease: BlobLease | undefined, fileId: string): Blob | undefined {
    if (!lease || lease !== this.lease) return undefined;
    const blob = this.entries.get(fileId);
    if (!blob) return undefined;
    this.entries.delete(fileId);
    this.entries.set(fileId, blob);
    return blob;
  }

  put(lease: BlobLease | undefined, fileId: string, blob: Blob): boolean {
    if (!lease || lease !== this.lease || blob.size > this.limit) return false;
    const old = this.entries.get(fileId);
    if (old) {
      this.entries.delete(fileId);
      this.used -= old.size;
    }
    for (const [id, held] of this.entries) {
      if (this.used + blob.size <= this.limit) break;
      this.entries.delete(id);
      this.used -= held.size;
    }
    this.entries.set(fileId, blob);
    this.used += blob.size;
    return true;
  }
}

/** The page's one cache; the sign-in screen binds it to each session. */
export const sharedBlobCache = new BlobCache();
