// One loose entry of an import file becomes an account, or a counted skip.
import type { AccountRecord } from '../accounts/records';
import {
  clampLabel,
  parseQrText,
  strictAlgorithm,
  strictDigits,
  strictPeriod,
  UnsupportedOTPTypeError,
  type ParsedAccount,
} from '../codes/otpauth';
import { isSecretLengthOk, isValidSecret, normalizeSecret } from '../codes/secrets';
import { ImportRejectedError } from './errors';

/** A loose entry: an object whose fields are read by several common names. */
export type ImportEntry = Record<string, unknown>;

export interface ImportDetection {
  entries: unknown[];
  unreadable: number;
  unsupported: number;
  recognised: boolean;
}

export type EntryOutcome = { account: AccountRecord } | { skipped: 'unreadable' | 'unsupported' };

const GROUP_LIMIT = 64;
const COLOR = /^#[0-9a-f]{6}$/i;

export const isObject = (x: unknown): x is Record<string, unknown> =>
  x !== null && typeof x === 'object' && !Array.isArray(x);

export const isBlank = (v: unknown) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');

export const trimmedText = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The first of the fields that holds something. */
function pick(entry: Record<string, unknown>, ...fields: string[]): unknown {
  for (const f of fields) if (!isBlank(entry[f])) return entry[f];
  return undefined;
}

/** Text of a label-like value: texts as they are, numbers written out. */
export function labelText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

const firstLabel = (...values: unknown[]) =>
  values.map((v) => clampLabel(labelText(v).trim())).find((v) => v !== '') ?? '';

// The forgiving readers of our own stored records, which were never refused.
export function lenientAlgorithm(value: unknown): 'SHA1' | 'SHA256' | 'SHA512' {
  const a = typeof value === 'string' ? value.toUpperCase().replace(/[^A-Z0-9]/g, '') : '';
  return a === 'SHA256' || a === 'SHA512' ? a : 'SHA1';
}

export function lenientDigits(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value.trim()) : value;
  return typeof n === 'number' && Number.isInteger(n) && n >= 6 && n <= 10 ? n : 6;
}

export function lenientPeriod(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 1 && value <= 3600 ? Math.floor(value) : 30;
}

export function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

function entryType(e: Record<string, unknown>): string | null {
  const v = pick(e, 'type', 'kind', 'tokenType');
  if (v === undefined) return '';
  // A type we cannot even read is no TOTP type.
  return typeof v === 'string' ? v.trim().toLowerCase() : null;
}

// Cut by code points: half a surrogate pair is no text the host can store.
function cutGroup(text: string): string {
  return text.length <= GROUP_LIMIT ? text : Array.from(text).slice(0, GROUP_LIMIT).join('');
}

export function normalizeImportEntry(entry: unknown, index: number): EntryOutcome {
  if (!isObject(entry)) return { skipped: 'unreadable' };
  const type = entryType(entry);
  if (type === null || (type !== '' && type !== 'totp' && type !== 'steam')) return { skipped: 'unsupported' };

  let parsed: ParsedAccount | undefined;
  const link = pick(entry, 'uri', 'url', 'otpauth');
  if (typeof link === 'string' && /^otpauth:\/\//i.test(link.trim())) {
    try {
      parsed = parseQrText(link)?.accounts[0];
    } catch (error) {
      if (error instanceof UnsupportedOTPTypeError) return { skipped: 'unsupported' };
    }
  }
  if (!parsed && typeof entry.secret !== 'string') return { skipped: 'unreadable' };

  const secret = normalizeSecret(parsed ? parsed.secret : entry.secret);
  if (!isValidSecret(secret) || !isSecretLengthOk(secret)) return { skipped: 'unreadable' };

  const issuer = firstLabel(parsed?.issuer, entry.issuer);
  const name = firstLabel(parsed?.name, entry.name, entry.label, entry.account, entry.username) || issuer || 'Unknown';
  const steam = type === 'steam' || parsed?.type === 'steam';

  let algorithm: string | null;
  let digits: number | null;
  let period: number | null;
  const own = typeof entry.id === 'string' && entry.id !== '' && typeof entry.createdAt === 'number';
  if (parsed) {
    ({ algorithm, digits, period } = parsed);
  } else if (own) {
    algorithm = lenientAlgorithm(pick(entry, 'algorithm', 'algo'));
    digits = lenientDigits(entry.digits);
    period = lenientPeriod(pick(entry, 'period', 'timer'));
  } else {
    algorithm = strictAlgorithm(pick(entry, 'algorithm', 'algo'));
    digits = strictDigits(entry.digits);
    period = strictPeriod(pick(entry, 'period', 'timer'));
  }
  if (!steam && (algorithm === null || digits === null || period === null)) return { skipped: 'unsupported' };

  const now = Date.now();
  const createdAt =
    typeof entry.createdAt === 'number' && Number.isFinite(entry.createdAt) && entry.createdAt > 0
      ? entry.createdAt
      : now + index;
  const account: AccountRecord = {
    id: typeof entry.id === 'string' && entry.id !== '' ? entry.id : `imported-${now}-${index}-${randomBase36(6)}`,
    name,
    issuer,
    secret,
    algorithm: steam ? 'SHA1' : (algorithm ?? 'SHA1'),
    digits: steam ? 5 : (digits ?? 6),
    period: steam ? 30 : (period ?? 30),
    createdAt,
  };
  if (steam) account.type = 'steam';
  if (typeof entry.color === 'string' && COLOR.test(entry.color)) account.color = entry.color;
  const tag = Array.isArray(entry.tags) ? entry.tags[0] : undefined;
  const groupText = [entry.group, tag].find((g): g is string => typeof g === 'string' && g.trim() !== '');
  const group = groupText === undefined ? '' : cutGroup(groupText);
  if (group.trim() !== '') {
    account.group = group;
    if (Number.isInteger(entry.groupRank) && (entry.groupRank as number) >= 0) {
      account.groupRank = entry.groupRank as number;
    }
  }
  if (entry.pinned === true) account.pinned = true;
  return { account };
}

export function entriesToAccounts(detection: ImportDetection): {
  usable: AccountRecord[];
  unreadable: number;
  unsupported: number;
} {
  let { unreadable, unsupported } = detection;
  let skipped = 0;
  const usable: AccountRecord[] = [];
  detection.entries.forEach((entry, i) => {
    const outcome = normalizeImportEntry(entry, i);
    if ('account' in outcome) {
      usable.push(outcome.account);
      return;
    }
    skipped++;
    if (outcome.skipped === 'unreadable') unreadable++;
    else unsupported++;
  });
  if (usable.length === 0 && skipped > 0) {
    if (unreadable === 0) throw new ImportRejectedError('only-unsupported');
    throw new ImportRejectedError(detection.recognised ? 'nothing-readable' : 'unknown-format');
  }
  return { usable, unreadable, unsupported };
}
