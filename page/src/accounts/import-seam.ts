// How loose entries become accounts for imports and restores. The import
// formats replace this with their full normalisation; until then entries in
// the store's own record shape are taken, checked the same way.
import { clampLabel } from '../codes/otpauth';
import { isSecretLengthOk, isValidSecret, lenientAlgorithm, lenientDigits, lenientPeriod, normalizeSecret } from '../codes/secrets';
import type { AccountRecord } from './records';

export type EntryOutcome = { account: AccountRecord } | { skipped: 'unreadable' | 'unsupported' };

export interface ImportDetectionLike {
  entries: unknown[];
  unreadable: number;
  unsupported: number;
  recognised: boolean;
}

export interface EntryConversion {
  normalizeImportEntry(entry: unknown, index: number): EntryOutcome;
  entriesToAccounts(detection: ImportDetectionLike): { usable: AccountRecord[]; unreadable: number; unsupported: number };
}

const COLOR = /^#[0-9a-f]{6}$/i;

function ownRecordEntry(entry: unknown, index: number): EntryOutcome {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return { skipped: 'unreadable' };
  const e = entry as Record<string, unknown>;
  const type = typeof e.type === 'string' ? e.type.trim().toLowerCase() : '';
  if (type !== '' && type !== 'totp' && type !== 'steam') return { skipped: 'unsupported' };
  const own = typeof e.id === 'string' && e.id !== '' && typeof e.createdAt === 'number';
  if (!own || typeof e.secret !== 'string') return { skipped: 'unreadable' };
  const secret = normalizeSecret(e.secret);
  if (!isValidSecret(secret) || !isSecretLengthOk(secret)) return { skipped: 'unreadable' };
  const issuer = clampLabel(typeof e.issuer === 'string' ? e.issuer.trim() : '');
  const name =
    [e.name, e.label, e.account, e.username]
      .map((v) => (typeof v === 'string' ? clampLabel(v.trim()) : ''))
      .find((v) => v !== '') ||
    issuer ||
    'Unknown';
  const steam = type === 'steam';
  const createdAt = Number.isFinite(e.createdAt) && (e.createdAt as number) > 0 ? (e.createdAt as number) : Date.now() + index;
  const account: AccountRecord = {
    id: e.id as string,
    name,
    issuer,
    secret,
    algorithm: steam ? 'SHA1' : lenientAlgorithm(e.algorithm),
    digits: steam ? 5 : lenientDigits(e.digits),
    period: steam ? 30 : lenientPeriod(e.period),
    createdAt,
  };
  if (steam) account.type = 'steam';
  if (typeof e.color === 'string' && COLOR.test(e.color)) account.color = e.color;
  const group = typeof e.group === 'string' ? e.group.slice(0, 64) : '';
  if (group.trim() !== '') {
    account.group = group;
    if (Number.isInteger(e.groupRank) && (e.groupRank as number) >= 0) account.groupRank = e.groupRank as number;
  }
  if (e.pinned === true) account.pinned = true;
  return { account };
}

const ownRecords: EntryConversion = {
  normalizeImportEntry: ownRecordEntry,
  entriesToAccounts(detection) {
    let { unreadable, unsupported } = detection;
    const usable: AccountRecord[] = [];
    detection.entries.forEach((entry, i) => {
      const r = ownRecordEntry(entry, i);
      if ('account' in r) usable.push(r.account);
      else if (r.skipped === 'unreadable') unreadable++;
      else unsupported++;
    });
    return { usable, unreadable, unsupported };
  },
};

let conversion: EntryConversion = ownRecords;

export function setEntryConversion(next: EntryConversion | null): void {
  conversion = next ?? ownRecords;
}

export function entryConversion(): EntryConversion {
  return conversion;
}
