// scrypt (RFC 7914) for the password slots of other apps' exports. The
// mixing itself is the audited library's; the limits are ours, so that a
// hostile file cannot make us allocate more than a backup ever needs.
import { scrypt, scryptAsync } from '@noble/hashes/scrypt.js';

export const SCRYPT_MAX_TABLE = 128 * 1024 * 1024;
const SCRYPT_MAX_TOTAL = 2 ** 30;

export interface ScryptParams {
  N: number;
  r: number;
  p: number;
}

/** Whether a file's scrypt parameters are within what we agree to compute. */
export function scryptParamsOk({ N, r, p }: ScryptParams): boolean {
  if (!Number.isInteger(N) || N < 2 || (N & (N - 1)) !== 0 || N > 2 ** 30) return false;
  if (!Number.isInteger(r) || r < 1 || !Number.isInteger(p) || p < 1) return false;
  return 128 * r * N <= SCRYPT_MAX_TABLE && 128 * r * N * p <= SCRYPT_MAX_TOTAL;
}

function checkParams(N: number, r: number, p: number): void {
  if (!Number.isInteger(N) || N < 2 || N > 2 ** 30 || (N & (N - 1)) !== 0)
    throw new RangeError('scrypt: N must be a power of 2');
  if (!Number.isInteger(r) || r < 1 || !Number.isInteger(p) || p < 1 || r * p >= 2 ** 30)
    throw new RangeError('scrypt: bad r or p');
}

// The library bounds its whole work area (N + p + 1 blocks); ours are the
// table and the total, which this covers.
const maxmem = (N: number, r: number, p: number) => 128 * r * (N + p + 1) + 1024;

export function Scrypt(
  password: Uint8Array,
  salt: Uint8Array,
  N: number,
  r: number,
  p: number,
  length: number,
): Uint8Array {
  checkParams(N, r, p);
  return scrypt(password, salt, { N, r, p, dkLen: length, maxmem: maxmem(N, r, p) });
}

/** The same, yielding to the event loop now and then and reporting progress (0..1). */
export function scryptYielding(
  password: Uint8Array,
  salt: Uint8Array,
  { N, r, p }: ScryptParams,
  length: number,
  onProgress?: (done: number) => void,
): Promise<Uint8Array> {
  checkParams(N, r, p);
  return scryptAsync(password, salt, { N, r, p, dkLen: length, maxmem: maxmem(N, r, p), asyncTick: 8, onProgress });
}
