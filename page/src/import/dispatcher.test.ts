import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { toBase32 } from '../lib/bytes';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { buildEncryptedExport, openEncryptedBackup } from '../backup/files';
import { ImportDispatcher, runImport, type AskPassword } from './dispatcher';
import { openEncryptedAppExport } from './readers';
import { PASSWORDS } from '../test-support/fixtures/import/make-fixtures.mjs';
import { FreeOtpBackupReader, FreeOtpXmlReader } from './freeotp';
import { setKdfWorkers } from './kdf';

// The real readers, watched: a test may make one answer otherwise once.
vi.mock('./freeotp', async (actual) => {
  const real = await actual<typeof import('./freeotp')>();
  return {
    ...real,
    FreeOtpBackupReader: vi.fn(real.FreeOtpBackupReader),
    FreeOtpXmlReader: vi.fn(real.FreeOtpXmlReader),
  };
});
vi.mock('./readers', async (actual) => {
  const real = await actual<typeof import('./readers')>();
  return { ...real, openEncryptedAppExport: vi.fn(real.openEncryptedAppExport) };
});
vi.mock('../backup/files', async (actual) => {
  const real = await actual<typeof import('../backup/files')>();
  return { ...real, openEncryptedBackup: vi.fn(real.openEncryptedBackup) };
});

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';

const javaHead = (className = 'java.util.HashMap') => {
  const name = [...Buffer.from(className)];
  return Uint8Array.from([0xac, 0xed, 0, 5, 0x73, 0x72, 0, name.length, ...name, ...new Array(40).fill(1)]);
};
const b64Of = (n: number) => Buffer.from(Uint8Array.from({ length: n }, (_, i) => i * 7)).toString('base64');
const cxf = JSON.stringify({
  version: { major: 1, minor: 0 },
  accounts: [
    {
      items: [
        {
          title: 'Site',
          credentials: [
            { type: 'totp', secret: A, username: 'me' },
            { type: 'totp', secret: '1' },
          ],
        },
      ],
    },
  ],
});
const ownEncrypted = JSON.stringify({
  format: 'velotide-encrypted-backup',
  v: 1,
  iterations: 600000,
  salt: 'c2FsdA==',
  data: 'x',
});
const aegisEncrypted = { version: 1, header: { slots: [], params: {} }, db: 'Y2lwaGVy' };
const twoFasEncrypted = { services: [], servicesEncrypted: 'a:b:c', reference: 'r' };
const detection = (entries: unknown[]) => ({ entries, unreadable: 1, unsupported: 0, recognised: true });

const asks = (answer: string | null = 'pw') => vi.fn<AskPassword>(async () => answer);

beforeAll(() => setKdfWorkers(false));
const readers = [FreeOtpBackupReader, FreeOtpXmlReader, openEncryptedAppExport, openEncryptedBackup] as const;
afterEach(() => {
  for (const reader of readers) vi.mocked(reader).mockReset();
});

const fixture = (name: string) => readFileSync(`${__dirname}/../test-support/fixtures/import/${name}`);

describe('ImportDispatcher recognises', () => {
  it.each([
    ['an empty file', ''],
    ['white space only', ' \n\t\r\n '],
  ])('%s as a file without accounts, not as one of an unknown kind', async (_, text) => {
    const ask = asks();
    expect(await ImportDispatcher(text, ask, 'a.json')).toEqual({
      entries: [],
      from: { unreadable: 0, unsupported: 0, recognised: true },
    });
    expect(ask).not.toHaveBeenCalled();
  });

  it.each<[string, string, string | undefined, Blob | undefined, { reason?: string; name?: string }]>([
    ['binary junk', '\u0000\u0001PNG\r\n\u001a\ufffd\ufffd', 'a.png', undefined, { reason: 'unknown-format' }],
    ['a half-written JSON file', '{"services": [', undefined, undefined, { reason: 'unknown-format' }],
    [
      'a Java stream of another class',
      'x',
      'b.bin',
      new Blob([javaHead('java.util.TreeMap')]),
      { reason: 'unknown-format' },
    ],
    ['an encrypted .maFile', b64Of(80), '7656.maFile', undefined, { reason: 'steam-encrypted' }],
    ['the same text under another name', b64Of(80), '7656.txt', undefined, { reason: 'unknown-format' }],
    [
      'a CXF file of version 2',
      cxf.replace('"major":1', '"major":2'),
      undefined,
      undefined,
      { reason: 'unknown-format' },
    ],
  ])('%s, and refuses it without asking for a password', async (_, text, fileName, file, error) => {
    const ask = asks();
    await expect(ImportDispatcher(text, ask, fileName, file)).rejects.toMatchObject(error);
    expect(ask).not.toHaveBeenCalled();
  });

  it.each<[string, string, Blob | undefined, string | undefined, string]>([
    ['a FreeOTP backup', 'x', new Blob([javaHead()]), 'FreeOTP', 'DamagedBackupFileError'],
    ['an encrypted Aegis vault', JSON.stringify(aegisEncrypted), undefined, 'Aegis', 'DamagedBackupFileError'],
    ['an encrypted 2FAS export', JSON.stringify(twoFasEncrypted), undefined, '2FAS', 'DamagedBackupFileError'],
    // Sealed text that does not open cannot be told from a wrong password.
    ['our encrypted backup', ownEncrypted, undefined, undefined, 'WrongExportPasswordError'],
  ])('%s, asks for its password and reads it: a damaged one is refused', async (_, text, file, app, name) => {
    const ask = asks();
    await expect(ImportDispatcher(text, ask, undefined, file)).rejects.toMatchObject({ name });
    expect(ask.mock.calls).toEqual([app === undefined ? [] : [app]]);
  });

  it('reads a CXF file with its own counts', async () => {
    const out = await ImportDispatcher(cxf, asks());
    expect(out?.from).toEqual({ unreadable: 1, unsupported: 0 });
    expect(out?.entries).toMatchObject([{ name: 'me', issuer: 'Site', secret: A }]);
  });

  it('reads other JSON by its detection, the counts and recognition included', async () => {
    const out = await ImportDispatcher(JSON.stringify([{ label: 'x', type: 'totp', secret: A }]), asks());
    expect(out).toEqual({
      entries: [{ label: 'x', type: 'totp', secret: A }],
      from: { unreadable: 0, unsupported: 0, recognised: true },
    });
  });
});

describe('ImportDispatcher takes the first kind a file can be', () => {
  it('a FreeOTP backup by its bytes before whatever its text and name say', async () => {
    const bytes = fixture('freeotp-backup.xml');
    const ask = asks(PASSWORDS.freeotp);
    const out = await ImportDispatcher(cxf, ask, 'x.maFile', new Blob([bytes]));
    expect(ask).toHaveBeenCalledWith('FreeOTP');
    expect(FreeOtpBackupReader).toHaveBeenCalledWith(new Uint8Array(bytes), PASSWORDS.freeotp);
    expect(out?.entries).toHaveLength(3);
    expect(out?.from).toMatchObject({ recognised: true });
  });

  it('a tokens.xml by its reader; one that finds nothing leaves the file to the others', async () => {
    const text = fixture('tokens.xml').toString('utf8');
    expect(await ImportDispatcher(text, asks())).toMatchObject({ entries: [{}, {}, {}], from: { recognised: true } });
    expect(FreeOtpXmlReader).toHaveBeenCalledWith(text);
    await expect(ImportDispatcher('<map></map>', asks())).rejects.toMatchObject({ reason: 'unknown-format' });
  });

  it('an encrypted .maFile before a CXF reading', async () => {
    // Base64 of whole cipher blocks is refused before anything parses it.
    await expect(ImportDispatcher(b64Of(96), asks(), 'a.maFile')).rejects.toMatchObject({ reason: 'steam-encrypted' });
  });

  it('CXF before the other JSON formats', async () => {
    const both = JSON.stringify({ ...JSON.parse(cxf), encrypted: false, items: [] });
    expect((await ImportDispatcher(both, asks()))?.entries).toMatchObject([{ name: 'me' }]);
  });

  it('our encrypted backup before the plain JSON formats', async () => {
    const sealed = JSON.parse(await buildEncryptedExport([account('x', C)], 'pw'));
    const text = JSON.stringify({ ...sealed, accounts: [account('y', A)] });
    const ask = asks();
    const out = await ImportDispatcher(text, ask);
    expect(ask).toHaveBeenCalledWith();
    expect(openEncryptedBackup).toHaveBeenCalledWith(text, 'pw');
    expect(out).toEqual({ entries: [account('x', C)], from: { unreadable: 0, unsupported: 0 } });
  });
});

describe('ImportDispatcher asks for passwords', () => {
  it.each([
    ['Aegis', 'aegis-encrypted.json', PASSWORDS.aegis],
    ['2FAS', '2fas-v4-encrypted.2fas', PASSWORDS.twofas],
  ])('opens an encrypted %s export and reads what it opened', async (app, file, password) => {
    const text = fixture(file).toString('utf8');
    const ask = asks(password);
    const out = await ImportDispatcher(text, ask);
    expect(ask).toHaveBeenCalledWith(app);
    expect(openEncryptedAppExport).toHaveBeenCalledWith(JSON.parse(text), password);
    expect(out?.entries).not.toHaveLength(0);
    expect(out?.from).toMatchObject({ recognised: true });
  });

  it.each<[string, string | null]>([
    ['cancelled', null],
    ['answered empty', ''],
  ])('answers null when the question was %s, reading nothing', async (_, answer) => {
    for (const [text, file] of [
      ['x', new Blob([javaHead()])],
      [JSON.stringify(aegisEncrypted), undefined],
      [ownEncrypted, undefined],
    ] as const) {
      expect(await ImportDispatcher(text, asks(answer), undefined, file)).toBeNull();
    }
    for (const reader of [FreeOtpBackupReader, openEncryptedAppExport, openEncryptedBackup])
      expect(reader).not.toHaveBeenCalled();
  });

  it('a failure of an opener other than a refusal reads as an unknown format only when detection fails', async () => {
    vi.mocked(openEncryptedAppExport).mockImplementationOnce(async () => ({
      header: {},
      get db(): unknown {
        throw new TypeError('broken');
      },
    }));
    await expect(ImportDispatcher(JSON.stringify(aegisEncrypted), asks())).rejects.toMatchObject({
      reason: 'unknown-format',
    });
  });

  it.each([
    ['our encrypted backup', async () => buildEncryptedExport([account('x', C)], 'right one')],
    ['an Aegis export', async () => fixture('aegis-encrypted.json').toString('utf8')],
  ])('passes on the opener’s own errors, such as a wrong password in %s', async (_, file) => {
    await expect(ImportDispatcher(await file(), asks('wrong one'))).rejects.toMatchObject({
      name: 'WrongExportPasswordError',
    });
  });
});

describe('runImport into the account list', () => {
  let host: FakeHost;
  const stored = () => host.local()[ACCOUNTS_KEY] as AccountRecord[];
  const rev = () => host.local()[ACCOUNTS_REV_KEY];

  beforeEach(async () => {
    setLocalStore(chromeLocalStore);
    host = await installFakeHost({
      [ACCOUNTS_KEY]: [account('a', A, { name: 'mine', group: 'Home' })],
      [ACCOUNTS_REV_KEY]: 1,
    });
  });
  afterEach(() => {
    delete (globalThis as { chrome?: unknown }).chrome;
  });

  const twoFas = JSON.stringify({
    services: [
      { name: 'Same', secret: 'jbsw y3dp ehpk 3pxp', otp: { tokenType: 'TOTP' } },
      { name: 'New', secret: B, otp: { account: 'bob', tokenType: 'TOTP' } },
      { name: 'Counter', secret: C, otp: { tokenType: 'HOTP' } },
      { name: 'New again', secret: `${B}====`, otp: { tokenType: 'TOTP' } },
    ],
  });

  it('merges by canonical secret: nothing twice, the stored account untouched', async () => {
    expect(await runImport(twoFas, asks(), '2fas-backup.2fas')).toEqual({
      added: 1,
      updated: 0,
      alreadyHere: 2,
      unreadable: 0,
      unsupported: 1,
    });
    expect(stored().map((a) => [a.name, a.secret])).toEqual([
      ['bob', B],
      ['mine', A],
    ]);
    expect(stored()[1]).toEqual(account('a', A, { name: 'mine', group: 'Home' }));
  });

  it('the same file again adds nothing', async () => {
    await runImport(twoFas, asks());
    const before = stored();
    expect(await runImport(twoFas, asks())).toMatchObject({ added: 0, alreadyHere: 3, unsupported: 1 });
    expect(stored()).toEqual(before);
  });

  it('a .maFile of a stored account makes it a Steam account', async () => {
    const bytes = Uint8Array.from({ length: 20 }, (_, i) => i + 1);
    const secret = toBase32(bytes).replace(/=+$/, '');
    host.local()[ACCOUNTS_KEY] = [account('s', secret)];
    const maFile = JSON.stringify({ account_name: 'gabe', shared_secret: Buffer.from(bytes).toString('base64') });
    expect(await runImport(maFile, asks(), 'gabe.maFile')).toMatchObject({ added: 0, updated: 1 });
    expect(stored()[0]).toMatchObject({ id: 's', type: 'steam', digits: 5, name: 'name s' });
  });

  it('our own plain export comes back as it left', async () => {
    const mine = [
      account('p', B, { color: '#123abc', group: 'Work', groupRank: 0, pinned: true }),
      account('q', C, { type: 'steam', digits: 5, createdAt: 42 }),
    ];
    const file = JSON.stringify(
      { version: '2.0', exportDate: '2025-01-31T08:15:00.000Z', accountCount: 2, accounts: mine },
      null,
      2,
    );
    expect(await runImport(file, asks(), 'velotide-backup-2025-01-31.json')).toMatchObject({ added: 2 });
    expect(stored()).toEqual([...mine, account('a', A, { name: 'mine', group: 'Home' })]);
  });

  it('a cancelled password question writes nothing and answers null', async () => {
    expect(await runImport(ownEncrypted, asks(null))).toBeNull();
    expect(openEncryptedBackup).not.toHaveBeenCalled();
    expect(rev()).toBe(1);
  });

  it('a refused file writes nothing', async () => {
    const hotpOnly = JSON.stringify({ services: [{ name: 'C', secret: C, otp: { tokenType: 'HOTP' } }] });
    await expect(runImport(hotpOnly, asks())).rejects.toMatchObject({ reason: 'only-unsupported' });
    expect(rev()).toBe(1);
  });

  it('an opened backup that is no list is refused as a bad format', async () => {
    vi.mocked(openEncryptedBackup).mockImplementationOnce(async () => ({ accounts: [] }));
    await expect(runImport(ownEncrypted, asks())).rejects.toThrow('Invalid format');
    expect(rev()).toBe(1);
  });
});
