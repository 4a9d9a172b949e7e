import protobuf from 'protobufjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseMigrationUri } from './migration';
import {
  UnsupportedOTPTypeError,
  buildOtpauthUri,
  clampLabel,
  isOtpauthText,
  parseOtpauthUri,
  parseQrText,
  qrErrorKey,
  strictAlgorithm,
  strictDigits,
  strictPeriod,
  type ParsedAccount,
} from './otpauth';
import { codeAt, normalizeSecret } from './secrets';

const S = 'JBSWY3DPEHPK3PXP';
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

function refusal(fn: () => unknown): UnsupportedOTPTypeError {
  try {
    fn();
  } catch (e) {
    expect(e).toBeInstanceOf(UnsupportedOTPTypeError);
    return e as UnsupportedOTPTypeError;
  }
  throw new Error('no refusal');
}

describe('parseOtpauthUri', () => {
  it('reads issuer and name from label and parameter', () => {
    const withParam = parseOtpauthUri(`otpauth://totp/ACME:alice@example.com?secret=${S}&issuer=ACME`);
    expect(withParam).toEqual({
      name: 'alice@example.com',
      issuer: 'ACME',
      secret: S,
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
    });
    expect(parseOtpauthUri(`otpauth://totp/ACME:alice@example.com?secret=${S}`)).toEqual(withParam);
    const other = parseOtpauthUri(`otpauth://totp/ACME:alice@example.com?secret=${S}&issuer=Other`);
    expect(other?.issuer).toBe('Other');
    expect(other?.name).toBe('alice@example.com');
  });

  it('handles labels without a colon, empty labels and a trailing colon', () => {
    expect(parseOtpauthUri(`otpauth://totp/alice?secret=${S}`)).toMatchObject({ issuer: '', name: 'alice' });
    expect(parseOtpauthUri(`otpauth://totp/?secret=${S}`)).toMatchObject({ issuer: '', name: 'Account' });
    expect(parseOtpauthUri(`otpauth://totp/ACME:?secret=${S}`)).toMatchObject({ issuer: 'ACME', name: '' });
  });

  it('trims and clamps the issuer taken from the label', () => {
    expect(parseOtpauthUri(`otpauth://totp/%20ACME%20:%20bob%20?secret=${S}`)).toMatchObject({
      issuer: 'ACME',
      name: 'bob',
    });
    const long = '😀'.repeat(300);
    const r = parseOtpauthUri(`otpauth://totp/${encodeURIComponent(long)}:bob?secret=${S}`);
    expect(Array.from(r!.issuer)).toHaveLength(256);
    expect(r!.issuer).toBe('😀'.repeat(256));
  });

  it('reads the strict parameters', () => {
    const p = (q: string) => parseOtpauthUri(`otpauth://totp/x?secret=${S}&${q}`);
    expect(p('algorithm=sha-256')?.algorithm).toBe('SHA256');
    expect(p('algorithm=HMAC-SHA256')?.algorithm).toBe('SHA256');
    expect(p('algorithm=SHA512&digits=8&period=60')).toMatchObject({ algorithm: 'SHA512', digits: 8, period: 60 });
    expect(p('digits=%2010%20&period=3600')).toMatchObject({ digits: 10, period: 3600 });
    expect(p('algorithm=&digits=&period=')).toMatchObject({ algorithm: 'SHA1', digits: 6, period: 30 });
    for (const q of ['algorithm=MD5', 'digits=4', 'digits=6.5', 'digits=11', 'period=0', 'period=3601', 'period=abc']) {
      expect(refusal(() => p(q)).reason).toBe('other');
    }
  });

  it('refuses HOTP and other kinds, and answers null for junk', () => {
    const hotp = refusal(() => parseOtpauthUri(`otpauth://hotp/x?secret=${S}&counter=1`));
    expect(hotp.reason).toBe('hotp');
    expect(hotp.name).toBe('UnsupportedOTPTypeError');
    expect(hotp.message).toBe('Counter-based (HOTP) codes are not supported');
    const other = refusal(() => parseOtpauthUri(`otpauth://motp-2/x?secret=${S}`));
    expect(other.message).toBe('This code uses an OTP type or parameters that are not supported');
    expect(parseOtpauthUri(`otpauth:///x?secret=${S}`)).toBeNull();
    expect(parseOtpauthUri('not a url')).toBeNull();
    expect(parseOtpauthUri(`https://totp/x?secret=${S}`)).toBeNull();
    expect(parseOtpauthUri('otpauth://totp/x')).toBeNull();
    expect(parseOtpauthUri('otpauth://totp/x?secret=')).toBeNull();
    expect(parseOtpauthUri('otpauth://totp/x?secret=AB1C')).toBeNull();
    expect(parseOtpauthUri(`otpauth://totp/x?secret=${'A'.repeat(513)}`)).toBeNull();
    expect(parseOtpauthUri(`otpauth://totp/x?secret=${'A'.repeat(512)}====`)).not.toBeNull();
  });

  it('logs why a link was not read', () => {
    const cases: Array<[string, string]> = [
      ['nope', 'Not a URL'],
      [`http://totp/x?secret=${S}`, 'URL does not start with otpauth://'],
      [`otpauth://_x/y?secret=${S}`, 'URL is not a totp URL'],
      ['otpauth://totp/x', 'No secret found in URL'],
      ['otpauth://totp/x?secret=0', 'Secret in URL is not valid base32'],
    ];
    for (const [text, line] of cases) {
      warn.mockClear();
      expect(parseOtpauthUri(text)).toBeNull();
      expect(warn).toHaveBeenCalledWith(line);
    }
  });

  it('drops a "+" in the secret as white space', () => {
    const r = parseOtpauthUri('otpauth://totp/x?secret=JBSW+Y3DP+EHPK+3PXP');
    expect(r).not.toBeNull();
    expect(normalizeSecret(r!.secret)).toBe(S);
  });

  it('reads Steam links whatever their parameters say', () => {
    const steam = { algorithm: 'SHA1', digits: 5, period: 30, type: 'steam' };
    expect(parseOtpauthUri(`otpauth://steam/bob?secret=${S}&digits=8&algorithm=MD5`)).toEqual({
      name: 'bob',
      issuer: 'Steam',
      secret: S,
      ...steam,
    });
    expect(parseOtpauthUri(`otpauth://totp/bob?secret=${S}&encoder=STEAM`)).toMatchObject(steam);
    expect(parseOtpauthUri(`otpauth://totp/bob?secret=${S}&issuer=%20steam%20`)).toMatchObject({
      ...steam,
      issuer: 'steam',
    });
    expect(parseOtpauthUri(`otpauth://totp/Steam:bob?secret=${S}`)).toMatchObject({
      ...steam,
      issuer: 'Steam',
      name: 'bob',
    });
  });
});

describe('strict field readers', () => {
  it.each([
    [undefined, 'SHA1'],
    [null, 'SHA1'],
    ['  ', 'SHA1'],
    ['sha1', 'SHA1'],
    ['Sha-512', 'SHA512'],
    ['hmac_sha256', 'SHA256'],
    ['SHA384', null],
    [5, null],
  ])('algorithm %s', (v, want) => expect(strictAlgorithm(v)).toBe(want));
  it.each([
    [undefined, 6],
    [8, 8],
    [' 7 ', 7],
    [5, null],
    [10.5, null],
    ['1e1', null],
    [11, null],
  ])('digits %s', (v, want) => expect(strictDigits(v)).toBe(want));
  it.each([
    [null, 30],
    [1, 1],
    ['3600', 3600],
    [0, null],
    ['-1', null],
    [Infinity, null],
  ])('period %s', (v, want) => expect(strictPeriod(v)).toBe(want));
});

describe('clampLabel', () => {
  it('keeps short text and cuts long text by code points', () => {
    expect(clampLabel(' a ')).toBe(' a ');
    expect(clampLabel('x'.repeat(256))).toBe('x'.repeat(256));
    expect(clampLabel('x'.repeat(300))).toBe('x'.repeat(256));
    const pairs = 'a' + '😀'.repeat(300);
    const cut = clampLabel(pairs);
    expect(Array.from(cut)).toHaveLength(256);
    expect(cut.endsWith('😀')).toBe(true);
    expect(clampLabel('y'.repeat(255) + ' ' + 'z'.repeat(10))).toBe('y'.repeat(255));
  });
});

describe('buildOtpauthUri', () => {
  it('writes issuers with colons and spaces', () => {
    const uri = buildOtpauthUri({ name: 'alice smith', issuer: 'Big:Co', secret: 'jbsw y3dp ehpk 3pxp' });
    expect(uri).toBe(
      'otpauth://totp/BigCo:alice%20smith?secret=JBSWY3DPEHPK3PXP&issuer=Big%3ACo&algorithm=SHA1&digits=6&period=30',
    );
    expect(buildOtpauthUri({ name: 'a b', issuer: 'My Co', secret: S })).toContain('&issuer=My%20Co&');
  });
  it('writes the secret without its base32 padding', () => {
    expect(buildOtpauthUri({ name: 'pad', issuer: 'P', secret: 'mfrgg===' })).toBe(
      'otpauth://totp/P:pad?secret=MFRGG&issuer=P&algorithm=SHA1&digits=6&period=30',
    );
  });
  it('starts the label with a colon for a name holding one and no issuer', () => {
    expect(buildOtpauthUri({ name: 'a:b', secret: S })).toMatch(/^otpauth:\/\/totp\/:a%3Ab\?/);
  });
  it('writes lenient shapes and Steam', () => {
    expect(buildOtpauthUri({ name: 'n', secret: S, algorithm: 'sha-512', digits: 4, period: 45.5 })).toBe(
      `otpauth://totp/n?secret=${S}&algorithm=SHA512&digits=6&period=45`,
    );
    expect(buildOtpauthUri({ name: 'n', secret: S, type: 'steam', digits: 8 })).toBe(
      `otpauth://steam/n?secret=${S}&algorithm=SHA1&digits=5&period=30`,
    );
  });

  const hard: Array<Record<string, unknown>> = [
    { name: 'alice:work', issuer: 'Big:Co', secret: S },
    { name: 'a:b', issuer: '', secret: S },
    {
      name: '  spaced name ',
      issuer: ' My Issuer ',
      secret: 'jbsw-y3dp ehpk_3pxp',
      algorithm: 'SHA256',
      digits: 8,
      period: 60,
    },
    {
      name: '😀 emoji ✓',
      issuer: 'Ünïcödé 🔐',
      secret: 'GEZDGNBVGY3TQOJQ',
      algorithm: 'SHA512',
      digits: 10,
      period: 1,
    },
    { name: 'pad', issuer: 'P', secret: 'MFRGG===' },
    { name: '100% & #hash+plus?', issuer: 'a&b=c', secret: S },
    { name: 'gamer', issuer: 'Valve', secret: S, type: 'steam' },
    { name: 'gamer', issuer: '', secret: S, type: 'steam' },
  ];
  it.each(hard)('round-trips %o', (account) => {
    const parsed = parseOtpauthUri(buildOtpauthUri(account)) as ParsedAccount;
    const steam = account.type === 'steam';
    const issuer = String(account.issuer).trim();
    expect(parsed.name).toBe(String(account.name).trim());
    expect(parsed.issuer).toBe(steam && !issuer ? 'Steam' : issuer);
    expect(parsed.secret).toBe(normalizeSecret(account.secret).replace(/=+$/, ''));
    const t = 1_700_000_000_000;
    expect(codeAt(parsed, t)).toBe(codeAt(account, t));
  });
});

describe('text helpers', () => {
  it('recognises otpauth text', () => {
    expect(isOtpauthText('  OTPAUTH://totp/x')).toBe(true);
    expect(isOtpauthText('otpauth-migration://offline?data=')).toBe(true);
    expect(isOtpauthText('otpauth:/x')).toBe(false);
    expect(isOtpauthText('https://x')).toBe(false);
  });
  it('chooses the error key', () => {
    expect(qrErrorKey('x', new UnsupportedOTPTypeError('hotp'))).toBe('addAccount.errorHotp');
    expect(qrErrorKey('x', new UnsupportedOTPTypeError('other'))).toBe('addAccount.errorUnsupportedCode');
    expect(qrErrorKey('otpauth://totp/x', new Error('x'))).toBe('addAccount.errorDamagedQR');
    expect(qrErrorKey(' otpauth-migration://x')).toBe('addAccount.errorDamagedQR');
    expect(qrErrorKey('hello')).toBe('addAccount.errorInvalidQR');
  });
});

// --- migration payloads, built with an independent protobuf encoder ---

interface Entry {
  secret?: Uint8Array;
  name?: string;
  issuer?: string;
  algorithm?: number;
  digits?: number;
  type?: number;
  counter?: number;
  extra?: boolean;
}

function otpParameters(e: Entry): Uint8Array {
  const w = protobuf.Writer.create();
  if (e.extra)
    w.uint32((9 << 3) | 5)
      .fixed32(7)
      .uint32((10 << 3) | 1)
      .fixed64(1)
      .uint32((11 << 3) | 2)
      .string('junk');
  if (e.secret) w.uint32((1 << 3) | 2).bytes(e.secret);
  if (e.name !== undefined) w.uint32((2 << 3) | 2).string(e.name);
  if (e.issuer !== undefined) w.uint32((3 << 3) | 2).string(e.issuer);
  if (e.algorithm !== undefined) w.uint32((4 << 3) | 0).int32(e.algorithm);
  if (e.digits !== undefined) w.uint32((5 << 3) | 0).int32(e.digits);
  if (e.type !== undefined) w.uint32((6 << 3) | 0).int32(e.type);
  if (e.counter !== undefined) w.uint32((7 << 3) | 0).uint64(e.counter);
  if (e.extra) w.uint32((12 << 3) | 0).uint32(99);
  return w.finish();
}

function payload(
  entries: Entry[],
  opts: { size?: number; index?: number; tail?: number[]; raw?: Uint8Array[] } = {},
): Uint8Array {
  const w = protobuf.Writer.create();
  for (const e of entries) w.uint32((1 << 3) | 2).bytes(otpParameters(e));
  for (const r of opts.raw ?? []) w.uint32((1 << 3) | 2).bytes(r);
  w.uint32((2 << 3) | 0).uint32(1); // version
  if (opts.size !== undefined) w.uint32((3 << 3) | 0).uint32(opts.size);
  if (opts.index !== undefined) w.uint32((4 << 3) | 0).uint32(opts.index);
  w.uint32((5 << 3) | 0).int32(-12345); // batch id, a 10-byte varint
  const bytes = w.finish();
  return opts.tail ? Uint8Array.from([...bytes, ...opts.tail]) : bytes;
}

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const link = (bytes: Uint8Array) => `otpauth-migration://offline?data=${encodeURIComponent(b64(bytes))}`;
const key = Uint8Array.from([0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x21, 0xde, 0xad, 0xbe, 0xef]);

describe('parseMigrationUri', () => {
  it('reads entries, batches and skips unknown fields', () => {
    const bytes = payload(
      [
        { secret: key, name: 'ACME:alice', issuer: 'ACME', algorithm: 1, digits: 1, type: 2, extra: true },
        { secret: Uint8Array.of(1, 2, 3), name: 'bob:x', algorithm: 3, digits: 2, type: 0 },
        { secret: Uint8Array.of(255), name: '  ', issuer: ' I ', type: 1, counter: 2 ** 40 },
      ],
      { size: 3, index: 1 },
    );
    const p = parseMigrationUri(link(bytes))!;
    expect(p.batchSize).toBe(3);
    expect(p.batchIndex).toBe(1);
    expect(p.unreadable).toBe(0);
    expect(p.accounts).toEqual([
      { secret: 'JBSWY3DPEHPK3PXP', name: 'alice', issuer: 'ACME', algorithm: 'SHA1', digits: 6, type: 'totp' },
      { secret: 'AEBAG===', name: 'x', issuer: 'bob', algorithm: 'SHA512', digits: 8, type: 'totp' },
      {
        secret: '74======',
        name: 'Account',
        issuer: 'I',
        algorithm: 'SHA1',
        digits: 6,
        type: 'hotp',
        counter: 2 ** 40,
      },
    ]);
  });

  it('marks unsupported values', () => {
    for (const e of [{ algorithm: 4 }, { digits: 3 }, { type: 3 }]) {
      const p = parseMigrationUri(link(payload([{ secret: key, ...e }])))!;
      expect(p.accounts[0].type).toBe('unsupported');
    }
  });

  it('keeps a "+" in the data parameter', () => {
    // Bytes FB EF BE on a 3-byte boundary encode as "++++"; one of three shifts lands there.
    const withPlus = [0, 1, 2]
      .map((i) => payload([{ secret: Uint8Array.from([...Array(i).fill(0), 0xfb, 0xef, 0xbe]), name: 'n' }]))
      .find((b) => b64(b).includes('+'));
    expect(withPlus).toBeDefined();
    const bytes = withPlus!;
    const raw = `otpauth-migration://offline?data=${b64(bytes)}`;
    expect(raw).toContain('+');
    expect(parseMigrationUri(raw)?.accounts).toHaveLength(1);
    expect(parseMigrationUri(raw.replace(/\+/g, ' '))).toBeNull();
  });

  it('accepts base64url and the first data pair only', () => {
    const bytes = payload([{ secret: key, name: 'n' }]);
    const url = b64(bytes).replace(/\+/g, '-').replace(/\//g, '_');
    expect(parseMigrationUri(`OTPAUTH-MIGRATION://offline?x=1&data=${url}&data=zzz`)?.accounts).toHaveLength(1);
  });

  it('keeps entries read before a truncated tail', () => {
    const whole = payload([
      { secret: key, name: 'first' },
      { secret: key, name: 'second' },
    ]);
    const cut = whole.subarray(0, whole.length - 15);
    const p = parseMigrationUri(link(cut))!;
    expect(p.accounts.map((a) => a.name)).toEqual(['first']);
    expect(p.unreadable).toBe(1);
    expect(warn).toHaveBeenCalledWith(
      'Migration payload ends in something unreadable:',
      expect.objectContaining({ message: 'Length-delimited field runs past the end of the buffer' }),
    );
  });

  it('stops at an 11-byte varint', () => {
    const eleven = [0x10, ...Array(10).fill(0x80), 0x01];
    const p = parseMigrationUri(link(payload([{ secret: key }], { tail: eleven })))!;
    expect(p.accounts).toHaveLength(1);
    expect(p.unreadable).toBe(1);
    expect(warn).toHaveBeenCalledWith(
      'Migration payload ends in something unreadable:',
      expect.objectContaining({ message: 'Varint too long (max 10 bytes)' }),
    );
  });

  it('reports a varint cut short and an unsupported wire type', () => {
    parseMigrationUri(link(payload([{ secret: key }], { tail: [0x18, 0x80] })));
    expect(warn).toHaveBeenCalledWith(
      'Migration payload ends in something unreadable:',
      expect.objectContaining({ message: 'Invalid varint encoding' }),
    );
    parseMigrationUri(link(payload([{ secret: key }], { tail: [(9 << 3) | 3] })));
    expect(warn).toHaveBeenCalledWith(
      'Migration payload ends in something unreadable:',
      expect.objectContaining({ message: 'Unsupported wire type: 3' }),
    );
  });

  it('counts broken entries and goes on', () => {
    const p = parseMigrationUri(
      link(
        payload([{ secret: key, name: 'ok' }], {
          raw: [otpParameters({ name: 'no secret' }), Uint8Array.of(0x0a, 0x05, 1)],
        }),
      ),
    )!;
    expect(p.accounts.map((a) => a.name)).toEqual(['ok']);
    expect(p.unreadable).toBe(2);
    expect(warn).toHaveBeenCalledWith(
      'Skipping malformed OtpParameters:',
      expect.objectContaining({ message: 'Missing secret in OtpParameters' }),
    );
  });

  it('answers null for unusable text', () => {
    const cases: Array<[string, string]> = [
      ['otpauth://totp/x', 'Not a migration URL'],
      ['otpauth-migration://offline', 'No data parameter found in migration URL'],
      ['otpauth-migration://offline?dat=abc', 'No data parameter found in migration URL'],
      ['otpauth-migration://offline?data=a*b', 'Migration data is not valid base64'],
      ['otpauth-migration://offline?data=abc===', 'Migration data is not valid base64'],
    ];
    for (const [text, line] of cases) {
      warn.mockClear();
      expect(parseMigrationUri(text)).toBeNull();
      expect(warn).toHaveBeenCalledWith(line);
    }
    expect(parseMigrationUri(link(payload([])))).toBeNull();
  });
});

describe('parseQrText', () => {
  it('reads a single link', () => {
    expect(parseQrText(`  OTPAUTH://totp/A:b?secret=${S}  `)).toEqual({
      type: 'single',
      accounts: [{ name: 'b', issuer: 'A', secret: S, algorithm: 'SHA1', digits: 6, period: 30 }],
    });
    expect(parseQrText('otpauth://totp/x')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Failed to parse otpauth URL');
    expect(() => parseQrText(`otpauth://hotp/x?secret=${S}`)).toThrow(UnsupportedOTPTypeError);
    expect(parseQrText('hello')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Unknown QR code format');
  });

  it('reads a migration batch', () => {
    const long = 'é'.repeat(300);
    const r = parseQrText(
      link(
        payload(
          [
            { secret: key, name: long, issuer: 'X', digits: 2, algorithm: 2 },
            { secret: key, type: 1 },
          ],
          { size: 3, index: 1 },
        ),
      ),
    )!;
    expect(r.type).toBe('migration');
    expect(r.batch).toEqual({ index: 2, total: 3 });
    expect(r.skipped).toBe(1);
    expect(r.accounts).toEqual([
      { name: 'é'.repeat(256), issuer: 'X', secret: 'JBSWY3DPEHPK3PXP', algorithm: 'SHA256', digits: 8, period: 30 },
    ]);
  });

  it('has no batch for a single code and counts unreadable entries as skipped', () => {
    const r = parseQrText(link(payload([{ secret: key }], { size: 1, raw: [Uint8Array.of(0x12, 0)] })))!;
    expect(r.batch).toBeUndefined();
    expect(r.skipped).toBe(1);
    expect(parseQrText(link(payload([{ secret: key }])))?.batch).toBeUndefined();
  });

  it('refuses a migration code without usable entries', () => {
    expect(refusal(() => parseQrText(link(payload([{ secret: key, type: 1 }])))).reason).toBe('hotp');
    expect(
      refusal(() =>
        parseQrText(
          link(
            payload([
              { secret: key, type: 1 },
              { secret: key, digits: 4 },
            ]),
          ),
        ),
      ).reason,
    ).toBe('other');
    // With an unreadable entry the code is damaged, not refused.
    expect(parseQrText(link(payload([{ secret: key, type: 1 }], { raw: [Uint8Array.of(0x12, 0)] })))).toBeNull();
    expect(parseQrText('otpauth-migration://offline?data=')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Failed to parse migration URL');
  });

  it('skips entries with too long a secret', () => {
    const r = parseQrText(link(payload([{ secret: new Uint8Array(321) }, { secret: key, name: 'ok' }])))!;
    expect(r.accounts.map((a) => a.name)).toEqual(['ok']);
    expect(r.skipped).toBe(1);
  });
});
