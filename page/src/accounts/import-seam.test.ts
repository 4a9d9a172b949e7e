import { afterEach, describe, expect, it } from 'vitest';
import { entryConversion, setEntryConversion, type EntryConversion } from './import-seam';

const own = (extra: Record<string, unknown> = {}) => ({
  id: 'a',
  createdAt: 5,
  name: 'n',
  issuer: 'i',
  secret: 'jbsw y3dp ehpk 3pxp',
  ...extra,
});

afterEach(() => setEntryConversion(null));

describe('own-record entries until the import formats take over', () => {
  it.each([
    ['a clean record', own(), { secret: 'JBSWY3DPEHPK3PXP', algorithm: 'SHA1', digits: 6, period: 30 }],
    ['lenient readers', own({ algorithm: 'sha-256', digits: 12, period: 0 }), { algorithm: 'SHA256', digits: 6, period: 30 }],
    ['Steam settings', own({ type: 'steam', digits: 8 }), { type: 'steam', digits: 5, period: 30, algorithm: 'SHA1' }],
    ['an empty name takes the issuer', own({ name: ' ' }), { name: 'i' }],
    ['look fields kept', own({ color: '#A1b2C3', group: 'G', groupRank: 2, pinned: true }), { color: '#A1b2C3', group: 'G', groupRank: 2, pinned: true }],
  ])('%s', (_, entry, expected) => {
    const out = entryConversion().normalizeImportEntry(entry, 0);
    expect(out).toHaveProperty('account');
    expect((out as { account: object }).account).toMatchObject(expected);
  });

  it.each([
    ['a rank without a group', own({ groupRank: 2 }), 'groupRank'],
    ['pinned other than true', own({ pinned: 'yes' }), 'pinned'],
    ['a bad colour', own({ color: 'red' }), 'color'],
    ['a blank group', own({ group: '   ', groupRank: 1 }), 'group'],
  ])('%s is dropped', (_, entry, field) => {
    const out = entryConversion().normalizeImportEntry(entry, 0) as { account: object };
    expect(out.account).toBeDefined();
    expect(out.account).not.toHaveProperty(field);
  });

  it.each([
    ['not an object', 'text', 'unreadable'],
    ['a counter-based entry', own({ type: 'hotp' }), 'unsupported'],
    ['an invalid secret', own({ secret: '189!' }), 'unreadable'],
    ['no id', own({ id: '' }), 'unreadable'],
  ])('%s is skipped', (_, entry, why) => {
    expect(entryConversion().normalizeImportEntry(entry, 0)).toEqual({ skipped: why });
  });

  it('entriesToAccounts adds the skips to the counts given', () => {
    const out = entryConversion().entriesToAccounts({
      entries: [own(), 'x', own({ type: 'hotp' })],
      unreadable: 1,
      unsupported: 2,
      recognised: true,
    });
    expect([out.usable.length, out.unreadable, out.unsupported]).toEqual([1, 2, 3]);
  });

  it('a registered conversion replaces the default, and null restores it', () => {
    const replacement: EntryConversion = {
      normalizeImportEntry: () => ({ skipped: 'unsupported' }),
      entriesToAccounts: () => ({ usable: [], unreadable: 9, unsupported: 9 }),
    };
    setEntryConversion(replacement);
    expect(entryConversion()).toBe(replacement);
    setEntryConversion(null);
    expect(entryConversion().normalizeImportEntry(own(), 0)).toHaveProperty('account');
  });
});
