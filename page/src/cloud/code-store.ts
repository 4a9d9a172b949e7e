// The stored backup code: plain without a vault, sealed under the vault's
// master key while one exists, so that no plain code stays beside a vault.
import { local } from '../accounts/storage-areas';
import { normalizeRecoveryCode, openPayload, sealPayload, type Bytes } from '../vault/crypto';
import { peekMasterKey } from '../vault/session';
import { readVaultMeta } from '../vault/vault';
import { isValidCloudCode } from './keys';

export const CLOUD_CODE_KEY = 'cloudBackupCode';
export const CODE_WRAP_INFO = 'velotide-cloud-backup-code-wrap-v1';

export type CloudCodeRecord = { c: string } | { w: string; v: string };

const isObject = (x: unknown): x is Record<string, unknown> => x !== null && typeof x === 'object' && !Array.isArray(x);

export function asCloudCodeRecord(value: unknown): CloudCodeRecord | null {
  if (!isObject(value)) return null;
  if (typeof value.c === 'string') return isValidCloudCode(value.c) ? { c: normalizeRecoveryCode(value.c) } : null;
  if (typeof value.w === 'string' && typeof value.v === 'string') return { w: value.w, v: value.v };
  return null;
}

export const isSealedRecord = (record: CloudCodeRecord): record is { w: string; v: string } => 'w' in record;

export async function readLocalCloudCode(): Promise<CloudCodeRecord | null> {
  try {
    return asCloudCodeRecord((await local().get(CLOUD_CODE_KEY))[CLOUD_CODE_KEY]);
  } catch {
    return null;
  }
}

export async function writeCloudCode(record: CloudCodeRecord | null): Promise<void> {
  if (record === null) await local().remove(CLOUD_CODE_KEY);
  else await local().set({ [CLOUD_CODE_KEY]: record });
}

async function wrapKey(masterKey: Bytes): Promise<CryptoKey> {
  const subtle = globalThis.crypto.subtle;
  const base = await subtle.importKey('raw', masterKey, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new TextEncoder().encode(CODE_WRAP_INFO) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

async function sealed(code: string, masterKey: Bytes, vaultId: string): Promise<CloudCodeRecord> {
  return { w: await sealPayload(normalizeRecoveryCode(code), await wrapKey(masterKey)), v: vaultId };
}

/** {c} without a vault, the sealed form under an unlocked one, null while it is locked. */
export async function packCloudCode(code: string): Promise<CloudCodeRecord | null> {
  const meta = await readVaultMeta();
  if (!meta) return { c: normalizeRecoveryCode(code) };
  const masterKey = await peekMasterKey();
  if (!masterKey) return null;
  return sealed(code, masterKey, meta.vaultId);
}

export async function openCloudCodeRecord(
  record: CloudCodeRecord | null,
  masterKey: Bytes | null,
  vaultId: string | null,
): Promise<string | null> {
  try {
    if (!record) return null;
    if (!isSealedRecord(record)) return isValidCloudCode(record.c) ? normalizeRecoveryCode(record.c) : null;
    if (!masterKey || record.v !== vaultId) return null;
    const opened = await openPayload(record.w, await wrapKey(masterKey));
    if (typeof opened !== 'string') return null;
    const code = normalizeRecoveryCode(opened);
    return isValidCloudCode(code) ? code : null;
  } catch {
    return null;
  }
}

/** Seals a stored plain code under the vault; called inside the vault's own steps. */
export async function sealCloudCode(masterKey: Bytes, vaultId: string): Promise<void> {
  const record = await readLocalCloudCode();
  if (!record || isSealedRecord(record)) return;
  try {
    await writeCloudCode(await sealed(record.c, masterKey, vaultId));
  } catch (error) {
    console.error('cloud backup: could not seal the code under the vault; removing it', error);
    await writeCloudCode(null).catch(() => {});
  }
}

/** Takes a code sealed under this vault out again, as the vault is turned off. */
export async function unsealCloudCode(masterKey: Bytes, vaultId: string): Promise<void> {
  try {
    const record = await readLocalCloudCode();
    if (!record || !isSealedRecord(record) || record.v !== vaultId) return;
    const code = await openCloudCodeRecord(record, masterKey, vaultId);
    if (!code) throw new Error('the sealed code could not be opened');
    await writeCloudCode({ c: code });
  } catch (error) {
    console.error('cloud backup: could not take the code out of the vault', error);
  }
}
