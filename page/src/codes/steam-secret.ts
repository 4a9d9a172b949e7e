// Steam shared secrets are 20 bytes, handed out as base64 (Steam's own files)
// or already as base32; codes need base32.
import { base64OrUrlBytes, toBase32 } from '../lib/bytes';
import { isValidSecret, normalizeSecret } from './secrets';

const STEAM_SECRET_BYTES = 20;

const decodedLength = (base32: string) => Math.floor((base32.replace(/=+$/, '').length * 5) / 8);

/** Base32 (no padding) of base64 or base64url text of at least 10 bytes, else "". */
export function base64ToBase32(text: string): string {
  const bytes = base64OrUrlBytes(String(text ?? '').replace(/\s+/g, ''));
  if (!bytes || bytes.length < 10) return '';
  return toBase32(bytes).replace(/=+$/, '');
}

/** Groups of base32 letters, as apps print keys: "abcd efgh ijkl" or "ABCD-EFGH-IJ". */
export function isGroupedBase32(text: string): boolean {
  const groups = String(text ?? '')
    .trim()
    .replace(/=+$/, '')
    .split(/[\s-]+/);
  if (groups.length < 2 || !groups.every((g) => /^[A-Za-z2-7]+$/.test(g))) return false;
  const size = groups[0].length;
  if (size < 3 || size > 8) return false;
  return groups.slice(1, -1).every((g) => g.length === size) && groups[groups.length - 1].length <= size;
}

export function steamSecretToBase32(text: string): string {
  const b = normalizeSecret(text);
  const valid = isValidSecret(b);
  if (valid && (decodedLength(b) === STEAM_SECRET_BYTES || isGroupedBase32(text))) return b;
  const c = base64ToBase32(text);
  if (decodedLength(c) === STEAM_SECRET_BYTES) return c;
  return valid ? b : c;
}
