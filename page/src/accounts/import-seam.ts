// How loose entries become accounts for imports and restores. Tests may put
// another conversion in; null brings back the import formats' own.
import { entriesToAccounts, normalizeImportEntry, type EntryOutcome, type ImportDetection } from '../import/entries';
import type { AccountRecord } from './records';

export type { EntryOutcome };
export type ImportDetectionLike = ImportDetection;

export interface EntryConversion {
  normalizeImportEntry(entry: unknown, index: number): EntryOutcome;
  entriesToAccounts(detection: ImportDetectionLike): { usable: AccountRecord[]; unreadable: number; unsupported: number };
}

const importConversion: EntryConversion = { normalizeImportEntry, entriesToAccounts };

let conversion: EntryConversion = importConversion;

export function setEntryConversion(next: EntryConversion | null): void {
  conversion = next ?? importConversion;
}

export function entryConversion(): EntryConversion {
  return conversion;
}
