// The readers of password-protected and binary import files, registered at
// the page's start.
import { openEncryptedAppExport } from './encrypted-apps';
import { FreeOtpBackupReader, FreeOtpXmlReader } from './freeotp';
import { setImportReaders } from './readers';

export function registerImportReaders(): void {
  setImportReaders({
    freeOtpBackup: FreeOtpBackupReader,
    freeOtpXml: FreeOtpXmlReader,
    encryptedAppExport: openEncryptedAppExport,
  });
}
