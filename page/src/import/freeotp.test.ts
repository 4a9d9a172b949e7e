import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { WrongExportPasswordError } from '../backup/errors';
import {
  FREEOTP_TOKENS,
  freeOtpBackup,
  javaHashMap,
  PASSWORDS,
} from '../test-support/fixtures/import/make-fixtures.mjs';
import {
  FreeOtpBackupReader,
  freeOtpTokenToEntry,
  FreeOtpXmlReader,
  isFreeOtpBackup,
  looksLikeFreeOtpXml,
  readGcmParameters,
  tokenIdsInOrder,
} from './freeotp';

const A_BYTES = [...Buffer.from('Hello!\xde\xad\xbe\xef', 'latin1')];
const signed = (bytes: number[]) => bytes.map((b) => (b > 127 ? b - 256 : b));

describe('freeOtpTokenToEntry', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'a TOTP token, signed bytes',
      {
        issuerExt: ' Example ',
        issuerInt: 'In',
        label: 'alice',
        type: 'TOTP',
        algo: 'SHA256',
        digits: 8,
        period: 60,
        secret: signed(A_BYTES),
      },
      {
        type: 'TOTP',
        issuer: 'Example',
        name: 'alice',
        secret: 'JBSWY3DPEHPK3PXP',
        algorithm: 'SHA256',
        digits: 8,
        period: 60,
      },
    ],
    ['unsigned bytes', { secret: A_BYTES, type: 'TOTP' }, { secret: 'JBSWY3DPEHPK3PXP' }],
    [
      'the inner issuer when the outer one is blank',
      { issuerExt: ' ', issuerInt: ' Inner ', type: 'TOTP' },
      { issuer: 'Inner' },
    ],
    ['a Steam token', { issuerExt: 'Steam', type: 'TOTP', secret: A_BYTES }, { type: 'steam', issuer: 'Steam' }],
    ['a Steam HOTP token stays HOTP', { issuerExt: 'Steam', type: 'HOTP' }, { type: 'HOTP' }],
    ['an issuer merely named steam', { issuerExt: 'steam', type: 'TOTP' }, { type: 'TOTP' }],
    ['a byte out of range', { secret: [1, 256] }, { secret: '' }],
    ['a fractional byte', { secret: [1.5] }, { secret: '' }],
    ['an empty byte list', { secret: [] }, { secret: '' }],
    ['a text secret', { secret: 'JBSWY3DPEHPK3PXP' }, { secret: '' }],
  ])('%s', (_, token, expected) => {
    expect(freeOtpTokenToEntry(token)).toMatchObject(expected);
  });

  it('passes on what is no token', () => {
    expect(freeOtpTokenToEntry('x')).toBe('x');
  });
});

function streamHead(className: string, extra = 16): Uint8Array {
  const name = [...Buffer.from(className)];
  return Uint8Array.from([
    0xac,
    0xed,
    0x00,
    0x05,
    0x73,
    0x72,
    name.length >> 8,
    name.length & 0xff,
    ...name,
    ...new Array(extra).fill(0),
  ]);
}

describe('isFreeOtpBackup', () => {
  it.each<[string, Uint8Array, boolean]>([
    ['a HashMap stream', streamHead('java.util.HashMap'), true],
    ['another class', streamHead('java.util.TreeMap'), false],
    ['a class name that begins alike', streamHead('java.util.HashMapX'), false],
    ['another magic', Uint8Array.from([0xab, ...streamHead('java.util.HashMap').subarray(1)]), false],
    ['fewer than 24 bytes', streamHead('java.util.HashMap').subarray(0, 23), false],
    ['text', new TextEncoder().encode('{"tokens": []}                '), false],
  ])('%s: %s', (_, bytes, expected) => expect(isFreeOtpBackup(bytes)).toBe(expected));
});

describe('looksLikeFreeOtpXml', () => {
  it.each<[string, boolean]>([
    ["<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n</map>", true],
    ['  <map><string name="a">x</string></map>', true],
    ['<map/>', false],
    ['{"map": 1}', false],
    ['<?xml version="1.0"?><root/>', false],
  ])('%j → %s', (text, expected) => expect(looksLikeFreeOtpXml(text)).toBe(expected));
});

describe('freeOtpTokenToEntry with decrypted secret bytes', () => {
  it('takes the bytes over the token (which has no secret in a backup)', () => {
    expect(freeOtpTokenToEntry({ type: 'TOTP', label: 'a' }, Uint8Array.from(A_BYTES))).toMatchObject({
      secret: 'JBSWY3DPEHPK3PXP',
      name: 'a',
    });
  });
});

describe('tokenIdsInOrder', () => {
  const m = (entries: [string, string][]) => new Map(entries);
  it.each<[string, [string, string][], string[]]>([
    [
      'map order without a list',
      [
        ['b', '{}'],
        ['masterKey', '{}'],
        ['b-token', '{}'],
        ['a', '{}'],
      ],
      ['b', 'a'],
    ],
    [
      'the list order',
      [
        ['a', ''],
        ['b', ''],
        ['c', ''],
        ['tokenOrder', '["c","a","b"]'],
      ],
      ['c', 'a', 'b'],
    ],
    [
      'ids not in the list last, in map order',
      [
        ['x', ''],
        ['a', ''],
        ['y', ''],
        ['tokenOrder', '["a"]'],
      ],
      ['a', 'x', 'y'],
    ],
    [
      'a list that is no list',
      [
        ['b', ''],
        ['a', ''],
        ['tokenOrder', '{"a":1}'],
      ],
      ['b', 'a'],
    ],
    [
      'a list that is no JSON',
      [
        ['b', ''],
        ['a', ''],
        ['tokenOrder', '[a'],
      ],
      ['b', 'a'],
    ],
  ])('%s', (_, entries, ids) => {
    expect(tokenIdsInOrder(m(entries))).toEqual(ids);
  });
});

describe('readGcmParameters', () => {
  const nonce = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];
  it.each<[string, number[], number]>([
    ['a bare OCTET STRING: 128-bit tag', [0x04, 12, ...nonce], 128],
    ['a SEQUENCE with INTEGER 16', [0x30, 17, 0x04, 12, ...nonce, 0x02, 1, 16], 128],
    ['a SEQUENCE without the INTEGER: 96-bit tag', [0x30, 14, 0x04, 12, ...nonce], 96],
    ['a long-form length', [0x30, 0x81, 17, 0x04, 12, ...nonce, 0x02, 1, 12], 96],
  ])('%s', (_, der, bits) => {
    expect(readGcmParameters(Uint8Array.from(der))).toEqual({ nonce: Uint8Array.from(nonce), tagBits: bits });
  });
  it.each<[string, number[], string]>([
    ['another tag', [0x02, 1, 16], 'unexpected parameters'],
    ['no nonce first', [0x30, 3, 0x02, 1, 16], 'no nonce in parameters'],
    ['a length past the end', [0x04, 20, 1, 2], 'truncated parameters'],
    ['nothing', [], 'truncated parameters'],
  ])('%s → %s', (_, der, message) => {
    expect(() => readGcmParameters(Uint8Array.from(der))).toThrow(message);
  });
});

describe('FreeOtpBackupReader', () => {
  const file = readFileSync(`${__dirname}/../test-support/fixtures/import/freeotp-backup.xml`);

  it('the backup file is recognised by its first bytes', () => {
    expect(isFreeOtpBackup(Uint8Array.from(file.subarray(0, 64)))).toBe(true);
  });

  it('reads three tokens in the reverse order of its tokenOrder, the shared issuer by reference', async () => {
    const detection = await FreeOtpBackupReader(Uint8Array.from(file), PASSWORDS.freeotp);
    expect(detection).toMatchObject({ unreadable: 0, unsupported: 0, recognised: true });
    expect(detection.entries).toEqual([
      {
        type: 'steam',
        issuer: 'Steam',
        name: 'gaben',
        secret: FREEOTP_TOKENS[2].secret,
        algorithm: 'SHA1',
        digits: 5,
        period: 30,
      },
      {
        type: 'TOTP',
        issuer: 'Example',
        name: 'bob@example.com',
        secret: FREEOTP_TOKENS[1].secret,
        algorithm: 'SHA256',
        digits: 8,
        period: 60,
      },
      {
        type: 'TOTP',
        issuer: 'Example',
        name: 'alice@example.com',
        secret: FREEOTP_TOKENS[0].secret,
        algorithm: 'SHA1',
        digits: 6,
        period: 30,
      },
    ]);
  });

  it('a wrong password', async () => {
    const failure = FreeOtpBackupReader(Uint8Array.from(file), 'wrong');
    await expect(failure).rejects.toBeInstanceOf(WrongExportPasswordError);
    await expect(failure).rejects.toThrow('Incorrect password for this backup file');
  });

  it('10,000,000 iterations are refused before deriving', async () => {
    const bytes = Uint8Array.from(freeOtpBackup('pw', { iterations: 10_000_000 }));
    await expect(FreeOtpBackupReader(bytes, 'pw')).rejects.toMatchObject({
      name: 'DamagedBackupFileError',
      reason: 'unsupported iteration count 10000000',
    });
  });

  const master = (record: Record<string, unknown>) =>
    Uint8Array.from(javaHashMap([['masterKey', JSON.stringify(record)]]));
  const good = JSON.parse(new TextDecoder().decode(file).match(/\{"mAlgorithm".*?"mSalt":\[[^\]]*\]\}/)![0]);
  it.each<[string, Uint8Array, string]>([
    ['a truncated stream', Uint8Array.from(file.subarray(0, file.length - 10)), 'truncated'],
    ['no master key', Uint8Array.from(javaHashMap([['a', 'b']])), 'not a FreeOTP backup'],
    ['an unknown derivation', master({ ...good, mAlgorithm: 'PBKDF2withHmacMD5' }), 'unknown key derivation'],
    ['zero iterations', master({ ...good, mIterations: 0 }), 'unsupported iteration count 0'],
    ['a salt that is no byte list', master({ ...good, mSalt: [1, 300] }), 'not a byte array'],
    [
      'another cipher',
      master({ ...good, mEncryptedKey: { ...good.mEncryptedKey, mCipher: 'AES/CBC/PKCS5Padding' } }),
      'unknown cipher',
    ],
  ])('%s → damaged', async (_, bytes, reason) => {
    await expect(FreeOtpBackupReader(bytes, 'pw')).rejects.toMatchObject({ name: 'DamagedBackupFileError', reason });
  });

  it('a token whose key is missing or does not open counts unreadable; the others are read', async () => {
    const text = new TextDecoder().decode(file);
    expect(text).toContain(FREEOTP_TOKENS[0].id);
    const { JavaObjectStreamReader } = await import('./java-stream');
    const map = JavaObjectStreamReader(Uint8Array.from(file));
    map.delete(`${FREEOTP_TOKENS[0].id}-token`);
    const key = JSON.parse(map.get(FREEOTP_TOKENS[1].id)!);
    const inner = JSON.parse(key.key);
    inner.mCipherText[0] ^= 1;
    map.set(FREEOTP_TOKENS[1].id, JSON.stringify({ key: JSON.stringify(inner) }));
    const detection = await FreeOtpBackupReader(Uint8Array.from(javaHashMap([...map])), PASSWORDS.freeotp);
    expect(detection.unreadable).toBe(2);
    expect(detection.entries).toMatchObject([{ name: 'gaben' }]);
  });
});

describe('FreeOtpXmlReader', () => {
  const xml = readFileSync(`${__dirname}/../test-support/fixtures/import/tokens.xml`, 'utf8');

  it('reads tokens.xml: entities decoded, "&amp;" in an issuer reads "&"', () => {
    const detection = FreeOtpXmlReader(xml)!;
    expect(detection).toMatchObject({ unreadable: 0, unsupported: 0, recognised: true });
    expect(detection.entries).toMatchObject([
      { issuer: 'Example', name: 'alice@example.com', secret: 'JBSWY3DPEHPK3PXP', type: 'TOTP' },
      { issuer: 'AT&T', name: 'carol', type: 'TOTP' },
      { issuer: 'Bank', type: 'HOTP' },
    ]);
  });

  it.each([
    ['numeric references', '&#65;&#x42;&#X43;', 'ABC'],
    ['entities in any case', '&Apos;&LT;&gt;&AMP;', `'<>&`],
    ['an unknown entity becomes empty', 'a&nbsp;b', 'ab'],
  ])('%s', (_, encoded, decoded) => {
    const text = `<map><string name="t">{&quot;label&quot;:&quot;${encoded}&quot;,&quot;type&quot;:&quot;TOTP&quot;}</string></map>`;
    expect(FreeOtpXmlReader(text)!.entries).toMatchObject([{ name: decoded }]);
  });

  it('an unreadable token counts, the others are read', () => {
    const text = '<map><string name="a">{oops</string><string name="b">{"label":"b"}</string></map>';
    expect(FreeOtpXmlReader(text)).toMatchObject({ entries: [{ name: 'b' }], unreadable: 1 });
  });

  it.each([
    ['not a map', '<resources><string name="a">{}</string></resources>'],
    ['a map without a readable token', '<map><string name="a">x</string></map>'],
    ['an empty map', "<?xml version='1.0' ?>\n<map />"],
  ])('%s → nothing', (_, text) => {
    expect(FreeOtpXmlReader(text)).toBeNull();
  });
});
