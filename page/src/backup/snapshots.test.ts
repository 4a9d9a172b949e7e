import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  autoBackup,
  BACKUP_DB,
  DAY_MS,
  listSnapshots,
  newestSnapshot,
  orderSnapshots,
  replaceSnapshots,
  snapshotAccounts,
  snapshotStats,
  wipeSnapshots,
} from './snapshots';

const T0 = 1_750_000_000_000;

async function put(entries: Array<{ id: string; timestamp: unknown; accounts: unknown[]; accountCount?: unknown }>) {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const r = indexedDB.open(BACKUP_DB, 1);
    r.onupgradeneeded = () =>
      r.result.createObjectStore('backups', { keyPath: 'id' }).createIndex('timestamp', 'timestamp');
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const tx = db.transaction('backups', 'readwrite');
  for (const e of entries) tx.objectStore('backups').put(e);
  await new Promise((resolve) => (tx.oncomplete = resolve));
  db.close();
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  vi.useFakeTimers({ now: T0, toFake: ['Date'] });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('snapshot order', () => {
  it('puts the newest first and a future or broken time last', async () => {
    await put([
      { id: 'old', timestamp: T0 - 3 * DAY_MS, accounts: [1] },
      { id: 'future', timestamp: T0 + DAY_MS, accounts: [1, 2] },
      { id: 'new', timestamp: T0 - 1000, accounts: [] },
      { id: 'text', timestamp: 'yesterday', accounts: [1, 2, 3], accountCount: -1 },
    ]);
    expect((await listSnapshots()).map((s) => s.id)).toEqual(['new', 'old', 'future', 'text']);
    expect((await listSnapshots()).map((s) => s.accountCount)).toEqual([0, 1, 2, 3]);
    expect((await newestSnapshot())?.id).toBe('new');
    expect(orderSnapshots([{ timestamp: NaN }, { timestamp: T0 }]).map((s) => s.timestamp)).toEqual([T0, NaN]);
  });

  it('reports no age for a newest copy from the future', async () => {
    await put([{ id: 'future', timestamp: T0 + 5, accounts: [] }]);
    expect(await snapshotStats()).toEqual({ hasBackups: true, lastBackupAge: Infinity, backupCount: 1 });
  });
});

describe('autoBackup', () => {
  it('takes one copy a day', async () => {
    await autoBackup([{ id: 'a' }]);
    expect(await listSnapshots()).toHaveLength(1);
    vi.setSystemTime(T0 + DAY_MS);
    await autoBackup([{ id: 'a' }, { id: 'b' }]);
    expect(await listSnapshots()).toHaveLength(1);
    vi.setSystemTime(T0 + DAY_MS + 1);
    await autoBackup([{ id: 'a' }, { id: 'b' }]);
    const list = await listSnapshots();
    expect(list.map((s) => s.accountCount)).toEqual([2, 1]);
    expect(list[0].id).toMatch(new RegExp(`^backup_${T0 + DAY_MS + 1}_[0-9a-z]+$`));
    expect(await snapshotAccounts(list[0].id)).toEqual([{ id: 'a' }, { id: 'b' }]);
    expect(await snapshotAccounts('nope')).toEqual([]);
  });

  it.each([
    {
      name: 'reads the list only when a copy is due',
      stored: [{ id: 'new', timestamp: T0 - 1000, accounts: [1] }],
      reads: 0,
      copies: 1,
    },
    { name: 'reads it for the first copy', stored: [], reads: 1, copies: 1 },
    {
      name: 'reads it when the newest copy is older than a day',
      stored: [{ id: 'old', timestamp: T0 - DAY_MS - 1, accounts: [1] }],
      reads: 1,
      copies: 2,
    },
    {
      name: 'reads it when the only copies have a future or broken time',
      stored: [
        { id: 'future', timestamp: T0 + 5, accounts: [] },
        { id: 'text', timestamp: 'yesterday', accounts: [] },
      ],
      reads: 1,
      copies: 3,
    },
  ])('$name', async ({ stored, reads, copies }) => {
    await put(stored);
    const read = vi.fn(async () => [{ id: 'a' }]);
    await autoBackup(read);
    expect(read).toHaveBeenCalledTimes(reads);
    expect(await listSnapshots()).toHaveLength(copies);
  });

  it('keeps the seven newest and prunes a future copy first', async () => {
    await put([{ id: 'future', timestamp: T0 + 100 * DAY_MS, accounts: [] }]);
    for (let day = 0; day < 8; day++) {
      vi.setSystemTime(T0 + day * (DAY_MS + 1));
      await autoBackup([{ day }]);
    }
    const list = await listSnapshots();
    expect(list).toHaveLength(7);
    expect(list.some((s) => s.id === 'future')).toBe(false);
    expect(await snapshotAccounts(list[6].id)).toEqual([{ day: 1 }]);
  });

  it('skips while another holder has the lock, and never throws', async () => {
    const request = vi.fn(async (_n: string, _o: unknown, fn: (lock: unknown) => Promise<void>) => fn(null));
    vi.stubGlobal('navigator', { locks: { request } });
    try {
      await autoBackup([{ id: 'a' }]);
      expect(request).toHaveBeenCalledWith('velotide-auto-backup', { ifAvailable: true }, expect.any(Function));
      expect(await listSnapshots()).toEqual([]);
      request.mockRejectedValueOnce(new Error('broken'));
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      await expect(autoBackup([{ id: 'a' }])).resolves.toBeUndefined();
      expect(error).toHaveBeenCalledWith('Auto backup failed:', expect.any(Error));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('replace and wipe', () => {
  it('leaves exactly one copy of the given records, then none', async () => {
    await put([
      { id: 'plain1', timestamp: T0 - 10, accounts: [{ secret: 'JBSWY3DPEHPK3PXP' }] },
      { id: 'plain2', timestamp: T0 - DAY_MS * 2, accounts: [{ secret: 'JBSWY3DPEHPK3PXP' }] },
    ]);
    await replaceSnapshots([{ id: 'a', enc: 'v1.x.y', fp: 'f' }]);
    const list = await listSnapshots();
    expect(list).toHaveLength(1);
    expect(await snapshotAccounts(list[0].id)).toEqual([{ id: 'a', enc: 'v1.x.y', fp: 'f' }]);
    await wipeSnapshots();
    expect(await listSnapshots()).toEqual([]);
  });

  // Deleted entries stay in the database file's free pages: the copies are
  // written into a new database, even while another connection is open.
  it('drops the database rather than deleting entries in it', async () => {
    await put([{ id: 'plain', timestamp: T0 - 10, accounts: [{ secret: 'JBSWY3DPEHPK3PXP' }] }]);
    const held = await new Promise<IDBDatabase>((resolve) => {
      const r = indexedDB.open(BACKUP_DB, 1);
      r.onsuccess = () => resolve(r.result);
    });
    held.onversionchange = () => held.close();
    const drop = vi.spyOn(indexedDB, 'deleteDatabase');
    for (const [run, left] of [
      [() => replaceSnapshots([{ id: 'a', enc: 'v1.x.y', fp: 'f' }]), 1],
      [() => wipeSnapshots(), 0],
    ] as const) {
      drop.mockClear();
      await run();
      expect(drop).toHaveBeenCalledWith(BACKUP_DB);
      expect(await listSnapshots()).toHaveLength(left);
    }
  });

  it('gives empty reads when the database cannot be opened', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fail = () => {
      throw new Error('no database');
    };
    vi.stubGlobal('indexedDB', { open: fail, deleteDatabase: fail });
    try {
      expect(await listSnapshots()).toEqual([]);
      expect(await newestSnapshot()).toBeNull();
      expect(await snapshotAccounts('x')).toEqual([]);
      expect(error).toHaveBeenCalledWith('Failed to get backups:', expect.any(Error));
      expect(error).toHaveBeenCalledWith('Failed to restore from backup:', expect.any(Error));
      await expect(wipeSnapshots()).rejects.toThrow('no database');
      await expect(replaceSnapshots([])).rejects.toThrow('no database');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('under a vault', () => {
  it('takes no copy of records in the clear once a vault exists, and takes back one that raced it', async () => {
    const { installFakeHost } = await import('../test-support/fake-host');
    const host = await installFakeHost({ vault_meta: { vaultId: 'v1' } });
    await autoBackup([{ id: 'a', secret: 'JBSWY3DPEHPK3PXP' }]);
    expect(await listSnapshots()).toEqual([]);
    await autoBackup([{ id: 'a', v: 'v1', fp: 'f', enc: 'v1.x.y' }]);
    expect(await listSnapshots()).toHaveLength(1);

    // The vault's metadata lands while the copy is being written.
    await wipeSnapshots();
    await put([{ id: 'sealed', timestamp: T0 - 2 * DAY_MS, accounts: [{ id: 'a', v: 'v1', fp: 'f', enc: 'v1.x.y' }] }]);
    delete host.data.local.vault_meta;
    let reads = 0;
    host.beforeSet = null;
    const area = (
      globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }
    ).chrome.storage.local;
    const get = area.get.bind(area);
    vi.spyOn(area, 'get').mockImplementation(async (keys) => {
      if (JSON.stringify(keys).includes('vault_meta') && ++reads === 2) host.data.local.vault_meta = { vaultId: 'v2' };
      return get(keys);
    });
    const drop = vi.spyOn(indexedDB, 'deleteDatabase');
    await autoBackup([{ id: 'a', secret: 'JBSWY3DPEHPK3PXP' }]);
    expect(reads).toBe(2);
    expect((await listSnapshots()).map((s) => s.id)).toEqual(['sealed']);
    expect(drop).toHaveBeenCalledWith(BACKUP_DB);
  });
});
