import { beforeEach, describe, expect, it, vi } from 'vitest';

// Keys are derived with a light count whatever the file asks; the count asked is recorded.
const derive = vi.hoisted(() => ({ calls: [] as number[] }));
vi.mock('../vault/crypto', async (original) => {
  const real = await original<typeof import('../vault/crypto')>();
  return {
    ...real,
    derivePasswordKey: async (password: string, salt: Uint8Array<ArrayBuffer>, iterations?: number) => {
      derive.calls.push(iterations ?? real.PBKDF2_ITERATIONS);
      return real.derivePasswordKey(password, salt, 1000);
    },
  };
});

import { account as makeAccount } from '../test-support/fake-host';
import type { AccountRecord } from '../accounts/records';
import { DamagedBackupFileError, WrongExportPasswordError } from './errors';
import {
  backupFileName,
  buildCxfExport,
  buildEncryptedExport,
  buildPlainExport,
  buildUriList,
  cxfFileName,
  isEncryptedBackup,
  openEncryptedBackup,
  uriListFileName,
  withoutSteamAccounts,
} from './files';

const SECRET = 'JBSWY3DPEHPK3PXP';
const account = (extra: Record<string, unknown> = {}) =>
  ({ ...makeAccount(String(extra.id ?? 'a'), SECRET), ...extra }) as AccountRecord;

async function failureOf(p: Promise<unknown>): Promise<Error> {
  try {
    await p;
  } catch (e) {
    return e as Error;
  }
  throw new Error('expected a failure');
}

beforeEach(() => {
  derive.calls = [];
});

describe('encrypted backup', () => {
  it('is written with the fixed key order and 600000 iterations and opens again', async () => {
    const accounts = [
      account({ id: 'a', secret: SECRET, issuer: 'Mail' }),
      account({ id: 'b', secret: 'GEZDGNBVGY3TQOJQ', name: 'ünï' }),
    ];
    const text = await buildEncryptedExport(accounts, 'correct horse');
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(['format', 'v', 'kdf', 'iterations', 'salt', 'exportDate', 'data']);
    expect(file).toMatchObject({ format: 'velotide-encrypted-backup', v: 1, kdf: 'PBKDF2-SHA256', iterations: 600000 });
    expect(atob(file.salt)).toHaveLength(16);
    expect(file.exportDate).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(text).toContain('\n  "format"');
    expect(derive.calls).toEqual([600000]);
    expect(await openEncryptedBackup(text, 'correct horse')).toEqual(accounts);
    expect(isEncryptedBackup(text)).toBe(true);
  });

  it.each([
    ['99999', 99999],
    ['5000001', 5000001],
    ['1.5', 1.5],
    ['600000', '600000'],
    ['undefined', undefined],
  ])('refuses iterations %s as damaged before any key is derived', async (shown, iterations) => {
    const file = JSON.parse(await buildEncryptedExport([account()], 'password1'));
    derive.calls = [];
    if (iterations === undefined) delete file.iterations;
    else file.iterations = iterations;
    const failure = await failureOf(openEncryptedBackup(JSON.stringify(file), 'password1'));
    expect(failure).toBeInstanceOf(DamagedBackupFileError);
    expect(failure.message).toBe(`This backup file cannot be opened: unsupported iteration count ${shown}`);
    expect(derive.calls).toEqual([]);
  });

  it.each([100000, 5000000])('accepts %i iterations', async (iterations) => {
    const file = JSON.parse(await buildEncryptedExport([account({ id: 'x' })], 'password1'));
    file.iterations = iterations;
    derive.calls = [];
    expect(await openEncryptedBackup(JSON.stringify(file), 'password1')).toEqual([account({ id: 'x' })]);
    expect(derive.calls).toEqual([iterations]);
  });

  it('calls missing salt or data and a bad salt damaged', async () => {
    const file = JSON.parse(await buildEncryptedExport([account()], 'password1'));
    const open = (patch: object) => failureOf(openEncryptedBackup(JSON.stringify({ ...file, ...patch }), 'password1'));
    expect((await open({ salt: 5 })).message).toMatch(/missing salt or data$/);
    expect((await open({ data: null })).message).toMatch(/missing salt or data$/);
    expect((await open({ salt: '%%%' })).message).toMatch(/salt is not base64$/);
  });

  it('gives the wrong-password error, never a damaged one, for a wrong password or altered data', async () => {
    const text = await buildEncryptedExport([account()], 'password1');
    const file = JSON.parse(text);
    const [version, iv, sealed] = file.data.split('.');
    const flipped = sealed.slice(0, 4) + (sealed[4] === 'A' ? 'B' : 'A') + sealed.slice(5);
    const cases = [
      () => openEncryptedBackup(text, 'password2'),
      () => openEncryptedBackup(JSON.stringify({ ...file, data: `${version}.${iv}.${flipped}` }), 'password1'),
      () => openEncryptedBackup(JSON.stringify({ ...file, data: 'not a payload' }), 'password1'),
      () => openEncryptedBackup(JSON.stringify({ ...file, salt: btoa('another salt 16b') }), 'password1'),
    ];
    for (const run of cases) {
      const failure = await failureOf(run());
      expect(failure).toBeInstanceOf(WrongExportPasswordError);
      expect(failure.message).toBe('Incorrect password for this backup file');
    }
  });

  it('tells its own format apart', async () => {
    expect(isEncryptedBackup('{"format":"something-else"}')).toBe(false);
    expect(isEncryptedBackup('not json')).toBe(false);
    expect(isEncryptedBackup('null')).toBe(false);
    await expect(openEncryptedBackup('{"format":"x"}', 'p')).rejects.toThrow('Not an encrypted backup file');
    await expect(openEncryptedBackup('nope', 'p')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('plain files', () => {
  it('writes the plain backup with its count', () => {
    const accounts = [account({ id: 'a' }), account({ id: 'b', secret: 'GEZDGNBVGY3TQOJQ' })];
    const file = JSON.parse(buildPlainExport(accounts));
    expect(Object.keys(file)).toEqual(['version', 'exportDate', 'accountCount', 'accounts']);
    expect(file.version).toBe('2.0');
    expect(file.accountCount).toBe(2);
    expect(file.accounts).toEqual(accounts);
  });

  it('lists links, leaving out secrets that cannot give a code', () => {
    const list = buildUriList([
      account({ id: 'a', issuer: 'Mail', name: 'me' }),
      account({ id: 'b', secret: '1!1' }),
      account({ id: 'c', secret: 'GEZDGNBVGY3TQOJQ' }),
    ]);
    expect(list.skipped).toBe(1);
    const lines = list.text.split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[2]).toBe('');
    expect(lines[0]).toMatch(/^otpauth:\/\/totp\/Mail:me\?secret=JBSWY3DPEHPK3PXP/);
    expect(buildUriList([account({ secret: '' }), account({ secret: '189' })])).toEqual({ text: '', skipped: 2 });
  });

  it('writes CXF without Steam accounts and with sane fields', () => {
    vi.useFakeTimers({ now: 1_700_000_000_500, toFake: ['Date'] });
    try {
      const accounts = [
        account({
          id: 'a',
          issuer: '',
          name: 'alice',
          secret: 'jbsw y3dp ehpk 3pxp==',
          period: '45',
          digits: 8,
          algorithm: 'sha-256',
          createdAt: 1_600_000_000_999,
        }),
        account({ id: 's', type: 'steam', issuer: 'Steam' }),
        account({ id: 'b', issuer: 'Bank', name: '', period: 99999, digits: 6.5, algorithm: 'md5', createdAt: 0 }),
      ];
      expect(withoutSteamAccounts(accounts).map((a) => a.id)).toEqual(['a', 'b']);
      const file = JSON.parse(buildCxfExport(accounts));
      expect(file.version).toEqual({ major: 1, minor: 0 });
      expect(file.exporterDisplayName).toBe('Velotide');
      expect(file.timestamp).toBe(1_700_000_000);
      expect(file.accounts).toHaveLength(1);
      const [a, b] = file.accounts[0].items;
      expect(file.accounts[0].items).toHaveLength(2);
      expect(a).toMatchObject({
        creationAt: 1_600_000_000,
        modifiedAt: 1_700_000_000,
        title: 'alice',
        subtitle: 'alice',
      });
      expect(a.credentials[0]).toEqual({
        type: 'totp',
        secret: 'JBSWY3DPEHPK3PXP',
        period: 45,
        digits: 8,
        algorithm: 'sha256',
        username: 'alice',
      });
      expect(b).toMatchObject({ creationAt: 1_700_000_000, title: 'Bank' });
      expect(b).not.toHaveProperty('subtitle');
      expect(b.credentials[0]).toEqual({
        type: 'totp',
        secret: 'JBSWY3DPEHPK3PXP',
        period: 30,
        digits: 6,
        algorithm: 'sha1',
        issuer: 'Bank',
      });
      expect(a.id).toMatch(/^[A-Za-z0-9_-]{22}$/);
      expect(JSON.parse(buildCxfExport([accounts[1]])).accounts[0].items).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('names files by the UTC date', () => {
    vi.useFakeTimers({ now: new Date('2025-01-31T23:30:00Z'), toFake: ['Date'] });
    try {
      expect(backupFileName(true)).toBe('velotide-backup-2025-01-31.encrypted.json');
      expect(backupFileName(false)).toBe('velotide-backup-2025-01-31.json');
      expect(uriListFileName()).toBe('velotide-uris-2025-01-31.txt');
      expect(cxfFileName()).toBe('velotide-cxf-2025-01-31.json');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('through the import', () => {
  it('reads our encrypted backup, asking for the password', async () => {
    const { installFakeHost } = await import('../test-support/fake-host');
    const { runImport } = await import('../import/dispatcher');
    const { listAccounts } = await import('../accounts/store');
    await installFakeHost();
    const accounts = [account({ id: 'a', issuer: 'Mail' }), account({ id: 'b', secret: 'GEZDGNBVGY3TQOJQ' })];
    const text = await buildEncryptedExport(accounts, 'password1');
    const asked: unknown[] = [];
    await expect(runImport(text, (app) => (asked.push(app), 'wrong one'))).rejects.toBeInstanceOf(
      WrongExportPasswordError,
    );
    expect(await runImport(text, () => null)).toBeNull();
    const result = await runImport(text, () => 'password1');
    expect(result).toMatchObject({ added: 2 });
    expect(asked).toEqual([undefined]);
    expect((await listAccounts()).map((a) => a.secret).sort()).toEqual(['GEZDGNBVGY3TQOJQ', SECRET]);
  });
});
