// Turning password protection on and off: the whole stored list is rewritten
// encrypted or in the clear. The metadata is written before encrypted records
// and removed only after the last of them, so every stored record can always
// be opened.
import { withAccountsLock, withRetries } from '../accounts/lock';
import {
  ACCOUNTS_KEY,
  ACCOUNTS_REV_KEY,
  belongsToVault,
  decryptAndRememberHeld,
  dedupeBySecret,
  isEncryptedRecord,
  isPlainRecord,
  isRecordObject,
  listAccounts,
  readAndMerge,
  readStoredRecords,
  revisionOf,
  sameAccountsIgnoringOrder,
  type AccountRecord,
  type EncryptedRecord,
} from '../accounts/store';
import { local } from '../accounts/storage-areas';
import { replaceSnapshots, wipeSnapshots } from '../backup/snapshots';
import { sealCloudCode, unsealCloudCode } from '../cloud/code-store';
import { deriveVaultKeys, fingerprintSecret, openPayload, sealPayload, type VaultKeys } from './crypto';
import { lockVault } from './session';
import {
  CHANGED_ELSEWHERE,
  createVault,
  NO_VAULT,
  hasVault,
  readVaultMeta,
  removeVaultMeta,
  unlockWithPassword,
  unwrapSlot,
  writeVaultMeta,
} from './vault';

export const ALREADY_ENABLED = 'Vault is already enabled';
export const NOT_ENCRYPTED = 'Encryption verification failed — no changes were made';
export const SWITCHED_ON_ELSEWHERE = 'Password protection was switched on somewhere else — nothing was changed';
export const OTHER_VAULT = 'Some records belong to a different vault — nothing was changed';
export const NOT_OPENED = 'A record could not be opened — nothing was changed';
export const KEPT_ARRIVING = 'Accounts kept arriving encrypted — password protection stays on';

// Keys that live in the session area while a vault exists.
const CLEAR_ONLY_KEYS = ['accountUsageByDomain', 'activeGroup'];

export async function replaceStoredRecords(list: readonly unknown[]): Promise<void> {
  const revision = revisionOf((await local().get(ACCOUNTS_REV_KEY))[ACCOUNTS_REV_KEY]);
  await local().set({ [ACCOUNTS_KEY]: list, [ACCOUNTS_REV_KEY]: revision + 1 });
}

// Seals the accounts and opens every one again before anything is written.
async function sealVerified(
  accounts: readonly AccountRecord[],
  vaultId: string,
  keys: VaultKeys,
): Promise<EncryptedRecord[]> {
  const sealed = await Promise.all(
    accounts.map(async ({ id, ...rest }) => ({
      id,
      v: vaultId,
      fp: await fingerprintSecret(keys.fingerprintKey, rest.secret),
      enc: await sealPayload(rest, keys.dataKey),
    })),
  );
  const rebuilt = await Promise.all(
    sealed.map(async (r) => ({ id: r.id, ...((await openPayload(r.enc, keys.dataKey)) as object) })),
  );
  if (!sameAccountsIgnoringOrder(rebuilt, accounts)) throw new Error(NOT_ENCRYPTED);
  return sealed;
}

export interface PreparedVault {
  recoveryCode: string;
  commit: () => Promise<void>;
}

export async function enableVault(password: string): Promise<PreparedVault> {
  if (await hasVault()) throw new Error(ALREADY_ENABLED);
  const accounts = await listAccounts();
  const { meta, masterKeyBytes, recoveryCode } = await createVault(password);
  const keys = await deriveVaultKeys(masterKeyBytes);
  await sealVerified(accounts, meta.vaultId, keys);

  const commit = () =>
    withAccountsLock(async () => {
      if (await hasVault()) throw new Error(SWITCHED_ON_ELSEWHERE);
      const { records } = await withRetries(() => readAndMerge(true));
      const { accounts: current, held } = await decryptAndRememberHeld(records);
      const list = [...(await sealVerified(current, meta.vaultId, keys)), ...held];
      const previous = (await withRetries(() => local().get(ACCOUNTS_KEY)))[ACCOUNTS_KEY];
      await writeVaultMeta(meta);
      try {
        await withRetries(() => replaceStoredRecords(list));
        await unlockWithPassword(password);
      } catch (error) {
        await rollBack(previous);
        throw error;
      }
      try {
        await replaceSnapshots(list);
      } catch (error) {
        console.error('Vault enabled, but the encrypted backup snapshots could not be written:', error);
        // No snapshot in the clear may outlive the vault's start.
        await wipeSnapshots().catch(() => {});
      }
      await local()
        .remove(CLEAR_ONLY_KEYS)
        .catch(() => {});
      await sealCloudCode(masterKeyBytes, meta.vaultId);
    });
  return { recoveryCode, commit };
}

async function rollBack(previous: unknown): Promise<void> {
  if (previous !== undefined) {
    try {
      await withRetries(() => replaceStoredRecords(previous as unknown[]));
    } catch (error) {
      console.error(
        'Vault rollback could not restore local accounts; keeping vault_meta so the encrypted records stay openable:',
        error,
      );
      return;
    }
  }
  if (Array.isArray(previous) && previous.some(isEncryptedRecord)) {
    console.warn('Vault rollback restored encrypted records; keeping vault_meta so they stay openable');
    return;
  }
  await removeVaultMeta().catch(() => {});
}

// The stored list in the clear: records of this vault opened, plain ones kept,
// entries that are no records carried along at the end.
async function openAll(list: readonly unknown[], vaultId: string, dataKey: CryptoKey): Promise<unknown[]> {
  const records: AccountRecord[] = [];
  const rest: unknown[] = [];
  for (const entry of list) {
    if (!isRecordObject(entry)) {
      rest.push(entry);
      continue;
    }
    if (!isEncryptedRecord(entry)) {
      records.push(entry as AccountRecord);
      continue;
    }
    if (!belongsToVault(entry, vaultId)) throw new Error(OTHER_VAULT);
    const opened = await openPayload(entry.enc, dataKey).catch(() => null);
    if (!isPlainRecord(opened)) throw new Error(NOT_OPENED);
    const { id: _ignored, ...fields } = opened;
    records.push({ id: entry.id, ...fields } as AccountRecord);
  }
  return [...dedupeBySecret(records), ...rest];
}

const holdsRecordOf = (list: readonly unknown[], vaultId: string) =>
  list.some((r) => isRecordObject(r) && isEncryptedRecord(r) && belongsToVault(r, vaultId));

export async function disableVault(password: string): Promise<void> {
  const meta = await readVaultMeta();
  if (!meta) throw new Error(NO_VAULT);
  const masterKey = await unwrapSlot(meta, password, 'salt', 'wrappedByPassword');
  const { dataKey } = await deriveVaultKeys(masterKey);
  await withAccountsLock(async () => {
    const now = await readVaultMeta();
    if (!now) return;
    if (now.vaultId !== meta.vaultId) throw new Error(CHANGED_ELSEWHERE);
    const { records } = await withRetries(() => readAndMerge(true));
    const clear = await openAll(records, meta.vaultId, dataKey);
    await withRetries(() => replaceStoredRecords(clear));
    try {
      await replaceSnapshots(clear);
    } catch (error) {
      console.error('Could not replace the encrypted snapshots while turning the vault off:', error);
    }
    for (let pass = 0; ; pass++) {
      const stored = await readStoredRecords();
      if (!holdsRecordOf(stored, meta.vaultId)) break;
      if (pass === 2) throw new Error(KEPT_ARRIVING);
      const again = await openAll(stored, meta.vaultId, dataKey);
      await withRetries(() => replaceStoredRecords(again));
    }
    await unsealCloudCode(masterKey, meta.vaultId);
    await removeVaultMeta();
  });
  await lockVault();
}
