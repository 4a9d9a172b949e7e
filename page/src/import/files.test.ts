// Each app's export, as that app writes it, through the whole import.
import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { runImport, type AskPassword } from './dispatcher';
import { PASSWORDS } from '../test-support/fixtures/import/make-fixtures.mjs';
import { setKdfWorkers } from './kdf';

const path = (name: string) => `${__dirname}/../test-support/fixtures/import/${name}`;
const EXAMPLE = 'JBSWY3DPEHPK3PXP';
const GITHUB = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const STEAM = 'KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TF';

type Row = [name: string, issuer: string, secret: string, extra?: Partial<AccountRecord>];
const example: Row = ['alice@example.com', 'Example', EXAMPLE];
const github: Row = ['octocat', 'GitHub', GITHUB, { algorithm: 'SHA256', digits: 8, period: 60 }];
const steam: Row = ['gaben', 'Steam', STEAM, { type: 'steam', digits: 5 }];

beforeAll(() => setKdfWorkers(false));

describe('importing the files other apps write', () => {
  let host: FakeHost;
  const stored = () => (host.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];
  beforeEach(async () => {
    setLocalStore(chromeLocalStore);
    host = await installFakeHost({ [ACCOUNTS_KEY]: [], [ACCOUNTS_REV_KEY]: 0 });
  });
  afterEach(() => {
    delete (globalThis as { chrome?: unknown }).chrome;
  });

  it.each<
    [
      file: string,
      password: string | null,
      app: string | undefined,
      rows: Row[],
      counts: { unsupported?: number; unreadable?: number },
    ]
  >([
    ['aegis-plain.json', null, undefined, [example, github, steam], { unsupported: 1 }],
    ['aegis-encrypted.json', PASSWORDS.aegis, 'Aegis', [example, github, steam], { unsupported: 1 }],
    ['2fas-v3.2fas', null, undefined, [example, github, steam], { unsupported: 1 }],
    ['2fas-v4.2fas', null, undefined, [example, github, steam], { unsupported: 1 }],
    ['2fas-v3-encrypted.2fas', PASSWORDS.twofas, '2FAS', [example, github, steam], { unsupported: 1 }],
    ['2fas-v4-encrypted.2fas', PASSWORDS.twofas, '2FAS', [example, github, steam], { unsupported: 1 }],
    [
      'freeotp-backup.xml',
      PASSWORDS.freeotp,
      'FreeOTP',
      [steam, ['bob@example.com', 'Example', GITHUB, github[3]], example],
      {},
    ],
    ['tokens.xml', null, undefined, [example, ['carol', 'AT&T', GITHUB]], { unsupported: 1 }],
    ['freeotp-plus.json', null, undefined, [example, ['carol', 'AT&T', GITHUB]], { unsupported: 1 }],
    ['proton-authenticator.json', null, undefined, [example, ['octocat', '', GITHUB, github[3]], steam], {}],
    // A bare key in Bitwarden carries no settings: the defaults.
    ['bitwarden.json', null, undefined, [example, ['octocat', 'GitHub', GITHUB], steam], {}],
    ['gaben.maFile', null, undefined, [steam], {}],
  ])('%s', async (file, password, app, rows, counts) => {
    const bytes = readFileSync(path(file));
    const ask = vi.fn<AskPassword>(async () => password);
    const result = await runImport(bytes.toString('utf8'), ask, file, new Blob([bytes]));
    expect(result).toEqual({
      added: rows.length,
      updated: 0,
      alreadyHere: 0,
      unreadable: 0,
      unsupported: 0,
      ...counts,
    });
    expect(ask.mock.calls).toEqual(password ? [[app]] : []);
    const byName = new Map(stored().map((a) => [a.name, a]));
    for (const [name, issuer, secret, extra] of rows) {
      expect(byName.get(name), name).toMatchObject({
        issuer,
        secret,
        algorithm: 'SHA1',
        digits: 6,
        period: 30,
        ...extra,
      });
    }
    expect(stored()).toHaveLength(rows.length);
  });

  it.each([
    ['aegis-encrypted.json', 'Aegis'],
    ['2fas-v4-encrypted.2fas', '2FAS'],
    ['freeotp-backup.xml', 'FreeOTP'],
  ])('%s with a wrong password: WrongExportPasswordError, nothing stored', async (file, app) => {
    const bytes = readFileSync(path(file));
    const ask = vi.fn<AskPassword>(async () => 'not the password');
    await expect(runImport(bytes.toString('utf8'), ask, file, new Blob([bytes]))).rejects.toMatchObject({
      name: 'WrongExportPasswordError',
    });
    expect(ask).toHaveBeenCalledWith(app);
    expect(stored()).toEqual([]);
  });

  it.each(['aegis-encrypted.json', '2fas-v4-encrypted.2fas', 'freeotp-backup.xml'])(
    '%s: a cancelled password question ends quietly',
    async (file) => {
      const bytes = readFileSync(path(file));
      expect(await runImport(bytes.toString('utf8'), async () => '', file, new Blob([bytes]))).toBeNull();
      expect(stored()).toEqual([]);
    },
  );

  it('a Proton entry whose name holds a lone surrogate counts unreadable; the rest import', async () => {
    const file = JSON.parse(readFileSync(path('proton-authenticator.json'), 'utf8'));
    file.entries[1].content.name = 'bad \uD800 name';
    const result = await runImport(JSON.stringify(file), async () => null, 'proton.json');
    expect(result).toMatchObject({ added: 2, unreadable: 1 });
    expect(
      stored()
        .map((a) => a.name)
        .sort(),
    ).toEqual(['alice@example.com', 'gaben']);
  });
});
