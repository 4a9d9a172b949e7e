// Large plain import files are read in a worker (see read-worker.ts). The
// answer: the accounts read, a refusal, or null when the page must read the
// file itself (it needs a password, or no worker could start).
import type { AccountRecord } from '../accounts/records';
import { DamagedBackupFileError, WrongExportPasswordError } from '../backup/errors';
import { ImportRejectedError, type EncryptedElsewhereApp, type ImportRejectedReason } from './errors';

export const LARGE_IMPORT_CHARS = 256 * 1024;

export interface ReadInWorker {
  usable: AccountRecord[];
  unreadable: number;
  unsupported: number;
}

type Reply = {
  id: number;
  failed?: { name: string; message: string; reason?: string };
  read?: ReadInWorker;
  rejected?: { reason: ImportRejectedReason; app?: EncryptedElsewhereApp };
  onPage?: boolean;
};

let nextId = 1;
let workersWork = typeof Worker !== 'undefined';

export function setReadWorkers(on: boolean): void {
  workersWork = on && typeof Worker !== 'undefined';
}

function openingFailure({ name, message, reason }: { name: string; message: string; reason?: string }): Error {
  if (name === 'WrongExportPasswordError') return new WrongExportPasswordError();
  if (name === 'DamagedBackupFileError') return new DamagedBackupFileError(reason ?? message);
  return new Error(message);
}

/** What opens an encrypted file in the worker: an Aegis export's vault key, or our own backup's password. */
export type Opening = { aegisKey: Uint8Array } | { backupPassword: string };

/** Reads a large file in the worker, opening it first when `opening` is given. */
export function readLargeFile(text: string, opening?: Opening): Promise<ReadInWorker | null> {
  if (!workersWork || text.length < LARGE_IMPORT_CHARS) return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./read-worker.ts', import.meta.url), { type: 'module' });
    } catch (error) {
      workersWork = false;
      console.warn('import reading worker unavailable:', error);
      return resolve(null);
    }
    const id = nextId++;
    worker.onmessage = (e: MessageEvent<Reply>) => {
      if (e.data.id !== id) return;
      worker.terminate();
      if (e.data.read) resolve(e.data.read);
      else if (e.data.rejected) reject(new ImportRejectedError(e.data.rejected.reason, e.data.rejected.app));
      else if (e.data.failed) reject(openingFailure(e.data.failed));
      else resolve(null);
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      worker.terminate();
      workersWork = false;
      console.warn('import reading worker failed; reading on the page');
      resolve(null);
    };
    worker.postMessage({ id, text, ...opening });
  });
}
