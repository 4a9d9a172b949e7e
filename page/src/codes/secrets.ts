import { TOTP } from 'otpauth';
import { currentTimeOffset } from './clock';

export class InvalidSecretError extends Error {
  constructor() {
    super('Secret is not valid base32');
    this.name = 'InvalidSecretError';
  }
}

/** The fields of a stored account that code generation reads. */
export interface CodeAccount {
  id?: string;
  name?: unknown;
  issuer?: unknown;
  secret?: unknown;
  algorithm?: unknown;
  digits?: unknown;
  period?: unknown;
  type?: unknown;
}

export type Algorithm = 'SHA1' | 'SHA256' | 'SHA512';

export interface CodeResult {
  code: string;
  remaining: number;
  period: number;
}

export interface CodeFrame<A extends CodeAccount = CodeAccount> {
  account: A;
  counter: number;
  totp: CodeResult | null;
}

// White space, dashes and underscores people paste inside secrets.
const SECRET_NOISE =
  /[\u0009-\u000D\u0020\u00A0\u1680\u2000-\u200A\u200B\u202F\u205F\u3000\u002D\u005F\u2010-\u2015\u2212\uFF0D]/gu;
const BASE32 = /^[A-Z2-7]+=*$/;

export function normalizeSecret(text: unknown): string {
  const s = text == null ? '' : String(text);
  return s.replace(SECRET_NOISE, '').toUpperCase();
}

export function isValidSecret(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const n = normalizeSecret(text);
  return BASE32.test(n) && n.replace(/=+$/, '').length >= 2;
}

export function isLongEnoughSecret(text: unknown): boolean {
  const n = normalizeSecret(text);
  return BASE32.test(n) && n.length >= 16;
}

export function isSecretLengthOk(secret: unknown): boolean {
  return normalizeSecret(secret).replace(/=+$/, '').length <= 512;
}

export function classifySecretInput(text: unknown): 'code' | 'short' | 'chars' | null {
  const n = normalizeSecret(text);
  if (/^[0-9]{6,8}$/.test(n)) return 'code';
  // Any base32-shaped text under 16 characters is short, even one too short to be valid.
  if (BASE32.test(n)) return n.length < 16 ? 'short' : null;
  return 'chars';
}

export function isSteam(account: CodeAccount | null | undefined): boolean {
  return account?.type === 'steam';
}

export function lenientAlgorithm(value: unknown): Algorithm {
  const a = typeof value === 'string' ? value.toUpperCase().replace(/-/g, '') : '';
  return a === 'SHA256' || a === 'SHA512' ? a : 'SHA1';
}

export function lenientDigits(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 6 && value <= 10 ? value : 6;
}

export function lenientPeriod(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 1 && value <= 3600 ? Math.floor(value) : 30;
}

export function codeShape(account: CodeAccount): { period: number; digits: number } {
  if (isSteam(account)) return { period: 30, digits: 5 };
  return { period: lenientPeriod(account.period), digits: lenientDigits(account.digits) };
}

const STEAM_ALPHABET = '23456789BCDFGHJKMNPQRTVWXY';

function generatorFor(account: CodeAccount): TOTP {
  const secret = normalizeSecret(account.secret);
  if (!isValidSecret(secret)) throw new InvalidSecretError();
  const label = account.name == null ? '' : String(account.name);
  const issuer = account.issuer == null ? '' : String(account.issuer);
  if (isSteam(account)) {
    return new TOTP({ secret, label, issuer, algorithm: 'SHA1', digits: 10, period: 30 });
  }
  return new TOTP({
    secret,
    label,
    issuer,
    algorithm: lenientAlgorithm(account.algorithm),
    digits: lenientDigits(account.digits),
    period: lenientPeriod(account.period),
  });
}

function steamChars(tenDigits: string): string {
  let n = Number(tenDigits);
  let out = '';
  for (let i = 0; i < 5; i++) {
    out += STEAM_ALPHABET[n % 26];
    n = Math.floor(n / 26);
  }
  return out;
}

function codeFor(account: CodeAccount, generator: TOTP, time: number): string {
  const code = generator.generate({ timestamp: time });
  return isSteam(account) ? steamChars(code) : code;
}

export function codeAt(account: CodeAccount, time: number): string {
  return codeFor(account, generatorFor(account), time);
}

export function correctedNow(): number {
  return Date.now() + currentTimeOffset();
}

const loggedFailures = new Set<unknown>();

function codeResultAt(account: CodeAccount, time: number): CodeResult | null {
  try {
    const generator = generatorFor(account);
    const { period } = codeShape(account);
    const code = codeFor(account, generator, time);
    const remaining = period - (Math.floor(time / 1000) % period);
    return { code, remaining, period };
  } catch (error) {
    if (!loggedFailures.has(account.id)) {
      loggedFailures.add(account.id);
      console.error('Could not generate a code for account', account.id, error);
    }
    return null;
  }
}

export function currentCode(account: CodeAccount): CodeResult | null {
  return codeResultAt(account, correctedNow());
}

export function codeFrame<A extends CodeAccount>(
  account: A,
  previous?: CodeFrame<A> | null,
  time: number = correctedNow(),
): CodeFrame<A> {
  const { period } = codeShape(account);
  const seconds = Math.floor(time / 1000);
  const counter = Math.floor(seconds / period);
  if (previous && previous.account === account && previous.counter === counter) {
    if (previous.totp === null) return previous;
    const remaining = period - (seconds % period);
    if (remaining === previous.totp.remaining) return previous;
    return { ...previous, totp: { ...previous.totp, remaining } };
  }
  return { account, counter, totp: codeResultAt(account, time) };
}

export const ACCOUNT_COLORS = [
  '#3b82f6',
  '#8b5cf6',
  '#ec4899',
  '#f59e0b',
  '#10b981',
  '#06b6d4',
  '#f97316',
  '#6366f1',
] as const;

export function randomAccountColor(): string {
  return ACCOUNT_COLORS[Math.floor(Math.random() * ACCOUNT_COLORS.length)];
}

export function colorForText(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return ACCOUNT_COLORS[Math.abs(h) % 8];
}
