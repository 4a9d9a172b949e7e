// Readers of files that need a password or a binary parser. They register
// here; until one does, its files are recognised and plainly refused.
import { isObject, type ImportDetection } from './entries';

export interface ImportReaders {
  freeOtpBackup: ((bytes: Uint8Array, password: string) => Promise<ImportDetection>) | null;
  freeOtpXml: ((text: string) => ImportDetection | null) | null;
  // Opens an encrypted Aegis or 2FAS export into its plain JSON.
  encryptedAppExport: ((json: unknown, password: string) => Promise<unknown>) | null;
  // Opens our own encrypted backup into its list of accounts.
  encryptedBackup: ((text: string, password: string) => Promise<unknown>) | null;
}

const none: ImportReaders = { freeOtpBackup: null, freeOtpXml: null, encryptedAppExport: null, encryptedBackup: null };
let readers: ImportReaders = { ...none };

export function setImportReaders(next: Partial<ImportReaders>): void {
  readers = { ...readers, ...next };
}

export function resetImportReaders(): void {
  readers = { ...none };
}

export function importReaders(): Readonly<ImportReaders> {
  return readers;
}

export const ENCRYPTED_BACKUP_FORMAT = 'velotide-encrypted-backup';

export function isEncryptedBackup(text: string): boolean {
  try {
    const json: unknown = JSON.parse(text);
    return isObject(json) && json.format === ENCRYPTED_BACKUP_FORMAT;
  } catch {
    return false;
  }
}

/** The app whose password-protected export this is, if it is one we can open. */
export function encryptedAppOf(json: unknown): 'Aegis' | '2FAS' | undefined {
  if (!isObject(json)) return undefined;
  if (Object.hasOwn(json, 'header') && typeof json.db === 'string') return 'Aegis';
  const noServices = !Array.isArray(json.services) || json.services.length === 0;
  if (noServices && typeof json.servicesEncrypted === 'string' && json.servicesEncrypted !== '') return '2FAS';
  return undefined;
}
