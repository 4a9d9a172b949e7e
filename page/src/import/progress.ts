// How far a long import step has come (0..1), or null when none runs, and
// whether the person can cancel it. The screens show it; the readers report it.
export type ImportProgressListener = (done: number | null, cancellable: boolean) => void;

const listeners = new Set<ImportProgressListener>();
let current: number | null = null;
let cancelCurrent: (() => void) | null = null;

const notify = () => {
  for (const l of listeners) l(current, cancelCurrent !== null);
};

export function reportImportProgress(done: number | null): void {
  current = done === null ? null : Math.max(0, Math.min(1, done));
  notify();
}

export function subscribeImportProgress(listener: ImportProgressListener): () => void {
  listeners.add(listener);
  listener(current, cancelCurrent !== null);
  return () => void listeners.delete(listener);
}

/** Runs a step that the progress bar's Cancel can stop: `signal` aborts when it is pressed. */
export async function cancellableImportStep<T>(work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const cancel = () => controller.abort();
  cancelCurrent = cancel;
  notify();
  try {
    return await work(controller.signal);
  } finally {
    if (cancelCurrent === cancel) cancelCurrent = null;
    notify();
  }
}

/** The progress bar's Cancel. */
export function cancelImportStep(): void {
  cancelCurrent?.();
}

export const isCancelledStep = (error: unknown): boolean => (error as { name?: unknown } | null)?.name === 'AbortError';
