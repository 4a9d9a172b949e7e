// The account list in the local storage area: reading with id repair,
// decrypting, and the guarded write that every change goes through.
import { withAccountsLock, withRetries } from './lock';
import { identityVariants, liftMarks } from './marks';
import {
  asStoredList,
  belongsToVault,
  canonicalSecret,
  dedupeBySecret,
  dedupeIds,
  identitiesOf,
  isEncryptedRecord,
  isPlainRecord,
  isRecordObject,
  normalizeRecordText,
  recordIdentity,
  revisionOf,
  type AccountRecord,
  type EncryptedRecord,
} from './records';
import { local, session } from './storage-areas';
import { readStoredVaultMeta, VAULT_META_KEY, vaultCrypto, vaultIdOf, type VaultMetaLike } from './vault-port';

export { readStoredVaultMeta, VAULT_META_KEY, VaultLockedError, setVaultCrypto } from './vault-port';

export { withLock, withAccountsLock, withRetries } from './lock';
export { retireIdentities, unretireIdentities, collectRetiredIdentities, retireRecords } from './marks';
export {
  dedupeBySecret,
  sameAccountsIgnoringOrder,
  isRecordObject,
  isPlainRecord,
  isEncryptedRecord,
  belongsToVault,
  revisionOf,
  canonicalSecret,
} from './records';
export type { AccountRecord, EncryptedRecord } from './records';

export const ACCOUNTS_KEY = 'velotide_accounts';
export const ACCOUNTS_REV_KEY = 'velotide_accounts_rev';
export const ACTIVE_GROUP_KEY = 'activeGroup';
export const SYNC_KEY = 'syncEnabled';

export class WriteConflict extends Error {
  constructor() {
    super('The account list changed while this change was being saved');
    this.name = 'WriteConflict';
  }
}

export const VAULT_SWITCHED_TEXT = 'Password protection changed while saving — nothing was written';

export async function readStoredRecords(): Promise<unknown[]> {
  return asStoredList((await local().get(ACCOUNTS_KEY))[ACCOUNTS_KEY]);
}

export interface MergedRead {
  records: unknown[];
  revision: number;
  dirty: boolean;
}

export async function readAndMerge(repair: boolean): Promise<MergedRead> {
  const stored = await local().get([ACCOUNTS_KEY, ACCOUNTS_REV_KEY]);
  const { list: records, changed } = dedupeIds(asStoredList(stored[ACCOUNTS_KEY]));
  const revision = revisionOf(stored[ACCOUNTS_REV_KEY]);
  if (!changed || !repair) return { records, revision, dirty: changed };
  try {
    await local().set({ [ACCOUNTS_KEY]: records, [ACCOUNTS_REV_KEY]: revision + 1 });
    return { records, revision: revision + 1, dirty: false };
  } catch {
    // The next write of the list carries the repaired ids.
    return { records, revision, dirty: false };
  }
}

export async function readRecords(): Promise<unknown[]> {
  let result = await withRetries(() => readAndMerge(false));
  if (result.dirty) result = await withAccountsLock(() => withRetries(() => readAndMerge(true)));
  return result.records;
}

export interface Decrypted {
  accounts: AccountRecord[];
  held: unknown[];
  seedOf: Map<unknown, string>;
}

let heldMemory: unknown[] = [];

const OPEN_BATCH = 500;

/** Lets the event loop run (a frame, input) before the next batch of work. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

export async function decryptRecords(records: readonly unknown[]): Promise<Decrypted> {
  const objects: unknown[] = [];
  const rest: unknown[] = [];
  for (const r of records) (isRecordObject(r) ? objects : rest).push(r);
  const meta = await readStoredVaultMeta();
  const keys = meta ? await vaultCrypto().keysFor(meta) : null;
  const seedOf = new Map<unknown, string>();
  if (objects.length === 0) return { accounts: [], held: rest, seedOf };
  const vaultId = vaultIdOf(meta);
  // Plain records as they are; sealed ones open in batches with a turn of the
  // event loop between them: ten thousand at once held the page still.
  const opened: Array<AccountRecord | null> = new Array(objects.length).fill(null);
  const sealed: number[] = [];
  objects.forEach((r, i) => {
    if (!isEncryptedRecord(r)) opened[i] = r as AccountRecord;
    else if (keys && belongsToVault(r, vaultId)) sealed.push(i);
  });
  for (let at = 0; at < sealed.length; at += OPEN_BATCH) {
    if (at > 0) await nextTask();
    await Promise.all(
      sealed.slice(at, at + OPEN_BATCH).map(async (i) => {
        const r = objects[i] as EncryptedRecord;
        try {
          const value = await vaultCrypto().openPayload(r.enc, keys!.dataKey);
          if (!isPlainRecord(value)) throw new Error('Decrypted record has no secret');
          const { id: _ignored, ...fields } = value as AccountRecord;
          opened[i] = { id: r.id, ...fields } as AccountRecord;
        } catch (error) {
          console.warn('Could not read an account record; keeping it untouched', r.id, error);
        }
      }),
    );
  }
  const accounts: AccountRecord[] = [];
  const held: unknown[] = [];
  objects.forEach((r, i) => {
    const account = opened[i];
    if (account === null) {
      held.push(r);
      return;
    }
    accounts.push(account);
    seedOf.set(r, canonicalSecret(account.secret));
  });
  return {
    accounts: dedupeBySecret(accounts).map((a) => normalizeRecordText(a)),
    held: [...held, ...rest],
    seedOf,
  };
}

export async function decryptAndRememberHeld(records: readonly unknown[]): Promise<Decrypted> {
  const result = await decryptRecords(records);
  heldMemory = result.held;
  return result;
}

export async function decryptAccounts(records: readonly unknown[]): Promise<AccountRecord[]> {
  return (await decryptAndRememberHeld(records)).accounts;
}

export async function listAccounts(): Promise<AccountRecord[]> {
  return decryptAccounts(await readRecords());
}

export async function accountStats(): Promise<{ accounts: number; groups: number }> {
  const records = (await readStoredRecords()).filter(isRecordObject);
  const groups = new Set<string>();
  for (const r of records) {
    const g = (r as { group?: unknown }).group;
    if (typeof g === 'string' && g.trim() !== '') groups.add(g.trim());
  }
  return { accounts: records.length, groups: groups.size };
}

export function heldCount(): number {
  return heldMemory.length;
}

export function heldEncryptedCount(): number {
  return heldMemory.filter(isEncryptedRecord).length;
}

export async function encryptRecords(
  accounts: readonly AccountRecord[],
  meta?: VaultMetaLike | null,
): Promise<Array<AccountRecord | EncryptedRecord>> {
  const vault = meta === undefined ? await readStoredVaultMeta() : meta;
  if (!vault) return [...accounts];
  const seam = vaultCrypto();
  const { dataKey, fingerprintKey } = await seam.keysFor(vault);
  const vaultId = vaultIdOf(vault) ?? undefined;
  return Promise.all(
    accounts.map(async ({ id, ...rest }) => ({
      id,
      v: vaultId,
      fp: await seam.fingerprintSecret(fingerprintKey, rest.secret),
      enc: await seam.sealPayload(rest, dataKey),
    })),
  );
}

export interface WriteOptions {
  expectRevision?: number;
  held?: readonly unknown[];
  allowShrink?: boolean;
}

export async function writeAccounts(accounts: readonly AccountRecord[], options: WriteOptions = {}): Promise<void> {
  const held = options.held ?? heldMemory;
  for (let attempt = 0; ; attempt++) {
    const meta = await readStoredVaultMeta();
    const stored = await encryptRecords(accounts, meta);
    const list = [...stored, ...held];
    const now = await withRetries(() => local().get([ACCOUNTS_KEY, ACCOUNTS_REV_KEY, VAULT_META_KEY]));
    if (vaultIdOf(meta) !== vaultIdOf((now[VAULT_META_KEY] ?? null) as VaultMetaLike | null)) {
      if (attempt >= 2) throw new Error(VAULT_SWITCHED_TEXT);
      continue;
    }
    const revision = revisionOf(now[ACCOUNTS_REV_KEY]);
    if (options.expectRevision !== undefined && options.expectRevision !== revision) throw new WriteConflict();
    const previous = Array.isArray(now[ACCOUNTS_KEY]) ? (now[ACCOUNTS_KEY] as unknown[]) : [];
    if (!options.allowShrink) {
      const current = await decryptRecords(previous);
      const n = current.accounts.length + current.held.length;
      if (list.length < n) throw new Error(`Refusing to save ${list.length} accounts over ${n} already stored`);
    }
    await withRetries(() => local().set({ [ACCOUNTS_KEY]: list, [ACCOUNTS_REV_KEY]: revision + 1 }));
    try {
      await liftMarks(async () => {
        const before = new Set(asStoredList(now[ACCOUNTS_KEY]).map(recordIdentity));
        const fresh: unknown[] = [];
        const secrets: string[] = [];
        list.forEach((entry, i) => {
          if (before.has(recordIdentity(entry))) return;
          fresh.push(entry);
          if (i < accounts.length) secrets.push(accounts[i].secret);
        });
        return [...fresh.flatMap(identitiesOf), ...(await identityVariants(meta, secrets))];
      });
    } catch {
      // The list is saved; stale marks are harmless on the desktop.
    }
    return;
  }
}

export interface TransactionOptions<R> {
  beforeSave?: (result: R) => Promise<unknown> | unknown;
  allowShrink?: boolean;
}

export interface Change<R> {
  accounts: AccountRecord[] | null;
  result: R;
}

export type ChangeFunction<R> = (
  accounts: readonly AccountRecord[],
  records: readonly unknown[],
  seedOf: ReadonlyMap<unknown, string>,
) => Change<R> | Promise<Change<R>>;

export function runAccountTransaction<R>(change: ChangeFunction<R>, options: TransactionOptions<R> = {}): Promise<R> {
  return withAccountsLock(async () => {
    for (let attempt = 0; ; attempt++) {
      const { records, revision } = await withRetries(() => readAndMerge(true));
      const { accounts, held, seedOf } = await decryptAndRememberHeld(records);
      const { accounts: next, result } = await change(accounts, records, seedOf);
      if (next === null) return result;
      if (options.beforeSave) await options.beforeSave(result);
      try {
        await writeAccounts(next, { allowShrink: options.allowShrink, expectRevision: revision, held });
        return result;
      } catch (error) {
        if (error instanceof WriteConflict && attempt < 2) continue;
        throw error;
      }
    }
  });
}

export function isAccountsChange(area: string, changes: Record<string, unknown> | null | undefined): boolean {
  return area === 'local' && !!changes && Object.prototype.hasOwnProperty.call(changes, ACCOUNTS_KEY);
}

export async function isSyncEnabled(): Promise<boolean> {
  return (await local().get(SYNC_KEY))[SYNC_KEY] !== false;
}

// The "sync" area is never mirrored on the desktop; boot turns it off.
export async function setSyncPreference(enabled: boolean): Promise<void> {
  await local().set({ [SYNC_KEY]: enabled });
}

// While a vault exists the group filter lives in the session area only.
export async function readActiveGroup(): Promise<string | null> {
  try {
    const v = (await session().get(ACTIVE_GROUP_KEY))[ACTIVE_GROUP_KEY];
    if (typeof v === 'string') return v;
  } catch {
    // Fall through to the stored filter.
  }
  if (await readStoredVaultMeta()) return null;
  const v = (await local().get(ACTIVE_GROUP_KEY))[ACTIVE_GROUP_KEY];
  return typeof v === 'string' ? v : null;
}

export async function writeActiveGroup(group: string | null): Promise<void> {
  if (group === null) {
    await clearActiveGroup();
    return;
  }
  if (await readStoredVaultMeta()) {
    await quietly(() => local().remove(ACTIVE_GROUP_KEY));
    await quietly(() => session().set({ [ACTIVE_GROUP_KEY]: group }));
    return;
  }
  await local().set({ [ACTIVE_GROUP_KEY]: group });
}

export async function clearActiveGroup(): Promise<void> {
  await Promise.all([
    quietly(() => local().remove(ACTIVE_GROUP_KEY)),
    quietly(() => session().remove(ACTIVE_GROUP_KEY)),
  ]);
}

// The group filter is a convenience; its storage failures are ignored.
async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // ignored
  }
}
