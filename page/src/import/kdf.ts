// scrypt for a password slot: in a worker when the page can start one, in
// small slices on this thread otherwise.
import { scryptParamsOk, scryptYielding, type ScryptParams } from './scrypt';

export type Progress = (done: number) => void;

let nextId = 1;
let workersWork = typeof Worker !== 'undefined';

const cancelled = () => new DOMException('The key derivation was cancelled', 'AbortError');

function inWorker(
  password: Uint8Array,
  salt: Uint8Array,
  params: ScryptParams,
  length: number,
  onProgress?: Progress,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./kdf-worker.ts', import.meta.url), { type: 'module' });
    const id = nextId++;
    // Ending the worker is what frees the core: the derivation has no pause point.
    const onAbort = () => {
      done();
      reject(cancelled());
    };
    const done = () => {
      signal?.removeEventListener('abort', onAbort);
      worker.terminate();
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    worker.onmessage = (e: MessageEvent<{ id: number; key?: Uint8Array; progress?: number; error?: string }>) => {
      if (e.data.id !== id) return;
      if (e.data.progress !== undefined) return onProgress?.(e.data.progress);
      done();
      if (e.data.key) resolve(e.data.key);
      else reject(new Error(e.data.error ?? 'scrypt failed'));
    };
    // A worker that cannot start (no module workers, a policy) reports here.
    worker.onerror = (e) => {
      e.preventDefault?.();
      done();
      reject(Object.assign(new Error('worker failed'), { workerFailed: true }));
    };
    worker.postMessage({ id, password, salt, ...params, length });
  });
}

export async function deriveScrypt(
  password: Uint8Array,
  salt: Uint8Array,
  params: ScryptParams,
  length: number,
  onProgress?: Progress,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  if (!scryptParamsOk(params)) throw new RangeError('scrypt: parameters out of range');
  if (signal?.aborted) throw cancelled();
  if (workersWork) {
    try {
      return await inWorker(password, salt, params, length, onProgress, signal);
    } catch (error) {
      if (!(error as { workerFailed?: boolean }).workerFailed) throw error;
      workersWork = false;
      console.warn('scrypt worker unavailable; deriving on the page');
    }
  }
  // On this thread the library stops when its progress report throws.
  return scryptYielding(password, salt, params, length, (done) => {
    if (signal?.aborted) throw cancelled();
    onProgress?.(done);
  });
}

/** For tests: derive on this thread. */
export function setKdfWorkers(on: boolean): void {
  workersWork = on && typeof Worker !== 'undefined';
}
