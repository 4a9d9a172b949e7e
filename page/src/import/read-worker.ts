// Reads a large plain import file away from the window's thread: parsing,
// recognising and normalising ten thousand entries would otherwise hold the
// window still. Files that need a password, or our own backups, go back to
// the page; an encrypted Aegis export comes again with its vault key, and our
// own encrypted backup with its password, and they are opened and read here.
import { DamagedBackupFileError } from '../backup/errors';
import { openEncryptedBackup } from '../backup/files';
import { isCxf, readCxf } from './cxf';
import { detectImportFormat } from './detect';
import { openAegisDb } from './encrypted-apps';
import { entriesToAccounts } from './entries';
import { ImportRejectedError } from './errors';
import { tooLargeToKeep } from './limits';
import { encryptedAppOf, ENCRYPTED_BACKUP_FORMAT } from './readers';

const scope = self as unknown as {
  onmessage:
    ((e: MessageEvent<{ id: number; text: string; aegisKey?: Uint8Array; backupPassword?: string }>) => void) | null;
  postMessage(message: unknown): void;
};

function read(id: number, text: string, json: unknown): void {
  try {
    // The same order as on the page: an exchange file before any other JSON.
    const detection = isCxf(text)
      ? (({ accounts, unreadable, unsupported }) => ({ entries: accounts, unreadable, unsupported, recognised: true }))(
          readCxf(text),
        )
      : detectImportFormat(json);
    const { usable, unreadable, unsupported } = entriesToAccounts(detection);
    // Said here, before the list is merged and sent to the host for nothing.
    if (tooLargeToKeep(usable)) return scope.postMessage({ id, rejected: { reason: 'too-large' } });
    scope.postMessage({ id, read: { usable, unreadable, unsupported } });
  } catch (error) {
    if (error instanceof ImportRejectedError)
      scope.postMessage({ id, rejected: { reason: error.reason, app: error.app } });
    else scope.postMessage({ id, rejected: { reason: 'unknown-format' } });
  }
}

// A failure of opening a file, as the page throws it again.
const failed = (id: number, error: unknown) =>
  scope.postMessage({
    id,
    failed: {
      name: error instanceof Error ? error.name : 'Error',
      message: error instanceof Error ? error.message : String(error),
      reason: error instanceof DamagedBackupFileError ? error.reason : undefined,
    },
  });

scope.onmessage = (e) => {
  const { id, text, aegisKey, backupPassword } = e.data;
  if (backupPassword !== undefined) {
    // Our own encrypted backup, with the password the page was given.
    openEncryptedBackup(text, backupPassword).then(
      (entries) => {
        if (!Array.isArray(entries)) return failed(id, new Error('Invalid format'));
        const { usable, unreadable, unsupported } = entriesToAccounts({
          entries,
          unreadable: 0,
          unsupported: 0,
          recognised: true,
        });
        if (tooLargeToKeep(usable)) return scope.postMessage({ id, rejected: { reason: 'too-large' } });
        scope.postMessage({ id, read: { usable, unreadable, unsupported } });
      },
      (error: unknown) => failed(id, error),
    );
    return;
  }
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return scope.postMessage({ id, rejected: { reason: 'unknown-format' } });
  }
  if (aegisKey) {
    // An encrypted Aegis export whose vault key the page has derived: its
    // vault is opened and read here.
    if (encryptedAppOf(json) !== 'Aegis') return scope.postMessage({ id, onPage: true });
    openAegisDb(json as Record<string, unknown>, aegisKey).then(
      (opened) => read(id, text, opened),
      (error: unknown) => failed(id, error),
    );
    return;
  }
  const isOwnEncrypted =
    json !== null && typeof json === 'object' && (json as { format?: unknown }).format === ENCRYPTED_BACKUP_FORMAT;
  if (isOwnEncrypted || encryptedAppOf(json)) return scope.postMessage({ id, onPage: true });
  read(id, text, json);
};
