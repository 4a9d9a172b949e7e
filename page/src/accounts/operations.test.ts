import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { identityHash, MARKS_KEY } from './marks';
import {
  addAccount,
  addAccounts,
  deleteAccount,
  deleteAccounts,
  exportAccountsJson,
  importAccounts,
  mergeAccounts,
  moveToGroup,
  renameGroup,
  reorderAccounts,
  restoreGroups,
  restoreRecords,
  setGroupOrder,
  updateAccount,
} from './operations';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, setVaultCrypto, VaultLockedError, type AccountRecord } from './store';
import { account, accountWrites, fakeVault, installFakeHost, type FakeHost } from '../test-support/fake-host';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';
const D = 'KRSXG5CTMVRXEZLU';

let host: FakeHost;

async function setup(list: unknown[], rev = 1, extra: Record<string, unknown> = {}) {
  host = await installFakeHost({ [ACCOUNTS_KEY]: list, [ACCOUNTS_REV_KEY]: rev, ...extra });
}

const stored = () => host.local()[ACCOUNTS_KEY] as AccountRecord[];
const ids = () => stored().map((r) => r.id);
const rev = () => host.local()[ACCOUNTS_REV_KEY];
const steam = (id: string, secret: string) =>
  account(id, secret, { type: 'steam', digits: 5, period: 30, algorithm: 'SHA1' });

beforeEach(() => setLocalStore(chromeLocalStore));
afterEach(() => {
  setVaultCrypto(null);
  vi.useRealTimers();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('addAccount', () => {
  it.each([
    ['lower case', 'jbswy3dpehpk3pxp'],
    ['spaces', 'JBSW Y3DP EHPK 3PXP'],
    ['dashes', 'JBSW-Y3DP-EHPK-3PXP'],
    ['padding', 'JBSWY3DPEHPK3PXP===='],
  ])('a secret differing only by %s adds nothing and answers false', async (_, secret) => {
    await setup([account('a', A)], 4);
    expect(await addAccount(account('new', secret))).toBe(false);
    expect(ids()).toEqual(['a']);
    expect(rev()).toBe(4);
  });

  it('a new account goes first with its id as given', async () => {
    await setup([account('a', A)]);
    expect(await addAccount(account('b', B))).toBe(true);
    expect(ids()).toEqual(['b', 'a']);
    expect(rev()).toBe(2);
  });

  it('a Steam account over a standard one upgrades it in place, keeping id, name and group', async () => {
    await setup([account('x', B), account('a', A, { group: 'Games', color: '#112233', digits: 8 })]);
    expect(await addAccount(steam('new', A))).toBe(true);
    expect(stored()[1]).toEqual({
      ...account('a', A, { group: 'Games', color: '#112233' }),
      type: 'steam',
      digits: 5,
      period: 30,
      algorithm: 'SHA1',
    });
    expect(ids()).toEqual(['x', 'a']);
  });

  it('a Steam account over a Steam one answers false', async () => {
    await setup([steam('a', A)], 3);
    expect(await addAccount(steam('b', A))).toBe(false);
    expect(rev()).toBe(3);
  });
});

describe('mergeAccounts', () => {
  it.each([
    ['a repeat of an existing account is not updated', [account('n', A)], 0, 0],
    ['a Steam repeat of a standard account is updated once', [steam('n', A), steam('m', A)], 0, 1],
    ['a Steam repeat of a Steam account is not updated', [steam('n', B)], 0, 0],
    ['a new account and its Steam repeat: added, never updated', [account('n', C), steam('m', C)], 1, 0],
  ])('%s', (_, arriving, added, updated) => {
    const existing = [account('a', A), steam('b', B)] as AccountRecord[];
    const m = mergeAccounts(arriving as AccountRecord[], existing, existing, 'added');
    expect([m.added, m.updated]).toEqual([added, updated]);
  });

  it('a Steam repeat within the batch upgrades the earlier arrival', () => {
    const m = mergeAccounts([account('n', C), steam('m', C)] as AccountRecord[], [], [], 'added');
    expect(m.accounts).toEqual([{ ...account('n', C), type: 'steam', digits: 5, period: 30, algorithm: 'SHA1' }]);
  });

  it('does not alter its inputs', () => {
    const existing = [account('a', A)] as AccountRecord[];
    const before = JSON.stringify(existing);
    mergeAccounts([steam('n', A)] as AccountRecord[], existing, existing, 'added');
    expect(JSON.stringify(existing)).toBe(before);
  });
});

describe('addAccounts', () => {
  it('three given, one stored and two equal: added 1, updated 0, skipped 2, total 3', async () => {
    await setup([account('a', A)]);
    const result = await addAccounts([
      account('n1', A),
      account('n2', B),
      account('n3', 'gezd gnbv gy3t qojq'),
    ] as AccountRecord[]);
    expect(result).toEqual({ added: 1, updated: 0, skipped: 2, total: 3 });
    expect(ids()).toEqual(['n2', 'a']);
  });

  it('writes the list even when nothing was added', async () => {
    await setup([account('a', A)], 7);
    expect(await addAccounts([account('n', A)] as AccountRecord[])).toEqual({
      added: 0,
      updated: 0,
      skipped: 1,
      total: 1,
    });
    expect(rev()).toBe(8);
  });

  it.each([
    ['an existing account', [account('a', A), account('a-added', B)], ['a-added-2', 'a', 'a-added']],
    ['a held record', [account('x', B), { id: 'a', v: 'other', fp: 'f', enc: 'v1.a.b' }], ['a-added', 'x', 'a']],
  ])('an id taken by %s is renamed with the suffix', async (_, list, expected) => {
    await setup(list);
    await addAccounts([account('a', C)] as AccountRecord[]);
    expect(ids()).toEqual(expected);
  });

  it.each([
    [14, ['old-1', 'old-2', 'n1', 'n2', 'older']],
    [16, ['n1', 'n2', 'old-1', 'old-2', 'older']],
  ])('continuesBatch after a first code scanned %i minutes ago', async (minutes, expected) => {
    const now = Date.now();
    const then = now - minutes * 60_000;
    await setup([
      account('old-1', A, { createdAt: then }),
      account('old-2', B, { createdAt: then + 1 }),
      account('older', D, { createdAt: now - 3_600_000 }),
    ]);
    vi.useFakeTimers({ now, toFake: ['Date'] });
    await addAccounts([account('n1', C), account('n2', 'ONSWG4TFOQ======')] as AccountRecord[], {
      continuesBatch: true,
    });
    expect(ids()).toEqual(expected);
  });

  it('without continuesBatch new accounts go to the top', async () => {
    await setup([account('old', A, { createdAt: Date.now() })]);
    await addAccounts([account('n', C)] as AccountRecord[]);
    expect(ids()).toEqual(['n', 'old']);
  });
});

describe('importAccounts', () => {
  it('throws "Invalid format" for a non-array', async () => {
    await setup([]);
    await expect(importAccounts({ accounts: [] })).rejects.toThrow(new Error('Invalid format'));
  });

  it('no entries: the counts given, no transaction', async () => {
    await setup([account('a', A)], 5);
    expect(await importAccounts([], { unreadable: 2, unsupported: 1 })).toEqual({
      added: 0,
      updated: 0,
      alreadyHere: 0,
      unreadable: 2,
      unsupported: 1,
    });
    expect(rev()).toBe(5);
  });

  it('entries that are all refused: the refusal, nothing written', async () => {
    await setup([account('a', A)], 5);
    await expect(importAccounts(['junk', { id: 'x', createdAt: 1, secret: '1!' }])).rejects.toMatchObject({
      name: 'ImportRejectedError',
      reason: 'nothing-readable',
    });
    expect(rev()).toBe(5);
  });

  it('an id used by an account and a held record gets -imported, then -imported-2', async () => {
    await setup([account('a', A), { id: 'a-imported', v: 'other', fp: 'f', enc: 'v1.a.b' }]);
    const result = await importAccounts([account('a', B), account('b', A), steam('c', A)]);
    expect(result).toEqual({ added: 1, updated: 1, alreadyHere: 1, unreadable: 0, unsupported: 0 });
    expect(ids()).toEqual(['a-imported-2', 'a', 'a-imported']);
    expect(stored()[1].type).toBe('steam');
  });
});

describe('restoreRecords', () => {
  it('an account already present is skipped; a record of another vault is unreadable', async () => {
    await setup([account('a', A)]);
    const snapshot = [account('a', A), account('b', B), { id: 'z', v: 'other', fp: 'f', enc: 'v1.x.y' }, 'junk'];
    expect(await restoreRecords(snapshot)).toEqual({ added: 1, skipped: 1, unreadable: 2 });
    expect(ids()).toEqual(['b', 'a']);
  });

  it('never changes an existing account, not even by a Steam upgrade', async () => {
    await setup([account('a', A, { name: 'kept' })], 3);
    expect(await restoreRecords([steam('s', A), account('b', B)])).toEqual({ added: 1, skipped: 1, unreadable: 0 });
    expect(stored()[1]).toEqual(account('a', A, { name: 'kept' }));
    expect(ids()).toEqual(['b', 'a']);
  });

  it('nothing accepted: no transaction', async () => {
    await setup([account('a', A)], 3);
    expect(await restoreRecords(['x', 5])).toEqual({ added: 0, skipped: 0, unreadable: 2 });
    expect(rev()).toBe(3);
  });

  it('restored ids that are taken get -restored', async () => {
    await setup([account('b', A)]);
    await restoreRecords([account('b', B)]);
    expect(ids()).toEqual(['b-restored', 'b']);
  });
});

describe('updateAccount', () => {
  it('an unknown id answers false and writes nothing', async () => {
    await setup([account('a', A)], 2);
    expect(await updateAccount('nope', { name: 'x' })).toBe(false);
    expect(rev()).toBe(2);
  });

  it.each([
    ['{group: undefined} removes group and groupRank', { group: 'G', groupRank: 2 }, { group: undefined }, {}],
    ['{pinned: undefined} unpins', { pinned: true }, { pinned: undefined }, {}],
    ['a new group drops groupRank', { group: 'G', groupRank: 2 }, { group: 'H' }, { group: 'H' }],
    [
      'the same group trimmed keeps groupRank',
      { group: 'G', groupRank: 2 },
      { group: ' G ' },
      { group: ' G ', groupRank: 2 },
    ],
    [
      'a new group with a rank keeps that rank',
      { group: 'G', groupRank: 2 },
      { group: 'H', groupRank: 0 },
      { group: 'H', groupRank: 0 },
    ],
    ['a plain field is laid over', { color: '#000000' }, { name: 'renamed' }, { color: '#000000', name: 'renamed' }],
  ])('%s', async (_, start, patch, expectedExtra) => {
    await setup([account('a', A, start)]);
    expect(await updateAccount('a', patch as Partial<AccountRecord>)).toBe(true);
    const {
      group: _g,
      groupRank: _r,
      pinned: _p,
      color: _c,
      ...base
    } = account('a', A, start) as Record<string, unknown>;
    expect(stored()[0]).toEqual({ ...base, ...expectedExtra });
  });

  it('a new secret writes deletion marks for the old one', async () => {
    await setup([account('a', 'jbswy3dpehpk3pxp==')]);
    await updateAccount('a', { secret: B });
    const marks = Object.keys(host.local()[MARKS_KEY] as object).sort();
    const expected = await Promise.all(['jbswy3dpehpk3pxp==', 'JBSWY3DPEHPK3PXP'].map(identityHash));
    expect(marks).toEqual(expected.sort());
    expect(stored()[0].secret).toBe(B);
  });

  it('the same secret written differently writes no marks', async () => {
    await setup([account('a', A)]);
    await updateAccount('a', { secret: `${A}====` });
    expect(host.local()[MARKS_KEY]).toBeUndefined();
  });
});

describe('deleting', () => {
  it('deleting the last account succeeds and marks its secret', async () => {
    await setup([account('a', A)], 1);
    await deleteAccount('a');
    expect(stored()).toEqual([]);
    expect(rev()).toBe(2);
    expect(Object.keys(host.local()[MARKS_KEY] as object)).toEqual([await identityHash(A)]);
  });

  it('deleting an unknown id writes nothing', async () => {
    await setup([account('a', A)], 1);
    await deleteAccount('zz');
    expect(rev()).toBe(1);
  });

  it('deleteAccounts removes the listed accounts and answers their number', async () => {
    await setup([account('a', A), account('b', B), account('c', C)]);
    expect(await deleteAccounts(['c', 'a', 'missing'])).toBe(2);
    expect(ids()).toEqual(['b']);
    expect(await deleteAccounts(['missing'])).toBe(0);
    expect(rev()).toBe(2);
  });

  it('a failing marks write does not stop the deletion', async () => {
    await setup([account('a', A), account('b', B)]);
    host.beforeSet = (_area, items) => {
      if (MARKS_KEY in items) throw 'disk full';
    };
    await deleteAccount('a');
    expect(ids()).toEqual(['b']);
  });
});

describe('reorderAccounts', () => {
  it.each([
    [
      ['c', 'a'],
      ['c', 'a', 'b'],
    ],
    [
      ['zz', 'b'],
      ['b', 'a', 'c'],
    ],
    [
      ['b', 'b', 'a', 'b'],
      ['b', 'a', 'c'],
    ],
    [[], ['a', 'b', 'c']],
  ])('%o gives %o and always writes', async (order, expected) => {
    await setup([account('a', A), account('b', B), account('c', C)], 1);
    await reorderAccounts(order);
    expect(ids()).toEqual(expected);
    expect(rev()).toBe(2);
  });
});

describe('groups', () => {
  const list = () => [
    account('a', A, { group: 'Work', groupRank: 1 }),
    account('b', B, { group: ' Work ' }),
    account('c', C),
    account('d', D, { group: 'Home', groupRank: 0 }),
  ];

  it('moveToGroup moves, drops groupRank and answers undo entries', async () => {
    await setup(list());
    const undo = await moveToGroup(['a', 'c', 'd'], ' Home ');
    expect(undo).toEqual([{ id: 'a', group: 'Work', groupRank: 1 }, { id: 'c' }]);
    expect(stored().map((r) => [r.id, r.group, r.groupRank])).toEqual([
      ['a', 'Home', undefined],
      ['b', ' Work ', undefined],
      ['c', 'Home', undefined],
      ['d', 'Home', 0],
    ]);
    await restoreGroups(undo);
    expect(stored()).toEqual(list());
  });

  it('moveToGroup to no group removes the group', async () => {
    await setup(list());
    expect(await moveToGroup(['a'], '  ')).toEqual([{ id: 'a', group: 'Work', groupRank: 1 }]);
    expect('group' in stored()[0]).toBe(false);
  });

  it('moveToGroup where nothing changes writes nothing', async () => {
    await setup(list(), 6);
    expect(await moveToGroup(['d', 'missing'], 'Home')).toEqual([]);
    expect(rev()).toBe(6);
  });

  it('renameGroup keeps groupRank and matches trimmed names', async () => {
    await setup(list());
    const undo = await renameGroup('Work', 'Office');
    expect(undo).toEqual([
      { id: 'a', group: 'Work', groupRank: 1 },
      { id: 'b', group: ' Work ' },
    ]);
    expect(stored().map((r) => [r.id, r.group, r.groupRank])).toEqual([
      ['a', 'Office', 1],
      ['b', 'Office', undefined],
      ['c', undefined, undefined],
      ['d', 'Home', 0],
    ]);
    await restoreGroups(undo);
    expect(stored()).toEqual(list());
  });

  it('renameGroup to empty removes group and groupRank', async () => {
    await setup(list());
    await renameGroup('Home', '');
    expect(stored()[3]).toEqual(account('d', D));
  });

  it('renameGroup of an unknown group writes nothing', async () => {
    await setup(list(), 4);
    expect(await renameGroup('Nope', 'X')).toEqual([]);
    expect(rev()).toBe(4);
  });

  it('setGroupOrder gives each group its place; "" is no group', async () => {
    await setup(list(), 1);
    await setGroupOrder(['Home', '', 'Work']);
    expect(stored().map((r) => r.groupRank)).toEqual([2, 2, 1, 0]);
    await setGroupOrder(['Home', '', 'Work']);
    expect(rev()).toBe(2);
  });
});

describe('export', () => {
  it('is the accounts as two-space JSON without held records', async () => {
    await setup([account('a', A), 'junk']);
    expect(await exportAccountsJson()).toBe(JSON.stringify([account('a', A)], null, 2));
  });
});

describe('under a vault', () => {
  const v = fakeVault({ vaultId: 'vaultA' });

  it('deletion marks hold only keyed fingerprints', async () => {
    await setup([account('a', A), account('b', B)], 1, { vault_meta: v.meta });
    setVaultCrypto(v.crypto);
    await addAccount(account('c', C)); // encrypts the list
    await deleteAccount('a');
    const marks = Object.keys(host.local()[MARKS_KEY] as object);
    const fp = await v.crypto.fingerprintSecret(`fp-${v.key}`, A);
    expect(marks).toEqual([await identityHash(fp)]);
    expect(marks).not.toContain(await identityHash(A));
  });

  it('a plain record deleted under a vault leaves no bare hash of its secret', async () => {
    await setup([account('a', 'jbswy3dpehpk3pxp'), account('b', B)], 1, { vault_meta: v.meta });
    setVaultCrypto(v.crypto);
    await deleteAccount('a');
    const marks = Object.keys(host.local()[MARKS_KEY] as object);
    const clear = await Promise.all(['jbswy3dpehpk3pxp', A].map(identityHash));
    expect(marks.length).toBeGreaterThan(0);
    expect(marks.filter((m) => clear.includes(m))).toEqual([]);
  });

  it('fields given as undefined are gone from what is sealed, not only from the JSON', async () => {
    const sealedKeys: string[][] = [];
    const recording = {
      ...v.crypto,
      sealPayload: async (value: unknown, key: unknown) => {
        sealedKeys.push(Object.keys(value as object));
        return v.crypto.sealPayload(value, key);
      },
    };
    await setup([account('a', A, { pinned: true, group: 'G', groupRank: 1 })], 1, { vault_meta: v.meta });
    setVaultCrypto(recording);
    await updateAccount('a', { pinned: undefined, group: undefined });
    expect(sealedKeys).toHaveLength(1);
    expect(sealedKeys[0]).not.toContain('pinned');
    expect(sealedKeys[0]).not.toContain('group');
    expect(sealedKeys[0]).not.toContain('groupRank');
    expect(sealedKeys[0]).toContain('secret');
  });

  it('every operation fails with VaultLockedError while locked', async () => {
    const locked = fakeVault({ vaultId: 'vaultA', locked: () => true });
    await setup([], 1, { vault_meta: locked.meta });
    setVaultCrypto(locked.crypto);
    for (const op of [
      () => addAccount(account('a', A)),
      () => addAccounts([account('a', A)] as AccountRecord[]),
      () => updateAccount('a', {}),
      () => deleteAccount('a'),
      () => reorderAccounts([]),
      () => restoreRecords([account('a', A)]),
      () => exportAccountsJson(),
    ]) {
      await expect(op()).rejects.toBeInstanceOf(VaultLockedError);
    }
    expect(accountWrites(host)).toHaveLength(0);
  });
});
