export const downloadSessionsKey = "vemora-file-download-sessions";
export const downloadDatabaseName = "vemora-file-downloads";

/** A download from the service that began and has not ended in success. */
export interface DownloadSession {
  id: string;
  conversationId: string;
  filename: string;
  size: number;
  transferred: number;
}

export class DownloadSessionStore {
  constructor(private readonly storage: () => Storage | null = () => globalThis.localStorage ?? null) {}

  load(): DownloadSession[] {
    try {
      const text = this.storage()?.getItem(downloadSessionsKey);
      if (!text) return [];
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? (value as DownloadSession[]) : [];
    } catch {
      return [];
    }
  }

  get(id: string): DownloadSession | undefined {
    return this.load().find((s) => s?.id === id);
  }

  private write(list: DownloadSession[]): void {
    try {
      this.storage()?.setItem(downloadSessionsKey, JSON.stringify(list));
    } catch {
      // Losing the record only loses the progress shown after a restart.
    }
  }

  save(session: DownloadSession): void {
    this.write([...this.load().filter((s) => s?.id !== session.id), session]);
  }

  drop(id: string): void {
    this.write(this.load().filter((s) => s?.id !== id));
  }
}

interface ChunkRecord {
  id: string;
  index: number;
  data: ArrayBuffer;
}

/**
 * Ciphertexts of the chunks of unfinished downloads, so an interrupted
 * download does not fetch them again. Every operation opens the database,
 * runs one transaction and closes it; any failure reads as a miss.
 */
export class DownloadChunkCache {
  constructor(
    private readonly factory: () => IDBFactory | undefined = () => globalThis.indexedDB,
    /** The key ranges of the same IndexedDB as `factory`. */
    private readonly keyRange: () => typeof IDBKeyRange | undefined = () => globalThis.IDBKeyRange,
  ) {}

  private open(): Promise<IDBDatabase | null> {
    const factory = this.factory();
    if (!factory) return Promise.resolve(null);
    return new Promise((resolve) => {
      try {
        const request = factory.open(downloadDatabaseName, 1);
        request.onupgradeneeded = () => {
          if (!request.result.objectStoreNames.contains("chunks")) {
            request.result.createObjectStore("chunks", { keyPath: ["id", "index"] });
          }
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
        request.onblocked = () => resolve(null);
      } catch {
        resolve(null);
      }
    });
  }

  private async transact<T>(
    mode: IDBTransactionMode,
    work: (store: IDBObjectStore, done: (value: T) => void) => void,
    missing: T,
  ): Promise<T> {
    const db = await this.open();
    if (!db) return missing;
    try {
      return await new Promise<T>((resolve) => {
        let result = missing;
        try {
          const tx = db.transaction("chunks", mode);
          tx.oncomplete = () => resolve(result);
          tx.onerror = () => resolve(missing);
          tx.onabort = () => resolve(missing);
          work(tx.objectStore("chunks"), (value) => {
            result = value;
          });
        } catch {
          resolve(missing);
        }
      });
    } finally {
      db.close();
    }
  }

  get(fileId: string, index: number): Promise<Uint8Array | undefined> {
    return this.transact<Uint8Array | undefined>(
      "readonly",
      (store, done) => {
        const request = store.get([fileId, index]);
        request.onsuccess = () => {
          const record = request.result as ChunkRecord | undefined;
          if (record?.data) done(new Uint8Array(record.data));
        };
      },
      undefined,
    );
  }

  async put(fileId: string, index: number, data: Uint8Array): Promise<void> {
    const copy = data.slice().buffer;
    await this.transact("readwrite", (store) => void store.put({ id: fileId, index, data: copy }), undefined);
  }

  async delete(fileId: string, index: number): Promise<void> {
    await this.transact("readwrite", (store) => void store.delete([fileId, index]), undefined);
  }

  /** Deletes one file's chunks by the range of its keys: the chunks of other downloads are never read. */
  async clear(fileId: string): Promise<void> {
    const range = this.keyRange();
    if (!range) return;
    await this.transact(
      "readwrite",
      (store) => void store.delete(range.bound([fileId, -Infinity], [fileId, Infinity])),
      undefined,
    );
  }
}
