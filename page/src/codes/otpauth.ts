import { parseMigrationUri } from './migration';
import {
  isSecretLengthOk,
  isSteam,
  isValidSecret,
  lenientAlgorithm,
  lenientDigits,
  lenientPeriod,
  normalizeSecret,
  type Algorithm,
  type CodeAccount,
} from './secrets';

export interface ParsedAccount {
  name: string;
  issuer: string;
  secret: string;
  algorithm: Algorithm;
  digits: number;
  period: number;
  type?: 'steam';
}

export interface QrParseResult {
  type: 'single' | 'migration';
  accounts: ParsedAccount[];
  skipped?: number;
  batch?: { index: number; total: number };
}

export type UnsupportedReason = 'hotp' | 'other';

export class UnsupportedOTPTypeError extends Error {
  readonly reason: UnsupportedReason;
  constructor(reason: UnsupportedReason) {
    super(
      reason === 'hotp'
        ? 'Counter-based (HOTP) codes are not supported'
        : 'This code uses an OTP type or parameters that are not supported',
    );
    this.name = 'UnsupportedOTPTypeError';
    this.reason = reason;
  }
}

const LABEL_LIMIT = 256;

export function clampLabel(value: unknown): string {
  const text = value == null ? '' : String(value);
  if (text.length <= LABEL_LIMIT) return text;
  return Array.from(text).slice(0, LABEL_LIMIT).join('').trim();
}

function isEmpty(value: unknown): boolean {
  return value == null || (typeof value === 'string' && value.trim() === '');
}

export function strictAlgorithm(value: unknown): Algorithm | null {
  if (isEmpty(value)) return 'SHA1';
  if (typeof value !== 'string') return null;
  const a = value
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .replace(/^HMAC/, '');
  return a === 'SHA1' || a === 'SHA256' || a === 'SHA512' ? a : null;
}

function strictInteger(value: unknown, fallback: number, min: number, max: number): number | null {
  if (isEmpty(value)) return fallback;
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && /^[0-9]+$/.test(value.trim())) n = Number(value.trim());
  else return null;
  return Number.isInteger(n) && n >= min && n <= max ? n : null;
}

export function strictDigits(value: unknown): number | null {
  return strictInteger(value, 6, 6, 10);
}

export function strictPeriod(value: unknown): number | null {
  return strictInteger(value, 30, 1, 3600);
}

export { isSecretLengthOk };

function decodeLabel(path: string): string {
  const raw = path.replace(/^\//, '');
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

export function parseOtpauthUri(text: string): ParsedAccount | null {
  let url: URL;
  try {
    url = new URL(String(text ?? '').trim());
  } catch {
    console.warn('Not a URL');
    return null;
  }
  try {
    if (url.protocol.toLowerCase() !== 'otpauth:') {
      console.warn('URL does not start with otpauth://');
      return null;
    }
    const kind = url.host.toLowerCase();
    if (kind === 'hotp') throw new UnsupportedOTPTypeError('hotp');
    const params = url.searchParams;
    const label = decodeLabel(url.pathname);
    const colon = label.indexOf(':');
    const labelIssuer = colon >= 0 ? label.slice(0, colon) : '';
    const issuerParam = (params.get('issuer') ?? '').trim();
    const steam =
      kind === 'steam' ||
      (kind === 'totp' &&
        ((params.get('encoder') ?? '').toLowerCase() === 'steam' ||
          issuerParam.toLowerCase() === 'steam' ||
          labelIssuer.trim().toLowerCase() === 'steam'));
    if (kind !== 'totp' && !steam) {
      if (/^[a-z][a-z0-9-]*$/.test(kind)) throw new UnsupportedOTPTypeError('other');
      console.warn('URL is not a totp URL');
      return null;
    }
    const secret = params.get('secret');
    if (!secret) {
      console.warn('No secret found in URL');
      return null;
    }
    if (!isValidSecret(secret) || !isSecretLengthOk(secret)) {
      console.warn('Secret in URL is not valid base32');
      return null;
    }
    // The label's issuer gets the same trimming and limit as the parameter.
    const issuer = clampLabel(issuerParam || labelIssuer.trim());
    let name: string;
    if (colon >= 0) name = clampLabel(label.slice(colon + 1).trim());
    else name = label.trim() ? clampLabel(label.trim()) : 'Account';
    if (steam) {
      return {
        name,
        issuer: issuer || 'Steam',
        secret,
        algorithm: 'SHA1',
        digits: 5,
        period: 30,
        type: 'steam',
      };
    }
    const algorithm = strictAlgorithm(params.get('algorithm'));
    const digits = strictDigits(params.get('digits'));
    const period = strictPeriod(params.get('period'));
    if (algorithm === null || digits === null || period === null) {
      throw new UnsupportedOTPTypeError('other');
    }
    return { name, issuer, secret, algorithm, digits, period };
  } catch (error) {
    // Refusals are answers, not failures.
    if (error instanceof UnsupportedOTPTypeError) throw error;
    console.warn('Error parsing OTP Auth URL:', error);
    return null;
  }
}

export function buildOtpauthUri(account: CodeAccount): string {
  const issuer = account.issuer == null ? '' : String(account.issuer).trim();
  const name = account.name == null ? '' : String(account.name).trim();
  const label = issuer
    ? `${encodeURIComponent(issuer.replace(/:/g, ''))}:${encodeURIComponent(name)}`
    : `${name.includes(':') ? ':' : ''}${encodeURIComponent(name)}`;
  const query = new URLSearchParams();
  // Padding is no part of a key in a link; written, it reads "%3D%3D%3D".
  query.set('secret', normalizeSecret(account.secret).replace(/=+$/, ''));
  if (issuer) query.set('issuer', issuer);
  const steam = isSteam(account);
  query.set('algorithm', steam ? 'SHA1' : lenientAlgorithm(account.algorithm));
  query.set('digits', steam ? '5' : String(lenientDigits(account.digits)));
  query.set('period', steam ? '30' : String(lenientPeriod(account.period)));
  // A literal "+" is already written %2B, so every "+" left stands for a space.
  const q = query.toString().replace(/\+/g, '%20');
  return `otpauth://${steam ? 'steam' : 'totp'}/${label}?${q}`;
}

export function isOtpauthText(text: unknown): boolean {
  return /^otpauth(-migration)?:\/\//i.test(String(text ?? '').trim());
}

export function qrErrorKey(text: unknown, error?: unknown): string {
  if (error instanceof UnsupportedOTPTypeError) {
    return error.reason === 'hotp' ? 'addAccount.errorHotp' : 'addAccount.errorUnsupportedCode';
  }
  return isOtpauthText(text) ? 'addAccount.errorDamagedQR' : 'addAccount.errorInvalidQR';
}

export function parseQrText(text: string): QrParseResult | null {
  const trimmed = String(text ?? '').trim();
  const lower = trimmed.toLowerCase();
  if (lower.startsWith('otpauth-migration://')) {
    const p = parseMigrationUri(trimmed);
    if (!p || p.accounts.length === 0) {
      console.warn('Failed to parse migration URL');
      return null;
    }
    const batch =
      p.batchSize !== undefined && p.batchSize > 1 ? { index: (p.batchIndex ?? 0) + 1, total: p.batchSize } : undefined;
    const good = p.accounts.filter((e) => e.type === 'totp' && isValidSecret(e.secret) && isSecretLengthOk(e.secret));
    const skipped = p.accounts.length - good.length + p.unreadable;
    if (good.length === 0) {
      if (p.unreadable === 0 && p.accounts.every((e) => e.type !== 'totp')) {
        throw new UnsupportedOTPTypeError(p.accounts.every((e) => e.type === 'hotp') ? 'hotp' : 'other');
      }
      return null;
    }
    const result: QrParseResult = {
      type: 'migration',
      accounts: good.map((e) => ({
        name: clampLabel(e.name),
        issuer: clampLabel(e.issuer),
        secret: e.secret,
        algorithm: e.algorithm,
        digits: e.digits,
        period: 30,
      })),
      skipped,
    };
    if (batch) result.batch = batch;
    return result;
  }
  if (lower.startsWith('otpauth://')) {
    const r = parseOtpauthUri(trimmed);
    if (!r) {
      console.warn('Failed to parse otpauth URL');
      return null;
    }
    return { type: 'single', accounts: [r] };
  }
  console.warn('Unknown QR code format');
  return null;
}
