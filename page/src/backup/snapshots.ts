// One copy of the stored account list per day, seven at most, kept in the
// web view's IndexedDB so that a damaged store or a mistake can be undone.
import { isPlainRecord } from '../accounts/records';
import { readStoredVaultMeta } from '../accounts/vault-port';
import { pageVersion } from './files';

export const BACKUP_DB = 'VelotideBackupDB';
const STORE = 'backups';
export const DAY_MS = 86_400_000;
export const MAX_SNAPSHOTS = 7;
export const AUTO_BACKUP_LOCK = 'velotide-auto-backup';

export interface Snapshot {
  id: string;
  timestamp: number;
  accounts: unknown[];
  version?: string;
  accountCount: number;
}

export interface SnapshotSummary {
  id: string;
  timestamp: number;
  accountCount: number;
  version?: string;
}

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(BACKUP_DB, 1);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE)) {
        const store = db.createObjectStore(STORE, { keyPath: 'id' });
        store.createIndex('timestamp', 'timestamp', { unique: false });
      }
    };
    request.onsuccess = () => {
      const db = request.result;
      // A drop of the database waits for every open connection.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('Backup database is blocked'));
  });
}

// Deleting entries leaves their bytes in the database file's free pages
// until the engine happens to reuse them; dropping the database removes its
// files, so nothing of the old entries is left on the disk.
function dropDb(): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(BACKUP_DB);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

// Resolves when the transaction has completed: an error or abort rejects.
function completion(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('Backup transaction aborted'));
    tx.onabort = () => reject(tx.error ?? new Error('Backup transaction aborted'));
  });
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const random36 = () => crypto.getRandomValues(new Uint32Array(1))[0].toString(36);

export function makeSnapshot(records: readonly unknown[], now = Date.now()): Snapshot {
  return {
    id: `backup_${now}_${random36()}${random36()}`,
    timestamp: now,
    accounts: [...records],
    version: pageVersion(),
    accountCount: records.length,
  };
}

/** Age for ordering: a time that is not a number or lies ahead sorts last. */
function ageOf(timestamp: unknown, now: number): number {
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp) || timestamp > now) return Number.MAX_SAFE_INTEGER;
  return now - timestamp;
}

export function orderSnapshots<T extends { timestamp: unknown }>(entries: readonly T[], now = Date.now()): T[] {
  return [...entries].sort((a, b) => ageOf(a.timestamp, now) - ageOf(b.timestamp, now));
}

async function readAll(): Promise<Snapshot[] | null> {
  let db: IDBDatabase;
  try {
    db = await openDb();
  } catch (error) {
    console.error('Failed to get backups:', error);
    return null;
  }
  try {
    const all = await requestResult(db.transaction(STORE, 'readonly').objectStore(STORE).getAll());
    return orderSnapshots(all as Snapshot[]);
  } finally {
    db.close();
  }
}

export function summaryOf(s: Snapshot): SnapshotSummary {
  const stored = s.accountCount;
  const accountCount =
    typeof stored === 'number' && Number.isFinite(stored) && stored >= 0
      ? stored
      : Array.isArray(s.accounts)
        ? s.accounts.length
        : 0;
  return { id: s.id, timestamp: s.timestamp, accountCount, version: s.version };
}

export async function listSnapshots(): Promise<SnapshotSummary[]> {
  return ((await readAll()) ?? []).map(summaryOf);
}

export async function newestSnapshot(): Promise<Snapshot | null> {
  return ((await readAll()) ?? [])[0] ?? null;
}

export async function snapshotAccounts(id: string): Promise<unknown[]> {
  let db: IDBDatabase;
  try {
    db = await openDb();
  } catch (error) {
    console.error('Failed to restore from backup:', error);
    return [];
  }
  try {
    const found = (await requestResult(db.transaction(STORE, 'readonly').objectStore(STORE).get(id))) as
      Snapshot | undefined;
    return Array.isArray(found?.accounts) ? found.accounts : [];
  } finally {
    db.close();
  }
}

export async function snapshotStats(): Promise<{ hasBackups: boolean; lastBackupAge: number; backupCount: number }> {
  const all = (await readAll()) ?? [];
  const newest = all[0];
  const now = Date.now();
  const age =
    newest && typeof newest.timestamp === 'number' && Number.isFinite(newest.timestamp) && newest.timestamp <= now
      ? now - newest.timestamp
      : Infinity;
  return { hasBackups: all.length > 0, lastBackupAge: age, backupCount: all.length };
}

async function write(work: (store: IDBObjectStore) => void): Promise<void> {
  const db = await openDb();
  try {
    const tx = db.transaction(STORE, 'readwrite');
    const done = completion(tx);
    work(tx.objectStore(STORE));
    await done;
  } finally {
    db.close();
  }
}

async function pruneSnapshots(): Promise<void> {
  try {
    const all = await readAll();
    if (!all || all.length <= MAX_SNAPSHOTS) return;
    const extra = all.slice(MAX_SNAPSHOTS);
    await write((store) => extra.forEach((s) => store.delete(s.id)));
  } catch (error) {
    console.error('Failed to clean old backups:', error);
  }
}

// Records read in the clear may meet a vault switched on meanwhile: such a
// copy is not taken, or is taken back if the vault came while it was written.
async function addSnapshot(records: readonly unknown[]): Promise<boolean> {
  const plain = records.some(isPlainRecord);
  if (plain && (await readStoredVaultMeta())) return false;
  const snapshot = makeSnapshot(records);
  await write((store) => store.add(snapshot));
  if (plain && (await readStoredVaultMeta())) {
    await rewriteWithout(snapshot.id);
    return false;
  }
  await pruneSnapshots();
  return true;
}

// The copies other than `id`, written into a new database.
async function rewriteWithout(id: string): Promise<void> {
  const all = await readAll();
  if (!all) throw new Error('Backup database could not be read');
  const kept = all.filter((s) => s.id !== id);
  await dropDb();
  await write((store) => kept.forEach((s) => store.add(s)));
}

export async function replaceSnapshots(records: readonly unknown[]): Promise<void> {
  const snapshot = makeSnapshot(records);
  await dropDb();
  await write((store) => store.add(snapshot));
}

export async function wipeSnapshots(): Promise<void> {
  try {
    await dropDb();
  } catch (error) {
    console.error('Failed to wipe backups:', error);
    throw error;
  }
}

interface LocksLike {
  request(name: string, options: { ifAvailable: boolean }, fn: (lock: unknown) => Promise<void>): Promise<void>;
}

// The copies' times alone, from the index: reading the copies themselves
// brought thousands of accounts a copy into the page at every list load.
async function snapshotTimes(): Promise<unknown[]> {
  const db = await openDb();
  try {
    const times: unknown[] = [];
    await new Promise<void>((resolve, reject) => {
      const request = db.transaction(STORE, 'readonly').objectStore(STORE).index('timestamp').openKeyCursor();
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) return resolve();
        times.push(cursor.key);
        cursor.continue();
      };
      request.onerror = () => reject(request.error);
    });
    return times;
  } finally {
    db.close();
  }
}

async function backupIfDue(records: readonly unknown[] | (() => Promise<readonly unknown[]>)): Promise<void> {
  const now = Date.now();
  const due = (await snapshotTimes()).every((t) => ageOf(t, now) > DAY_MS);
  if (!due) return;
  if (await addSnapshot(typeof records === 'function' ? await records() : records))
    console.log('Auto backup created successfully');
}

/** Today's copy, when none is newer than a day; `records` may be read only then. */
export async function autoBackup(records: readonly unknown[] | (() => Promise<readonly unknown[]>)): Promise<void> {
  try {
    const locks = (globalThis.navigator as { locks?: LocksLike } | undefined)?.locks;
    if (!locks || typeof locks.request !== 'function') {
      await backupIfDue(records);
      return;
    }
    await locks.request(AUTO_BACKUP_LOCK, { ifAvailable: true }, async (lock) => {
      // Another window is taking today's copy.
      if (lock === null) return;
      await backupIfDue(records);
    });
  } catch (error) {
    console.error('Auto backup failed:', error);
  }
}
