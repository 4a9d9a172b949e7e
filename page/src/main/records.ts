export type { AccountRecord } from '../accounts/records';

export type ViewMode = 'normal' | 'compact' | 'hidden';

export function normalizeViewMode(value: unknown): ViewMode {
  return value === 'compact' || value === 'hidden' ? value : 'normal';
}
