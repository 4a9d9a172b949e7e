// What the camera scanner shows: its states and what a scan added.
export type ScanBatch = { index: number; total: number };
export interface ScanOutcome {
  added: number;
  updated: number;
  skipped: number;
  total: number;
  unsupported: number;
}

export type ScanState =
  | { kind: 'image' }
  | { kind: 'starting' }
  | { kind: 'scanning' }
  | { kind: 'denied' }
  | { kind: 'noCamera' }
  | { kind: 'busy' }
  | { kind: 'locked' }
  | { kind: 'error'; title?: string; body: string; translated?: boolean }
  | { kind: 'added'; outcome: ScanOutcome; group?: string; batch?: ScanBatch };

export interface Embedded {
  mode?: 'image';
  onClose: () => void;
}

export const WAITING_HINT_MS = 1200;

/** The state a failed camera request leads to. */
export function cameraFailureState(error: unknown): ScanState {
  const name = (error as { name?: unknown } | null)?.name;
  if (error instanceof TypeError || name === 'TypeError') return { kind: 'noCamera' };
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return { kind: 'denied' };
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return { kind: 'noCamera' };
    case 'NotReadableError':
    case 'TrackStartError':
    case 'AbortError':
      return { kind: 'busy' };
  }
  console.error('Could not start the camera:', error);
  return { kind: 'error', body: 'scan.errorBody' };
}
