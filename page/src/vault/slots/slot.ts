// What the password and recovery slots share: each wraps the master key under
// a key derived from its secret, with its own salt and the vault's count.
import { fromBase64, toBase64 } from '../../lib/bytes';
import {
  derivePasswordKey,
  newSalt,
  normalizeRecoveryCode,
  PBKDF2_ITERATIONS,
  unwrapMasterKey,
  wrapMasterKey,
  type Bytes,
} from '../crypto';
import { iterationsOf, WrongPasswordError, type VaultMeta } from '../meta';

type SaltField = 'salt' | 'recoverySalt';
type WrappedField = 'wrappedByPassword' | 'wrappedByRecovery';

// Fresh password and recovery slots over the master key.
export async function newSlots(masterKey: Bytes, password: string, recoveryCode: string) {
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

export async function unwrapSlot(
  meta: VaultMeta,
  secret: string,
  saltField: SaltField,
  wrappedField: WrappedField,
): Promise<Bytes> {
  const key = await derivePasswordKey(secret, fromBase64(meta[saltField]), iterationsOf(meta));
  try {
    return await unwrapMasterKey(meta[wrappedField], key);
  } catch {
    throw new WrongPasswordError();
  }
}
