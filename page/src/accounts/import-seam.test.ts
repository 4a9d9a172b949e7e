import { afterEach, describe, expect, it } from 'vitest';
import { normalizeImportEntry } from '../import/entries';
import { entryConversion, setEntryConversion, type EntryConversion } from './import-seam';

afterEach(() => setEntryConversion(null));

describe('the entry conversion of imports and restores', () => {
  it('is the import formats’ normalisation unless replaced', () => {
    expect(entryConversion().normalizeImportEntry).toBe(normalizeImportEntry);
  });

  it('a registered conversion replaces it, and null restores it', () => {
    const replacement: EntryConversion = {
      normalizeImportEntry: () => ({ skipped: 'unsupported' }),
      entriesToAccounts: () => ({ usable: [], unreadable: 9, unsupported: 9 }),
    };
    setEntryConversion(replacement);
    expect(entryConversion()).toBe(replacement);
    setEntryConversion(null);
    expect(entryConversion().normalizeImportEntry).toBe(normalizeImportEntry);
  });
});
