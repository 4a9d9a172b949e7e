import { describe, expect, it } from 'vitest';
import { randomBytes } from '../vault/crypto';
import { base64OrUrlBytes, fromBase64, toBase32, toBase64, toBase64Url } from './bytes';

const ascii = (text: string) => new TextEncoder().encode(text);

describe('bytes', () => {
  it('base64 round-trips inputs longer than one encoder slice', () => {
    const big = randomBytes(100_000);
    const text = toBase64(big);
    expect(text).toBe(Buffer.from(big).toString('base64'));
    expect(Buffer.from(fromBase64(text)).equals(Buffer.from(big))).toBe(true);
  });

  // RFC 4648, section 10, and bytes that differ between the two alphabets.
  it.each([
    ['', '', '', ''],
    ['f', 'Zg==', 'Zg', 'MY======'],
    ['fo', 'Zm8=', 'Zm8', 'MZXQ===='],
    ['foo', 'Zm9v', 'Zm9v', 'MZXW6==='],
    ['foob', 'Zm9vYg==', 'Zm9vYg', 'MZXW6YQ='],
    ['fooba', 'Zm9vYmE=', 'Zm9vYmE', 'MZXW6YTB'],
    ['foobar', 'Zm9vYmFy', 'Zm9vYmFy', 'MZXW6YTBOI======'],
  ])('"%s" is %s in base64, %s in base64url and %s in base32', (text, b64, b64url, b32) => {
    expect(toBase64(ascii(text))).toBe(b64);
    expect(toBase64Url(ascii(text))).toBe(b64url);
    expect(toBase32(ascii(text))).toBe(b32);
    expect(fromBase64(b64)).toEqual(ascii(text));
  });

  it('base64url uses - and _ where base64 uses + and /', () => {
    const bytes = Uint8Array.of(0xfb, 0xff, 0xbf);
    expect(toBase64(bytes)).toBe('+/+/');
    expect(toBase64Url(bytes)).toBe('-_-_');
  });

  it.each([
    ['without padding', 'Zm8', ascii('fo')],
    ['with whitespace', 'Zm9v\nYmFy', ascii('foobar')],
  ])('base64 is read forgivingly: %s', (_, text, bytes) => {
    expect(fromBase64(text)).toEqual(bytes);
  });

  it('text that is not base64 throws', () => {
    expect(() => fromBase64('Z*==')).toThrow();
    expect(() => fromBase64('Zm9vY')).toThrow();
  });

  it.each([
    ['base64', '+/+/', Uint8Array.of(0xfb, 0xff, 0xbf)],
    ['base64url', '-_-_', Uint8Array.of(0xfb, 0xff, 0xbf)],
    ['unpadded', 'Zm8', ascii('fo')],
    ['a foreign character', 'Zm 8', null],
    ['too much padding', 'Zg===', null],
    ['an impossible length', 'Zm9vY', null],
  ])('either alphabet, %s', (_, text, bytes) => {
    expect(base64OrUrlBytes(text)).toEqual(bytes);
  });
});
