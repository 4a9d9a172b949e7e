// Password-protected backups against an encoder and a decoder written apart
// from the page's, with node's own crypto, from the file format alone.
import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import type { AccountRecord } from '../accounts/records';
import { buildEncryptedExport, isEncryptedBackup, openEncryptedBackup } from './files';

const ITERATIONS = 600_000;
// A password that NFKC changes: the full-width letters and the ligature.
const PASSWORD = 'Ｐａｓｓ ﬁle 42';

const accounts = [
  {
    id: 'a1',
    issuer: 'Mail',
    name: 'me@example.com',
    secret: 'JBSWY3DPEHPK3PXP',
    algorithm: 'SHA1',
    digits: 6,
    period: 30,
    createdAt: 1,
  },
  {
    id: 'a2',
    issuer: 'Bank ü',
    name: '',
    secret: 'GEZDGNBVGY3TQOJQ',
    algorithm: 'SHA256',
    digits: 8,
    period: 60,
    createdAt: 2,
    group: 'Work',
  },
] as AccountRecord[];

const passwordKey = (password: string, salt: Buffer, iterations: number) =>
  pbkdf2Sync(Buffer.from(password.normalize('NFKC'), 'utf8'), salt, iterations, 32, 'sha256');

function writeBackup(value: unknown, password: string): string {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', passwordKey(password, salt, ITERATIONS), iv);
  const sealed = Buffer.concat([cipher.update(JSON.stringify(value), 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return JSON.stringify({
    format: 'velotide-encrypted-backup',
    v: 1,
    kdf: 'PBKDF2-SHA256',
    iterations: ITERATIONS,
    salt: salt.toString('base64'),
    exportDate: new Date().toISOString(),
    data: `v1.${iv.toString('base64')}.${sealed.toString('base64')}`,
  });
}

function readBackup(text: string, password: string): unknown {
  const file = JSON.parse(text) as { iterations: number; salt: string; data: string };
  const [version, iv, sealed] = file.data.split('.');
  expect(version).toBe('v1');
  const bytes = Buffer.from(sealed, 'base64');
  const decipher = createDecipheriv(
    'aes-256-gcm',
    passwordKey(password, Buffer.from(file.salt, 'base64'), file.iterations),
    Buffer.from(iv, 'base64'),
  );
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return JSON.parse(
    Buffer.concat([decipher.update(bytes.subarray(0, bytes.length - 16)), decipher.final()]).toString('utf8'),
  );
}

describe('password-protected backup, written and read apart from the page', () => {
  it('a file from the other encoder opens with the password, and not with another', async () => {
    const text = writeBackup(accounts, PASSWORD);
    expect(isEncryptedBackup(text)).toBe(true);
    expect(await openEncryptedBackup(text, PASSWORD)).toEqual(accounts);
    // The same password as typed in its other form.
    expect(await openEncryptedBackup(text, 'Pass file 42')).toEqual(accounts);
    await expect(openEncryptedBackup(text, 'Pass file 43')).rejects.toThrow();
  });

  it('the page writes a file the other decoder opens', async () => {
    const text = await buildEncryptedExport(accounts, PASSWORD);
    const file = JSON.parse(text) as { iterations: number; salt: string; kdf: string };
    expect([file.kdf, file.iterations, Buffer.from(file.salt, 'base64').length]).toEqual([
      'PBKDF2-SHA256',
      ITERATIONS,
      16,
    ]);
    expect(readBackup(text, PASSWORD)).toEqual(accounts);
  });
});
