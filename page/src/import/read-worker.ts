// Reads a large plain import file away from the window's thread: parsing,
// recognising and normalising ten thousand entries would otherwise hold the
// window still. Files that need a password, or our own backups, go back to
// the page.
import { isCxf, readCxf } from './cxf';
import { detectImportFormat } from './detect';
import { entriesToAccounts } from './entries';
import { ImportRejectedError } from './errors';
import { tooLargeToKeep } from './limits';
import { encryptedAppOf, ENCRYPTED_BACKUP_FORMAT } from './readers';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<{ id: number; text: string }>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (e) => {
  const { id, text } = e.data;
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return scope.postMessage({ id, rejected: { reason: 'unknown-format' } });
  }
  const isOwnEncrypted = json !== null && typeof json === 'object' && (json as { format?: unknown }).format === ENCRYPTED_BACKUP_FORMAT;
  if (isOwnEncrypted || encryptedAppOf(json)) return scope.postMessage({ id, onPage: true });
  try {
    // The same order as on the page: an exchange file before any other JSON.
    const detection = isCxf(text)
      ? (({ accounts, unreadable, unsupported }) => ({ entries: accounts, unreadable, unsupported, recognised: true }))(readCxf(text))
      : detectImportFormat(json);
    const { usable, unreadable, unsupported } = entriesToAccounts(detection);
    // Said here, before the list is merged and sent to the host for nothing.
    if (tooLargeToKeep(usable)) return scope.postMessage({ id, rejected: { reason: 'too-large' } });
    scope.postMessage({ id, read: { usable, unreadable, unsupported } });
  } catch (error) {
    if (error instanceof ImportRejectedError) scope.postMessage({ id, rejected: { reason: error.reason, app: error.app } });
    else scope.postMessage({ id, rejected: { reason: 'unknown-format' } });
  }
};
