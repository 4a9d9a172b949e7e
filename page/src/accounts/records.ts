// The shapes of the stored account list and the pure helpers over them.
import { normalizeSecret } from '../codes/secrets';

export interface AccountRecord {
  id: string;
  name: string;
  issuer: string;
  secret: string;
  algorithm: string;
  digits: number;
  period: number;
  createdAt: number;
  type?: 'steam';
  color?: string;
  group?: string;
  groupRank?: number;
  pinned?: true;
  [field: string]: unknown;
}

export interface EncryptedRecord {
  id: string;
  v?: string;
  fp: string;
  enc: string;
  [field: string]: unknown;
}

export type StoredRecord = AccountRecord | EncryptedRecord;

const isObject = (x: unknown): x is Record<string, unknown> => x !== null && typeof x === 'object' && !Array.isArray(x);

export function canonicalSecret(secret: unknown): string {
  return normalizeSecret(secret).replace(/=+$/, '');
}

export function isEncryptedRecord(x: unknown): x is EncryptedRecord {
  return x !== null && typeof x === 'object' && typeof (x as { enc?: unknown }).enc === 'string';
}

export function isRecordObject(x: unknown): x is StoredRecord {
  if (!isObject(x)) return false;
  if (typeof x.enc === 'string') return typeof x.fp === 'string' && x.fp !== '';
  return typeof x.secret === 'string' && canonicalSecret(x.secret) !== '';
}

export function isPlainRecord(x: unknown): x is AccountRecord {
  return isRecordObject(x) && !isEncryptedRecord(x);
}

export function belongsToVault(record: { v?: unknown }, vaultId: string | null): boolean {
  return record.v === undefined || record.v === vaultId;
}

export function revisionOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// Stored value as a list: an array as it is, nothing as [], one value as [value].
export function asStoredList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (value === undefined || value === null) return [];
  return [value];
}

export function dedupeIds(list: readonly unknown[]): { list: unknown[]; changed: boolean } {
  const held = new Set<string>();
  for (const entry of list) {
    if (isObject(entry) && typeof entry.id === 'string') held.add(entry.id);
  }
  const given = new Set<string>();
  let changed = false;
  const out = list.map((entry) => {
    if (!isRecordObject(entry)) return entry;
    const id = (entry as { id?: unknown }).id;
    if (typeof id === 'string' && id !== '' && !given.has(id)) {
      given.add(id);
      return entry;
    }
    const base = typeof id === 'string' && id !== '' ? id : 'account';
    let n = 2;
    while (held.has(`${base}-${n}`) || given.has(`${base}-${n}`)) n++;
    const next = `${base}-${n}`;
    given.add(next);
    changed = true;
    return { ...entry, id: next };
  });
  return { list: out, changed };
}

export function dedupeBySecret<T extends { secret?: unknown }>(records: readonly T[]): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const r of records) {
    const key = canonicalSecret(r.secret);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(r);
  }
  return out;
}

// Reads older shapes: numeric labels, a missing name, a non-text group.
export function normalizeRecordText<T extends Record<string, unknown>>(account: T): T {
  const text = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : null);
  const issuer = typeof account.issuer === 'string' ? account.issuer : (text(account.issuer) ?? '');
  const name = typeof account.name === 'string' ? account.name : (text(account.name) ?? issuer);
  const dropGroup = 'group' in account && typeof account.group !== 'string';
  if (issuer === account.issuer && name === account.name && !dropGroup) return account;
  const out: Record<string, unknown> = { ...account, issuer, name };
  if (dropGroup) delete out.group;
  return out as T;
}

function sortedPairsText(list: readonly unknown[]): string {
  return JSON.stringify(
    list.map((r) => (isObject(r) ? Object.entries(r).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)) : r)),
  );
}

export function sameAccountsIgnoringOrder(a: readonly unknown[], b: readonly unknown[]): boolean {
  return sortedPairsText(a) === sortedPairsText(b);
}

export function recordIdentity(record: unknown): string {
  if (isRecordObject(record)) {
    return isEncryptedRecord(record) ? record.fp : canonicalSecret((record as AccountRecord).secret);
  }
  return `unusable:${JSON.stringify(record)}`;
}

export function identitiesOf(record: unknown): string[] {
  if (!isRecordObject(record)) return [];
  if (isEncryptedRecord(record)) return [record.fp];
  const secret = (record as AccountRecord).secret;
  const canonical = canonicalSecret(secret);
  return secret === canonical ? [secret] : [secret, canonical];
}
