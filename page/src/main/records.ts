// The account record as the list shows it.
export interface AccountRecord {
  id: string;
  name: string;
  issuer: string;
  secret: string;
  algorithm: 'SHA1' | 'SHA256' | 'SHA512';
  digits: number;
  period: number;
  createdAt: number;
  type?: 'steam';
  color?: string;
  group?: string;
  groupRank?: number;
  pinned?: boolean;
}

export type ViewMode = 'normal' | 'compact' | 'hidden';

export function normalizeViewMode(value: unknown): ViewMode {
  return value === 'compact' || value === 'hidden' ? value : 'normal';
}
