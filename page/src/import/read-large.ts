// Large plain import files are read in a worker (see read-worker.ts). The
// answer: the accounts read, a refusal, or null when the page must read the
// file itself (it needs a password, or no worker could start).
import type { AccountRecord } from '../accounts/records';
import { DamagedBackupFileError } from '../backup/errors';
import { ImportRejectedError, type EncryptedElsewhereApp, type ImportRejectedReason } from './errors';

export const LARGE_IMPORT_CHARS = 256 * 1024;

export interface ReadInWorker {
  usable: AccountRecord[];
  unreadable: number;
  unsupported: number;
}

type Reply = {
  id: number;
  damaged?: string;
  read?: ReadInWorker;
  rejected?: { reason: ImportRejectedReason; app?: EncryptedElsewhereApp };
  onPage?: boolean;
};

let nextId = 1;
let workersWork = typeof Worker !== 'undefined';

export function setReadWorkers(on: boolean): void {
  workersWork = on && typeof Worker !== 'undefined';
}

/**
 * Reads a large file in the worker; `aegisKey`: the vault key of an encrypted
 * Aegis export, whose vault the worker then opens.
 */
export function readLargeFile(text: string, aegisKey?: Uint8Array): Promise<ReadInWorker | null> {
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
      else if (e.data.damaged !== undefined) reject(new DamagedBackupFileError(e.data.damaged));
      else resolve(null);
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      worker.terminate();
      workersWork = false;
      console.warn('import reading worker failed; reading on the page');
      resolve(null);
    };
    worker.postMessage({ id, text, aegisKey });
  });
}
