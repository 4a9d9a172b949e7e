import { describe, expect, it } from 'vitest';
import { toBase32 } from '../lib/bytes';
import { base64ToBase32, isGroupedBase32, steamSecretToBase32 } from './steam-secret';

const bytes20 = Uint8Array.from({ length: 20 }, (_, i) => (i * 37 + 11) & 0xff);
const b64 = Buffer.from(bytes20).toString('base64');
const b32 = toBase32(bytes20).replace(/=+$/, '');

describe('steamSecretToBase32', () => {
  it.each([
    ['base64 of 20 bytes (28 characters)', b64, b32],
    ['base64url of 20 bytes', b64.replace(/\+/g, '-').replace(/\//g, '_'), b32],
    ['base64 broken over lines', `${b64.slice(0, 14)}\n ${b64.slice(14)}`, b32],
    ['base32 of 20 bytes, kept', b32, b32],
    ['lower-case base32 of 20 bytes', b32.toLowerCase(), b32],
    ['grouped base32 of fewer bytes, kept', 'abcd efgh ijkl mnop', 'ABCDEFGHIJKLMNOP'],
    ['valid base32 of another length that is no 20-byte base64', 'JBSWY3DPEHPK3PXP', 'JBSWY3DPEHPK3PXP'],
    ['base64 of 12 bytes when no base32 reading exists', 'MDEyMzQ1Njc4OWFi', 'GAYTEMZUGU3DOOBZMFRA'],
    ['neither', '!!not a secret!!', ''],
  ])('%s', (_what, input, expected) => {
    expect(steamSecretToBase32(input)).toBe(expected);
  });

  it('turns a 28-character base64 secret into 32 base32 characters', () => {
    expect(b64).toHaveLength(28);
    expect(steamSecretToBase32(b64)).toHaveLength(32);
  });
});

describe('base64ToBase32', () => {
  it('is empty under 10 bytes and for text that is not base64', () => {
    expect(base64ToBase32(Buffer.from('123456789').toString('base64'))).toBe('');
    expect(base64ToBase32('abc$def')).toBe('');
    expect(base64ToBase32('YWJj===')).toBe('');
  });
  it('writes 10 bytes as 16 characters without padding', () => {
    expect(base64ToBase32(Buffer.from('0123456789').toString('base64'))).toBe('GAYTEMZUGU3DOOBZ');
  });
});

describe('isGroupedBase32', () => {
  it.each([
    ['ABCD EFGH IJKL', true],
    ['abcd-efgh-ij', true],
    ['ABCDEFGH', false],
    ['AB CD EF', false],
    ['ABCD EFG HIJK', false],
    ['ABCD EFGH IJKLM', false],
    ['ABC1 EFGH', false],
    ['ABCD EFGH==', true],
  ])('%s → %s', (text, expected) => {
    expect(isGroupedBase32(text)).toBe(expected);
  });
});
