// Cloud backup on the page: the state, the upload rules and every operation
// on the copies. Copies are sealed here with keys of the backup code; the
// server only ever sees ciphertext, the kid and the auth value.
import { withAccountsLock, withLock } from '../accounts/lock';
import { restoreRecords, type RestoreResult } from '../accounts/operations';
import { local, session } from '../accounts/storage-areas';
import { canonicalSecret, type AccountRecord } from '../accounts/records';
import { decryptRecords, readRecords } from '../accounts/store';
import { pageVersion } from '../backup/files';
import { CLOUD_STATE_KEY } from '../backup/reminder';
import { makeRecoveryCode, normalizeRecoveryCode, openPayload, sealPayload } from '../vault/crypto';
import { peekMasterKey } from '../vault/session';
import { readVaultMeta, VaultLockedError } from '../vault/vault';
import {
  ApiError,
  installationId,
  isApiError,
  requestDelete,
  requestGet,
  requestList,
  requestReset,
  requestUpload,
  type OwnerProof,
} from './api';
import {
  isSealedRecord,
  openCloudCodeRecord,
  packCloudCode,
  readLocalCloudCode,
  sealCloudCode,
  writeCloudCode,
} from './code-store';
import { DamagedCloudBackupError, NothingToBackUpError, WrongBackupCodeError } from './errors';
import { cloudChangeMac, deriveCloudKeys, isValidCloudCode, ownerProofFor, type CloudKeySet } from './keys';

export { isCloudBackupActive } from '../backup/reminder';
export { CLOUD_STATE_KEY };

export const CLOUD_LOCK = 'velotide-cloud-backup';
export const PENDING_CODE_KEY = 'cloudBackupPendingCode';
export const FAILURE_BACKOFF_MS = 900_000;
export const PAYLOAD_FORMAT = 'velotide-cloud-backup';
const UPLOAD_PASSES = 3;

// keptKid: the kid of a code the server refused, which stays stored (sealed
// under the vault where there is one) since it is the only key to any copies
// of it; it is used again once the server lists copies of that kid.
export type CloudCodeState =
  | { kind: 'none'; keptKid?: string }
  | { kind: 'locked' }
  | { kind: 'unreadable' }
  | { kind: 'ready'; code: string; kid: string };

export interface CloudBackupState {
  at: number | null;
  mac: string | null;
  kid: string | null;
  failedAt: number | null;
  rejectedKid: string | null;
}

export interface CloudRecords {
  accounts: AccountRecord[];
  held: unknown[];
}

export interface CloudCopyPayload {
  format: typeof PAYLOAD_FORMAT;
  v: 1;
  kid: string;
  createdAt: number;
  appVersion?: string;
  accounts: AccountRecord[];
  held: unknown[];
}

export interface CloudCopy {
  id: string;
  createdAt: number;
  bytes: number;
  kid: string;
  thisDevice: boolean;
}

export interface CloudCopyListing {
  copies: CloudCopy[];
  kid: string | null;
}

export interface RestoreOptions {
  typed?: string;
  ownerProof?: OwnerProof | null;
}

export type AutoUploadResult = 'skipped' | 'unchanged' | 'uploaded' | 'failed';

export const EMPTY_CLOUD_STATE: CloudBackupState = {
  at: null,
  mac: null,
  kid: null,
  failedAt: null,
  rejectedKid: null,
};

// ---- state ----------------------------------------------------------------------

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export async function readCloudState(): Promise<CloudBackupState> {
  try {
    const stored = (await local().get(CLOUD_STATE_KEY))[CLOUD_STATE_KEY];
    const s = stored !== null && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
    return {
      at: finite(s.at),
      mac: text(s.mac),
      kid: text(s.kid),
      failedAt: finite(s.failedAt),
      rejectedKid: text(s.rejectedKid),
    };
  } catch {
    return { ...EMPTY_CLOUD_STATE };
  }
}

export async function writeCloudState(state: CloudBackupState): Promise<void> {
  await local().set({ [CLOUD_STATE_KEY]: state });
}

type StoredCode = CloudCodeState | { kind: 'rejected'; code: string; kid: string };

export async function cloudCodeState(): Promise<CloudCodeState> {
  const stored = await storedCloudCode();
  return stored.kind === 'rejected' ? { kind: 'none', keptKid: stored.kid } : stored;
}

async function storedCloudCode(): Promise<StoredCode> {
  const state = await readCloudState();
  const meta = await readVaultMeta().catch(() => null);
  const masterKey = meta ? await peekMasterKey().catch(() => null) : null;
  if (meta && masterKey) {
    // A plain code left beside the vault (written before it existed) is sealed now.
    await withAccountsLock(async () => {
      const now = await readVaultMeta().catch(() => null);
      if (now?.vaultId === meta.vaultId) await sealCloudCode(masterKey, meta.vaultId);
    });
  }
  const record = await readLocalCloudCode();
  if (!record) return { kind: 'none' };
  if (isSealedRecord(record) && meta && record.v === meta.vaultId && !masterKey) {
    // Only the refused code stays stored beside a rejected kid: a new one clears it.
    return state.rejectedKid !== null ? { kind: 'none' } : { kind: 'locked' };
  }
  const code = await openCloudCodeRecord(record, masterKey, meta?.vaultId ?? null);
  if (!code) return { kind: 'unreadable' };
  const { kid } = await deriveCloudKeys(code);
  if (kid === state.rejectedKid) return { kind: 'rejected', code, kid };
  return { kind: 'ready', code, kid };
}

export async function storeCloudCode(code: string): Promise<void> {
  const record = await packCloudCode(code);
  if (!record) throw new VaultLockedError();
  await writeCloudCode(record);
  const state = await readCloudState();
  if (state.rejectedKid !== null) await writeCloudState({ ...state, rejectedKid: null });
}

/**
 * This device stops using a code that the server refused or that was turned
 * off elsewhere. One answer of the server does not erase it: it stays stored
 * and marked, until the server lists its copies again (checkCloudCode) or a
 * code that the server accepts, turning off or starting over replaces it.
 */
export async function rejectCloudCode(kid: string): Promise<void> {
  await writeCloudState({ ...EMPTY_CLOUD_STATE, rejectedKid: kid }).catch(() => {});
}

export async function pendingCloudCode(): Promise<string> {
  try {
    const stored = (await session().get(PENDING_CODE_KEY))[PENDING_CODE_KEY];
    if (typeof stored === 'string' && isValidCloudCode(stored)) return stored;
  } catch {
    // A new code is offered instead.
  }
  const code = makeRecoveryCode();
  try {
    await session().set({ [PENDING_CODE_KEY]: code });
  } catch {
    // Offered all the same; a second opening may offer another one.
  }
  return code;
}

export async function clearPendingCloudCode(): Promise<void> {
  try {
    await session().remove(PENDING_CODE_KEY);
  } catch {
    // Nothing to undo.
  }
}

/** The proof that this installation's user holds the code (for a device that never uploaded). */
export async function ownerProofForCode(code: string): Promise<OwnerProof> {
  if (!isValidCloudCode(code)) throw new WrongBackupCodeError();
  return ownerProofFor(await deriveCloudKeys(code), await installationId());
}

// ---- locks --------------------------------------------------------------------------

interface IfAvailableLocks {
  request<T>(name: string, options: { ifAvailable: boolean }, fn: (lock: unknown) => Promise<T>): Promise<T>;
}

const BUSY = Symbol('busy');

function webLocks(): IfAvailableLocks | null {
  const locks = (globalThis.navigator as { locks?: { request?: unknown } } | undefined)?.locks;
  return locks && typeof locks.request === 'function' ? (locks as IfAvailableLocks) : null;
}

function withCloudLockIfFree<T>(fn: () => Promise<T>): Promise<T | typeof BUSY> {
  const locks = webLocks();
  if (!locks) return fn();
  return locks.request(CLOUD_LOCK, { ifAvailable: true }, async (lock) => (lock === null ? BUSY : fn()));
}

const withCloudLock = <T>(fn: () => Promise<T>): Promise<T> => withLock(CLOUD_LOCK, fn);

// ---- uploads -------------------------------------------------------------------------

export async function readCloudRecords(): Promise<CloudRecords> {
  const { accounts, held } = await decryptRecords(await readRecords());
  return { accounts, held };
}

export async function uploadCloudCopy(
  records: CloudRecords,
  keys: CloudKeySet,
  mac: string,
  { claim = false }: { claim?: boolean } = {},
): Promise<void> {
  const version = pageVersion();
  const payload: CloudCopyPayload = {
    format: PAYLOAD_FORMAT,
    v: 1,
    kid: keys.kid,
    createdAt: Date.now(),
    ...(version !== undefined ? { appVersion: version } : {}),
    accounts: records.accounts,
    held: records.held,
  };
  const data = await sealPayload(payload, keys.enc);
  const before = await readCloudState();
  try {
    await requestUpload(keys.kid, keys.auth, data, claim);
  } catch (error) {
    const now = Date.now();
    if (!claim && isApiError(error) && (error.code === 'backup_off' || error.code === 'backup_wrong_code')) {
      await rejectCloudCode(keys.kid);
    } else {
      await writeCloudState({ ...before, failedAt: now }).catch(() => {});
    }
    throw error;
  }
  await writeCloudState({ at: Date.now(), mac, kid: keys.kid, failedAt: null, rejectedKid: null });
}

export async function autoUploadCloudCopy(
  listedAccounts: readonly unknown[],
  now: number = Date.now(),
): Promise<AutoUploadResult> {
  if (listedAccounts.length === 0) return 'skipped';
  try {
    const outcome = await withCloudLockIfFree(async (): Promise<AutoUploadResult> => {
      let result: AutoUploadResult = 'unchanged';
      for (let pass = 0; pass < UPLOAD_PASSES; pass++) {
        const code = await cloudCodeState();
        if (code.kind !== 'ready') return 'skipped';
        const state = await readCloudState();
        const keys = await deriveCloudKeys(code.code);
        const records = await readCloudRecords();
        if (records.accounts.length === 0) return 'skipped';
        const mac = await cloudChangeMac(records, keys.mac);
        if (mac === state.mac && state.kid === keys.kid) return result;
        // A recent failure holds the next try back; a clock that went back does not.
        if (
          pass === 0 &&
          state.failedAt !== null &&
          state.failedAt <= now &&
          now - state.failedAt < FAILURE_BACKOFF_MS
        ) {
          return 'skipped';
        }
        try {
          await uploadCloudCopy(records, keys, mac);
        } catch (error) {
          console.error('cloud backup: upload failed', error);
          return 'failed';
        }
        result = 'uploaded';
      }
      return result;
    });
    return outcome === BUSY ? 'skipped' : outcome;
  } catch (error) {
    console.error('cloud backup: could not check', error);
    return 'failed';
  }
}

async function readyCode(): Promise<{ code: string; kid: string }> {
  const state = await cloudCodeState();
  if (state.kind === 'locked') throw new VaultLockedError();
  if (state.kind !== 'ready') throw new WrongBackupCodeError();
  return state;
}

export function backUpNow(): Promise<void> {
  return withCloudLock(async () => {
    const { code } = await readyCode();
    const records = await readCloudRecords();
    if (records.accounts.length === 0 && records.held.length === 0) throw new NothingToBackUpError();
    const keys = await deriveCloudKeys(code);
    await uploadCloudCopy(records, keys, await cloudChangeMac(records, keys.mac));
  });
}

// ---- the copies on the server -------------------------------------------------------

export async function listCloudCopies(ownerProof?: OwnerProof | null): Promise<CloudCopyListing> {
  const reply = (await requestList(ownerProof)) as { backups?: unknown; kid?: unknown } | null;
  if (reply === null || typeof reply !== 'object' || !Array.isArray(reply.backups)) throw new ApiError('internal', 200);
  const copies: CloudCopy[] = [];
  for (const entry of reply.backups as unknown[]) {
    if (entry === null || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== 'string' || typeof e.created_at !== 'number' || typeof e.kid !== 'string') continue;
    copies.push({
      id: e.id,
      createdAt: e.created_at,
      bytes: typeof e.bytes === 'number' ? e.bytes : 0,
      kid: e.kid,
      thisDevice: e.this_device === true,
    });
  }
  copies.sort((a, b) => b.createdAt - a.createdAt);
  return { copies, kid: typeof reply.kid === 'string' ? reply.kid : null };
}

export function turnOnCloudBackup(code: string): Promise<void> {
  return withCloudLock(async () => {
    const keys = await deriveCloudKeys(code);
    const listed = await listCloudCopies();
    // Turned on from another device a moment ago, with its own code.
    if (listed.kid !== null && listed.kid !== keys.kid) throw new WrongBackupCodeError();
    const records = await readCloudRecords();
    const before = await readCloudState();
    const previous = await readLocalCloudCode();
    await storeCloudCode(code);
    try {
      await uploadCloudCopy(records, keys, await cloudChangeMac(records, keys.mac), { claim: true });
    } catch (error) {
      // The code stored before (a refused one kept, or none) is put back.
      await writeCloudCode(previous).catch(() => {});
      await writeCloudState({ ...EMPTY_CLOUD_STATE, rejectedKid: before.rejectedKid }).catch(() => {});
      if (isApiError(error) && error.code === 'backup_wrong_code') throw new WrongBackupCodeError();
      throw error;
    }
    await storeCloudCode(code).catch(() => {});
    await clearPendingCloudCode();
  });
}

const secretForm = (secret: unknown) => canonicalSecret(secret).replace(/\s+/g, '').toUpperCase();

export async function copyLacksLocalSecrets(
  accounts: readonly AccountRecord[],
  newestId: string | null,
  keys: CloudKeySet,
): Promise<boolean> {
  if (newestId === null) return true;
  try {
    const reply = (await requestGet(newestId, keys.auth)) as { data?: unknown; kid?: unknown } | null;
    if (typeof reply?.data !== 'string' || reply.kid !== keys.kid) return true;
    const opened = (await openPayload(reply.data, keys.enc)) as { accounts?: unknown } | null;
    const theirs = new Set(
      (Array.isArray(opened?.accounts) ? opened.accounts : []).map((a) =>
        secretForm((a as { secret?: unknown } | null)?.secret),
      ),
    );
    return accounts.some((a) => !theirs.has(secretForm(a.secret)));
  } catch {
    return true;
  }
}

export function useExistingCloudCode(code: string, ownerProof?: OwnerProof | null): Promise<RestoreResult | undefined> {
  return withCloudLock(async () => {
    if (!isValidCloudCode(code)) throw new WrongBackupCodeError();
    const typed = normalizeRecoveryCode(code);
    const keys = await deriveCloudKeys(typed);
    const listed = await listCloudCopies(ownerProof);
    if (listed.kid === null || listed.kid !== keys.kid) throw new WrongBackupCodeError();
    await storeCloudCode(typed);
    const newest = listed.copies[0] ?? null;
    let restored: RestoreResult | undefined;
    if (newest) {
      try {
        restored = await restoreCloudCopy(newest.id, { typed, ownerProof });
      } catch (error) {
        if (error instanceof VaultLockedError) throw error;
        console.error('cloud backup: could not bring the newest copy in', error);
      }
    }
    const records = await readCloudRecords();
    const mac = await cloudChangeMac(records, keys.mac);
    if (
      (!newest || restored) &&
      records.accounts.length > 0 &&
      (await copyLacksLocalSecrets(records.accounts, newest?.id ?? null, keys))
    ) {
      try {
        await uploadCloudCopy(records, keys, mac);
        return restored;
      } catch (error) {
        console.error('cloud backup: first copy from this browser failed', error);
      }
    }
    // No copy from this device yet; the automatic upload waits for a change.
    await writeCloudState({ at: null, mac, kid: keys.kid, failedAt: null, rejectedKid: null });
    return restored;
  });
}

export async function restoreCloudCopy(id: string, { typed, ownerProof }: RestoreOptions = {}): Promise<RestoreResult> {
  let code: string;
  if (typed !== undefined) {
    code = normalizeRecoveryCode(typed);
  } else {
    const state = await cloudCodeState();
    if (state.kind === 'locked') throw new VaultLockedError();
    code = state.kind === 'ready' ? state.code : '';
  }
  if (!isValidCloudCode(code)) throw new WrongBackupCodeError();
  const keys = await deriveCloudKeys(code);
  const reply = (await requestGet(id, keys.auth, ownerProof)) as { data?: unknown; kid?: unknown } | null;
  if (typeof reply?.data !== 'string' || typeof reply.kid !== 'string') throw new DamagedCloudBackupError();
  if (reply.kid !== keys.kid) throw new WrongBackupCodeError();
  let opened: unknown;
  try {
    opened = await openPayload(reply.data, keys.enc);
  } catch {
    throw new DamagedCloudBackupError();
  }
  const p = opened as Partial<CloudCopyPayload> | null;
  if (
    p === null ||
    typeof p !== 'object' ||
    p.format !== PAYLOAD_FORMAT ||
    p.v !== 1 ||
    p.kid !== keys.kid ||
    !Array.isArray(p.accounts)
  ) {
    throw new DamagedCloudBackupError();
  }
  return restoreRecords([...p.accounts, ...(Array.isArray(p.held) ? p.held : [])]);
}

const countOf = (reply: unknown): number => {
  const n = (reply as { deleted?: unknown } | null)?.deleted;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
};

export function turnOffCloudBackup(): Promise<number> {
  return withCloudLock(async () => {
    const { code, kid } = await readyCode();
    const keys = await deriveCloudKeys(code);
    const reply = await requestDelete(keys.auth);
    await writeCloudCode(null);
    await writeCloudState({ ...EMPTY_CLOUD_STATE, rejectedKid: kid });
    return countOf(reply);
  });
}

export function startCloudBackupOver(ownerProof?: OwnerProof | null): Promise<number> {
  return withCloudLock(async () => {
    const reply = await requestReset(ownerProof);
    const state = await cloudCodeState().catch((): CloudCodeState => ({ kind: 'none' }));
    await writeCloudCode(null);
    await writeCloudState({ ...EMPTY_CLOUD_STATE, rejectedKid: state.kind === 'ready' ? state.kid : null });
    return countOf(reply);
  });
}

/**
 * Stops using the code when the server keeps another kid, or none (turned off
 * elsewhere); takes a refused code that is kept up again when the server
 * lists copies of its kid after all.
 */
export function checkCloudCode(): Promise<void> {
  return withCloudLock(async () => {
    const state = await storedCloudCode();
    if (state.kind !== 'ready' && state.kind !== 'rejected') return;
    const listed = await listCloudCopies();
    if (state.kind === 'ready' && listed.kid !== state.kid) await rejectCloudCode(state.kid);
    // With no copy from this device recorded, the next list load uploads one.
    if (state.kind === 'rejected' && listed.kid === state.kid) await writeCloudState({ ...EMPTY_CLOUD_STATE });
  });
}
