// The vault's metadata and its slots: the master key wrapped under the
// password, the recovery code and the device key's secret; unlocking, changing
// the password, recovery and the passkey slot.
import { withAccountsLock } from '../accounts/lock';
import { local } from '../accounts/storage-areas';
import { readStoredVaultMeta, VAULT_META_KEY, VaultLockedError } from '../accounts/vault-port';
import { derivePasskeyKey, derivePasswordKey, makeRecoveryCode, newMasterKey, newSalt, normalizeRecoveryCode, PBKDF2_ITERATIONS, randomBytes, unwrapMasterKey, wrapMasterKey, type Bytes } from './crypto';
import { fromBase64, toBase64 } from '../lib/bytes';
import { stageHandoff, startSession } from './session';

export { VaultLockedError };

export class WrongPasswordError extends Error {
  constructor() {
    super('Incorrect password');
    this.name = 'WrongPasswordError';
  }
}

export interface PasskeyWrapper {
  credentialId: string;
  prfSalt: string;
  wrapped: string;
  label: string;
  addedAt: number;
}

export interface VaultMeta {
  v: number;
  vaultId: string;
  kdf: string;
  iterations: number;
  salt: string;
  wrappedByPassword: string;
  recoverySalt: string;
  wrappedByRecovery: string;
  createdAt: number;
  updatedAt: number;
  rev?: number;
  passkey?: PasskeyWrapper;
}

export const NO_VAULT = 'No vault configured';
export const CHANGED_ELSEWHERE = 'Password protection was changed somewhere else — nothing was changed';
export const NOT_VERIFIED = 'The new password could not be verified — nothing was changed';
export const NO_PASSKEY = 'No passkey is registered for this vault';
export const PASSKEY_NOT_ROUND_TRIP = 'Passkey wrapper did not round-trip; nothing was saved';

type SaltField = 'salt' | 'recoverySalt';
type WrappedField = 'wrappedByPassword' | 'wrappedByRecovery';

// ---- metadata ------------------------------------------------------------------------

export async function readVaultMeta(): Promise<VaultMeta | null> {
  return (await readStoredVaultMeta()) as VaultMeta | null;
}

export async function hasVault(): Promise<boolean> {
  return (await readVaultMeta()) !== null;
}

const revOf = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export async function writeVaultMeta(meta: VaultMeta): Promise<VaultMeta> {
  let storedRev = 0;
  try {
    storedRev = revOf((await readVaultMeta())?.rev);
  } catch {
    // An unreadable stored value counts as revision 0.
  }
  const { passkey, ...rest } = meta;
  const out: VaultMeta = { ...rest, updatedAt: Date.now(), rev: 1 + Math.max(revOf(meta.rev), storedRev) };
  if (passkey !== undefined) out.passkey = passkey;
  await local().set({ [VAULT_META_KEY]: out });
  return out;
}

export async function removeVaultMeta(): Promise<void> {
  await local().remove(VAULT_META_KEY);
}

export function updateVaultMeta(vaultId: string, change: (meta: VaultMeta) => VaultMeta): Promise<VaultMeta> {
  return withAccountsLock(async () => {
    const meta = await readVaultMeta();
    if (!meta || meta.vaultId !== vaultId) throw new Error(CHANGED_ELSEWHERE);
    return writeVaultMeta(change(meta));
  });
}

async function requireMeta(): Promise<VaultMeta> {
  const meta = await readVaultMeta();
  if (!meta) throw new Error(NO_VAULT);
  return meta;
}

// Both slots share one count; a vault from elsewhere may carry another one.
function iterationsOf(meta: VaultMeta): number {
  const n = meta.iterations;
  return Number.isSafeInteger(n) && n > 0 ? n : PBKDF2_ITERATIONS;
}

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// ---- creating and opening ---------------------------------------------------------------

// Fresh password and recovery slots over the master key.
async function newSlots(masterKey: Bytes, password: string, recoveryCode: string) {
  const salt = newSalt();
  const recoverySalt = newSalt();
  const [passwordKey, recoveryKey] = await Promise.all([
    derivePasswordKey(password, salt, PBKDF2_ITERATIONS),
    derivePasswordKey(normalizeRecoveryCode(recoveryCode), recoverySalt, PBKDF2_ITERATIONS),
  ]);
  return {
    iterations: PBKDF2_ITERATIONS,
    salt: toBase64(salt),
    wrappedByPassword: await wrapMasterKey(masterKey, passwordKey),
    recoverySalt: toBase64(recoverySalt),
    wrappedByRecovery: await wrapMasterKey(masterKey, recoveryKey),
  };
}

export async function createVault(password: string): Promise<{ meta: VaultMeta; masterKeyBytes: Bytes; recoveryCode: string }> {
  const masterKeyBytes = newMasterKey();
  const recoveryCode = makeRecoveryCode();
  const slots = await newSlots(masterKeyBytes, password, recoveryCode);
  const now = Date.now();
  const meta: VaultMeta = {
    v: 1,
    vaultId: toBase64(randomBytes(8)),
    kdf: 'PBKDF2-SHA256',
    ...slots,
    createdAt: now,
    updatedAt: now,
  };
  return { meta, masterKeyBytes, recoveryCode };
}

export async function unwrapSlot(meta: VaultMeta, secret: string, saltField: SaltField, wrappedField: WrappedField): Promise<Bytes> {
  const key = await derivePasswordKey(secret, fromBase64(meta[saltField]), iterationsOf(meta));
  try {
    return await unwrapMasterKey(meta[wrappedField], key);
  } catch {
    throw new WrongPasswordError();
  }
}

export async function verifyPassword(password: string): Promise<Bytes> {
  return unwrapSlot(await requireMeta(), password, 'salt', 'wrappedByPassword');
}

export async function unlockWithPassword(password: string): Promise<Bytes> {
  const masterKey = await verifyPassword(password);
  await startSession(masterKey);
  return masterKey;
}

export async function unlockWithRecoveryCode(code: string): Promise<Bytes> {
  const masterKey = await unwrapSlot(await requireMeta(), normalizeRecoveryCode(code), 'recoverySalt', 'wrappedByRecovery');
  await startSession(masterKey);
  return masterKey;
}

// ---- password and recovery ----------------------------------------------------------------

export async function changePassword(oldPassword: string, newPassword: string): Promise<void> {
  const meta = await requireMeta();
  const masterKey = await unwrapSlot(meta, oldPassword, 'salt', 'wrappedByPassword');
  // The recovery slot was made with the same count and must stay openable.
  const iterations = iterationsOf(meta);
  const salt = newSalt();
  const wrappedByPassword = await wrapMasterKey(masterKey, await derivePasswordKey(newPassword, salt, iterations));
  await updateVaultMeta(meta.vaultId, (m) => ({ ...m, salt: toBase64(salt), iterations, wrappedByPassword }));
  await startSession(masterKey);
}

export interface PreparedRecovery {
  recoveryCode: string;
  removesPasskey: boolean;
  commit: () => Promise<void>;
}

export async function recoverWithCode(code: string, newPassword: string): Promise<PreparedRecovery> {
  const meta = await requireMeta();
  const masterKey = await unwrapSlot(meta, normalizeRecoveryCode(code), 'recoverySalt', 'wrappedByRecovery');
  const recoveryCode = makeRecoveryCode();
  const fields = await newSlots(masterKey, newPassword, recoveryCode);
  const applied: VaultMeta = { ...meta, ...fields };
  const back = await Promise.all([
    unwrapSlot(applied, newPassword, 'salt', 'wrappedByPassword'),
    unwrapSlot(applied, normalizeRecoveryCode(recoveryCode), 'recoverySalt', 'wrappedByRecovery'),
  ]).catch(() => null);
  if (!back || !back.every((key) => sameBytes(key, masterKey))) throw new Error(NOT_VERIFIED);

  let running: Promise<void> | null = null;
  const commit = (): Promise<void> => {
    running ??= (async () => {
      await updateVaultMeta(meta.vaultId, (m) => {
        const { passkey: _dropped, ...rest } = m;
        return { ...rest, ...fields };
      });
      await startSession(masterKey);
    })().catch((error: unknown) => {
      running = null;
      throw error;
    });
    return running;
  };
  return { recoveryCode, removesPasskey: meta.passkey !== undefined, commit };
}

// ---- passkey slot -------------------------------------------------------------------------

export async function readPasskey(): Promise<PasskeyWrapper | null> {
  return (await readVaultMeta())?.passkey ?? null;
}

export async function enablePasskey(
  masterKeyBytes: Bytes,
  credentialId: string,
  prfSalt: string,
  prfBytes: Bytes,
  label: string,
): Promise<void> {
  const meta = await requireMeta();
  const wrapped = await wrapMasterKey(masterKeyBytes, await derivePasskeyKey(prfBytes));
  const back = await unwrapMasterKey(wrapped, await derivePasskeyKey(prfBytes)).catch(() => null);
  if (!back || !sameBytes(back, masterKeyBytes)) throw new Error(PASSKEY_NOT_ROUND_TRIP);
  await updateVaultMeta(meta.vaultId, (m) => ({
    ...m,
    passkey: { credentialId, prfSalt, wrapped, label, addedAt: Date.now() },
  }));
}

export async function unlockWithPasskey(prfBytes: Bytes): Promise<Bytes> {
  const meta = await requireMeta();
  if (!meta.passkey) throw new Error(NO_PASSKEY);
  const key = await derivePasskeyKey(prfBytes);
  let masterKey: Bytes;
  try {
    masterKey = await unwrapMasterKey(meta.passkey.wrapped, key);
  } catch {
    throw new WrongPasswordError();
  }
  await startSession(masterKey);
  return masterKey;
}

export function removePasskey(): Promise<void> {
  return withAccountsLock(async () => {
    const meta = await readVaultMeta();
    if (!meta?.passkey) return;
    const { passkey: _removed, ...rest } = meta;
    await writeVaultMeta(rest);
  });
}

// The device unlock's registration takes the key from the hand-off within two minutes.
export async function stageMasterKey(password: string): Promise<void> {
  await stageHandoff(await verifyPassword(password), 'register');
}
