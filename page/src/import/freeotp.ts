// FreeOTP's token shape, shared by FreeOTP+ JSON lists and FreeOTP's own
// files, and the first-bytes tests that tell FreeOTP's files apart.
import { bytesToBase32 } from '../codes/migration';
import { isObject, trimmedText, type ImportEntry } from './entries';

// Java keeps bytes signed; both readings of a byte are accepted.
function byteListToBase32(value: unknown): string {
  if (!Array.isArray(value) || value.length === 0) return '';
  if (!value.every((b) => Number.isInteger(b) && b >= -128 && b <= 255)) return '';
  return bytesToBase32(Uint8Array.from(value as number[], (b) => b & 0xff)).replace(/=+$/, '');
}

export function freeOtpTokenToEntry(token: unknown): unknown {
  if (!isObject(token)) return token;
  const issuer = trimmedText(token.issuerExt) || trimmedText(token.issuerInt);
  const steam = issuer === 'Steam' && typeof token.type === 'string' && token.type.toLowerCase() === 'totp';
  const entry: ImportEntry = {
    type: steam ? 'steam' : token.type,
    issuer,
    name: token.label,
    secret: byteListToBase32(token.secret),
    algorithm: token.algo,
    digits: token.digits,
    period: token.period,
  };
  return entry;
}

const HASHMAP = 'java.util.HashMap';

/** A Java object stream of a HashMap: how FreeOTP's encrypted backup begins. */
export function isFreeOtpBackup(bytes: Uint8Array): boolean {
  if (bytes.length < 24) return false;
  if (bytes[0] !== 0xac || bytes[1] !== 0xed || bytes[4] !== 0x73 || bytes[5] !== 0x72) return false;
  const length = (bytes[6] << 8) | bytes[7];
  if (length !== HASHMAP.length || bytes.length < 8 + length) return false;
  return String.fromCharCode(...bytes.subarray(8, 8 + length)) === HASHMAP;
}

/** The bytes the first-bytes test needs. */
export const FREEOTP_HEAD_BYTES = 8 + HASHMAP.length;

/** An Android shared-preferences map, the shape of FreeOTP's tokens.xml. */
export function looksLikeFreeOtpXml(text: string): boolean {
  return /^\s*(<\?xml[^>]*\?>\s*)?<map>/.test(text);
}
