import { createCipheriv, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { buildEncryptedExport } from '../backup/files';
import { detectImportFormat } from './detect';
import { entriesToAccounts } from './entries';
import { aegisPlainOf } from '../test-support/fixtures/import/make-fixtures.mjs';
import { STORE_LIMIT_BYTES } from './limits';

// The worker's module installs its handler on the global scope; its replies
// go through postMessage.
const replies: unknown[] = [];
let handler: (e: { data: { id: number; text: string; aegisKey?: Uint8Array; backupPassword?: string } }) => void;
beforeAll(async () => {
  vi.spyOn(globalThis, 'postMessage').mockImplementation(((m: unknown) => void replies.push(m)) as typeof postMessage);
  await import('./read-worker');
  handler = (globalThis as unknown as { onmessage: typeof handler }).onmessage;
});
afterAll(() => {
  vi.restoreAllMocks();
  (globalThis as unknown as { onmessage: null }).onmessage = null;
});

const ask = (text: string) => {
  replies.length = 0;
  handler({ data: { id: 7, text } });
  return replies[0] as {
    id: number;
    read?: { usable: Record<string, unknown>[]; unreadable: number; unsupported: number };
    rejected?: unknown;
    onPage?: boolean;
  };
};
const fixture = (name: string) => readFileSync(`${__dirname}/../test-support/fixtures/import/${name}`, 'utf8');
const comparable = (records: Record<string, unknown>[]) =>
  records.map(({ id: _i, createdAt: _c, color: _k, ...rest }) => rest);

describe('the import reading worker', () => {
  it.each([
    'aegis-plain.json',
    '2fas-v4.2fas',
    'freeotp-plus.json',
    'proton-authenticator.json',
    'bitwarden.json',
    'gaben.maFile',
  ])('%s: the same accounts as the page reads', (name) => {
    const reply = ask(fixture(name));
    expect(reply.id).toBe(7);
    const page = entriesToAccounts(detectImportFormat(JSON.parse(fixture(name))));
    expect(comparable(reply.read!.usable)).toEqual(comparable(page.usable as unknown as Record<string, unknown>[]));
    expect([reply.read!.unreadable, reply.read!.unsupported]).toEqual([page.unreadable, page.unsupported]);
  });

  it.each<[string, string, unknown]>([
    ['an encrypted Aegis export', fixture('aegis-encrypted.json'), { onPage: true }],
    ['an encrypted 2FAS export', fixture('2fas-v4-encrypted.2fas'), { onPage: true }],
    ['our own encrypted backup', JSON.stringify({ format: 'velotide-encrypted-backup', data: 'x' }), { onPage: true }],
    ['no JSON', '{"half": ', { rejected: { reason: 'unknown-format' } }],
    ['an unknown shape', '{"x": 1}', { rejected: { reason: 'unknown-format' } }],
    ['an encrypted Bitwarden export', '{"encrypted": true}', { rejected: { reason: 'encrypted', app: 'Bitwarden' } }],
    [
      'only counter-based accounts',
      JSON.stringify([{ type: 'hotp', secret: 'JBSWY3DPEHPK3PXP' }]),
      { rejected: { reason: 'only-unsupported' } },
    ],
    [
      'an exchange file of version 2',
      JSON.stringify({ version: { major: 2 }, accounts: [] }),
      { rejected: { reason: 'unknown-format' } },
    ],
  ])('%s', (_, text, expected) => {
    expect(ask(text)).toMatchObject({ id: 7, ...(expected as object) });
  });

  it('refuses accounts more than the host keeps before sending them back, and reads a large list that fits', () => {
    const many = aegisPlainOf(100_000);
    expect(many.length).toBeGreaterThan(20 * 1024 * 1024);
    expect(ask(many)).toEqual({ id: 7, rejected: { reason: 'too-large' } });
    const fits = ask(aegisPlainOf(20_000));
    expect(fits.read!.usable).toHaveLength(20_000);
    expect(JSON.stringify(fits.read!.usable).length).toBeLessThan(STORE_LIMIT_BYTES);
  });

  it('an exchange file is read as one', () => {
    const cxf = JSON.stringify({
      version: { major: 1, minor: 0 },
      accounts: [
        { items: [{ title: 'Site', credentials: [{ type: 'totp', secret: 'JBSWY3DPEHPK3PXP', username: 'me' }] }] },
      ],
    });
    expect(ask(cxf).read!.usable).toMatchObject([{ name: 'me', issuer: 'Site', secret: 'JBSWY3DPEHPK3PXP' }]);
  });

  // An encrypted Aegis export of the plain export `plain`, sealed with `key`.
  const sealedAegis = (plain: string, key: Buffer) => {
    const nonce = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', key, nonce);
    const data = Buffer.concat([cipher.update(JSON.stringify(JSON.parse(plain).db)), cipher.final()]);
    const slot = {
      type: 1,
      uuid: 'u',
      key: '00'.repeat(32),
      key_params: { nonce: '00'.repeat(12), tag: '00'.repeat(16) },
      n: 32768,
      r: 8,
      p: 1,
      salt: '00'.repeat(32),
    };
    return JSON.stringify({
      version: 1,
      header: { slots: [slot], params: { nonce: nonce.toString('hex'), tag: cipher.getAuthTag().toString('hex') } },
      db: data.toString('base64'),
    });
  };
  const askOpening = async (text: string, opening: { aegisKey: Uint8Array } | { backupPassword: string }) => {
    replies.length = 0;
    handler({ data: { id: 9, text, ...opening } });
    await vi.waitFor(() => expect(replies).toHaveLength(1), { timeout: 20_000 });
    return replies[0] as {
      id: number;
      read?: { usable: Record<string, unknown>[] };
      failed?: unknown;
      rejected?: unknown;
      onPage?: boolean;
    };
  };
  const askWithKey = (text: string, aegisKey: Uint8Array) => askOpening(text, { aegisKey });

  it('opens an encrypted Aegis export with the vault key it is given and reads it as the page would', async () => {
    const key = randomBytes(32);
    const plain = aegisPlainOf(3_000);
    const reply = await askWithKey(sealedAegis(plain, key), new Uint8Array(key));
    expect(reply.id).toBe(9);
    const page = entriesToAccounts(detectImportFormat(JSON.parse(plain)));
    expect(reply.read!.usable).toHaveLength(3_000);
    expect(comparable(reply.read!.usable)).toEqual(comparable(page.usable as unknown as Record<string, unknown>[]));
  });

  it.each<[string, (key: Buffer) => Promise<unknown>, unknown]>([
    [
      'another key',
      async (key) => askWithKey(sealedAegis(aegisPlainOf(3), key), new Uint8Array(32)),
      { failed: { name: 'DamagedBackupFileError', reason: 'the vault does not open with its key' } },
    ],
    [
      'a file that is no encrypted Aegis export',
      async () => askWithKey(aegisPlainOf(3), new Uint8Array(32)),
      { onPage: true },
    ],
    [
      'accounts more than the host keeps',
      async (key) => askWithKey(sealedAegis(aegisPlainOf(100_000), key), new Uint8Array(key)),
      { rejected: { reason: 'too-large' } },
    ],
  ])('with a vault key: %s', async (_, run, expected) => {
    expect(await run(randomBytes(32))).toMatchObject({ id: 9, ...(expected as object) });
  });

  it('opens our own encrypted backup with the password it is given and reads its accounts in order', async () => {
    const list = JSON.parse(aegisPlainOf(500)).db.entries.map(
      (e: { name: string; issuer: string; info: { secret: string } }, i: number) => ({
        id: `b${i}`,
        name: e.name,
        issuer: e.issuer,
        secret: e.info.secret,
        algorithm: 'SHA1',
        digits: 6,
        period: 30,
        createdAt: 1_700_000_000_000 + i,
      }),
    );
    const file = await buildEncryptedExport(list, 'right one');
    const reply = await askOpening(file, { backupPassword: 'right one' });
    expect(reply.read!.usable.map((a) => [a.id, a.name, a.secret])).toEqual(
      list.map((a: Record<string, unknown>) => [a.id, a.name, a.secret]),
    );
    expect(await askOpening(file, { backupPassword: 'wrong one' })).toMatchObject({
      id: 9,
      failed: { name: 'WrongExportPasswordError' },
    });
    expect(
      await askOpening(JSON.stringify({ format: 'velotide-encrypted-backup', iterations: 1 }), { backupPassword: 'x' }),
    ).toMatchObject({
      failed: { name: 'DamagedBackupFileError' },
    });
  });
});
