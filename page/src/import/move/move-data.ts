// The companion extension's accounts as the host found them in the browsers'
// profiles, opened with the extension's own password when it kept a vault.
import { importAccounts } from '../../accounts/operations';
import { identityHash } from '../../accounts/marks';
import { canonicalSecret, isEncryptedRecord, type AccountRecord, type EncryptedRecord } from '../../accounts/records';
import { fileImportSummary, importErrorMessage } from '../link-list';
import { native } from '../../native';
import { derivePasswordKey, importDataKey, openPayload, PBKDF2_ITERATIONS, unwrapMasterKey } from '../../vault/crypto';
import { fromBase64 } from '../../lib/bytes';

export class WrongExtensionPasswordError extends Error {
  constructor() {
    super('wrong password');
    this.name = 'WrongExtensionPasswordError';
  }
}

export interface ExtensionVault {
  vaultId: string;
  iterations: number;
  salt: string;
  wrappedByPassword: string;
}

export interface ExtensionProfile {
  key: string;
  browser: string;
  profile: string;
  records: Array<AccountRecord | EncryptedRecord>;
  vault: ExtensionVault | null;
  locked: boolean;
  deleted: Set<string>;
  error: string | null;
}

// What the extension's own files may ask for; the same bounds as our backups.
export const MIN_ITERATIONS = 100_000;
export const MAX_ITERATIONS = 5_000_000;
export const BAD_ITERATIONS = 'unsupported iteration count';

type Area = Record<string, unknown>;
const isObject = (v: unknown): v is Area => v !== null && typeof v === 'object' && !Array.isArray(v);

export function collectExtensionRecords(local: Area, sync: Area): Array<AccountRecord | EncryptedRecord> {
  const taken = new Set<string>();
  const out: Array<AccountRecord | EncryptedRecord> = [];
  const take = (list: unknown) => {
    if (!Array.isArray(list)) return;
    for (const r of list) {
      if (!isObject(r) || typeof r.id !== 'string' || taken.has(r.id)) continue;
      taken.add(r.id);
      out.push(r as unknown as AccountRecord | EncryptedRecord);
    }
  };
  take(local.velotide_accounts);
  if (local.syncEnabled === true || out.length === 0) {
    const chunks = Object.keys(sync)
      .map((k) => /^velotide_accounts_(\d+)$/.exec(k))
      .filter((m): m is RegExpExecArray => m !== null)
      .sort((a, b) => Number(a[1]) - Number(b[1]));
    for (const m of chunks) take(sync[m[0]]);
    take(sync.velotide_accounts);
  }
  return out;
}

function vaultOf(local: Area, sync: Area): ExtensionVault | null {
  const meta = isObject(local.vault_meta) ? local.vault_meta : isObject(sync.vault_meta) ? sync.vault_meta : null;
  if (!meta) return null;
  const { salt, wrappedByPassword, vaultId, iterations } = meta;
  if (typeof salt !== 'string' || typeof wrappedByPassword !== 'string' || typeof vaultId !== 'string') return null;
  return {
    vaultId,
    salt,
    wrappedByPassword,
    iterations:
      iterations === undefined || iterations === null || iterations === 0
        ? PBKDF2_ITERATIONS
        : typeof iterations === 'number'
          ? iterations
          : Number.NaN,
  };
}

export function profileFromFound(found: unknown): ExtensionProfile | null {
  if (!isObject(found)) return null;
  const browser = String(found.browser ?? '');
  const profile = String(found.profile ?? '');
  const local = isObject(found.local) ? found.local : {};
  const sync = isObject(found.sync) ? found.sync : {};
  const records = collectExtensionRecords(local, sync);
  const vault = vaultOf(local, sync);
  let error = typeof found.error === 'string' ? found.error : null;
  // Another program's count decides how long we derive: only sane ones.
  if (
    vault &&
    !(Number.isInteger(vault.iterations) && vault.iterations >= MIN_ITERATIONS && vault.iterations <= MAX_ITERATIONS)
  ) {
    error ??= `${BAD_ITERATIONS} ${vault.iterations}`;
  }
  return {
    key: `${browser}/${profile}`,
    browser,
    profile,
    records,
    vault,
    locked: records.some(isEncryptedRecord),
    deleted: new Set(isObject(local.deletedIdentities) ? Object.keys(local.deletedIdentities) : []),
    error,
  };
}

export async function readExtensionProfiles(): Promise<ExtensionProfile[]> {
  const found = await native.chromeExtensionData();
  return (Array.isArray(found) ? found : [])
    .map(profileFromFound)
    .filter((p): p is ExtensionProfile => p !== null && (p.records.length > 0 || p.error !== null));
}

async function wasDeleted(account: AccountRecord, deleted: Set<string>): Promise<boolean> {
  if (deleted.size === 0 || typeof account.secret !== 'string') return false;
  const canonical = canonicalSecret(account.secret);
  for (const identity of account.secret === canonical ? [canonical] : [account.secret, canonical]) {
    if (deleted.has(await identityHash(identity))) return true;
  }
  return false;
}

export async function openExtensionProfile(
  profile: ExtensionProfile,
  password?: string,
): Promise<{ accounts: AccountRecord[]; skipped: number }> {
  const accounts = profile.records.filter((r) => !isEncryptedRecord(r)) as AccountRecord[];
  let skipped = 0;
  if (profile.locked) {
    const vault = profile.vault;
    if (!vault || !password) throw new WrongExtensionPasswordError();
    let dataKey: CryptoKey;
    try {
      const key = await derivePasswordKey(password, fromBase64(vault.salt), vault.iterations);
      dataKey = await importDataKey(await unwrapMasterKey(vault.wrappedByPassword, key));
    } catch {
      throw new WrongExtensionPasswordError();
    }
    for (const record of profile.records) {
      if (!isEncryptedRecord(record)) continue;
      if (typeof record.v === 'string' && record.v !== vault.vaultId) {
        skipped += 1;
        continue;
      }
      try {
        const opened = await openPayload(record.enc, dataKey);
        if (!isObject(opened)) throw new Error('not a record');
        accounts.push({ ...(opened as unknown as AccountRecord), id: record.id });
      } catch {
        skipped += 1;
      }
    }
  }
  // Accounts deleted in the extension stay deleted, vault or not.
  const kept: AccountRecord[] = [];
  for (const a of accounts) if (!(await wasDeleted(a, profile.deleted))) kept.push(a);
  return { accounts: kept, skipped };
}

export interface MoveOutcome {
  ok: boolean;
  added: number;
  message: string;
  skipped: number;
}

/** A wrong password is thrown, not answered, so the screen can keep its field. */
export async function moveProfile(
  profile: ExtensionProfile,
  password: string | undefined,
  language: string,
  group?: string,
): Promise<MoveOutcome> {
  const { accounts, skipped } = await openExtensionProfile(profile, password);
  const grouped = group
    ? accounts.map((a) => (typeof a.group === 'string' && a.group.trim() !== '' ? a : { ...a, group }))
    : accounts;
  try {
    const result = await importAccounts(grouped);
    return { ok: true, added: result.added, message: fileImportSummary(result, language), skipped };
  } catch (error) {
    return { ok: false, added: 0, message: importErrorMessage(error, language), skipped };
  }
}
