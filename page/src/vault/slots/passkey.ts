// The passkey slot: the master key wrapped under a key from the passkey's
// secret; on the desktop the device key fills it (device.ts).
import { withAccountsLock } from '../../accounts/lock';
import { derivePasskeyKey, unwrapMasterKey, wrapMasterKey, type Bytes } from '../crypto';
import {
  NO_PASSKEY,
  PASSKEY_NOT_ROUND_TRIP,
  readVaultMeta,
  requireMeta,
  sameBytes,
  updateVaultMeta,
  writeVaultMeta,
  WrongPasswordError,
  type PasskeyWrapper,
} from '../meta';
import { startSession } from '../session';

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
