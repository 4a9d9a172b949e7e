// Reading an import file: recognise its kind, ask for a password when it
// needs one, and merge its entries into the account list.
import { importAccounts, mergeImportedAccounts, type ImportResult } from '../accounts/operations';
import type { AccountRecord } from '../accounts/records';
import { isCxf, readCxf } from './cxf';
import { detectImportFormat, isEncryptedMaFile } from './detect';
import type { ImportDetection } from './entries';
import { openAegisDb, unlockAegisVault } from './encrypted-apps';
import { ImportRejectedError } from './errors';
import { FreeOtpBackupReader, FreeOtpXmlReader, isFreeOtpBackup, looksLikeFreeOtpXml } from './freeotp';
import { isCancelledStep } from './progress';
import { LARGE_IMPORT_CHARS, readLargeFile } from './read-large';
import { encryptedAppOf, isEncryptedBackup, openEncryptedAppExport } from './readers';
import { openEncryptedBackup } from '../backup/files';

export type PasswordApp = 'FreeOTP' | 'Aegis' | '2FAS';

/** Answers the typed password, or nothing when the person cancelled. */
export type AskPassword = (app?: PasswordApp) => Promise<string | null | undefined> | string | null | undefined;

export interface ImportStart {
  unreadable: number;
  unsupported: number;
  recognised?: boolean;
}

export interface DispatchedImport {
  entries: unknown;
  from: ImportStart;
  // Set when the entries were already read into accounts (a large file, in a worker).
  accounts?: AccountRecord[];
}

const fromDetection = (d: ImportDetection): DispatchedImport => ({
  entries: d.entries,
  from: { unreadable: d.unreadable, unsupported: d.unsupported, recognised: d.recognised },
});

// Enough of the file for the first-bytes test, without reading all of it.
const HEAD_BYTES = 64;

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

export async function ImportDispatcher(
  text: string,
  askPassword: AskPassword,
  fileName?: string,
  file?: Blob,
): Promise<DispatchedImport | null> {
  if (file && isFreeOtpBackup(await bytesOf(file.slice(0, HEAD_BYTES)))) {
    const password = await askPassword('FreeOTP');
    if (!password) return null;
    return fromDetection(await FreeOtpBackupReader(await bytesOf(file), password));
  }
  if (looksLikeFreeOtpXml(text)) {
    const detection = FreeOtpXmlReader(text);
    if (detection) return fromDetection(detection);
  }
  if (isEncryptedMaFile(text, fileName)) throw new ImportRejectedError('steam-encrypted');
  // An empty file holds no accounts; it is no file of an unknown kind.
  if (text.trim() === '') return { entries: [], from: { unreadable: 0, unsupported: 0, recognised: true } };
  // A large file is read away from the window; what needs a password or is
  // our own backup comes back to be read here.
  const read = await readLargeFile(text);
  if (read)
    return {
      entries: read.usable,
      accounts: read.usable,
      from: { unreadable: read.unreadable, unsupported: read.unsupported, recognised: true },
    };
  if (isCxf(text)) {
    const { accounts, unreadable, unsupported } = readCxf(text);
    return { entries: accounts, from: { unreadable, unsupported } };
  }
  if (!isEncryptedBackup(text)) {
    let json: unknown;
    try {
      json = JSON.parse(text);
    } catch {
      throw new ImportRejectedError('unknown-format');
    }
    const app = encryptedAppOf(json);
    if (app) {
      const password = await askPassword(app);
      if (!password) return null;
      try {
        if (app === 'Aegis' && text.length >= LARGE_IMPORT_CHARS) {
          // A large vault is opened and read in the worker: parsing and
          // reading ten thousand entries here held the window still.
          const key = await unlockAegisVault(json, password);
          const read = await readLargeFile(text, { aegisKey: key });
          if (read)
            return {
              entries: read.usable,
              accounts: read.usable,
              from: { unreadable: read.unreadable, unsupported: read.unsupported, recognised: true },
            };
          json = await openAegisDb(json as Record<string, unknown>, key);
        } else json = await openEncryptedAppExport(json, password);
      } catch (error) {
        // Cancelled from the progress bar: ends like a cancelled password question.
        if (isCancelledStep(error)) return null;
        throw error;
      }
    }
    try {
      return fromDetection(detectImportFormat(json));
    } catch (error) {
      if (error instanceof ImportRejectedError) throw error;
      throw new ImportRejectedError('unknown-format');
    }
  }
  const password = await askPassword();
  if (!password) return null;
  // A large backup is opened and read in the worker.
  const large = await readLargeFile(text, { backupPassword: password });
  if (large)
    return {
      entries: large.usable,
      accounts: large.usable,
      from: { unreadable: large.unreadable, unsupported: large.unsupported },
    };
  return { entries: await openEncryptedBackup(text, password), from: { unreadable: 0, unsupported: 0 } };
}

/** Imports a file's accounts; null when a password question was cancelled. */
export async function runImport(
  text: string,
  askPassword: AskPassword,
  fileName?: string,
  file?: Blob,
): Promise<ImportResult | null> {
  const dispatched = await ImportDispatcher(text, askPassword, fileName, file);
  if (!dispatched) return null;
  if (dispatched.accounts) return mergeImportedAccounts(dispatched.accounts, dispatched.from);
  return importAccounts(dispatched.entries, dispatched.from);
}
