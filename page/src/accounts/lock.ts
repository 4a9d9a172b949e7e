// Named exclusive locks and retried storage steps.
import { sleep } from './storage-areas';

interface LockManagerLike {
  request<T>(name: string, callback: () => Promise<T>): Promise<T>;
}

function webLocks(): LockManagerLike | null {
  const locks = (globalThis.navigator as { locks?: { request?: unknown } } | undefined)?.locks;
  return locks && typeof locks.request === 'function' ? (locks as LockManagerLike) : null;
}

// Without Web Locks: each call waits for the previous one of its name to settle.
const chains = new Map<string, Promise<void>>();

export function withLock<T>(name: string, fn: () => Promise<T> | T): Promise<T> {
  const locks = webLocks();
  if (locks) return locks.request(name, async () => fn());
  const previous = chains.get(name) ?? Promise.resolve();
  const run = previous.then(() => fn());
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(name, settled);
  void settled.then(() => {
    if (chains.get(name) === settled) chains.delete(name);
  });
  return run;
}

export const ACCOUNTS_LOCK = 'velotide-accounts';

export function withAccountsLock<T>(fn: () => Promise<T> | T): Promise<T> {
  return withLock(ACCOUNTS_LOCK, fn);
}

/** The host's refusal of a write that would make the stored data larger than it keeps. */
export function isStoreLimitRefusal(error: unknown): boolean {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return /bytes is more than the limit of \d+ MiB/.test(text);
}

export async function withRetries<T>(fn: () => Promise<T> | T, tries = 3, delay = 1000): Promise<T> {
  for (let attempt = 0; attempt < tries; attempt++) {
    try {
      return await fn();
    } catch (error) {
      // The same data is refused again however often it is sent.
      if (attempt === tries - 1 || isStoreLimitRefusal(error)) throw error;
      await sleep(delay * (attempt + 1));
    }
  }
  throw new Error('Max retries exceeded');
}
