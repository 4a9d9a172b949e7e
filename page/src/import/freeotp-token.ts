// FreeOTP's token shape, shared by FreeOTP+ JSON lists and FreeOTP's own
// files. Kept apart from the backup reader so that the format detection
// needs nothing of the cryptography.
import { toBase32 } from '../lib/bytes';
import { isObject, trimmedText, type ImportEntry } from './entries';

// Java keeps bytes signed; both readings of a byte are accepted.
const isByteList = (value: unknown): value is number[] =>
  Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= -128 && b <= 255);

export function byteList(value: unknown): Uint8Array {
  if (!isByteList(value)) throw new Error('not a byte array');
  return Uint8Array.from(value, (b) => b & 0xff);
}

function byteListToBase32(value: unknown): string {
  if (value instanceof Uint8Array) return value.length ? toBase32(value).replace(/=+$/, '') : '';
  if (!isByteList(value) || value.length === 0) return '';
  return toBase32(byteList(value)).replace(/=+$/, '');
}

/** The token's secret may be its byte list or, from the encrypted backup, the decrypted bytes. */
export function freeOtpTokenToEntry(token: unknown, secret?: Uint8Array): unknown {
  if (!isObject(token)) return token;
  const issuer = trimmedText(token.issuerExt) || trimmedText(token.issuerInt);
  const steam = issuer === 'Steam' && typeof token.type === 'string' && token.type.toLowerCase() === 'totp';
  const entry: ImportEntry = {
    type: steam ? 'steam' : token.type,
    issuer,
    name: token.label,
    secret: byteListToBase32(secret ?? token.secret),
    algorithm: token.algo,
    digits: token.digits,
    period: token.period,
  };
  return entry;
}
