// Runs scrypt away from the window's thread, so the window keeps drawing
// while a password slot is tried.
import { scrypt } from '@noble/hashes/scrypt.js';
import { scryptParamsOk } from './scrypt';

interface KdfRequest {
  id: number;
  password: Uint8Array;
  salt: Uint8Array;
  N: number;
  r: number;
  p: number;
  length: number;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<KdfRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

scope.onmessage = (e) => {
  const { id, password, salt, N, r, p, length } = e.data;
  try {
    if (!scryptParamsOk({ N, r, p })) throw new RangeError('scrypt: parameters out of range');
    let last = 0;
    const key = scrypt(password, salt, {
      N,
      r,
      p,
      dkLen: length,
      maxmem: 128 * r * (N + p + 1) + 1024,
      onProgress: (done) => {
        if (done - last < 0.05 && done < 1) return;
        last = done;
        scope.postMessage({ id, progress: done });
      },
    });
    scope.postMessage({ id, key }, [key.buffer]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? `${error.name}: ${error.message}` : String(error) });
  }
};
