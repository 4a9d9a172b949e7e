import { describe, expect, it } from 'vitest';
import { freeOtpTokenToEntry, isFreeOtpBackup, looksLikeFreeOtpXml } from './freeotp';

const A_BYTES = [...Buffer.from('Hello!\xde\xad\xbe\xef', 'latin1')];
const signed = (bytes: number[]) => bytes.map((b) => (b > 127 ? b - 256 : b));

describe('freeOtpTokenToEntry', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'a TOTP token, signed bytes',
      { issuerExt: ' Example ', issuerInt: 'In', label: 'alice', type: 'TOTP', algo: 'SHA256', digits: 8, period: 60, secret: signed(A_BYTES) },
      { type: 'TOTP', issuer: 'Example', name: 'alice', secret: 'JBSWY3DPEHPK3PXP', algorithm: 'SHA256', digits: 8, period: 60 },
    ],
    ['unsigned bytes', { secret: A_BYTES, type: 'TOTP' }, { secret: 'JBSWY3DPEHPK3PXP' }],
    ['the inner issuer when the outer one is blank', { issuerExt: ' ', issuerInt: ' Inner ', type: 'TOTP' }, { issuer: 'Inner' }],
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
  return Uint8Array.from([0xac, 0xed, 0x00, 0x05, 0x73, 0x72, name.length >> 8, name.length & 0xff, ...name, ...new Array(extra).fill(0)]);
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
