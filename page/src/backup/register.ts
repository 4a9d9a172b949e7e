// Our own password-protected backup, as the import reads it.
import { setImportReaders } from '../import/readers';
import { openEncryptedBackup } from './files';

export function registerBackupReader(): void {
  setImportReaders({ encryptedBackup: openEncryptedBackup });
}
