import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { DamagedBackupFileError, WrongExportPasswordError } from '../backup/errors';
import { AegisVaultDecryptor, hexBytes, TwoFasBackupDecryptor } from './encrypted-apps';
import { openEncryptedAppExport } from './readers';
import { ImportDispatcher } from './dispatcher';
import { setKdfWorkers } from './kdf';
import { cancelImportStep, subscribeImportProgress } from './progress';
import { Scrypt, scryptParamsOk } from './scrypt';

const fixture = (name: string) =>
  JSON.parse(readFileSync(`${__dirname}/../test-support/fixtures/import/${name}`, 'utf8'));
// The passwords make-fixtures.mjs encrypts with.
const AEGIS = 'correct horse aegis';
const TWOFAS = 'correct horse 2fas';
const text = (s: string) => new TextEncoder().encode(s);
const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');

beforeAll(() => setKdfWorkers(false));

describe('Scrypt', () => {
  // RFC 7914, section 12 (the fourth vector, N = 2^20, needs 1 GiB and is left out).
  it.each([
    [
      '',
      '',
      16,
      1,
      1,
      '77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906',
    ],
    [
      'password',
      'NaCl',
      1024,
      8,
      16,
      'fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640',
    ],
    [
      'pleaseletmein',
      'SodiumChloride',
      16384,
      8,
      1,
      '7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887',
    ],
  ])('RFC 7914 vector P=%j S=%j N=%i r=%i p=%i', (p, s, N, r, par, expected) => {
    expect(hex(Scrypt(text(p), text(s), N, r, par, 64))).toBe(expected);
  });

  it.each([
    [3, 8, 1, 'scrypt: N must be a power of 2'],
    [1, 8, 1, 'scrypt: N must be a power of 2'],
    [16, 0, 1, 'scrypt: bad r or p'],
    [16, 8, 1.5, 'scrypt: bad r or p'],
  ])('N=%i r=%i p=%i is refused', (N, r, p, message) => {
    expect(() => Scrypt(text('x'), text('y'), N, r, p, 32)).toThrow(new RangeError(message));
  });

  it.each([
    [{ N: 32768, r: 8, p: 1 }, true],
    [{ N: 2 ** 17, r: 8, p: 1 }, true], // exactly 128 MiB of table
    [{ N: 2 ** 18, r: 8, p: 1 }, false],
    [{ N: 2 ** 17, r: 8, p: 8 }, true], // 2^30 in all
    [{ N: 2 ** 17, r: 8, p: 9 }, false],
    [{ N: 3, r: 8, p: 1 }, false],
    [{ N: 16, r: 1, p: 0 }, false],
  ])('limits %o → %s', (params, ok) => {
    expect(scryptParamsOk(params)).toBe(ok);
  });
});

describe('hexBytes', () => {
  it.each(['', 'abc', 'zz', 12, null])('refuses %j', (value) => {
    expect(() => hexBytes(value)).toThrow('expected hex');
  });
  it('reads either case', () => expect([...hexBytes('0aFf')]).toEqual([10, 255]));
});

describe('AegisVaultDecryptor', () => {
  it('opens the vault through the password slot after a fingerprint slot', async () => {
    const file = fixture('aegis-encrypted.json');
    expect(file.header.slots.map((s: { type: number }) => s.type)).toEqual([2, 1]);
    const opened = await AegisVaultDecryptor(file, AEGIS);
    expect(opened.header).toEqual(file.header);
    expect(opened.db).toEqual(fixture('aegis-plain.json').db);
  });

  it('through openEncryptedAppExport too', async () => {
    expect(await openEncryptedAppExport(fixture('aegis-encrypted.json'), AEGIS)).toMatchObject({ db: { version: 3 } });
  });

  it('a wrong password', async () => {
    await expect(AegisVaultDecryptor(fixture('aegis-encrypted.json'), 'wrong')).rejects.toBeInstanceOf(
      WrongExportPasswordError,
    );
  });

  const withSlot = (change: (slot: Record<string, unknown>) => void) => {
    const file = fixture('aegis-encrypted.json');
    change(file.header.slots[1]);
    return file;
  };

  it.each<[string, (f: Record<string, any>) => void, string]>([
    ['n = 3', (f) => (f.header.slots[1].n = 3), 'unsupported scrypt parameters n=3 r=8 p=1'],
    ['a table past 128 MiB', (f) => (f.header.slots[1].n = 2 ** 18), 'unsupported scrypt parameters n=262144 r=8 p=1'],
    ['p = 0', (f) => (f.header.slots[1].p = 0), 'unsupported scrypt parameters n=32768 r=8 p=0'],
    ['only a fingerprint slot', (f) => f.header.slots.pop(), 'no password slot'],
    ['a salt that is no hex', (f) => (f.header.slots[1].salt = 'xyz'), 'expected hex'],
    ['no vault tag', (f) => delete f.header.params.tag, 'expected hex'],
    ['a db that is no base64', (f) => (f.db = '%%%'), 'expected base64'],
    ['no slots', (f) => (f.header.slots = null), 'not an Aegis backup'],
    ['a vault cut short', (f) => (f.db = f.db.slice(0, 40)), 'the vault does not open with its key'],
    // The password slot would open, were it tried.
    [
      'nine password slots',
      (f) => f.header.slots.push(...Array.from({ length: 8 }, () => f.header.slots[1])),
      'too many password slots (9)',
    ],
    [
      'three slots of the largest cost',
      (f) =>
        f.header.slots.unshift(...Array.from({ length: 2 }, () => ({ ...f.header.slots[1], n: 2 ** 17, r: 8, p: 8 }))),
      'the password slots ask for too much work',
    ],
  ])('%s → damaged: %s', async (_, change, reason) => {
    const file = fixture('aegis-encrypted.json');
    change(file);
    await expect(AegisVaultDecryptor(file, AEGIS)).rejects.toMatchObject({ name: 'DamagedBackupFileError', reason });
  });

  it('what a file may ask is still tried: eight slots, one of the largest cost', async () => {
    const file = fixture('aegis-encrypted.json');
    const slot = file.header.slots[1];
    file.header.slots = [slot, { ...slot, n: 2 ** 17, r: 8, p: 8 }, ...Array(6).fill(slot)];
    // The first one opens it, so the costly ones are never derived.
    expect((await AegisVaultDecryptor(file, AEGIS)).db).toMatchObject({ version: 3 });
  });

  it('Cancel on the progress stops the derivation, and the import ends as if the password were not given', async () => {
    const file = fixture('aegis-encrypted.json');
    // A slot that takes a while on this thread, and does not open.
    file.header.slots[1] = { ...file.header.slots[1], n: 2 ** 17, salt: '00'.repeat(32) };
    const seen: Array<[number | null, boolean]> = [];
    const stop = subscribeImportProgress((done, cancellable) => seen.push([done, cancellable]));
    try {
      const started = Date.now();
      const running = ImportDispatcher(JSON.stringify(file), () => AEGIS);
      await vi.waitFor(
        () => expect(seen.some(([done, cancellable]) => done !== null && done > 0 && cancellable)).toBe(true),
        { timeout: 20_000 },
      );
      const at = seen.at(-1)![0]!;
      cancelImportStep();
      expect(await running).toBeNull();
      // It stopped well short of the end, and the bar went with it.
      expect(Math.max(...seen.map(([done]) => done ?? 0))).toBeLessThan(Math.min(1, at + 0.2));
      expect(seen.at(-1)).toEqual([null, false]);
      expect(Date.now() - started).toBeLessThan(20_000);
    } finally {
      stop();
    }
  }, 30_000);

  it('a slot key that is not its own tries the next slot', async () => {
    const file = withSlot(() => {});
    file.header.slots.unshift({ ...file.header.slots[1], salt: '00'.repeat(32) });
    expect((await AegisVaultDecryptor(file, AEGIS)).db).toMatchObject({ version: 3 });
  });
});

describe('TwoFasBackupDecryptor', () => {
  it.each(['2fas-v3-encrypted.2fas', '2fas-v4-encrypted.2fas'])('%s opens into its services', async (name) => {
    const file = fixture(name);
    const opened = await TwoFasBackupDecryptor(file, TWOFAS);
    expect(opened).not.toHaveProperty('servicesEncrypted');
    expect(opened).not.toHaveProperty('reference');
    expect(opened.services).toEqual(fixture(name.replace('-encrypted', '')).services);
    expect(opened.schemaVersion).toBe(file.schemaVersion);
  });

  it('a wrong password', async () => {
    await expect(TwoFasBackupDecryptor(fixture('2fas-v4-encrypted.2fas'), 'wrong')).rejects.toBeInstanceOf(
      WrongExportPasswordError,
    );
  });

  it.each([
    ['two parts', (s: string) => s.split(':').slice(0, 2).join(':'), '2 parts'],
    ['no base64', (s: string) => `!!!:${s.split(':').slice(1).join(':')}`, 'expected base64'],
    [
      'an empty salt',
      (s: string) =>
        s
          .split(':')
          .map((p, i) => (i === 1 ? '' : p))
          .join(':'),
      'expected base64',
    ],
  ])('%s → damaged', async (_, change, reason) => {
    const file = fixture('2fas-v4-encrypted.2fas');
    file.servicesEncrypted = change(file.servicesEncrypted);
    const failure = TwoFasBackupDecryptor(file, TWOFAS);
    await expect(failure).rejects.toBeInstanceOf(DamagedBackupFileError);
    await expect(failure).rejects.toMatchObject({ reason });
  });

  it('further parts are ignored', async () => {
    const file = fixture('2fas-v4-encrypted.2fas');
    file.servicesEncrypted += ':extra';
    expect((await TwoFasBackupDecryptor(file, TWOFAS)).services).toHaveLength(4);
  });

  it('the reference field alone, encrypted with the same key, is not a list', async () => {
    const file = fixture('2fas-v4-encrypted.2fas');
    file.servicesEncrypted = file.reference;
    await expect(TwoFasBackupDecryptor(file, TWOFAS)).rejects.toMatchObject({ reason: 'the services are not a list' });
  });
});

describe('openEncryptedAppExport', () => {
  it.each([[{ services: [{}], servicesEncrypted: 'a:b:c' }], [[]], ['x'], [{ header: {}, db: {} }]])(
    'refuses %j',
    async (json) => {
      await expect(openEncryptedAppExport(json, 'pw')).rejects.toMatchObject({
        reason: 'not an encrypted Aegis or 2FAS backup',
      });
    },
  );
});
