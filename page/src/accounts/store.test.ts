import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocalStore, chromeLocalStore } from '../codes/storage';
import { withLock, withRetries } from './lock';
import { identityHash, MARKS_KEY, markAge, pruneMarks } from './marks';
import { dedupeIds, normalizeRecordText, sameAccountsIgnoringOrder, isRecordObject } from './records';
import {
  accountStats,
  ACCOUNTS_KEY,
  ACCOUNTS_REV_KEY,
  clearActiveGroup,
  decryptRecords,
  heldCount,
  heldEncryptedCount,
  isAccountsChange,
  isSyncEnabled,
  listAccounts,
  readActiveGroup,
  readAndMerge,
  readRecords,
  runAccountTransaction,
  setSyncPreference,
  setVaultCrypto,
  VaultLockedError,
  writeAccounts,
  writeActiveGroup,
  WriteConflict,
  type AccountRecord,
} from './store';
import { account, accountWrites, fakeVault, installFakeHost, type FakeHost } from '../test-support/fake-host';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';

let host: FakeHost;

async function setup(list?: unknown, rev?: unknown, extra: Record<string, unknown> = {}) {
  const initial: Record<string, unknown> = { ...extra };
  if (list !== undefined) initial[ACCOUNTS_KEY] = list;
  if (rev !== undefined) initial[ACCOUNTS_REV_KEY] = rev;
  host = await installFakeHost(initial);
}

beforeEach(() => setLocalStore(chromeLocalStore));
afterEach(() => {
  setVaultCrypto(null);
  vi.useRealTimers();
  delete (globalThis as { chrome?: unknown }).chrome;
});

// Adds one account through a transaction, as the operations do.
const prepend = (a: AccountRecord) =>
  runAccountTransaction((accounts) => ({ accounts: [a, ...accounts], result: accounts.length }));

describe('dedupeIds', () => {
  it.each([
    [
      'unique ids stay',
      [
        { id: 'a', secret: A },
        { id: 'b', secret: B },
      ],
      ['a', 'b'],
      false,
    ],
    [
      'a repeated id gets -2',
      [
        { id: 'a', secret: A },
        { id: 'a', secret: B },
      ],
      ['a', 'a-2'],
      true,
    ],
    [
      '-2 held by another entry: -3',
      [
        { id: 'a', secret: A },
        { id: 'a', secret: B },
        { id: 'a-2', secret: C },
      ],
      ['a', 'a-3', 'a-2'],
      true,
    ],
    [
      'an id of a junk object is reserved',
      [{ id: 'a', secret: A }, { id: 'a', secret: B }, { id: 'a-2' }],
      ['a', 'a-3', 'a-2'],
      true,
    ],
    ['a missing id', [{ secret: A }], ['account-2'], true],
    [
      'an empty id',
      [
        { id: '', secret: A },
        { id: 7, secret: B },
      ],
      ['account-2', 'account-3'],
      true,
    ],
    [
      'three of one id',
      [
        { id: 'x', secret: A },
        { id: 'x', secret: B },
        { id: 'x', secret: C },
      ],
      ['x', 'x-2', 'x-3'],
      true,
    ],
  ])('%s', (_, list, ids, changed) => {
    const out = dedupeIds(list);
    expect(out.list.map((r) => (r as { id: unknown }).id)).toEqual(ids);
    expect(out.changed).toBe(changed);
  });

  it('passes entries that are no record objects through untouched', () => {
    const junk = ['text', 5, [1], { id: 'a' }, null];
    const out = dedupeIds([{ id: 'a', secret: A }, ...junk]);
    expect(out.list.slice(1)).toEqual(junk);
    expect(out.changed).toBe(false);
  });
});

describe('record helpers', () => {
  it.each([
    [{ secret: A }, true],
    [{ secret: '  ==' }, false],
    [{ secret: 5 }, false],
    [{ enc: 'v1.x.y', fp: 'f' }, true],
    [{ enc: 'v1.x.y', fp: '' }, false],
    [{ enc: 'v1.x.y', secret: A }, false],
    [[{ secret: A }], false],
    ['JBSWY3DP', false],
    [null, false],
  ])('isRecordObject(%o) is %s', (x, expected) => {
    expect(isRecordObject(x)).toBe(expected);
  });

  it.each([
    [
      { issuer: 12, name: 34 },
      { issuer: '12', name: '34' },
    ],
    [
      { issuer: null, name: null },
      { issuer: '', name: '' },
    ],
    [
      { issuer: 'Acme', name: {} },
      { issuer: 'Acme', name: 'Acme' },
    ],
    [
      { issuer: 'Acme', name: 'n', group: 3 },
      { issuer: 'Acme', name: 'n' },
    ],
  ])('normalizeRecordText(%o)', (input, expected) => {
    expect(normalizeRecordText(input as Record<string, unknown>)).toEqual(expected);
  });

  it('normalizeRecordText answers the same object when nothing changes', () => {
    const a = { issuer: 'x', name: 'y', group: 'g' };
    expect(normalizeRecordText(a)).toBe(a);
  });

  it('sameAccountsIgnoringOrder ignores key order but not record order', () => {
    expect(sameAccountsIgnoringOrder([{ a: 1, b: 2 }], [{ b: 2, a: 1 }])).toBe(true);
    expect(sameAccountsIgnoringOrder([{ a: 1 }, { a: 2 }], [{ a: 2 }, { a: 1 }])).toBe(false);
    expect(sameAccountsIgnoringOrder([{ a: 1, b: 'x' }], [{ b: 'y', a: 1 }])).toBe(false);
  });

  it('isAccountsChange', () => {
    expect(isAccountsChange('local', { velotide_accounts: { newValue: [] } })).toBe(true);
    expect(isAccountsChange('session', { velotide_accounts: { newValue: [] } })).toBe(false);
    expect(isAccountsChange('local', { velotide_accounts_rev: { newValue: 1 } })).toBe(false);
  });
});

describe('reading', () => {
  it.each([
    ['missing', undefined, []],
    ['null', null, []],
    ['one object', { id: 'a', secret: A }, ['a']],
  ])('a %s stored value reads as a list', async (_, value, ids) => {
    await setup(value);
    expect((await listAccounts()).map((a) => a.id)).toEqual(ids);
  });

  it('a duplicate id reads as -2 and the repair is written with the revision raised by one', async () => {
    await setup([account('a', A), account('a', B)], 4);
    const read = await readAndMerge(false);
    expect(read).toMatchObject({ revision: 4, dirty: true });
    expect(accountWrites(host)).toHaveLength(0);
    const records = await readRecords();
    expect(records.map((r) => (r as AccountRecord).id)).toEqual(['a', 'a-2']);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(5);
    expect((host.local()[ACCOUNTS_KEY] as AccountRecord[]).map((r) => r.id)).toEqual(['a', 'a-2']);
  });

  it('a failed repair write still answers the repaired list at the old revision', async () => {
    await setup([account('a', A), account('a', B)], 2);
    host.failSets = 1;
    expect(await readAndMerge(true)).toMatchObject({ revision: 2, dirty: false });
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(2);
  });

  it('junk in the list is held, kept at the end after every write, and counted', async () => {
    await setup(['text', account('a', A), 5, [1, 2], { broken: true }, account('b', B)], 1);
    expect((await listAccounts()).map((a) => a.id)).toEqual(['a', 'b']);
    expect(heldCount()).toBe(4);
    expect(heldEncryptedCount()).toBe(0);
    await prepend(account('c', C));
    expect(host.local()[ACCOUNTS_KEY]).toEqual([
      account('c', C),
      account('a', A),
      account('b', B),
      'text',
      5,
      [1, 2],
      { broken: true },
    ]);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(2);
  });

  it('encrypted records without a vault are held and written back unchanged', async () => {
    const sealed = { id: 'e', v: 'other', fp: 'fp', enc: 'v1.aaa.bbb' };
    await setup([account('a', A), sealed, 'x']);
    const { accounts, held } = await decryptRecords(host.local()[ACCOUNTS_KEY] as unknown[]);
    expect(accounts.map((a) => a.id)).toEqual(['a']);
    expect(held).toEqual([sealed, 'x']);
    await prepend(account('b', B));
    expect(host.local()[ACCOUNTS_KEY]).toEqual([account('b', B), account('a', A), sealed, 'x']);
    expect(heldEncryptedCount()).toBe(1);
  });

  it('the same secret with and without "=" is one account; the second leaves storage at the next write', async () => {
    await setup([account('a', 'JBSWY3DPEE======'), account('b', 'jbsw y3dp-ee')], 3);
    expect((await listAccounts()).map((a) => a.id)).toEqual(['a']);
    await prepend(account('c', C));
    expect((host.local()[ACCOUNTS_KEY] as AccountRecord[]).map((r) => r.id)).toEqual(['c', 'a']);
  });

  it('accountStats counts record objects and distinct trimmed groups', async () => {
    await setup([
      account('a', A, { group: ' Work ' }),
      account('b', B, { group: 'Work' }),
      account('c', C, { group: '  ' }),
      'junk',
    ]);
    expect(await accountStats()).toEqual({ accounts: 3, groups: 1 });
  });
});

describe('the guarded write', () => {
  it('refuses to shrink with the exact text and writes nothing', async () => {
    await setup([account('a', A), account('b', B), account('c', C), 'x', 7], 9);
    await listAccounts();
    await expect(writeAccounts([account('a', A)], { held: [] })).rejects.toThrow(
      new Error('Refusing to save 1 accounts over 5 already stored'),
    );
    expect(accountWrites(host)).toHaveLength(0);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(9);
  });

  it('a transaction that drops a record without allowShrink fails with nothing written', async () => {
    await setup([account('a', A), account('b', B), account('c', C)], 1);
    await expect(runAccountTransaction((accounts) => ({ accounts: accounts.slice(1), result: null }))).rejects.toThrow(
      'Refusing to save 2 accounts over 3 already stored',
    );
    expect(accountWrites(host)).toHaveLength(0);
    await runAccountTransaction((accounts) => ({ accounts: accounts.slice(1), result: null }), { allowShrink: true });
    expect((host.local()[ACCOUNTS_KEY] as unknown[]).length).toBe(2);
  });

  it('the list and its revision are one storage write', async () => {
    await setup([account('a', A)], 'not a number');
    await prepend(account('b', B));
    const [write] = accountWrites(host);
    expect(Object.keys(write.items).sort()).toEqual([ACCOUNTS_KEY, ACCOUNTS_REV_KEY]);
    expect(write.items[ACCOUNTS_REV_KEY]).toBe(1);
  });

  it('a stale expectRevision throws WriteConflict', async () => {
    await setup([account('a', A)], 3);
    const failure = await writeAccounts([account('a', A)], { expectRevision: 2 }).catch((e) => e);
    expect(failure).toBeInstanceOf(WriteConflict);
    expect(failure.name).toBe('WriteConflict');
    expect(failure.message).toBe('The account list changed while this change was being saved');
  });
});

describe('transactions under concurrent writers', () => {
  it('a revision raised between read and write re-runs the change on the fresh list', async () => {
    await setup([account('a', A)], 1);
    const seen: string[][] = [];
    let runs = 0;
    const result = await runAccountTransaction((accounts) => {
      seen.push(accounts.map((a) => a.id));
      if (runs++ === 0) {
        // Another writer that took no lock.
        host.data.local[ACCOUNTS_KEY] = [account('other', B), account('a', A)];
        host.data.local[ACCOUNTS_REV_KEY] = 2;
      }
      return { accounts: [account('mine', C), ...accounts], result: runs };
    });
    expect(seen).toEqual([['a'], ['other', 'a']]);
    expect(result).toBe(2);
    expect((host.local()[ACCOUNTS_KEY] as AccountRecord[]).map((r) => r.id)).toEqual(['mine', 'other', 'a']);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(3);
  });

  it('the third conflict reaches the caller with the exact text and nothing of ours is written', async () => {
    await setup([account('a', A)], 1);
    let runs = 0;
    const failure = await runAccountTransaction((accounts) => {
      runs++;
      host.data.local[ACCOUNTS_REV_KEY] = (host.data.local[ACCOUNTS_REV_KEY] as number) + 1;
      return { accounts: [account('mine', C), ...accounts], result: null };
    }).catch((e) => e);
    expect(runs).toBe(3);
    expect(failure).toBeInstanceOf(WriteConflict);
    expect(failure.message).toBe('The account list changed while this change was being saved');
    expect(accountWrites(host)).toHaveLength(0);
  });

  it('two transactions started together both land, in order, revision +2', async () => {
    await setup([account('a', A)], 10);
    await Promise.all([prepend(account('b', B)), prepend(account('c', C))]);
    expect((host.local()[ACCOUNTS_KEY] as AccountRecord[]).map((r) => r.id)).toEqual(['c', 'b', 'a']);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(12);
  });

  it('a change answering null writes nothing', async () => {
    await setup([account('a', A)], 1);
    expect(await runAccountTransaction(() => ({ accounts: null, result: 'kept' }))).toBe('kept');
    expect(accountWrites(host)).toHaveLength(0);
  });

  it('beforeSave runs with the result before the write', async () => {
    await setup([], 0);
    const order: string[] = [];
    host.beforeSet = (_a, items) => void (ACCOUNTS_KEY in items && order.push('write'));
    await runAccountTransaction(() => ({ accounts: [account('a', A)], result: 42 }), {
      beforeSave: (r) => void order.push(`before ${r}`),
    });
    expect(order).toEqual(['before 42', 'write']);
  });
});

describe('withRetries and withLock', () => {
  it('a step failing twice waits 1 s and 2 s and answers the result', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const step = vi.fn(async () => {
      if (++calls < 3) throw new Error(`fail ${calls}`);
      return 'ok';
    });
    const p = withRetries(step);
    await vi.advanceTimersByTimeAsync(999);
    expect(step).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(step).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(step).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).resolves.toBe('ok');
  });

  it('the last failure is rethrown; no attempts at all is "Max retries exceeded"', async () => {
    vi.useFakeTimers();
    let n = 0;
    const p = withRetries(async () => {
      throw new Error(`fail ${++n}`);
    }).catch((e) => e.message);
    await vi.advanceTimersByTimeAsync(3000);
    await expect(p).resolves.toBe('fail 3');
    await expect(withRetries(async () => 1, 0)).rejects.toThrow('Max retries exceeded');
  });

  it('the storage read inside a transaction is retried', async () => {
    vi.useFakeTimers();
    await setup([account('a', A)], 1);
    host.failGets = 1;
    const p = prepend(account('b', B));
    await vi.advanceTimersByTimeAsync(1000);
    await expect(p).resolves.toBe(1);
  });

  it('without Web Locks, calls of one name run one at a time and a failure does not break the chain', async () => {
    expect((navigator as { locks?: unknown }).locks).toBeFalsy();
    const log: string[] = [];
    const step =
      (name: string, fail = false) =>
      async () => {
        log.push(`start ${name}`);
        await new Promise((r) => setTimeout(r, 5));
        log.push(`end ${name}`);
        if (fail) throw new Error(name);
        return name;
      };
    const results = await Promise.allSettled([
      withLock('l', step('one')),
      withLock('l', step('two', true)),
      withLock('l', step('three')),
    ]);
    expect(log).toEqual(['start one', 'end one', 'start two', 'end two', 'start three', 'end three']);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
  });

  it('uses Web Locks when the page has them', async () => {
    const request = vi.fn(async (_name: string, cb: () => Promise<unknown>) => cb());
    Object.defineProperty(navigator, 'locks', { value: { request }, configurable: true });
    try {
      await expect(withLock('velotide-accounts', async () => 5)).resolves.toBe(5);
      expect(request).toHaveBeenCalledWith('velotide-accounts', expect.any(Function));
    } finally {
      delete (navigator as { locks?: unknown }).locks;
    }
  });
});

describe('under a vault', () => {
  const vaultA = fakeVault({ vaultId: 'vaultA' });

  async function sealFor(v: ReturnType<typeof fakeVault>, a: AccountRecord) {
    const { id, ...rest } = a;
    return {
      id,
      v: v.meta.vaultId,
      fp: await v.crypto.fingerprintSecret(`fp-${v.key}`, a.secret),
      enc: await v.crypto.sealPayload(rest, v.key),
    };
  }

  it('with no vault functions registered a stored vault reads as locked, even for an empty list', async () => {
    await setup([], 0, { vault_meta: vaultA.meta });
    await expect(listAccounts()).rejects.toBeInstanceOf(VaultLockedError);
    await expect(listAccounts()).rejects.toThrow('Vault is locked');
  });

  it('a plain record is shown and the next transaction writes it encrypted', async () => {
    await setup([account('a', A)], 1, { vault_meta: vaultA.meta });
    setVaultCrypto(vaultA.crypto);
    expect((await listAccounts()).map((a) => a.id)).toEqual(['a']);
    await prepend(account('b', B));
    const stored = host.local()[ACCOUNTS_KEY] as Array<Record<string, unknown>>;
    expect(stored.map((r) => [r.id, r.v, typeof r.enc])).toEqual([
      ['b', 'vaultA', 'string'],
      ['a', 'vaultA', 'string'],
    ]);
    expect(stored.some((r) => 'secret' in r)).toBe(false);
    expect((await listAccounts()).map((a) => a.secret)).toEqual([B, A]);
  });

  it("another vault's record is held, counted and written back unchanged", async () => {
    const vaultB = fakeVault({ vaultId: 'vaultB' });
    const foreign = await sealFor(vaultB, account('f', C));
    const unopenable = { id: 'u', v: 'vaultA', fp: 'x', enc: 'garbage' };
    await setup([await sealFor(vaultA, account('a', A)), foreign, unopenable], 1, { vault_meta: vaultA.meta });
    setVaultCrypto(vaultA.crypto);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect((await listAccounts()).map((a) => a.id)).toEqual(['a']);
    expect(warn).toHaveBeenCalledWith('Could not read an account record; keeping it untouched', 'u', expect.anything());
    expect(heldCount()).toBe(2);
    expect(heldEncryptedCount()).toBe(2);
    await prepend(account('b', B));
    const stored = host.local()[ACCOUNTS_KEY] as unknown[];
    expect(stored.slice(2)).toEqual([foreign, unopenable]);
    warn.mockRestore();
  });

  it('a record that opens to something without a secret is held and logged', async () => {
    const noSecret = {
      id: 'n',
      v: 'vaultA',
      fp: 'x',
      enc: await vaultA.crypto.sealPayload({ name: 'no secret' }, vaultA.key),
    };
    await setup([noSecret, await sealFor(vaultA, account('a', A))], 1, { vault_meta: vaultA.meta });
    setVaultCrypto(vaultA.crypto);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { accounts, held } = await decryptRecords(host.local()[ACCOUNTS_KEY] as unknown[]);
    expect(accounts.map((x) => [x.id, x.secret])).toEqual([['a', A]]);
    expect(held).toEqual([noSecret]);
    expect(String(warn.mock.calls[0][2])).toContain('Decrypted record has no secret');
    warn.mockRestore();
  });

  it('a long sealed list opens in batches, letting timers run between them: every record once and in order', async () => {
    const letters = (n: number) =>
      Array.from(n.toString(26).padStart(3, '0'), (d) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[parseInt(d, 26)]).join('');
    const list = Array.from({ length: 1_200 }, (_, i) => account(`s${i}`, `JBSWY3DP${letters(i)}`));
    await setup(await Promise.all(list.map((a) => sealFor(vaultA, a))), 1, { vault_meta: vaultA.meta });
    let opened = 0;
    setVaultCrypto({ ...vaultA.crypto, openPayload: (text, key) => (opened++, vaultA.crypto.openPayload(text, key)) });
    let openedWhenTimerRan = -1;
    setTimeout(() => (openedWhenTimerRan = opened), 0);
    const { accounts, held } = await decryptRecords(host.local()[ACCOUNTS_KEY] as unknown[]);
    expect(accounts.map((a) => [a.id, a.secret])).toEqual(list.map((a) => [a.id, a.secret]));
    expect(held).toEqual([]);
    expect(opened).toBe(list.length);
    expect(openedWhenTimerRan).toBeGreaterThan(0);
    expect(openedWhenTimerRan).toBeLessThan(list.length);
  });

  it('while locked every read and write fails with VaultLockedError and nothing is written', async () => {
    let locked = true;
    const v = fakeVault({ vaultId: 'vaultA', locked: () => locked });
    await setup([await sealFor(vaultA, account('a', A))], 1, { vault_meta: v.meta });
    setVaultCrypto(v.crypto);
    await expect(prepend(account('b', B))).rejects.toBeInstanceOf(VaultLockedError);
    expect(accountWrites(host)).toHaveLength(0);
    locked = false;
    await prepend(account('b', B));
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(2);
  });

  it('a vault switched on between encrypting and writing fails after three tries with nothing written', async () => {
    await setup([account('a', A)], 1);
    setVaultCrypto(vaultA.crypto);
    // The stored meta appears only for the write's own read.
    let reads = 0;
    const chrome = (
      globalThis as unknown as {
        chrome: { storage: { local: { get: (k: unknown) => Promise<Record<string, unknown>> } } };
      }
    ).chrome;
    const realGet = chrome.storage.local.get.bind(chrome.storage.local);
    chrome.storage.local.get = async (keys: unknown) => {
      const got = await realGet(keys);
      if (Array.isArray(keys) && keys.includes('vault_meta') && keys.length === 3) {
        reads++;
        return { ...got, vault_meta: vaultA.meta };
      }
      return got;
    };
    await expect(writeAccounts([account('a', A), account('b', B)])).rejects.toThrow(
      new Error('Password protection changed while saving — nothing was written'),
    );
    expect(reads).toBe(3);
    expect(accountWrites(host)).toHaveLength(0);
  });

  it('readActiveGroup ignores a stale local filter while a vault exists', async () => {
    await setup([], 0, { vault_meta: vaultA.meta, activeGroup: 'Old' });
    expect(await readActiveGroup()).toBeNull();
    await writeActiveGroup('Work');
    expect(await readActiveGroup()).toBe('Work');
    expect(host.data.session.activeGroup).toBe('Work');
    expect('activeGroup' in host.local()).toBe(false);
  });
});

describe('active group and sync preference without a vault', () => {
  it('the group filter lives in the local area', async () => {
    await setup([]);
    expect(await readActiveGroup()).toBeNull();
    await writeActiveGroup('Home');
    expect(host.local().activeGroup).toBe('Home');
    expect(await readActiveGroup()).toBe('Home');
    host.data.session.activeGroup = 'S';
    await clearActiveGroup();
    expect(host.local().activeGroup).toBeUndefined();
    expect(host.data.session.activeGroup).toBeUndefined();
    await writeActiveGroup('X');
    await writeActiveGroup(null);
    expect(await readActiveGroup()).toBeNull();
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
    ['false', true],
  ])('syncEnabled stored as %o reads %s', async (stored, expected) => {
    await setup([], undefined, stored === undefined ? {} : { syncEnabled: stored });
    expect(await isSyncEnabled()).toBe(expected);
  });

  it('setSyncPreference writes the key', async () => {
    await setup([]);
    await setSyncPreference(false);
    expect(host.local().syncEnabled).toBe(false);
  });
});

describe('deletion marks', () => {
  const DAY = 24 * 3_600_000;

  it.each([
    [Number.NaN, Infinity],
    ['12', Infinity],
    [null, Infinity],
    [2_000, 0],
    [500, 500],
  ])('markAge(%o) at 1000 is %s', (time, age) => {
    expect(markAge(time, 1_000)).toBe(age);
  });

  it('601 marks: those older than 90 days go', () => {
    const now = 1_000 * DAY;
    const marks: Record<string, number> = {};
    for (let i = 0; i < 590; i++) marks[`young${i}`] = now - i * 1000;
    for (let i = 0; i < 11; i++) marks[`old${i}`] = now - 91 * DAY - i;
    const out = pruneMarks(marks, now);
    expect(Object.keys(out)).toHaveLength(590);
    expect(Object.keys(out).some((k) => k.startsWith('old'))).toBe(false);
  });

  it('601 young marks: the oldest one goes', () => {
    const now = 1_000 * DAY;
    const marks: Record<string, number> = {};
    for (let i = 0; i < 601; i++) marks[`m${i}`] = now - i * 1000;
    const out = pruneMarks(marks, now);
    expect(Object.keys(out)).toHaveLength(600);
    expect('m600' in out).toBe(false);
    expect(Object.keys(out)[0]).toBe('m0');
  });

  it('a non-finite time counts as old and a future one as young', () => {
    const now = 1_000 * DAY;
    const marks: Record<string, unknown> = { broken: Number.NaN, future: now + 5 * DAY };
    for (let i = 0; i < 600; i++) marks[`old${i}`] = now - 100 * DAY - i;
    const out = pruneMarks(marks as Record<string, number>, now);
    expect(Object.keys(out)).toEqual(['future']);
  });

  it('601 marks that are all old are cut to the newest 600', () => {
    const now = 1_000 * DAY;
    const marks: Record<string, number> = {};
    for (let i = 0; i < 601; i++) marks[`o${i}`] = now - 200 * DAY - i;
    const out = pruneMarks(marks, now);
    expect(Object.keys(out)).toHaveLength(600);
    expect('o600' in out).toBe(false);
  });

  it('an account deleted and added again loses its marks at the write that adds it', async () => {
    await setup([account('a', A), account('b', 'jbswy3dpehpk3pxq====')], 1);
    const { retireIdentities } = await import('./marks');
    await retireIdentities(['JBSWY3DPEHPK3PXQ====', 'JBSWY3DPEHPK3PXQ', 'unrelated']);
    await runAccountTransaction((accounts) => ({ accounts: accounts.filter((x) => x.id !== 'b'), result: 0 }), {
      allowShrink: true,
    });
    expect(Object.keys(host.local()[MARKS_KEY] as object)).toHaveLength(3);
    await prepend(account('c', 'JBSWY3DPEHPK3PXQ===='));
    expect(Object.keys(host.local()[MARKS_KEY] as object)).toEqual([await identityHash('unrelated')]);
  });
});
