// The recovery slot: unlocking with the recovery code, and recovery, which
// sets a new password and a new code (and drops the passkey slot).
import { makeRecoveryCode, normalizeRecoveryCode, type Bytes } from '../crypto';
import { NOT_VERIFIED, requireMeta, sameBytes, updateVaultMeta, type VaultMeta } from '../meta';
import { startSession } from '../session';
import { newSlots, unwrapSlot } from './slot';

export async function unlockWithRecoveryCode(code: string): Promise<Bytes> {
  const masterKey = await unwrapSlot(
    await requireMeta(),
    normalizeRecoveryCode(code),
    'recoverySalt',
    'wrappedByRecovery',
  );
  await startSession(masterKey);
  return masterKey;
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
