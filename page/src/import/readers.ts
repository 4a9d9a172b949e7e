// What tells the password-protected files apart before their readers open them.
import { DamagedBackupFileError } from '../backup/errors';
import { isObject } from './entries';
import { encryptedFormatOf } from './formats';

export { ENCRYPTED_BACKUP_FORMAT, isEncryptedBackup } from '../backup/files';

/** The app whose password-protected export this is, if it is one we can open. */
export function encryptedAppOf(json: unknown): 'Aegis' | '2FAS' | undefined {
  if (!isObject(json)) return undefined;
  return encryptedFormatOf(json)?.label as 'Aegis' | '2FAS' | undefined;
}

/** The plain export of another app's password-protected one. */
export async function openEncryptedAppExport(json: unknown, password: string): Promise<unknown> {
  const format = isObject(json) ? encryptedFormatOf(json) : undefined;
  if (!format?.decrypt) throw new DamagedBackupFileError('not an encrypted Aegis or 2FAS backup');
  return format.decrypt(json as Record<string, unknown>, password);
}
