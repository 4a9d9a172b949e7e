// What tells the password-protected files apart before their readers open them.
import { isObject } from './entries';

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
