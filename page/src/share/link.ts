// Share links: the codes of one account for a limited time, computed ahead,
// packed, sealed and carried in the fragment of a link to the share page.
// The secret never leaves; only the codes of the chosen time do.

import { codeAt, codeShape, correctedNow, isSteam, type CodeAccount } from '../codes/secrets';
import { SHARE_KEY_INFO, SHARE_PAGE_URL } from '../config';
import { toBase64Url } from '../lib/bytes';
import { derivePasswordKey, randomBytes, type Bytes } from '../vault/crypto';

export { SHARE_KEY_INFO, SHARE_PAGE_URL };

export const MAX_SHARE_SECONDS = 3600;
export const MIN_SHARE_PERIOD = 15;
export const SHARE_DURATIONS = [300, 900, 1800, 3600] as const;
export const ENVELOPE_VERSION = 1;
export const SHARE_SECRET_LENGTH = 16;
export const SHARE_NONCE_LENGTH = 12;
export const MAX_LABEL_BYTES = 64;
export const PASSWORD_FLAG = 1;
const HEADER_LENGTH = 2 + SHARE_SECRET_LENGTH + SHARE_NONCE_LENGTH;

export type ShareErrorReason = 'steam' | 'period' | 'secret' | 'format';

export class ShareError extends Error {
  readonly reason: ShareErrorReason;
  readonly period?: number;
  constructor(reason: ShareErrorReason = 'format', period?: number) {
    super(
      reason === 'steam'
        ? 'Steam Guard codes cannot be shared'
        : reason === 'period'
          ? `A ${period}-second period is too short to share`
          : reason === 'secret'
            ? 'The secret cannot produce a code'
            : 'The share payload does not fit its format',
    );
    this.name = 'ShareError';
    this.reason = reason;
    if (period !== undefined) this.period = period;
  }
}

export interface SharePayload {
  period: number;
  digits: number;
  startCounter: number;
  issuer: string;
  name: string;
  codes: readonly number[];
}

const utf8 = new TextEncoder();

/** The text whole when its UTF-8 form fits in 64 bytes, else its longest run of whole code points that does. */
export function cutLabelBytes(text: string, max = MAX_LABEL_BYTES): string {
  if (utf8.encode(text).length <= max) return text;
  let out = '';
  let used = 0;
  for (const ch of text) {
    const size = utf8.encode(ch).length;
    if (used + size > max) break;
    out += ch;
    used += size;
  }
  return out;
}

/** Bits that hold any code of this many digits. */
export function bitsPerCode(digits: number): number {
  return Math.ceil(Math.log2(10 ** digits));
}

/** Codes as B-bit numbers, most significant bit first, with no gaps; the last byte padded with zeros. */
export function packCodeBits(codes: readonly number[], bits: number): Bytes {
  const out = new Uint8Array(Math.ceil((codes.length * bits) / 8));
  let at = 0;
  for (const code of codes) {
    // Codes reach 34 bits, past what the 32-bit operators hold.
    for (let b = bits - 1; b >= 0; b--, at++) {
      if (Math.floor(code / 2 ** b) % 2 === 1) out[at >> 3] |= 0x80 >> (at & 7);
    }
  }
  return out;
}

const isUint = (n: number, max: number) => Number.isInteger(n) && n >= 0 && n <= max;

export function encodeSharePayload(payload: SharePayload): Bytes {
  const { period, digits, startCounter, codes } = payload;
  const issuer = utf8.encode(cutLabelBytes(payload.issuer));
  const name = utf8.encode(cutLabelBytes(payload.name));
  const bits = bitsPerCode(digits);
  if (
    !isUint(period, 0xffff) ||
    period === 0 ||
    !isUint(digits, 10) ||
    digits < 1 ||
    !isUint(startCounter, 0xffffffff) ||
    !isUint(codes.length, 0xffff) ||
    codes.some((c) => !isUint(c, 10 ** digits - 1))
  ) {
    throw new ShareError('format');
  }
  const packed = packCodeBits(codes, bits);
  const out = new Uint8Array(11 + issuer.length + name.length + packed.length);
  const view = new DataView(out.buffer);
  view.setUint16(0, period);
  view.setUint8(2, digits);
  view.setUint32(3, startCounter);
  view.setUint16(7, codes.length);
  view.setUint8(9, issuer.length);
  out.set(issuer, 10);
  view.setUint8(10 + issuer.length, name.length);
  out.set(name, 11 + issuer.length);
  out.set(packed, 11 + issuer.length + name.length);
  return out;
}

/** The AES-GCM key of a link: from the password when there is one, else from the link's own secret. */
export async function deriveShareKey(secret: Bytes, password?: string): Promise<CryptoKey> {
  if (password !== undefined) return derivePasswordKey(password, secret);
  const subtle = globalThis.crypto.subtle;
  const base = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: utf8.encode(SHARE_KEY_INFO) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export interface SealOptions {
  secret?: Bytes;
  nonce?: Bytes;
  password?: string;
}

export async function sealShareEnvelope(payload: SharePayload, options: SealOptions = {}): Promise<Bytes> {
  const secret = options.secret ?? randomBytes(SHARE_SECRET_LENGTH);
  const nonce = options.nonce ?? randomBytes(SHARE_NONCE_LENGTH);
  if (secret.length !== SHARE_SECRET_LENGTH || nonce.length !== SHARE_NONCE_LENGTH) throw new ShareError('format');
  const plain = encodeSharePayload(payload);
  const header = new Uint8Array([ENVELOPE_VERSION, options.password !== undefined ? PASSWORD_FLAG : 0]);
  const key = await deriveShareKey(secret, options.password);
  const sealed = new Uint8Array(
    await globalThis.crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: header }, key, plain),
  );
  const out = new Uint8Array(HEADER_LENGTH + sealed.length);
  out.set(header, 0);
  out.set(secret, 2);
  out.set(nonce, 2 + SHARE_SECRET_LENGTH);
  out.set(sealed, HEADER_LENGTH);
  return out;
}

export interface ShareLinkOptions {
  account: CodeAccount;
  durationSec: number;
  label?: string;
  password?: string;
  nowMs?: number;
  secret?: Bytes;
  nonce?: Bytes;
}

export interface ShareLink {
  url: string;
  validUntilMs: number;
  count: number;
}

/** Which time steps a link holds: the one before the current step, then the duration in whole steps. */
export function shareCoverage(nowMs: number, period: number, durationSec: number): { start: number; end: number } {
  const duration = Math.min(Math.max(durationSec, period), MAX_SHARE_SECONDS);
  const current = Math.floor(nowMs / 1000 / period);
  const start = Math.max(0, current - 1);
  const most = Math.floor(MAX_SHARE_SECONDS / period) + 1;
  const end = Math.min(current + Math.ceil(duration / period), start + most);
  return { start, end };
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export async function createShareLink(options: ShareLinkOptions): Promise<ShareLink> {
  const { account } = options;
  if (isSteam(account)) throw new ShareError('steam');
  const { period, digits } = codeShape(account);
  if (period < MIN_SHARE_PERIOD) throw new ShareError('period', period);
  const now = options.nowMs ?? correctedNow();
  const { start, end } = shareCoverage(now, period, options.durationSec);
  const codes: number[] = [];
  try {
    for (let step = start; step < end; step++) codes.push(Number(codeAt(account, step * period * 1000)));
  } catch {
    throw new ShareError('secret');
  }
  const labelled = options.label !== undefined;
  const envelope = await sealShareEnvelope(
    {
      period,
      digits,
      startCounter: start,
      issuer: labelled ? '' : text(account.issuer),
      name: labelled ? options.label!.trim() : text(account.name),
      codes,
    },
    { secret: options.secret, nonce: options.nonce, password: options.password },
  );
  return { url: `${SHARE_PAGE_URL}#${toBase64Url(envelope)}`, validUntilMs: end * period * 1000, count: codes.length };
}
