import { describe, expect, it } from 'vitest';
import { toBase32 } from '../lib/bytes';
import { detectImportFormat, isEncryptedMaFile } from './detect';
import { entriesToAccounts } from './entries';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';
// A Steam shared secret: 20 bytes, which Steam's own files give as base64.
const steamBytes = Uint8Array.from({ length: 20 }, (_, i) => (i * 53 + 7) & 0xff);
const STEAM_B64 = Buffer.from(steamBytes).toString('base64');
const STEAM_B32 = toBase32(steamBytes).replace(/=+$/, '');
// A's bytes as Java writes them: signed.
const A_SIGNED = [...Buffer.from('Hello!\xde\xad\xbe\xef', 'latin1')].map((b) => (b > 127 ? b - 256 : b));

const fields = [
  'name',
  'issuer',
  'secret',
  'algorithm',
  'digits',
  'period',
  'type',
  'group',
  'id',
  'createdAt',
  'color',
  'groupRank',
  'pinned',
];
const picked = (a: Record<string, unknown>, keys: string[]) =>
  Object.fromEntries(keys.filter((k) => k in a).map((k) => [k, a[k]]));

function read(json: unknown) {
  const { usable, unreadable, unsupported } = entriesToAccounts(detectImportFormat(json));
  return { accounts: usable.map((a) => picked(a, fields)), unreadable, unsupported };
}

const totp = (name: string, issuer: string, secret: string, extra: Record<string, unknown> = {}) => ({
  name,
  issuer,
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  ...extra,
});
const steam = (name: string, issuer: string, secret: string) => ({
  name,
  issuer,
  secret,
  algorithm: 'SHA1',
  digits: 5,
  period: 30,
  type: 'steam',
});
const withoutIdentity = (accounts: Record<string, unknown>[]) =>
  accounts.map(({ id: _i, createdAt: _c, ...rest }) => rest);

const aegis = {
  version: 1,
  header: { slots: null, params: null },
  db: {
    version: 3,
    entries: [
      {
        type: 'totp',
        uuid: 'e1',
        name: 'alice@example.com',
        issuer: 'Example',
        groups: ['g1'],
        info: { secret: A, algo: 'SHA256', digits: 8, period: 60 },
      },
      {
        type: 'steam',
        uuid: 'e2',
        name: 'gabe',
        issuer: 'Steam',
        info: { secret: B, algo: 'SHA1', digits: 5, period: 30 },
      },
      {
        type: 'hotp',
        uuid: 'e3',
        name: 'counter',
        issuer: 'Old',
        info: { secret: C, algo: 'SHA1', digits: 6, counter: 4 },
      },
      {
        type: 'totp',
        uuid: 'e4',
        name: 'bob',
        issuer: 'Site',
        group: 'Direct',
        groups: ['g1'],
        info: { secret: C, algo: 'SHA1', digits: 6, period: 30 },
      },
    ],
    groups: [{ uuid: 'g1', name: 'Work' }],
  },
};

const twoFas = {
  schemaVersion: 4,
  services: [
    {
      name: 'Example',
      secret: A,
      otp: { account: 'alice', issuer: 'Example Inc', digits: 6, period: 30, algorithm: 'SHA1', tokenType: 'TOTP' },
      groupId: 'g1',
    },
    { name: 'Counter', secret: B, otp: { account: 'c', tokenType: 'HOTP', counter: 3, algorithm: 'SHA1', digits: 6 } },
    { name: 'Steam', secret: C, otp: { tokenType: 'STEAM', digits: 5, period: 30, algorithm: 'SHA1' } },
  ],
  groups: [{ id: 'g1', name: 'Work' }],
};

const freeOtpPlus = {
  tokens: [
    { algo: 'SHA1', digits: 6, issuerExt: ' Example ', label: 'alice', period: 30, secret: A_SIGNED, type: 'TOTP' },
    { algo: 'SHA1', digits: 5, issuerExt: 'Steam', label: 'gabe', period: 30, secret: [...steamBytes], type: 'TOTP' },
    { algo: 'SHA1', digits: 6, issuerInt: 'Old', label: 'counter', counter: 0, secret: A_SIGNED, type: 'HOTP' },
    {
      algo: 'SHA512',
      digits: 8,
      issuerExt: '',
      issuerInt: 'Inner',
      label: 'x',
      period: 60,
      secret: [300],
      type: 'TOTP',
    },
  ],
  tokenOrder: ['a', 'b'],
};

const maFile = {
  shared_secret: STEAM_B64,
  serial_number: '123',
  revocation_code: 'R12345',
  account_name: 'gabe',
  identity_secret: 'aWRlbnRpdHk=',
  Session: { SteamID: 1 },
};

const proton = {
  version: 1,
  entries: [
    {
      id: '1',
      content: {
        id: 'c1',
        name: 'alice',
        uri: ` otpauth://totp/Example:alice?secret=${A}&issuer=Example `,
        entry_type: 'Totp',
      },
      note: null,
    },
    { id: '2', content: { id: 'c2', name: 'gabe', uri: `steam://${STEAM_B64}`, entry_type: 'Steam' } },
    { id: '3', content: { name: 'bob b/c', uri: `otpauth://totp?secret=${B}&issuer=Site`, entry_type: 'Totp' } },
    { id: '4', content: { name: 'carol', uri: `OTPAUTH://TOTP/?secret=${C}&digits=8` } },
  ],
};

const bitwarden = {
  encrypted: false,
  folders: [
    { id: 'f-work', name: 'Work' },
    { id: 'f-games', name: 'Games' },
  ],
  items: [
    {
      type: 1,
      folderId: 'f-work',
      name: 'Example',
      login: { username: 'alice', password: 'p', totp: `otpauth://totp/Example:alice?secret=${A}&period=60` },
    },
    { type: 1, folderId: 'f-games', name: 'Steam', login: { username: 'gabe', totp: `STEAM://${C}` } },
    { type: 1, folderId: null, name: 'Site', login: { username: '', totp: 'gezd gnbv gy3t qojq' } },
    { type: 1, name: 'No code', login: { username: 'x', totp: null } },
    { type: 2, name: 'A note', notes: 'text' },
  ],
};

const ownRecords = [
  {
    id: 'r1',
    name: 'alice',
    issuer: 'Example',
    secret: A,
    algorithm: 'SHA1',
    digits: 6,
    period: 0,
    createdAt: 111,
    color: '#112233',
    group: 'Work',
    groupRank: 1,
    pinned: true,
  },
  {
    id: 'r2',
    name: 'gabe',
    issuer: 'Steam',
    secret: B,
    algorithm: 'SHA1',
    digits: 5,
    period: 30,
    createdAt: 222,
    type: 'steam',
  },
];
const plainExport = {
  version: '2.0',
  exportDate: '2025-01-31T08:15:00.000Z',
  appVersion: '1.0.0',
  accountCount: 2,
  accounts: ownRecords,
};

describe('detectImportFormat reads', () => {
  it.each<[string, unknown, { accounts: Record<string, unknown>[]; unreadable: number; unsupported: number }]>([
    [
      'an Aegis export: its groups, Steam entry, and HOTP as unsupported',
      aegis,
      {
        accounts: [
          totp('alice@example.com', 'Example', A, { algorithm: 'SHA256', digits: 8, period: 60, group: 'Work' }),
          steam('gabe', 'Steam', B),
          totp('bob', 'Site', C, { group: 'Direct' }),
        ],
        unreadable: 0,
        unsupported: 1,
      },
    ],
    [
      'a 2FAS export with one TOTP, one HOTP and one Steam service',
      twoFas,
      {
        accounts: [totp('alice', 'Example Inc', A, { group: 'Work' }), steam('Steam', 'Steam', C)],
        unreadable: 0,
        unsupported: 1,
      },
    ],
    [
      'a FreeOTP+ token list',
      freeOtpPlus,
      { accounts: [totp('alice', 'Example', A), steam('gabe', 'Steam', STEAM_B32)], unreadable: 1, unsupported: 1 },
    ],
    [
      'an unencrypted .maFile',
      maFile,
      { accounts: [steam('gabe', 'Steam', STEAM_B32)], unreadable: 0, unsupported: 0 },
    ],
    [
      'a Proton Authenticator export',
      proton,
      {
        accounts: [
          totp('alice', 'Example', A),
          steam('gabe', 'Steam', STEAM_B32),
          totp('bob b/c', 'Site', B),
          totp('carol', '', C, { digits: 8 }),
        ],
        unreadable: 0,
        unsupported: 0,
      },
    ],
    [
      'an unencrypted Bitwarden export',
      bitwarden,
      {
        accounts: [
          totp('alice', 'Example', A, { period: 60, group: 'Work' }),
          { ...steam('gabe', 'Steam', C), group: 'Games' },
          totp('Site', 'Site', B),
        ],
        unreadable: 0,
        unsupported: 0,
      },
    ],
  ])('%s', (_, json, expected) => {
    const out = read(json);
    expect({ ...out, accounts: withoutIdentity(out.accounts) }).toEqual(expected);
  });

  it('our own plain export, keeping ids, dates and looks; a period of 0 becomes 30', () => {
    expect(read(plainExport)).toEqual({
      accounts: [{ ...ownRecords[0], period: 30 }, picked(ownRecords[1], fields)],
      unreadable: 0,
      unsupported: 0,
    });
  });

  it('a bare list of our records', () => {
    expect(read(ownRecords).accounts.map((a) => a.id)).toEqual(['r1', 'r2']);
  });

  it('the same period of 0 in a foreign list is unsupported', () => {
    expect(read([{ uri: `otpauth://totp/a?secret=${A}` }, { secret: B, period: 0 }])).toMatchObject({ unsupported: 1 });
  });

  it.each<[string, unknown, boolean]>([
    ['a list of our records', ownRecords, true],
    ['a list of label-and-type entries', [{ label: 'a', type: 'TOTP' }], true],
    ['a list of kind-and-timer entries', [{ kind: 'totp', timer: 30 }], true],
    ['a list of links', [{ uri: 'x' }], true],
    ['a list of other things', [{ secret: A }, 4], false],
    ['accounts of a similar list', { accounts: [{ uri: 'x' }] }, true],
    ['accounts of an export of ours', { version: '2.0', exportDate: null, accounts: [] }, true],
    ['accounts of something else', { version: 2, exportDate: 'x', accounts: [{ secret: A }] }, false],
  ])('recognition of %s: %s', (_, json, recognised) => {
    expect(detectImportFormat(json).recognised).toBe(recognised);
  });

  it('takes an Aegis entry that is no object as it is, to be counted unreadable', () => {
    expect(read({ header: {}, db: { entries: ['junk', aegis.db.entries[0]] } })).toMatchObject({ unreadable: 1 });
  });

  it('gives an unencrypted .maFile without a name the name Steam', () => {
    expect(read({ ...maFile, account_name: '' }).accounts[0]).toMatchObject({ name: 'Steam', issuer: 'Steam' });
  });
});

describe('detectImportFormat picks the first kind a file can be', () => {
  it.each<[string, unknown, string]>([
    ['Aegis over 2FAS', { ...aegis, services: twoFas.services }, 'alice@example.com'],
    ['2FAS over FreeOTP+', { ...twoFas, tokens: freeOtpPlus.tokens }, 'alice'],
    ['FreeOTP+ over a .maFile', { ...maFile, tokens: [freeOtpPlus.tokens[0]] }, 'alice'],
    ['a .maFile over Bitwarden', { ...maFile, encrypted: false, items: bitwarden.items }, 'gabe'],
    ['Proton over Bitwarden', { ...proton, encrypted: false, items: bitwarden.items }, 'alice'],
    ['Bitwarden over a list of accounts', { ...bitwarden, accounts: ownRecords }, 'alice'],
  ])('%s', (_, json, firstName) => {
    expect(read(json).accounts[0].name).toBe(firstName);
  });

  it('a Steam manifest over Bitwarden', () => {
    const manifest = { encrypted: true, entries: [{ filename: '7656.maFile' }], items: [] };
    expect(() => detectImportFormat(manifest)).toThrow(expect.objectContaining({ reason: 'steam-encrypted' }));
  });
});

const rejected = (reason: string, app?: string) =>
  expect.objectContaining({ name: 'ImportRejectedError', message: `Import rejected: ${reason}`, reason, app });

describe('detectImportFormat refuses', () => {
  it.each<[string, unknown, string, string?]>([
    ['an encrypted Aegis vault', { version: 1, header: { slots: [] }, db: 'c2VjcmV0' }, 'encrypted', 'Aegis'],
    ['an encrypted 2FAS backup', { services: [], servicesEncrypted: 'a:b:c', reference: 'r' }, 'encrypted', '2FAS'],
    ['an encrypted 2FAS backup without a services list', { servicesEncrypted: 'a:b:c' }, 'encrypted', '2FAS'],
    ['an encrypted Proton export', { version: 1, salt: 's', content: 'c' }, 'encrypted', 'Proton Authenticator'],
    [
      'an encrypted Bitwarden export',
      { encrypted: true, passwordProtected: true, data: 'x' },
      'encrypted',
      'Bitwarden',
    ],
    [
      'an encrypted Steam manifest',
      { encrypted: true, first_run: false, entries: [{ filename: '7656.MAFILE', steamid: 1 }] },
      'steam-encrypted',
    ],
    ['an unencrypted Steam manifest', { encrypted: false, entries: [{ filename: '7656.maFile' }] }, 'unknown-format'],
    ['an object of an unknown shape', { hello: 'world' }, 'unknown-format'],
    ['a JSON text', 'otpauth', 'unknown-format'],
    ['a JSON number', 42, 'unknown-format'],
    ['null', null, 'unknown-format'],
  ])('%s', (_, json, reason, app) => {
    expect(() => detectImportFormat(json)).toThrow(rejected(reason, app));
  });

  it.each<[string, unknown, string]>([
    [
      'an Aegis export of HOTP entries only',
      { header: {}, db: { entries: [aegis.db.entries[2], aegis.db.entries[2]] } },
      'only-unsupported',
    ],
    [
      'an Aegis export whose secrets are all empty',
      { header: {}, db: { entries: [{ type: 'totp', name: 'a', info: { secret: '' } }] } },
      'nothing-readable',
    ],
    [
      'a .maFile whose secret is not base64',
      { account_name: 'gabe', shared_secret: 'not base64!' },
      'nothing-readable',
    ],
    ['a .maFile whose secret is too short', { account_name: 'gabe', shared_secret: 'YWJjZA==' }, 'nothing-readable'],
    ['a list of things that are no accounts', [1, 'two'], 'unknown-format'],
  ])('%s when its entries are read', (_, json, reason) => {
    expect(() => read(json)).toThrow(rejected(reason));
  });

  it('a recognised file with no entries is no refusal', () => {
    expect(read({ services: [], servicesEncrypted: '' })).toEqual({ accounts: [], unreadable: 0, unsupported: 0 });
  });
});

describe('isEncryptedMaFile', () => {
  const b64 = (n: number) => Buffer.from(Uint8Array.from({ length: n }, (_, i) => i)).toString('base64');
  it.each<[string, string, string | undefined, boolean]>([
    ['base64 of 80 bytes', b64(80), 'a.maFile', true],
    ['any case of the extension, the name trimmed', b64(64), ' a.MAFILE ', true],
    ['broken over lines', b64(80).replace(/(.{20})/g, '$1\n'), 'a.maFile', true],
    ['base64 of 48 bytes', b64(48), 'a.maFile', false],
    ['base64 of 72 bytes', b64(72), 'a.maFile', false],
    ['base64 of 79 bytes, padded', b64(79), 'a.maFile', false],
    ['another name', b64(80), 'a.json', false],
    ['no name', b64(80), undefined, false],
    ['a plain .maFile', JSON.stringify(maFile), 'a.maFile', false],
    ['an empty file', '', 'a.maFile', false],
  ])('%s: %s', (_, text, name, expected) => {
    expect(isEncryptedMaFile(text, name)).toBe(expected);
  });
});
