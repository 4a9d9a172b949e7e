import { createHmac } from 'node:crypto';
import { TOTP } from 'otpauth';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetClockState, setTimeOffset } from './clock';
import {
  ACCOUNT_COLORS,
  InvalidSecretError,
  classifySecretInput,
  codeAt,
  codeFrame,
  codeShape,
  colorForText,
  correctedNow,
  currentCode,
  isLongEnoughSecret,
  isValidSecret,
  normalizeSecret,
  randomAccountColor,
} from './secrets';

// Independent RFC 4648 encoder for the fixtures.
function base32(bytes: Uint8Array): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bitString = '';
  for (const b of bytes) bitString += b.toString(2).padStart(8, '0');
  while (bitString.length % 5) bitString += '0';
  let out = '';
  for (let i = 0; i < bitString.length; i += 5) out += alphabet[parseInt(bitString.slice(i, i + 5), 2)];
  return out;
}

const ascii = (s: string) => new TextEncoder().encode(s);

afterEach(() => {
  resetClockState();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('RFC 6238 test vectors', () => {
  const secrets = {
    SHA1: base32(ascii('12345678901234567890')),
    SHA256: base32(ascii('12345678901234567890123456789012')),
    SHA512: base32(ascii('1234567890123456789012345678901234567890123456789012345678901234')),
  };
  const table: Array<[number, string, string, string]> = [
    [59, '94287082', '46119246', '90693936'],
    [1111111109, '07081804', '68084774', '25091201'],
    [1111111111, '14050471', '67062674', '99943326'],
    [1234567890, '89005924', '91819424', '93441116'],
    [2000000000, '69279037', '90698825', '38618901'],
    [20000000000, '65353130', '77737706', '47863826'],
  ];
  it.each(table)('at %i s', (seconds, sha1, sha256, sha512) => {
    const at = seconds * 1000;
    // Lower case and spaces as a user might store them; the algorithm written leniently.
    const spaced = (s: string) => s.toLowerCase().replace(/(.{4})/g, '$1 ');
    expect(codeAt({ secret: spaced(secrets.SHA1), digits: 8 }, at)).toBe(sha1);
    expect(codeAt({ secret: secrets.SHA256, digits: 8, algorithm: 'sha-256' }, at)).toBe(sha256);
    expect(codeAt({ secret: secrets.SHA512, digits: 8, algorithm: 'SHA512' }, at)).toBe(sha512);
  });
});

// Steam codes by hand: HOTP over SHA-1, 31-bit truncation, five base-26 characters.
function steamReference(secretBytes: Uint8Array, ms: number): string {
  const counter = Math.floor(ms / 1000 / 30);
  const msg = Buffer.alloc(8);
  msg.writeBigUInt64BE(BigInt(counter));
  const mac = createHmac('sha1', Buffer.from(secretBytes)).update(msg).digest();
  const o = mac[19] & 0xf;
  let n = mac.readUInt32BE(o) & 0x7fffffff;
  const alphabet = '23456789BCDFGHJKMNPQRTVWXY';
  let out = '';
  for (let i = 0; i < 5; i++) {
    out += alphabet[n % 26];
    n = Math.floor(n / 26);
  }
  return out;
}

describe('Steam codes', () => {
  const keys = [ascii('12345678901234567890'), Uint8Array.from({ length: 10 }, (_, i) => i * 37 + 5)];
  const times = [0, 59_999, 1_700_000_000_000, 1_234_567_890_123, 2_000_000_000_000];
  for (const key of keys) {
    for (const t of times) {
      it(`matches the reference at ${t} ms`, () => {
        const steam = { type: 'steam', secret: base32(key), digits: 8, period: 60, algorithm: 'SHA512' };
        const code = codeAt(steam, t);
        expect(code).toMatch(/^[23456789BCDFGHJKMNPQRTVWXY]{5}$/);
        expect(code).toBe(steamReference(key, t));
      });
    }
  }

  it('shows 22222 when the truncated value is 0', () => {
    vi.spyOn(TOTP.prototype, 'generate').mockReturnValue('0000000000');
    expect(codeAt({ type: 'steam', secret: 'JBSWY3DPEHPK3PXP' }, 0)).toBe('22222');
  });

  it('has the shape 30 s / 5 characters whatever the record says', () => {
    expect(codeShape({ type: 'steam', period: 60, digits: 8 })).toEqual({ period: 30, digits: 5 });
  });
});

describe('secret text', () => {
  it('drops white space, dashes and underscores and upper-cases', () => {
    expect(normalizeSecret('jbsw y3dp-eh\u00a0pk_3p\u2013xp\t')).toBe('JBSWY3DPEHPK3PXP');
    expect(normalizeSecret('a\u2212b\uff0dc\u3000d\u200be\u2010f')).toBe('ABCDEF');
    expect(normalizeSecret(null)).toBe('');
    expect(normalizeSecret(undefined)).toBe('');
  });

  it('validates base32', () => {
    expect(isValidSecret('A')).toBe(false);
    expect(isValidSecret('AB')).toBe(true);
    expect(isValidSecret('AB======')).toBe(true);
    expect(isValidSecret('A=')).toBe(false);
    for (const d of ['0', '1', '8', '9']) expect(isValidSecret(`ABCD${d}EFG`)).toBe(false);
    expect(isValidSecret(42 as unknown as string)).toBe(false);
    expect(isValidSecret('AB=C')).toBe(false);
  });

  it('knows long enough secrets', () => {
    expect(isLongEnoughSecret('ABCDEFGHIJKLMNO')).toBe(false);
    expect(isLongEnoughSecret('ABCDEFGHIJKLMNOP')).toBe(true);
    expect(isLongEnoughSecret('ABCDEFGHIJKLMN==')).toBe(true);
  });

  it('classifies typed input', () => {
    expect(classifySecretInput('123 456')).toBe('code');
    expect(classifySecretInput('12345678')).toBe('code');
    expect(classifySecretInput('ABCDEFGH')).toBe('short');
    expect(classifySecretInput('ABCDEFGHIJKLMNOP')).toBe(null);
    expect(classifySecretInput('ABCD!EFGHIJKLMNOP')).toBe('chars');
    expect(classifySecretInput('12345')).toBe('chars');
  });

  it('calls a single base32 character short, not chars', () => {
    expect(isValidSecret('a')).toBe(false);
    expect(classifySecretInput('a')).toBe('short');
    expect(classifySecretInput('Q=')).toBe('short');
  });
});

describe('lenient code shape', () => {
  const secret = 'JBSWY3DPEHPK3PXP';
  const t = 1_700_000_123_456;
  it.each([0, 4000, '45s', Number.NaN, -5])('period %s falls back to 30', (period) => {
    expect(codeShape({ secret, period })).toEqual({ period: 30, digits: 6 });
    expect(codeAt({ secret, period }, t)).toBe(codeAt({ secret, period: 30 }, t));
  });
  it('rounds a fractional period down', () => {
    expect(codeShape({ secret, period: 45.9 }).period).toBe(45);
    expect(codeAt({ secret, period: 45.9 }, t)).toBe(codeAt({ secret, period: 45 }, t));
    expect(codeAt({ secret, period: 45 }, t)).not.toBe(codeAt({ secret, period: 30 }, t + 60_000));
  });
  it.each([5, 6.5, 11, '8'])('digits %s fall back to 6', (digits) => {
    expect(codeShape({ secret, digits }).digits).toBe(6);
    expect(codeAt({ secret, digits }, t)).toHaveLength(6);
  });
  it('reads 10 digits', () => {
    expect(codeAt({ secret, digits: 10 }, t)).toMatch(/^\d{10}$/);
  });
  it('reads the algorithm leniently', () => {
    expect(codeAt({ secret, algorithm: 'sha-512' }, t)).toBe(codeAt({ secret, algorithm: 'SHA512' }, t));
    expect(codeAt({ secret, algorithm: 'sha-512' }, t)).not.toBe(codeAt({ secret }, t));
    expect(codeAt({ secret, algorithm: 'MD5' }, t)).toBe(codeAt({ secret, algorithm: 'SHA1' }, t));
  });
  it('throws InvalidSecretError for a bad secret', () => {
    expect(() => codeAt({ secret: '0000' }, t)).toThrow(InvalidSecretError);
    let thrown: unknown = null;
    try {
      codeAt({ secret: 'x' }, t);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(InvalidSecretError);
    expect((thrown as Error).name).toBe('InvalidSecretError');
    expect((thrown as Error).message).toBe('Secret is not valid base32');
  });
});

describe('code frames', () => {
  const account = { id: 'a1', secret: 'JBSWY3DPEHPK3PXP' };
  it('counts the remaining seconds', () => {
    expect(codeFrame(account, null, 59_999).totp?.remaining).toBe(1);
    expect(codeFrame(account, null, 60_000).totp?.remaining).toBe(30);
    expect(codeFrame(account, null, 60_000).totp?.period).toBe(30);
  });
  it('reuses the previous frame within a second and a time step', () => {
    const first = codeFrame(account, null, 61_000);
    expect(codeFrame(account, first, 61_900)).toBe(first);
    const later = codeFrame(account, first, 62_000);
    expect(later).not.toBe(first);
    expect(later.totp).toEqual({ ...first.totp, remaining: 28 });
    const next = codeFrame(account, later, 90_000);
    expect(next.counter).toBe(first.counter + 1);
    expect(next.totp?.code).toBe(codeAt(account, 90_000));
  });
  it('computes afresh for a new account object', () => {
    const first = codeFrame(account, null, 61_000);
    const edited = { ...account, secret: 'GEZDGNBVGY3TQOJQ' };
    const frame = codeFrame(edited, first, 61_000);
    expect(frame).not.toBe(first);
    expect(frame.totp?.code).toBe(codeAt(edited, 61_000));
  });
  it('gives null for a bad secret and logs once per account', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bad = { id: 'bad-1', secret: '!!' };
    const f = codeFrame(bad, null, 1000);
    expect(f.totp).toBeNull();
    expect(codeFrame(bad, f, 1500)).toBe(f);
    expect(currentCode(bad)).toBeNull();
    expect(currentCode({ ...bad })).toBeNull();
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0][0]).toBe('Could not generate a code for account');
    expect(log.mock.calls[0][1]).toBe('bad-1');
  });
});

describe('corrected time', () => {
  it('adds the correction to the system time', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const account = { secret: 'JBSWY3DPEHPK3PXP' };
    expect(correctedNow()).toBe(1_700_000_000_000);
    setTimeOffset(20_000);
    expect(correctedNow()).toBe(1_700_000_020_000);
    expect(currentCode(account)?.code).toBe(codeAt(account, 1_700_000_020_000));
    expect(currentCode(account)?.remaining).toBe(30 - (1_700_000_020 % 30));
  });
});

describe('colours', () => {
  it('hashes text to one of the eight colours', () => {
    const reference = (text: string) => {
      let h = 0n;
      for (const c of text.split('').map((ch) => ch.charCodeAt(0))) h = BigInt.asIntN(32, h * 31n + BigInt(c));
      const abs = h < 0n ? -h : h;
      return ACCOUNT_COLORS[Number(abs % 8n)];
    };
    for (const t of ['', 'GitHub', 'a much longer issuer name that overflows', '日本語', '😀 emoji']) {
      expect(colorForText(t)).toBe(reference(t));
    }
  });
  it('picks random colours from the list with all eight reachable', () => {
    const seen = new Set<string>();
    const rnd = vi.spyOn(Math, 'random');
    for (let i = 0; i < 8; i++) {
      rnd.mockReturnValueOnce(i / 8 + 0.01);
      seen.add(randomAccountColor());
    }
    expect([...seen]).toEqual([...ACCOUNT_COLORS]);
  });
});
