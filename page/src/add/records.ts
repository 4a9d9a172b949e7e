// Records built by the add-account sheet, and the callback that saves them.
import type { AccountRecord } from '../accounts/records';
import type { QrParseResult } from '../codes/otpauth';
import { normalizeSecret, randomAccountColor } from '../codes/secrets';

export type AddBatch = { index: number; total: number };
export type AddSource = 'form' | 'qr';

/**
 * Saves what the sheet hands over: one typed or scanned record, or the
 * records of a migration code with its batch and skipped count. Exactly
 * false keeps the sheet open.
 */
export type OnAdd = (
  records: AccountRecord | AccountRecord[],
  batch?: AddBatch,
  skipped?: number,
  source?: AddSource,
) => Promise<unknown>;

/** Milliseconds, the index within one code, then a few random base-36 characters. */
export function newRecordId(now: number, index?: number): string {
  return `${now}${index ?? ''}${Math.random().toString(36).slice(7)}`;
}

/** The group field's text, kept only when it says something. */
export function withGroup<T extends Record<string, unknown>>(record: T, group: string): T & { group?: string } {
  return group.trim() === '' ? record : { ...record, group };
}

/** One record per account of a read QR code, all in the given group. */
export function recordsFromQr(parsed: QrParseResult, group: string, now = Date.now()): AccountRecord[] {
  const many = parsed.type === 'migration';
  return parsed.accounts.map((a, i) => {
    const record: AccountRecord = {
      id: newRecordId(now, many ? i : undefined),
      name: a.name,
      issuer: a.issuer,
      secret: normalizeSecret(a.secret),
      algorithm: a.algorithm,
      digits: a.digits,
      period: a.period,
      createdAt: now + (many ? i : 0),
      color: randomAccountColor(),
    };
    if (a.type === 'steam') record.type = 'steam';
    return withGroup(record, group);
  });
}
