import { createCipheriv, createHmac, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clearVaultKeys,
  derivePasskeyKey,
  derivePasswordKey,
  deriveVaultKeys,
  elapsedSince,
  fingerprintSecret,
  importDataKey,
  isWithin,
  makeRecoveryCode,
  normalizeRecoveryCode,
  openPayload,
  passwordStrength,
  PBKDF2_ITERATIONS,
  randomBytes,
  sealPayload,
  unwrapMasterKey,
  wrapMasterKey,
  type Bytes,
} from './crypto';
import { toBase64 } from '../lib/bytes';

vi.setConfig({ testTimeout: 30_000 });

const bytes = (n: number, start = 0): Bytes => Uint8Array.from({ length: n }, (_, i) => (start + i * 7) & 0xff);
const MASTER = bytes(32, 1);
const IV = bytes(12, 200);

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  clearVaultKeys();
});

// The next 12-byte draw is the given IV.
function fixIv(iv: Bytes) {
  const real = globalThis.crypto.getRandomValues.bind(globalThis.crypto);
  vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
    if (array instanceof Uint8Array && array.length === iv.length) {
      array.set(iv);
      return array;
    }
    return real(array as never) as T;
  });
}

// What a sealed payload must be, computed by node's own AES-GCM.
function expectedPayload(rawKey: Buffer | Uint8Array, iv: Uint8Array, value: unknown): string {
  const cipher = createCipheriv('aes-256-gcm', rawKey, iv);
  const body = Buffer.concat([
    cipher.update(Buffer.from(JSON.stringify(value), 'utf8')),
    cipher.final(),
    cipher.getAuthTag(),
  ]);
  return `v1.${Buffer.from(iv).toString('base64')}.${body.toString('base64')}`;
}

describe('known answers', () => {
  it('a password key is PBKDF2-SHA-256 of the NFKC password with 600000 iterations, sealing AES-GCM with the IV in front', async () => {
    expect(PBKDF2_ITERATIONS).toBe(600_000);
    const salt = bytes(16, 9);
    const password = 'Ｐａｓｓ１２３４'; // full-width: NFKC gives "Pass1234"
    const key = await derivePasswordKey(password, salt);
    fixIv(IV);
    const value = { name: 'Mail', secret: 'JBSWY3DPEHPK3PXP', n: [1, 'ü'] };
    const raw = pbkdf2Sync(Buffer.from('Pass1234', 'utf8'), salt, 600_000, 32, 'sha256');
    expect(await sealPayload(value, key)).toBe(expectedPayload(raw, IV, value));
  });

  it('the data key is the master key itself', async () => {
    fixIv(IV);
    const value = ['a', { b: 1 }];
    expect(await sealPayload(value, await importDataKey(MASTER))).toBe(expectedPayload(MASTER, IV, value));
  });

  it('a wrapped master key is the sealed JSON string of its base64', async () => {
    fixIv(IV);
    const key = await importDataKey(bytes(32, 50));
    expect(await wrapMasterKey(MASTER, key)).toBe(expectedPayload(bytes(32, 50), IV, toBase64(MASTER)));
  });

  it('the fingerprint is HMAC-SHA-256 under HKDF(master, empty salt, "velotide-account-fingerprint-v1")', async () => {
    const { fingerprintKey } = await deriveVaultKeys(MASTER);
    const hmacKey = Buffer.from(hkdfSync('sha256', MASTER, Buffer.alloc(0), 'velotide-account-fingerprint-v1', 32));
    const expected = createHmac('sha256', hmacKey).update('JBSWY3DPEHPK3PXP').digest('base64');
    const fp = await fingerprintSecret(fingerprintKey, 'JBSWY3DPEHPK3PXP');
    expect(fp).toBe(expected);
    expect(fp).toHaveLength(44);
  });

  it('the passkey wrapping key is HKDF(prf, empty salt, "velotide-vault-passkey-v1")', async () => {
    const prf = bytes(32, 77);
    const key = await derivePasskeyKey(prf);
    fixIv(IV);
    const raw = Buffer.from(hkdfSync('sha256', prf, Buffer.alloc(0), 'velotide-vault-passkey-v1', 32));
    expect(await wrapMasterKey(MASTER, key)).toBe(expectedPayload(raw, IV, toBase64(MASTER)));
  });
});

describe('sealed payloads', () => {
  it('sealing twice gives two texts that both open to the value', async () => {
    const key = await importDataKey(MASTER);
    const value = { secret: 'ABC', list: [1, 2] };
    const [a, b] = await Promise.all([sealPayload(value, key), sealPayload(value, key)]);
    expect(a).not.toBe(b);
    expect(await openPayload(a, key)).toEqual(value);
    expect(await openPayload(b, key)).toEqual(value);
  });

  it.each([
    ['another version', (t: string) => t.replace(/^v1\./, 'v2.')],
    ['two parts', (t: string) => t.split('.').slice(0, 2).join('.')],
    ['four parts', (t: string) => `${t}.extra`],
    ['one part', () => 'garbage'],
    ['empty', () => ''],
  ])('%s fails with "Unsupported encrypted payload format"', async (_name, change) => {
    const key = await importDataKey(MASTER);
    await expect(openPayload(change(await sealPayload('x', key)), key)).rejects.toThrow(
      'Unsupported encrypted payload format',
    );
  });

  // The ciphertext part's characters, changed one by one from the front.
  const flip = (t: string, at: number) => {
    const [v, iv, body] = t.split('.');
    const c = body[at] === 'A' ? 'B' : 'A';
    return `${v}.${iv}.${body.slice(0, at)}${c}${body.slice(at + 1)}`;
  };

  it.each([
    ['another key', async (t: string) => [t, await importDataKey(bytes(32, 99))] as const],
    ['a flipped ciphertext character', async (t: string, k: CryptoKey) => [flip(t, 0), k] as const],
    ['a flipped tag character', async (t: string, k: CryptoKey) => [flip(t, t.split('.')[2].length - 4), k] as const],
    ['a truncated ciphertext', async (t: string, k: CryptoKey) => [t.slice(0, t.length - 8), k] as const],
    [
      'a ciphertext cut below the tag',
      async (t: string, k: CryptoKey) => [`${t.split('.').slice(0, 2).join('.')}.AAAA`, k] as const,
    ],
    [
      'another IV',
      async (t: string, k: CryptoKey) => [t.replace(/^v1\.[^.]+/, `v1.${toBase64(bytes(12, 5))}`), k] as const,
    ],
  ])('%s fails in decryption', async (_name, alter) => {
    const key = await importDataKey(MASTER);
    const [text, k] = await alter(await sealPayload({ secret: 'JBSWY3DPEHPK3PXP' }, key), key);
    const failure = await openPayload(text, k).then(
      () => null,
      (e: Error) => e,
    );
    expect(failure).toBeInstanceOf(Error);
    expect(failure?.name).toBe('OperationError');
  });

  it('invalid base64 in a well-shaped payload fails in the decoder', async () => {
    const key = await importDataKey(MASTER);
    await expect(openPayload('v1.!!!!.????', key)).rejects.toThrow();
  });

  it('a wrapped master key opens to a JSON string, and unwraps to the same 32 bytes', async () => {
    const key = await importDataKey(bytes(32, 3));
    const wrapped = await wrapMasterKey(MASTER, key);
    expect(await openPayload(wrapped, key)).toBe(toBase64(MASTER));
    expect(Array.from(await unwrapMasterKey(wrapped, key))).toEqual(Array.from(MASTER));
  });

  it('a sealed value that is not a string does not unwrap as a master key', async () => {
    const key = await importDataKey(bytes(32, 3));
    await expect(unwrapMasterKey(await sealPayload({ mk: 'x' }, key), key)).rejects.toThrow(
      'Unsupported encrypted payload format',
    );
  });
});

describe('password keys', () => {
  it.each([
    ['full-width digits', 'secret１２３', 'secret123'],
    ['a ligature', 'ﬁnal-pass', 'final-pass'],
    ['a composed and a decomposed accent', 'caf\u00e9-word', 'cafe\u0301-word'],
  ])('a password and its NFKC form (%s) derive the same key', async (_name, a, b) => {
    const salt = bytes(16);
    const ka = await derivePasswordKey(a, salt, 1000);
    const kb = await derivePasswordKey(b, salt, 1000);
    const sealed = await sealPayload('x', ka);
    expect(await openPayload(sealed, kb)).toBe('x');
  });

  it('another salt or iteration count gives another key', async () => {
    const k = await derivePasswordKey('password', bytes(16), 1000);
    const sealed = await sealPayload('x', k);
    await expect(openPayload(sealed, await derivePasswordKey('password', bytes(16, 1), 1000))).rejects.toThrow();
    await expect(openPayload(sealed, await derivePasswordKey('password', bytes(16), 1001))).rejects.toThrow();
  });
});

describe('vault key set', () => {
  it('is remembered for the same master key and derived afresh after a lock or for another key', async () => {
    const first = await deriveVaultKeys(MASTER);
    expect(await deriveVaultKeys(Uint8Array.from(MASTER))).toBe(first);
    const other = await deriveVaultKeys(bytes(32, 4));
    expect(other).not.toBe(first);
    const again = await deriveVaultKeys(MASTER);
    expect(again).not.toBe(first);
    clearVaultKeys();
    expect(await deriveVaultKeys(MASTER)).not.toBe(again);
  });

  it('a lock during a derivation is not undone by the derivation', async () => {
    const running = deriveVaultKeys(MASTER);
    clearVaultKeys();
    const keys = await running;
    expect(await deriveVaultKeys(MASTER)).not.toBe(keys);
  });

  it('fingerprints ignore surrounding space and case, and differ under another vault', async () => {
    const mine = (await deriveVaultKeys(MASTER)).fingerprintKey;
    const theirs = (await deriveVaultKeys(bytes(32, 8))).fingerprintKey;
    const plain = await fingerprintSecret(mine, 'JBSWY3DPEHPK3PXP');
    expect(await fingerprintSecret(mine, '  jbswy3dpehpk3pxp \n')).toBe(plain);
    expect(await fingerprintSecret(mine, 'JBSWY3DPehpk3pxp')).toBe(plain);
    expect(await fingerprintSecret(theirs, 'JBSWY3DPEHPK3PXP')).not.toBe(plain);
  });
});

describe('recovery codes', () => {
  it('are four groups of five from the alphabet, never "O", "0" or "1"', () => {
    for (let i = 0; i < 200; i++) {
      const code = makeRecoveryCode();
      expect(code).toMatch(/^[A-NP-Z2-9]{5}(-[A-NP-Z2-9]{5}){3}$/);
    }
  });

  it('skip the bytes at or above 231 and take the alphabet at byte mod 33', () => {
    const draws = [
      [231, 255, 0, 32, 33, 65, 230, 240, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
      [13, 14, 15, 16, 17, 18, 19, 20],
    ];
    vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation(
      <T extends ArrayBufferView | null>(array: T): T => {
        const next = draws.shift() ?? [];
        (array as unknown as Uint8Array).fill(0).set(next.slice(0, (array as unknown as Uint8Array).length));
        return array;
      },
    );
    const alphabet = 'ABCDEFGHIJKLMNPQRSTUVWXYZ23456789';
    const wanted = [0, 32, 33, 65, 230, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]
      .map((b) => alphabet[b % 33])
      .join('');
    expect(makeRecoveryCode()).toBe(wanted.match(/.{5}/g)!.join('-'));
  });

  it.each([
    ['lower case', (c: string) => c.toLowerCase()],
    ['spaces for dashes', (c: string) => c.replace(/-/g, ' ')],
    ['no dashes', (c: string) => c.replace(/-/g, '')],
    ['punctuation and surrounding space', (c: string) => ` ${c.replace(/-/g, '.')}!\n`],
    ['a stray 0 and 1', (c: string) => `0${c}1`],
  ])('typed with %s it normalises to the shown code', (_name, typed) => {
    const code = makeRecoveryCode();
    expect(normalizeRecoveryCode(typed(code))).toBe(code.replace(/-/g, ''));
  });

  it('an "O" is kept, so a code typed with one does not match', () => {
    expect(normalizeRecoveryCode('abcde-fghij-klmno-pqrst')).toBe('ABCDEFGHIJKLMNOPQRST');
  });
});

describe('password strength', () => {
  it.each([
    ['Ab1!xyz', 'weak'],
    ['aaaaaaa', 'weak'],
    ['abcdefgh', 'weak'],
    ['abcdefg1', 'weak'],
    ['Abcdefg1', 'fair'],
    ['abcdefghijkl', 'weak'],
    ['abcdefghijklmnop', 'fair'],
    ['Abcdefghijk1', 'good'],
    ['Abcdefghij1!', 'strong'],
    ['Abcdefghijklmno1!', 'strong'],
  ])('%s rates %s', (password, level) => {
    expect(passwordStrength(password)).toBe(level);
  });
});

describe('time helpers', () => {
  it.each([
    ['a time a second ago', -1000, 1000],
    ['now', 0, 0],
    ['a time in the future', 1, null],
    ['no number', 'x', null],
    ['not finite', Infinity, null],
  ])('elapsedSince of %s', (_name, offset, expected) => {
    vi.useFakeTimers({ now: 1_000_000 });
    const at = typeof offset === 'number' && Number.isFinite(offset) ? 1_000_000 + offset : offset;
    expect(elapsedSince(at)).toBe(expected);
  });

  it.each([
    ['inside the window', 500, 1000, true],
    ['at the window end', 1000, 1000, true],
    ['beyond the window', 1001, 1000, false],
    ['now', 0, 1000, false],
    ['in the past', -1, 1000, false],
    ['no number', NaN, 1000, false],
  ])('isWithin of a deadline %s', (_name, ahead, windowMs, expected) => {
    vi.useFakeTimers({ now: 1_000_000 });
    expect(isWithin(1_000_000 + ahead, windowMs)).toBe(expected);
  });
});
