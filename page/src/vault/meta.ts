// The vault's metadata under "vault_meta": its presence means that a vault
// exists; it holds the master key wrapped once per slot (slots/).
import { withAccountsLock } from '../accounts/lock';
import { local } from '../accounts/storage-areas';
import { readStoredVaultMeta, VAULT_META_KEY, VaultLockedError } from '../accounts/vault-port';
import { PBKDF2_ITERATIONS } from './crypto';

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

export async function requireMeta(): Promise<VaultMeta> {
  const meta = await readVaultMeta();
  if (!meta) throw new Error(NO_VAULT);
  return meta;
}

// Both slots share one count; a vault from elsewhere may carry another one.
export function iterationsOf(meta: VaultMeta): number {
  const n = meta.iterations;
  return Number.isSafeInteger(n) && n > 0 ? n : PBKDF2_ITERATIONS;
}

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}
