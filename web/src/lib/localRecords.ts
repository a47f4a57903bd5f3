/**
 * Small settings the user is told are saved (the PIN lock, local deletions)
 * kept where a failed write is seen. Local storage answers a write at once and
 * the web view puts it on disk later, saying nothing to the page when that
 * fails (a full disk) or never happens (the program killed right after): the
 * user would be told it is saved and lose it at the next start. A transaction
 * of the page's database completes only once its data is written out, and
 * aborts when it cannot be; so a save here resolves only when the text will
 * be there after a restart.
 */

export interface LocalRecords {
  /** The stored text, or null when there is none. Rejects when the store cannot be read. */
  load(key: string): Promise<string | null>;
  /** Resolves once the text is written; rejects when it was not. */
  save(key: string, text: string): Promise<void>;
}

export const localRecordsDatabaseName = "vemora-local-records";
const storeName = "records";

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error("the record was not written"));
    transaction.onabort = () => reject(transaction.error ?? new Error("the record was not written"));
  });
}

/** Records in the page's database `vemora-local-records`, one text per key. */
export class DatabaseRecords implements LocalRecords {
  private database: Promise<IDBDatabase> | null = null;

  constructor(private readonly factory: () => IDBFactory | undefined = () => globalThis.indexedDB) {}

  async load(key: string): Promise<string | null> {
    const database = await this.open();
    const transaction = database.transaction(storeName, "readonly");
    const request = transaction.objectStore(storeName).get(key);
    await transactionDone(transaction);
    const value: unknown = request.result;
    return typeof value === "string" ? value : null;
  }

  async save(key: string, text: string): Promise<void> {
    const database = await this.open();
    const transaction = database.transaction(storeName, "readwrite");
    transaction.objectStore(storeName).put(text, key);
    await transactionDone(transaction);
  }

  private open(): Promise<IDBDatabase> {
    if (!this.database) {
      const opening = new Promise<IDBDatabase>((resolve, reject) => {
        const factory = this.factory();
        if (!factory) {
          reject(new Error("the page has no database"));
          return;
        }
        const request = factory.open(localRecordsDatabaseName, 1);
        request.onupgradeneeded = () => {
          if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
        };
        request.onsuccess = () => {
          const database = request.result;
          // Another page upgrading the database: let it, and open anew next time.
          database.onversionchange = () => {
            database.close();
            if (this.database === opening) this.database = null;
          };
          resolve(database);
        };
        request.onerror = () => reject(request.error ?? new Error("the record database cannot be opened"));
        request.onblocked = () => reject(new Error("the record database is blocked by another page"));
      });
      this.database = opening;
      // A failed opening (a full disk at first use) is tried again at the next call.
      opening.catch(() => {
        if (this.database === opening) this.database = null;
      });
    }
    return this.database;
  }
}

/** The page's one record store. */
export const pageRecords: LocalRecords = new DatabaseRecords();
