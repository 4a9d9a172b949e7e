import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  entriesToAccounts,
  lenientAlgorithm,
  lenientDigits,
  lenientPeriod,
  normalizeImportEntry,
  type ImportDetection,
} from './entries';
import { ImportRejectedError } from './errors';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const NOW = 1_800_000_000_000;
const own = (extra: Record<string, unknown> = {}) => ({
  id: 'own-1',
  createdAt: 5,
  name: 'n',
  issuer: 'i',
  secret: A,
  ...extra,
});
const link = (query: string, label = 'Iss:me') => `otpauth://totp/${label}?secret=${A}${query}`;

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
});
afterEach(() => vi.restoreAllMocks());

const accountOf = (entry: unknown, index = 0) => {
  const out = normalizeImportEntry(entry, index);
  if (!('account' in out)) throw new Error(`skipped as ${out.skipped}`);
  return out.account;
};

describe('normalizeImportEntry accepts', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    [
      'a loose entry, trimmed, with defaults',
      { secret: 'jbsw y3dp-ehpk 3pxp', name: ' n ', issuer: ' i ' },
      { secret: A, name: 'n', issuer: 'i', algorithm: 'SHA1', digits: 6, period: 30 },
    ],
    ['the name from label', { secret: A, name: ' ', label: 'L', account: 'X' }, { name: 'L' }],
    ['the name from account', { secret: A, account: 'X', username: 'U' }, { name: 'X' }],
    ['the name from username', { secret: A, username: 'U' }, { name: 'U' }],
    [
      'the issuer as name when name and label are empty',
      { secret: A, name: '', label: '', issuer: 'Example' },
      { name: 'Example', issuer: 'Example' },
    ],
    ['"Unknown" without any name', { secret: A }, { name: 'Unknown', issuer: '' }],
    ['a numeric name written out', { secret: A, name: 12345 }, { name: '12345' }],
    ['the type from tokenType, any case', { secret: A, tokenType: ' TOTP ' }, { algorithm: 'SHA1' }],
    [
      'strict readers: algo, text digits, timer',
      { secret: A, algo: 'hmac-sha256', digits: ' 8 ', timer: 60 },
      { algorithm: 'SHA256', digits: 8, period: 60 },
    ],
    [
      'strict readers: algorithm over algo',
      { secret: A, algorithm: 'SHA512', algo: 'SHA256' },
      { algorithm: 'SHA512' },
    ],
    [
      'strict readers: empty values are the defaults',
      { secret: A, algorithm: ' ', digits: null, period: '' },
      { algorithm: 'SHA1', digits: 6, period: 30 },
    ],
    [
      'an otpauth link over the entry’s own fields',
      { uri: link('&digits=8'), secret: B, name: 'entry' },
      { secret: A, name: 'me', issuer: 'Iss', digits: 8 },
    ],
    ['a link in url, upper-case scheme', { url: `OTPAUTH://totp/me?secret=${A}` }, { secret: A, name: 'me' }],
    ['a link in otpauth', { otpauth: link('&period=60') }, { period: 60 }],
    [
      'the entry’s issuer when the link has none',
      { uri: link('', 'me'), issuer: 'Bank' },
      { issuer: 'Bank', name: 'me' },
    ],
    [
      'an unreadable link falls back to the secret',
      { uri: 'otpauth://totp/x', secret: B, name: 'n' },
      { secret: B, name: 'n' },
    ],
    ['a Steam link', { uri: `otpauth://steam/me?secret=${A}&digits=8` }, { type: 'steam', digits: 5, issuer: 'Steam' }],
    [
      'a Steam entry, whatever its settings',
      { secret: A, kind: 'Steam', digits: 8, algorithm: 'MD5', period: 0 },
      { type: 'steam', algorithm: 'SHA1', digits: 5, period: 30 },
    ],
    [
      'our own record through the lenient readers',
      own({ algorithm: 'sha-256', digits: '8', period: 45.9 }),
      { algorithm: 'SHA256', digits: 8, period: 45 },
    ],
    [
      'our own record: a period of 0 becomes 30',
      own({ period: 0, digits: 4, algorithm: 'MD5' }),
      { period: 30, digits: 6, algorithm: 'SHA1' },
    ],
    [
      'our own record keeps id, createdAt and its look',
      own({ color: '#A1b2C3', group: 'G', groupRank: 2, pinned: true }),
      { id: 'own-1', createdAt: 5, color: '#A1b2C3', group: 'G', groupRank: 2, pinned: true },
    ],
    ['the group from the first tag', { secret: A, tags: ['Work', 'Other'] }, { group: 'Work' }],
    ['a blank group gives way to the tag', { secret: A, group: '  ', tags: ['Work'] }, { group: 'Work' }],
    ['a 512-character secret', { secret: 'A'.repeat(512) }, { secret: 'A'.repeat(512) }],
  ])('%s', (_, entry, expected) => {
    expect(accountOf(entry)).toMatchObject(expected);
  });

  it('makes an id and a creation time for a foreign entry from the time and its index', () => {
    const account = accountOf({ secret: A, createdAt: -3, id: '' }, 7);
    expect(account.id).toMatch(new RegExp(`^imported-${NOW}-7-[0-9a-z]{6}$`));
    expect(account.createdAt).toBe(NOW + 7);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a colour that is no #rrggbb', { color: 'red' }, 'color'],
    ['a short colour', { color: '#abc' }, 'color'],
    ['a rank without a group', { groupRank: 2 }, 'groupRank'],
    ['a negative rank', { group: 'G', groupRank: -1 }, 'groupRank'],
    ['a fractional rank', { group: 'G', groupRank: 1.5 }, 'groupRank'],
    ['pinned other than true', { pinned: 'yes' }, 'pinned'],
    ['a group that is blank once cut to 64', { group: `${' '.repeat(70)}x` }, 'group'],
    ['a type on a standard account', { type: 'totp' }, 'type'],
  ])('drops %s', (_, extra, field) => {
    expect(accountOf(own(extra))).not.toHaveProperty(field);
  });

  it('cuts a group to 64 characters, never half a character (the host refuses such text)', () => {
    const group = `${'g'.repeat(63)}😀tail`;
    expect(accountOf(own({ group })).group).toBe(`${'g'.repeat(63)}😀`);
  });

  it('cuts a name to 256 characters', () => {
    expect(Array.from(accountOf({ secret: A, name: 'é'.repeat(300) }).name)).toHaveLength(256);
  });
});

describe('normalizeImportEntry skips', () => {
  it.each<[string, unknown, 'unreadable' | 'unsupported']>([
    ['a text', 'text', 'unreadable'],
    ['null', null, 'unreadable'],
    ['a list', [A], 'unreadable'],
    ['a counter-based entry', { type: 'hotp', secret: A }, 'unsupported'],
    ['a counter-based entry in any case, by tokenType', { tokenType: ' HOTP ', secret: A }, 'unsupported'],
    ['another kind', { kind: 'motp', secret: A }, 'unsupported'],
    ['a type that is no text', { type: 5, secret: A }, 'unsupported'],
    ['a counter-based link', { uri: `otpauth://hotp/me?secret=${A}&counter=1` }, 'unsupported'],
    ['a link with 4 digits', { uri: link('&digits=4'), secret: A }, 'unsupported'],
    ['neither link nor secret', { name: 'n' }, 'unreadable'],
    ['a secret that is no text', { secret: 1234 }, 'unreadable'],
    ['a secret outside base32', { secret: '189!' }, 'unreadable'],
    ['a one-character secret', { secret: 'A' }, 'unreadable'],
    ['a secret over 512 characters', { secret: 'A'.repeat(513) }, 'unreadable'],
    ['a foreign period of 0', { secret: A, period: 0 }, 'unsupported'],
    ['foreign digits of 4', { secret: A, digits: 4 }, 'unsupported'],
    ['a foreign MD5 account', { secret: A, algorithm: 'MD5' }, 'unsupported'],
    ['a foreign period given as 30.5', { secret: A, period: 30.5 }, 'unsupported'],
  ])('%s as %s', (_, entry, why) => {
    expect(normalizeImportEntry(entry, 0)).toEqual({ skipped: why });
  });
});

describe('the lenient readers of our own records', () => {
  it.each<[unknown, string]>([
    ['sha256', 'SHA256'],
    ['SHA-512', 'SHA512'],
    ['sha_256', 'SHA256'],
    ['MD5', 'SHA1'],
    [undefined, 'SHA1'],
  ])('algorithm %j → %s', (value, expected) => expect(lenientAlgorithm(value)).toBe(expected));

  it.each<[unknown, number]>([
    [8, 8],
    ['10', 10],
    [' 7 ', 7],
    [11, 6],
    ['6.5', 6],
    ['', 6],
    [null, 6],
  ])('digits %j → %d', (value, expected) => expect(lenientDigits(value)).toBe(expected));

  it.each<[unknown, number]>([
    [60, 60],
    [1.9, 1],
    [3600, 3600],
    [3601, 30],
    [0, 30],
    ['60', 30],
    [Number.NaN, 30],
  ])('period %j → %d', (value, expected) => expect(lenientPeriod(value)).toBe(expected));
});

const detection = (entries: unknown[], extra: Partial<ImportDetection> = {}): ImportDetection => ({
  entries,
  unreadable: 0,
  unsupported: 0,
  recognised: true,
  ...extra,
});

describe('entriesToAccounts', () => {
  it('adds the skips by their kind to the counts it starts from', () => {
    const out = entriesToAccounts(
      detection([{ secret: A }, 'x', { type: 'hotp', secret: B }], { unreadable: 1, unsupported: 2 }),
    );
    expect(out.usable.map((a) => a.secret)).toEqual([A]);
    expect([out.unreadable, out.unsupported]).toEqual([2, 3]);
  });

  it.each<[string, ImportDetection, string]>([
    [
      'every entry unsupported',
      detection([
        { type: 'hotp', secret: A },
        { secret: A, digits: 4 },
      ]),
      'only-unsupported',
    ],
    [
      'an unreadable entry in a known file',
      detection([{ type: 'hotp', secret: A }, { secret: '' }]),
      'nothing-readable',
    ],
    ['unreadable entries of a file of no known kind', detection(['a', 'b'], { recognised: false }), 'unknown-format'],
    [
      'unsupported entries after unreadable ones found by the reader',
      detection([{ type: 'hotp', secret: A }], { unreadable: 1 }),
      'nothing-readable',
    ],
  ])('refuses %s', (_, d, reason) => {
    expect(() => entriesToAccounts(d)).toThrow(
      expect.objectContaining({ name: 'ImportRejectedError', reason, message: `Import rejected: ${reason}` }),
    );
  });

  it.each([
    ['an empty list', detection([])],
    ['an empty list with the reader’s counts', detection([], { unreadable: 2, unsupported: 1 })],
  ])('does not refuse %s', (_, d) => {
    expect(entriesToAccounts(d)).toEqual({ usable: [], unreadable: d.unreadable, unsupported: d.unsupported });
  });

  it('makes distinct ids for entries made in the same millisecond', () => {
    const { usable } = entriesToAccounts(detection([{ secret: A }, { secret: B }]));
    expect(new Set(usable.map((a) => a.id)).size).toBe(2);
    expect(usable.map((a) => a.createdAt)).toEqual([NOW, NOW + 1]);
  });
});

describe('ImportRejectedError', () => {
  it('carries its reason, the app, and its text', () => {
    const error = new ImportRejectedError('encrypted', 'Bitwarden');
    expect(error).toBeInstanceOf(Error);
    expect([error.name, error.message, error.reason, error.app]).toEqual([
      'ImportRejectedError',
      'Import rejected: encrypted',
      'encrypted',
      'Bitwarden',
    ]);
    expect(new ImportRejectedError('unknown-format').app).toBeUndefined();
  });
});
