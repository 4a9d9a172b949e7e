// The files a person saves to keep their accounts: password-protected and
// plain backups, link lists and CXF exports, and the one road to the disk.
import { SETTINGS } from '../config';
import { buildOtpauthUri } from '../codes/otpauth';
import { isValidSecret, normalizeSecret } from '../codes/secrets';
import type { AccountRecord } from '../accounts/records';
import { derivePasswordKey, newSalt, openPayload, PBKDF2_ITERATIONS, randomBytes, sealPayload } from '../vault/crypto';
import { fromBase64, toBase64, toBase64Url } from '../lib/bytes';
import { DamagedBackupFileError, WrongExportPasswordError } from './errors';
import { browserApi } from '../compat/browser-api';

export const ENCRYPTED_BACKUP_FORMAT = 'velotide-encrypted-backup';
export const MIN_BACKUP_ITERATIONS = 100_000;
export const MAX_BACKUP_ITERATIONS = 5_000_000;

export interface EncryptedBackupFile {
  format: typeof ENCRYPTED_BACKUP_FORMAT;
  v: 1;
  kdf: 'PBKDF2-SHA256';
  iterations: number;
  salt: string;
  exportDate: string;
  appVersion?: string;
  data: string;
}

export interface PlainBackupFile {
  version: '2.0';
  exportDate: string;
  appVersion?: string;
  accountCount: number;
  accounts: AccountRecord[];
}

/** The page's version, as the extension layer's manifest gives it; undefined when unknown. */
export function pageVersion(): string | undefined {
  try {
    const runtime = browserApi()?.runtime;
    const version = runtime?.getManifest?.().version;
    return typeof version === 'string' ? version : undefined;
  } catch {
    return undefined;
  }
}

export async function buildEncryptedExport(accounts: readonly AccountRecord[], password: string): Promise<string> {
  const salt = newSalt();
  const key = await derivePasswordKey(password, salt, PBKDF2_ITERATIONS);
  const file: EncryptedBackupFile = {
    format: ENCRYPTED_BACKUP_FORMAT,
    v: 1,
    kdf: 'PBKDF2-SHA256',
    iterations: PBKDF2_ITERATIONS,
    salt: toBase64(salt),
    exportDate: new Date().toISOString(),
    appVersion: pageVersion(),
    data: await sealPayload(accounts, key),
  };
  return JSON.stringify(file, null, 2);
}

export function buildPlainExport(accounts: readonly AccountRecord[]): string {
  const file: PlainBackupFile = {
    version: '2.0',
    exportDate: new Date().toISOString(),
    appVersion: pageVersion(),
    accountCount: accounts.length,
    accounts: [...accounts],
  };
  return JSON.stringify(file, null, 2);
}

export function buildUriList(accounts: readonly AccountRecord[]): { text: string; skipped: number } {
  const lines: string[] = [];
  let skipped = 0;
  for (const account of accounts) {
    if (isValidSecret(account.secret)) lines.push(buildOtpauthUri(account));
    else skipped++;
  }
  return { text: lines.length ? `${lines.join('\n')}\n` : '', skipped };
}

export function withoutSteamAccounts<T extends { type?: unknown }>(accounts: readonly T[]): T[] {
  return accounts.filter((a) => a.type !== 'steam');
}

const newCxfId = () => toBase64Url(randomBytes(16));

const numberish = (value: unknown): number | null => {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
};

function cxfPeriod(value: unknown): number {
  const n = numberish(value);
  return n !== null && n >= 1 && n <= 3600 ? Math.floor(n) : 30;
}

function cxfDigits(value: unknown): number {
  const n = numberish(value);
  return n !== null && Number.isInteger(n) && n >= 6 && n <= 10 ? n : 6;
}

function cxfAlgorithm(value: unknown): string {
  const a = typeof value === 'string' ? value.toUpperCase().replace(/[^A-Z0-9]/g, '') : '';
  return a === 'SHA256' || a === 'SHA512' ? a.toLowerCase() : 'sha1';
}

const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

export function buildCxfExport(accounts: readonly AccountRecord[]): string {
  const now = Math.floor(Date.now() / 1000);
  const items = withoutSteamAccounts(accounts).map((account) => {
    const name = text(account.name);
    const issuer = text(account.issuer);
    const created = numberish(account.createdAt);
    const credential: Record<string, unknown> = {
      type: 'totp',
      secret: normalizeSecret(account.secret).replace(/=+$/, ''),
      period: cxfPeriod(account.period),
      digits: cxfDigits(account.digits),
      algorithm: cxfAlgorithm(account.algorithm),
    };
    if (name) credential.username = name;
    if (issuer) credential.issuer = issuer;
    const item: Record<string, unknown> = {
      id: newCxfId(),
      creationAt: created !== null && created > 0 ? Math.floor(created / 1000) : now,
      modifiedAt: now,
      title: issuer || name || 'Unknown',
    };
    if (name) item.subtitle = name;
    item.credentials = [credential];
    return item;
  });
  const exchange = {
    version: { major: 1, minor: 0 },
    exporterRpId: SETTINGS.exporterRpId,
    exporterDisplayName: 'Velotide',
    timestamp: now,
    accounts: [{ id: newCxfId(), username: '', email: '', collections: [], items }],
  };
  return JSON.stringify(exchange, null, 2);
}

const today = () => new Date().toISOString().slice(0, 10);
export const backupFileName = (encrypted: boolean) => `velotide-backup-${today()}${encrypted ? '.encrypted' : ''}.json`;
export const uriListFileName = () => `velotide-uris-${today()}.txt`;
export const cxfFileName = () => `velotide-cxf-${today()}.json`;

export function isEncryptedBackup(text: string): boolean {
  try {
    const json = JSON.parse(text) as { format?: unknown } | null;
    return typeof json === 'object' && json !== null && json.format === ENCRYPTED_BACKUP_FORMAT;
  } catch {
    return false;
  }
}

export async function openEncryptedBackup(text: string, password: string): Promise<unknown> {
  const file = JSON.parse(text) as Partial<Record<keyof EncryptedBackupFile, unknown>> | null;
  if (typeof file !== 'object' || file === null || file.format !== ENCRYPTED_BACKUP_FORMAT)
    throw new Error('Not an encrypted backup file');
  const { iterations, salt, data } = file;
  if (
    typeof iterations !== 'number' ||
    !Number.isInteger(iterations) ||
    iterations < MIN_BACKUP_ITERATIONS ||
    iterations > MAX_BACKUP_ITERATIONS
  ) {
    throw new DamagedBackupFileError(`unsupported iteration count ${String(iterations)}`);
  }
  if (typeof salt !== 'string' || typeof data !== 'string') throw new DamagedBackupFileError('missing salt or data');
  let saltBytes: ReturnType<typeof fromBase64>;
  try {
    saltBytes = fromBase64(salt);
  } catch {
    throw new DamagedBackupFileError('salt is not base64');
  }
  const key = await derivePasswordKey(password, saltBytes, iterations);
  try {
    return await openPayload(data, key);
  } catch {
    throw new WrongExportPasswordError();
  }
}

/**
 * Saves a text for the user. The click is handed to the host by the desktop
 * shell, which reads the blob during the click; the address is revoked at once.
 */
export function downloadText(text: string, fileName: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    URL.revokeObjectURL(url);
  }
}
