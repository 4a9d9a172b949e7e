import { describe, expect, it } from 'vitest';
import {
  groupFilterVanished,
  listGroups,
  reorderGroupNames,
  listViewState,
  matchesSearch,
  pinnedFirst,
  settingsFromStorageChange,
  shownAccounts,
  sortAccounts,
} from './list';
import type { AccountRecord } from './records';

let n = 0;
function acct(issuer: string, name: string, extra: Partial<AccountRecord> = {}): AccountRecord {
  n += 1;
  return {
    id: `id-${n}`,
    issuer,
    name,
    secret: 'JBSWY3DPEHPK3PXP',
    algorithm: 'SHA1',
    digits: 6,
    period: 30,
    createdAt: n,
    ...extra,
  };
}
const ids = (list: AccountRecord[]) => list.map((a) => `${a.issuer}/${a.name}`);

describe('matchesSearch', () => {
  const gh = acct('GitHub', 'octo', { group: 'Work' });
  it.each([
    ['', true],
    ['git', true],
    ['GIT', true],
    ['oct', true],
    ['work', true],
    ['WOR', true],
    ['home', false],
    ['hub octo', false],
  ])('%j → %s', (q, expected) => {
    expect(matchesSearch(gh, q)).toBe(expected);
  });
});

describe('sortAccounts', () => {
  it('by service ignores case and compares numbers by value', () => {
    const list = [acct('beta', 'a'), acct('Alpha', 'a'), acct('x10', 'a'), acct('X2', 'a'), acct('alpha', 'B')];
    expect(ids(sortAccounts(list, 'service', 'en'))).toEqual(['Alpha/a', 'alpha/B', 'beta/a', 'X2/a', 'x10/a']);
  });

  it('by service puts a lower-case name before a capitalised one that follows it', () => {
    const list = [acct('Zeta', 'a'), acct('gamma', 'a')];
    expect(ids(sortAccounts(list, 'service', 'en'))).toEqual(['gamma/a', 'Zeta/a']);
  });

  it('by service falls back to the name when the issuer is empty, and orders one service by name', () => {
    const list = [acct('Mail', 'zed'), acct('', 'Kappa'), acct('Mail', 'amy')];
    expect(ids(sortAccounts(list, 'service', 'en'))).toEqual(['/Kappa', 'Mail/amy', 'Mail/zed']);
  });

  it('is stable: ties keep the stored order', () => {
    const a = acct('Same', 'x');
    const b = acct('same', 'X');
    const c = acct('SAME', 'x');
    expect(sortAccounts([a, b, c], 'service', 'en')).toEqual([a, b, c]);
    expect(sortAccounts([c, a, b], 'name', 'en')).toEqual([c, a, b]);
  });

  it('by name sorts on the name, then the issuer', () => {
    const list = [acct('B', 'bob'), acct('A', 'bob'), acct('Z', 'alice')];
    expect(ids(sortAccounts(list, 'name', 'en'))).toEqual(['Z/alice', 'A/bob', 'B/bob']);
  });

  it('manual keeps the stored order', () => {
    const list = [acct('b', ''), acct('a', '')];
    expect(sortAccounts(list, 'manual', 'en')).toEqual(list);
  });
});

describe('pinnedFirst', () => {
  it('puts accounts pinned exactly true first, each part in its order', () => {
    const a = acct('a', '');
    const b = acct('b', '', { pinned: true });
    const c = acct('c', '');
    const d = acct('d', '', { pinned: true });
    const e = { ...acct('e', ''), pinned: 'yes' as unknown as true };
    expect(pinnedFirst([a, b, c, d, e])).toEqual([b, d, a, c, e]);
  });

  it('a pinned account leads whatever the sort order', () => {
    const pinned = acct('zzz', '', { pinned: true });
    const list = [acct('aaa', ''), pinned];
    expect(shownAccounts(list, { group: null, query: '', order: 'service', language: 'en' })[0]).toBe(pinned);
  });
});

describe('listGroups', () => {
  it('counts trimmed names, orders by smallest rank, then unranked by name', () => {
    const list = [
      acct('a', '', { group: ' Home ' }),
      acct('b', '', { group: 'work', groupRank: 2 }),
      acct('c', '', { group: 'Home' }),
      acct('d', '', { group: 'Banks', groupRank: 1 }),
      acct('e', '', { group: 'Zoo' }),
      acct('f', '', { group: 'apps' }),
      acct('g', '', { group: '  ' }),
      acct('h', '', { group: 'work', groupRank: 0 }),
    ];
    expect(listGroups(list, 'en')).toEqual([
      { name: 'work', count: 2 },
      { name: 'Banks', count: 1 },
      { name: 'apps', count: 1 },
      { name: 'Home', count: 2 },
      { name: 'Zoo', count: 1 },
    ]);
  });
});

describe('listViewState', () => {
  it.each([
    [{ loading: true, total: 5, shown: 5, failed: false, held: 0 }, 'loading'],
    [{ loading: false, total: 5, shown: 1, failed: true, held: 2 }, 'list'],
    [{ loading: false, total: 5, shown: 0, failed: false, held: 0 }, 'noResults'],
    [{ loading: false, total: 0, shown: 0, failed: true, held: 0 }, 'unavailable'],
    [{ loading: false, total: 0, shown: 0, failed: false, held: 3 }, 'unavailable'],
    [{ loading: false, total: 0, shown: 0, failed: false, held: 0 }, 'empty'],
  ] as const)('%j → %s', (counts, state) => {
    expect(listViewState(counts)).toBe(state);
  });
});

describe('shownAccounts', () => {
  it('filters by group ("" keeps the ungrouped) and by search over the group name', () => {
    const w = acct('GitHub', 'a', { group: 'Work ' });
    const h = acct('Bank', 'b', { group: 'Home' });
    const u = acct('Mail', 'c');
    const base = { query: '', order: 'manual' as const, language: 'en' };
    expect(shownAccounts([w, h, u], { ...base, group: 'Work' })).toEqual([w]);
    expect(shownAccounts([w, h, u], { ...base, group: '' })).toEqual([u]);
    expect(shownAccounts([w, h, u], { ...base, group: null, query: 'hom' })).toEqual([h]);
  });
});

describe('groupFilterVanished', () => {
  const work = acct('x', '', { group: 'Work' });
  const loaded = { loaded: true, loading: false, locked: false };
  it('falls back when a loaded list no longer has the group', () => {
    expect(groupFilterVanished('Home', { ...loaded, accounts: [work] })).toBe(true);
    expect(groupFilterVanished('', { ...loaded, accounts: [work] })).toBe(true);
    expect(groupFilterVanished('Work', { ...loaded, accounts: [work] })).toBe(false);
    expect(groupFilterVanished(null, { ...loaded, accounts: [] })).toBe(false);
  });

  // The empty list of a load in progress or of a locked vault says nothing
  // about the groups; clearing the stored filter then would lose it.
  it('never falls back while loading, locked or before the first load', () => {
    expect(groupFilterVanished('Work', { ...loaded, loading: true, accounts: [] })).toBe(false);
    expect(groupFilterVanished('Work', { ...loaded, locked: true, accounts: [] })).toBe(false);
    expect(groupFilterVanished('Work', { ...loaded, loaded: false, accounts: [] })).toBe(false);
    expect(groupFilterVanished('', { ...loaded, loading: true, accounts: [work] })).toBe(false);
  });
});

describe('settingsFromStorageChange', () => {
  it('patches only the keys that changed, normalised', () => {
    expect(
      settingsFromStorageChange(
        {
          darkMode: { newValue: 'yes' },
          viewMode: { newValue: 'tiny' },
          sortOrder: { newValue: 'service' },
          suggestionsEnabled: { newValue: undefined },
          popupSize: { newValue: 'huge' },
          uiStyle: { newValue: 'apple' },
          language: { newValue: 'de-AT' },
        },
        'local',
      ),
    ).toEqual({
      darkMode: false,
      viewMode: 'normal',
      sortOrder: 'service',
      suggestions: true,
      uiStyle: 'apple',
      language: 'de',
    });
    expect(
      settingsFromStorageChange({ showAvatars: { newValue: true }, suggestionsEnabled: { newValue: false } }, 'local'),
    ).toEqual({
      showAvatars: true,
      suggestions: false,
    });
  });

  it('ignores other areas', () => {
    expect(settingsFromStorageChange({ darkMode: { newValue: true } }, 'session')).toEqual({});
  });
});

describe('reorderGroupNames', () => {
  const names = ['A', 'B', 'C', 'D'];
  it.each([
    ['A', 'C', ['B', 'C', 'A', 'D']],
    ['D', 'B', ['A', 'D', 'B', 'C']],
    ['B', 'C', ['A', 'C', 'B', 'D']],
    ['C', 'B', ['A', 'C', 'B', 'D']],
  ])('%s dropped on %s', (dragged, target, expected) => {
    expect(reorderGroupNames(names, dragged, target)).toEqual(expected);
  });
  it('does nothing for the same chip or an unknown name', () => {
    expect(reorderGroupNames(names, 'A', 'A')).toBeNull();
    expect(reorderGroupNames(names, 'X', 'A')).toBeNull();
  });
});
