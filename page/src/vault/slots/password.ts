// The password slot: unlocking with the password, checking it, changing it,
// and handing the key over for the device unlock's registration.
import { derivePasswordKey, newSalt, wrapMasterKey, type Bytes } from '../crypto';
import { toBase64 } from '../../lib/bytes';
import { iterationsOf, requireMeta, updateVaultMeta } from '../meta';
import { stageHandoff, startSession } from '../session';
import { unwrapSlot } from './slot';

export async function verifyPassword(password: string): Promise<Bytes> {
  return unwrapSlot(await requireMeta(), password, 'salt', 'wrappedByPassword');
}

export async function unlockWithPassword(password: string): Promise<Bytes> {
  const masterKey = await verifyPassword(password);
  await startSession(masterKey);
  return masterKey;
}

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

// The device unlock's registration takes the key from the hand-off within two minutes.
export async function stageMasterKey(password: string): Promise<void> {
  await stageHandoff(await verifyPassword(password), 'register');
}
