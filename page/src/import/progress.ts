// How far a long import step has come (0..1), or null when none runs. The
// screens show it; the readers report it.
export type ImportProgressListener = (done: number | null) => void;

const listeners = new Set<ImportProgressListener>();
let current: number | null = null;

export function reportImportProgress(done: number | null): void {
  current = done === null ? null : Math.max(0, Math.min(1, done));
  for (const l of listeners) l(current);
}

export function subscribeImportProgress(listener: ImportProgressListener): () => void {
  listeners.add(listener);
  listener(current);
  return () => void listeners.delete(listener);
}
