import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isCxf, readCxf } from './cxf';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';
const NOW = 1_800_000_000_000;

const items = [
  {
    id: 'i1',
    creationAt: 1_700_000_000,
    title: 'Example',
    subtitle: 'alice',
    credentials: [
      {
        type: 'totp',
        secret: ' jbsw y3dp ehpk 3pxp ',
        period: 30,
        digits: 6,
        algorithm: 'sha1',
        username: 'alice',
        issuer: ' Example Inc ',
      },
    ],
  },
  {
    id: 'i2',
    title: ' Site ',
    subtitle: ' bob ',
    credentials: [
      { type: 'basic-auth', username: 'bob', password: 'x' },
      { type: ' TOTP ', secret: B, algorithm: 'sha256', digits: 8, period: 60 },
    ],
  },
  { id: 'i3', title: 'same', creationAt: 0, credentials: [{ type: 'totp', secret: C, username: 'same' }] },
  {
    id: 'i4',
    title: '',
    credentials: [
      { type: 'totp', secret: '189!' },
      { type: 'totp', secret: 'A'.repeat(513) },
    ],
  },
  {
    id: 'i5',
    title: 'Odd',
    credentials: [
      { type: 'totp', secret: A, digits: 4 },
      { type: 'totp', secret: A, algorithm: 'md5' },
    ],
  },
  'junk',
  { id: 'i6', credentials: ['junk', null] },
  { id: 'i7', credentials: 'none' },
];

const current = (major = 1) => ({
  version: { major, minor: 0 },
  exporterRpId: 'example.org',
  exporterDisplayName: 'Other',
  timestamp: 1_700_000_000,
  accounts: [
    { id: 'x', username: '', email: '', collections: [], items: items.slice(0, 2) },
    'junk',
    { id: 'y', items: items.slice(2) },
  ],
});
const older = { version: 0, exporter: 'Other', items };

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
});
afterEach(() => vi.restoreAllMocks());

describe('isCxf', () => {
  it.each<[string, string, boolean]>([
    ['the current shape', JSON.stringify(current()), true],
    ['the current shape of another version', JSON.stringify(current(2)), true],
    ['the older shape', JSON.stringify(older), true],
    ['accounts without a version number', JSON.stringify({ accounts: [], version: '1' }), false],
    ['items without an exporter', JSON.stringify({ items: [], version: 0 }), false],
    ['a list', JSON.stringify([current()]), false],
    ['no JSON', 'version major 1', false],
    ['an empty file', '', false],
  ])('%s: %s', (_, text, expected) => expect(isCxf(text)).toBe(expected));
});

describe('readCxf', () => {
  const expected = [
    {
      name: 'alice',
      issuer: 'Example Inc',
      secret: A,
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
      createdAt: 1_700_000_000_000,
    },
    { name: 'bob', issuer: 'Site', secret: B, algorithm: 'SHA256', digits: 8, period: 60, createdAt: NOW },
    { name: 'same', issuer: '', secret: C, algorithm: 'SHA1', digits: 6, period: 30, createdAt: NOW },
  ];

  it.each([
    ['the current shape, items of all accounts in order', current()],
    ['the older shape', older],
  ])('reads %s, counting bad secrets and unsupported settings', (_, json) => {
    const out = readCxf(JSON.stringify(json));
    expect(out.accounts.map(({ id: _id, ...rest }) => rest)).toEqual(expected);
    expect([out.unreadable, out.unsupported]).toEqual([2, 2]);
  });

  it('names each account by the time, its item and its credential', () => {
    const ids = readCxf(JSON.stringify(older)).accounts.map((a) => a.id);
    expect(ids[0]).toMatch(new RegExp(`^cxf-${NOW}-0-0-[0-9a-z]{6}$`));
    expect(ids[1]).toMatch(new RegExp(`^cxf-${NOW}-1-1-[0-9a-z]{6}$`));
  });

  it('names an account without user or issuer "Unknown"', () => {
    const json = { version: 0, exporter: 'x', items: [{ title: '', credentials: [{ type: 'totp', secret: A }] }] };
    expect(readCxf(JSON.stringify(json)).accounts[0]).toMatchObject({ name: 'Unknown', issuer: '' });
  });

  it('refuses another major version', () => {
    expect(() => readCxf(JSON.stringify(current(2)))).toThrow(
      expect.objectContaining({ name: 'ImportRejectedError', reason: 'unknown-format' }),
    );
  });
});
