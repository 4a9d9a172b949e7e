// Deletion marks: hashes of the identities of deleted accounts, with times.
import { monotonicNow } from '../codes/clock';
import { canonicalSecret, identitiesOf, isPlainRecord, isRecordObject, type AccountRecord } from './records';
import { local } from './storage-areas';
import { toBase64 } from '../lib/bytes';
import { readStoredVaultMeta, vaultCrypto, type VaultMetaLike } from './vault-port';

export const MARKS_KEY = 'deletedIdentities';
export const MAX_MARKS = 600;
export const MARK_KEEP_MS = 90 * 24 * 3_600_000;

export type Tombstones = Record<string, number>;

export async function identityHash(identity: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(identity));
  return toBase64(new Uint8Array(digest));
}

export async function readMarks(): Promise<Tombstones> {
  const value = (await local().get(MARKS_KEY))[MARKS_KEY];
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? { ...(value as Tombstones) } : {};
}

// A time that is no number reads as old; one in the future as just made.
export function markAge(time: unknown, now = Date.now()): number {
  if (typeof time !== 'number' || !Number.isFinite(time)) return Infinity;
  return Math.max(0, now - time);
}

export function pruneMarks(marks: Tombstones, now = Date.now()): Tombstones {
  const order = (t: unknown) => (typeof t === 'number' && Number.isFinite(t) ? t : -Infinity);
  let entries = Object.entries(marks).sort(([, a], [, b]) => order(b) - order(a) || 0);
  if (entries.length > MAX_MARKS) {
    const young = entries.filter(([, t]) => markAge(t, now) <= MARK_KEEP_MS);
    if (young.length > 0) entries = young;
    entries = entries.slice(0, MAX_MARKS);
  }
  return Object.fromEntries(entries);
}

export async function writeMarks(marks: Tombstones): Promise<void> {
  try {
    if (Object.keys(marks).length === 0) {
      await local().remove(MARKS_KEY);
      return;
    }
    await local().set({ [MARKS_KEY]: pruneMarks(marks) });
  } catch {
    // Marks are advisory; a failed write never fails the change.
  }
}

export async function retireIdentities(identities: readonly string[]): Promise<void> {
  if (identities.length === 0) return;
  const marks = await readMarks();
  const t = await monotonicNow();
  for (const identity of identities) marks[await identityHash(identity)] = t;
  await writeMarks(marks);
}

// The identities are worked out only when there are marks to compare them with.
export async function liftMarks(identities: () => Promise<readonly string[]> | readonly string[]): Promise<void> {
  const marks = await readMarks();
  if (Object.keys(marks).length === 0) return;
  let removed = false;
  for (const identity of await identities()) {
    const hash = await identityHash(identity);
    if (hash in marks) {
      delete marks[hash];
      removed = true;
    }
  }
  if (removed) await writeMarks(marks);
}

export function unretireIdentities(identities: readonly string[]): Promise<void> {
  return liftMarks(() => identities);
}

function distinct(values: Iterable<string>): string[] {
  return [...new Set(values)];
}

export function clearVariants(secrets: readonly string[]): string[] {
  return distinct(secrets.flatMap((s) => [s, canonicalSecret(s)]));
}

export async function keyedVariants(meta: VaultMetaLike, secrets: readonly string[]): Promise<string[]> {
  const seam = vaultCrypto();
  const { fingerprintKey } = await seam.keysFor(meta);
  return Promise.all(clearVariants(secrets).map((s) => seam.fingerprintSecret(fingerprintKey, s)));
}

// Every secret and its canonical form, and their keyed fingerprints while an
// unlocked vault exists.
export async function identityVariants(meta: VaultMetaLike | null, secrets: readonly string[]): Promise<string[]> {
  const clear = clearVariants(secrets);
  if (!meta) return clear;
  try {
    return distinct([...clear, ...(await keyedVariants(meta, secrets))]);
  } catch {
    return clear;
  }
}

export interface RetiredIdentities {
  identities: string[];
  secrets: string[];
}

export function collectRetiredIdentities(
  records: readonly unknown[],
  seedOf: ReadonlyMap<unknown, string>,
  id: string,
  canonical?: string,
): RetiredIdentities {
  const candidates = records.filter(
    (r) =>
      isRecordObject(r) &&
      ((r as { id?: unknown }).id === id || (canonical !== undefined && seedOf.get(r) === canonical)),
  );
  const secrets: string[] = [];
  for (const c of candidates) {
    const seed = seedOf.get(c);
    if (seed !== undefined) secrets.push(seed);
    if (isPlainRecord(c)) secrets.push((c as AccountRecord).secret);
  }
  if (canonical !== undefined) secrets.push(canonical);
  return { identities: candidates.flatMap(identitiesOf), secrets: distinct(secrets) };
}

// Under a vault the data file is readable without the password, so only keyed
// fingerprints go into it; a bare hash of a secret would confirm a guess.
export async function retireRecords(retired: RetiredIdentities, vaultMeta?: VaultMetaLike | null): Promise<void> {
  try {
    const meta = vaultMeta === undefined ? await readStoredVaultMeta() : vaultMeta;
    if (!meta) {
      await retireIdentities(distinct([...retired.identities, ...clearVariants(retired.secrets)]));
      return;
    }
    // A plain candidate's identities are its secret forms, always among the secrets.
    const clear = new Set(clearVariants(retired.secrets));
    const keyed = retired.identities.filter((i) => !clear.has(i));
    let variants: string[] = [];
    try {
      variants = await keyedVariants(meta, retired.secrets);
    } catch {
      // Locked: the encrypted records' own fingerprints are all that can be marked.
    }
    await retireIdentities(distinct([...keyed, ...variants]));
  } catch {
    // Marks never fail the change.
  }
}
