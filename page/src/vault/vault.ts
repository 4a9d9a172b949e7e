// The vault: its metadata (meta.ts) and its slots (slots/: the master key
// wrapped under the password, the recovery code and the device key's
// secret), and the creation of a new vault.
import { toBase64 } from '../lib/bytes';
import { makeRecoveryCode, newMasterKey, randomBytes, type Bytes } from './crypto';
import type { VaultMeta } from './meta';
import { newSlots } from './slots/slot';

export * from './meta';
export { unwrapSlot } from './slots/slot';
export * from './slots/password';
export * from './slots/recovery';
export * from './slots/passkey';

export async function createVault(
  password: string,
): Promise<{ meta: VaultMeta; masterKeyBytes: Bytes; recoveryCode: string }> {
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
