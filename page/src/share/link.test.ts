import { afterEach, describe, expect, it, vi } from 'vitest';
import { totp } from '../../../tests/e2e/otp.mjs';
import { decodeShareLink, readEnvelope } from '../../../tests/share/reference-decoder.mjs';
import { resetClockState, setTimeOffset } from '../codes/clock';
import {
  bitsPerCode,
  createShareLink,
  cutLabelBytes,
  deriveShareKey,
  encodeSharePayload,
  packCodeBits,
  sealShareEnvelope,
  shareCoverage,
  ShareError,
  SHARE_KEY_INFO,
  SHARE_PAGE_URL,
  type SharePayload,
} from './link';
import { drawShareQr } from './qr';

const SECRET = 'JBSWY3DPEHPK3PXP';
const NOW = 1_700_000_012_345; // 12 s into a 30-second step
const keyInfo = SHARE_KEY_INFO;
const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill);
const account = (extra: Record<string, unknown> = {}) => ({
  id: 'a',
  issuer: 'GitHub',
  name: 'octocat',
  secret: SECRET,
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
  resetClockState();
});

describe('coverage', () => {
  // period, duration, the current step → first step, count
  it.each([
    ['30 s for 5 min', 30, 300, 11],
    ['30 s for 1 hour', 30, 3600, 121],
    ['15 s for 1 hour', 15, 3600, 241],
    ['60 s for 5 min: the previous step and five more', 60, 300, 6],
    ['60 s for 15 min', 60, 900, 16],
    ['a duration under the period is one period', 60, 10, 2],
    ['a duration over an hour is an hour', 30, 7200, 121],
    ['a period that does not divide the duration rounds up', 45, 300, 8],
  ])('%s', async (_, period, duration, count) => {
    const current = Math.floor(NOW / 1000 / period);
    expect(shareCoverage(NOW, period, duration)).toEqual({ start: current - 1, end: current - 1 + count });
    const link = await createShareLink({ account: account({ period }), durationSec: duration, nowMs: NOW });
    expect(link.count).toBe(count);
    expect(link.validUntilMs).toBe((current - 1 + count) * period * 1000);
  });

  it('starts at step 0 when the current step is the first one', () => {
    expect(shareCoverage(10_000, 30, 300)).toEqual({ start: 0, end: 10 });
    expect(shareCoverage(0, 15, 3600)).toEqual({ start: 0, end: 240 });
  });

  it('never covers more than an hour plus one step', () => {
    for (const period of [15, 20, 30, 45, 60, 90, 120, 3600]) {
      const { start, end } = shareCoverage(NOW, period, 3600);
      expect(end - start).toBeLessThanOrEqual(Math.floor(3600 / period) + 1);
      expect(end * period * 1000 - NOW).toBeLessThanOrEqual((3600 + period) * 1000);
    }
  });

  it('uses the corrected time: +90 s starts one step before the corrected step', async () => {
    vi.useFakeTimers({ now: NOW });
    setTimeOffset(90_000);
    const link = await createShareLink({ account: account(), durationSec: 300 });
    const opened = await decodeShareLink(link.url, { keyInfo });
    expect(opened.startCounter).toBe(Math.floor((NOW + 90_000) / 30_000) - 1);
    expect(opened.codeAt(NOW + 90_000)).toBe(totp(SECRET, (NOW + 90_000) / 1000));
  });
});

describe('round trips through an independent reader', () => {
  const cases = [6, 10].flatMap((digits) =>
    [15, 60].flatMap((period) => [undefined, 'correct horse'].map((password) => ({ digits, period, password }))),
  );
  it.each(cases)('$digits digits, $period s, password $password', async ({ digits, period, password }) => {
    const secret = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
    const link = await createShareLink({
      account: account({ secret, digits, period }),
      durationSec: 900,
      label: 'Shared login',
      password,
      nowMs: NOW,
    });
    expect(readEnvelope(link.url).needsPassword).toBe(password !== undefined);
    const opened = await decodeShareLink(link.url, { password, keyInfo });
    expect(opened).toMatchObject({
      version: 1,
      flags: password ? 1 : 0,
      period,
      digits,
      issuer: '',
      name: 'Shared login',
    });
    expect(opened.count).toBe(link.count);
    const first = opened.startCounter * period * 1000;
    for (let i = 0; i < opened.count; i++) {
      // Every moment of the step shows that step's code.
      for (const into of [0, period * 500, period * 1000 - 1]) {
        const at = first + i * period * 1000 + into;
        expect(opened.codeAt(at)).toBe(totp(secret, Math.floor(at / 1000), { period, digits }));
      }
    }
    expect(opened.codeAt(first - 1)).toBeNull();
    expect(opened.codeAt(link.validUntilMs)).toBeNull();
    expect(opened.codeAt(link.validUntilMs - 1)).not.toBeNull();
    if (password && digits === 6 && period === 15)
      await expect(decodeShareLink(link.url, { password: 'wrong horse', keyInfo })).rejects.toThrow('does not open');
  });

  it('keeps the account algorithm', async () => {
    const link = await createShareLink({
      account: account({ algorithm: 'SHA512', digits: 8 }),
      durationSec: 300,
      nowMs: NOW,
      label: ' Team login ',
    });
    const opened = await decodeShareLink(link.url, { keyInfo });
    expect(opened.name).toBe('Team login');
    expect(opened.codeAt(NOW)).toBe(totp(SECRET, NOW / 1000, { digits: 8, algorithm: 'sha512' }));
  });

  it('carries the issuer and name when no label is given', async () => {
    const opened = await decodeShareLink(
      (await createShareLink({ account: account(), durationSec: 300, nowMs: NOW })).url,
      { keyInfo },
    );
    expect([opened.issuer, opened.name]).toEqual(['GitHub', 'octocat']);
    const bare = await decodeShareLink(
      (await createShareLink({ account: { secret: SECRET }, durationSec: 300, nowMs: NOW })).url,
      { keyInfo },
    );
    expect([bare.issuer, bare.name]).toEqual(['', '']);
  });

  it('pads a code with leading zeros back to its digits', async () => {
    const payload: SharePayload = {
      period: 30,
      digits: 10,
      startCounter: 5,
      issuer: '',
      name: '',
      codes: [1, 9_999_999_999, 0],
    };
    const envelope = await sealShareEnvelope(payload, { secret: bytes(16, 1), nonce: bytes(12, 2) });
    let binary = '';
    for (const b of envelope) binary += String.fromCharCode(b);
    const url = `${SHARE_PAGE_URL}#${btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')}`;
    const opened = await decodeShareLink(url, { keyInfo });
    expect(opened.codes).toEqual([1, 9_999_999_999, 0]);
    expect(opened.codeAt(5 * 30_000)).toBe('0000000001');
    expect(opened.codeAt(7 * 30_000)).toBe('0000000000');
  });
});

describe('the link', () => {
  it('is the share page, "#" and unpadded base64url', async () => {
    expect(SHARE_PAGE_URL.endsWith('/s')).toBe(true);
    expect(SHARE_KEY_INFO.endsWith('/s v1')).toBe(true);
    const link = await createShareLink({ account: account(), durationSec: 3600, nowMs: NOW });
    expect(link.url.startsWith(`${SHARE_PAGE_URL}#`)).toBe(true);
    expect(link.url.slice(SHARE_PAGE_URL.length + 1)).toMatch(/^[A-Za-z0-9_-]+$/);
  });

  it('carries codes and labels only, never the secret', async () => {
    const link = await createShareLink({
      account: account(),
      durationSec: 3600,
      nowMs: NOW,
      secret: bytes(16, 1),
      nonce: bytes(12, 1),
    });
    expect(link.url).not.toContain(SECRET);
    const opened = await decodeShareLink(link.url, { keyInfo });
    const { codeAt: _, ...fields } = opened;
    expect(Object.keys(fields).sort()).toEqual([
      'codes',
      'count',
      'digits',
      'flags',
      'issuer',
      'name',
      'page',
      'period',
      'startCounter',
      'version',
    ]);
    expect(JSON.stringify(fields)).not.toContain(SECRET);
  });

  it('is the same for the same secret and nonce, and differs otherwise', async () => {
    const options = { account: account(), durationSec: 300, nowMs: NOW, secret: bytes(16, 7), nonce: bytes(12, 9) };
    const a = await createShareLink(options);
    expect((await createShareLink(options)).url).toBe(a.url);
    expect((await createShareLink({ ...options, nonce: bytes(12, 8) })).url).not.toBe(a.url);
    expect((await createShareLink({ ...options, secret: undefined, nonce: undefined })).url).not.toBe(a.url);
  });

  it('does not open once its flags byte is changed', async () => {
    const payload: SharePayload = { period: 30, digits: 6, startCounter: 1, issuer: '', name: 'x', codes: [123456] };
    const secret = bytes(16, 3);
    const envelope = await sealShareEnvelope(payload, { secret, nonce: bytes(12, 4) });
    const key = await deriveShareKey(secret);
    const open = (header: Uint8Array<ArrayBuffer>) =>
      crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: envelope.slice(18, 30), additionalData: header },
        key,
        envelope.slice(30),
      );
    expect(new Uint8Array(await open(envelope.slice(0, 2)))).toEqual(encodeSharePayload(payload));
    await expect(open(new Uint8Array([1, 2]))).rejects.toThrow();
    await expect(open(new Uint8Array([2, 0]))).rejects.toThrow();
  });

  it('a password sets flag 1 and keys the link on the password, not the secret alone', async () => {
    const payload: SharePayload = { period: 30, digits: 6, startCounter: 1, issuer: '', name: '', codes: [42] };
    const envelope = await sealShareEnvelope(payload, {
      secret: bytes(16, 5),
      nonce: bytes(12, 6),
      password: 'ﬁne password',
    });
    expect([envelope[0], envelope[1]]).toEqual([1, 1]);
    // NFKC: the ligature reads as "fi".
    const key = await deriveShareKey(bytes(16, 5), 'fine password');
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: envelope.slice(18, 30), additionalData: envelope.slice(0, 2) },
      key,
      envelope.slice(30),
    );
    expect(new Uint8Array(plain)).toEqual(encodeSharePayload(payload));
  });
});

describe('payload', () => {
  it.each([
    [6, 20],
    [7, 24],
    [8, 27],
    [9, 30],
    [10, 34],
  ])('%i digits take %i bits', (digits, bits) => expect(bitsPerCode(digits)).toBe(bits));

  it('packs codes most significant bit first, with no gaps', () => {
    expect([...packCodeBits([1], 34)]).toEqual([0, 0, 0, 0, 0x40]);
    expect([...packCodeBits([0xfffff, 0, 0xfffff], 20)]).toEqual([0xff, 0xff, 0xf0, 0x00, 0x00, 0xff, 0xff, 0xf0]);
    expect([...packCodeBits([123456, 654321], 20)]).toEqual([0x1e, 0x24, 0x09, 0xfb, 0xf1]);
    expect(packCodeBits([], 20).length).toBe(0);
  });

  it('lays out its fields big-endian', () => {
    const out = encodeSharePayload({
      period: 30,
      digits: 6,
      startCounter: 0x01020304,
      issuer: 'Ab',
      name: 'é',
      codes: [1, 2],
    });
    expect([...out]).toEqual([0, 30, 6, 1, 2, 3, 4, 0, 2, 2, 0x41, 0x62, 2, 0xc3, 0xa9, 0, 0, 0x10, 0, 0x02]);
  });

  it.each([
    ['a count past two bytes', { codes: new Array(65_536).fill(1) }],
    ['a code past its digits', { codes: [1_000_000] }],
    ['a negative step', { startCounter: -1 }],
  ])('refuses %s as "format"', (_, patch) => {
    const payload = { period: 30, digits: 6, startCounter: 1, issuer: '', name: '', codes: [1], ...patch };
    expect(() => encodeSharePayload(payload)).toThrow(
      expect.objectContaining({ name: 'ShareError', reason: 'format' }),
    );
  });
});

describe('labels', () => {
  const byteLength = (s: string) => new TextEncoder().encode(s).length;
  it.each([
    ['70 ASCII letters', 'a'.repeat(70), 'a'.repeat(64)],
    ['64 ASCII letters stay whole', 'b'.repeat(64), 'b'.repeat(64)],
    ['three-byte characters', '€'.repeat(30), '€'.repeat(21)],
    ['four-byte characters after one letter', `a${'😀'.repeat(16)}`, `a${'😀'.repeat(15)}`],
    ['two-byte characters across the edge', `${'x'.repeat(63)}é`, 'x'.repeat(63)],
    ['a short text', 'Team ✓', 'Team ✓'],
  ])('%s', (_, text, want) => {
    const cut = cutLabelBytes(text);
    expect(cut).toBe(want);
    expect(byteLength(cut)).toBeLessThanOrEqual(64);
    expect(text.startsWith(cut)).toBe(true);
  });

  it('reach the reader cut, and whole characters only', async () => {
    const link = await createShareLink({
      account: account({ issuer: 'ü'.repeat(40), name: '日本'.repeat(20) }),
      durationSec: 300,
      nowMs: NOW,
    });
    const opened = await decodeShareLink(link.url, { keyInfo });
    expect(opened.issuer).toBe('ü'.repeat(32));
    expect(opened.name).toBe('日本'.repeat(10) + '日');
  });
});

describe('refusals', () => {
  it('a Steam account: "steam"', async () => {
    await expect(
      createShareLink({ account: account({ type: 'steam' }), durationSec: 300, nowMs: NOW }),
    ).rejects.toMatchObject({
      name: 'ShareError',
      reason: 'steam',
      message: 'Steam Guard codes cannot be shared',
    });
  });

  it('a 10-second period: "period" with the period', async () => {
    await expect(
      createShareLink({ account: account({ period: 10 }), durationSec: 300, nowMs: NOW }),
    ).rejects.toMatchObject({
      name: 'ShareError',
      reason: 'period',
      period: 10,
      message: 'A 10-second period is too short to share',
    });
    // 15 seconds is the shortest that is shared.
    await expect(
      createShareLink({ account: account({ period: 15 }), durationSec: 300, nowMs: NOW }),
    ).resolves.toBeTruthy();
  });

  it('a secret that gives no code: "secret"', async () => {
    await expect(
      createShareLink({ account: account({ secret: 'not base32!' }), durationSec: 300, nowMs: NOW }),
    ).rejects.toMatchObject({
      reason: 'secret',
      message: 'The secret cannot produce a code',
    });
  });

  it('"format" when no reason is given', () => {
    const e = new ShareError();
    expect([e.name, e.reason]).toEqual(['ShareError', 'format']);
  });
});

describe('QR code', () => {
  it('draws one unit square per dark module', () => {
    const { size, path } = drawShareQr('https://velotide.app/s#abc');
    expect((size - 17) % 4).toBe(0);
    const squares = path.match(/M\d+ \d+h1v1h-1z/g) ?? [];
    expect(squares.join('')).toBe(path);
    // The three finder patterns' corners are dark.
    for (const corner of ['M0 0h', `M${size - 1} 0h`, `M0 ${size - 1}h`]) expect(path).toContain(corner);
  });

  it('holds the largest link (15 s, 10 digits, 1 hour, two 64-byte labels) in one code', async () => {
    const big = account({ period: 15, digits: 10, issuer: 'I'.repeat(80), name: 'N'.repeat(80) });
    const link = await createShareLink({ account: big, durationSec: 3600, nowMs: NOW, password: 'a long password' });
    expect(link.count).toBe(241);
    const opened = await decodeShareLink(link.url, { password: 'a long password', keyInfo });
    expect([opened.issuer.length, opened.name.length]).toEqual([64, 64]);
    // 11 + 64 + 64 + ceil(241 × 34 / 8) payload bytes, 30 + 16 around it.
    expect(link.url.length - SHARE_PAGE_URL.length - 1).toBe(Math.ceil(((30 + 11 + 128 + 1025 + 16) * 4) / 3));
    const { size } = drawShareQr(link.url);
    expect(size).toBeLessThanOrEqual(177);
  });

  it('a link no QR code holds fails to draw', () => {
    expect(() => drawShareQr(`${SHARE_PAGE_URL}#${'A'.repeat(3000)}`)).toThrow();
  });
});
