// The host keeps at most 16 MiB of JSON in its data file, the account list
// included; a vault's sealed records take more room than the plain ones.
export const STORE_LIMIT_BYTES = 16 * 1024 * 1024;

/** Whether the records, even stored plain and alone, are more than the host keeps. */
export function tooLargeToKeep(records: readonly unknown[]): boolean {
  // Every record takes at least one byte a character: no need to encode a
  // list whose text is shorter than the limit.
  const text = JSON.stringify(records);
  if (text.length <= STORE_LIMIT_BYTES / 3) return false;
  return new TextEncoder().encode(text).length > STORE_LIMIT_BYTES;
}
