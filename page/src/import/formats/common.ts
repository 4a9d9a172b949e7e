// What the format modules share: the shape of one, and small readers of
// loosely typed JSON.
import { isObject, type ImportDetection } from '../entries';

/** One app's export file: how to tell it apart, and how to read it. */
export interface ImportFormat {
  id: string;
  /** The app's name, as messages about its files say it. */
  label: string;
  /** Whether the parsed file looks like this app's export. */
  sniff(json: Record<string, unknown>): boolean;
  /** Its entries; throws ImportRejectedError for a file it cannot read. */
  read(json: Record<string, unknown>): ImportDetection;
  /** Whether it is this app's password-protected export... */
  encrypted?(json: Record<string, unknown>): boolean;
  /** ...and its plain export, opened with the password. */
  decrypt?(json: Record<string, unknown>, password: string): Promise<Record<string, unknown>>;
}

export const has = (o: object, key: string) => Object.hasOwn(o, key);
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export const found = (entries: unknown[]): ImportDetection => ({
  entries,
  unreadable: 0,
  unsupported: 0,
  recognised: true,
});

// Group names by their key, for files that refer to groups by id.
export function groupNames(groups: unknown, key: string): Map<unknown, unknown> {
  const names = new Map<unknown, unknown>();
  for (const g of list(groups)) if (isObject(g) && !names.has(g[key])) names.set(g[key], g.name);
  return names;
}

export function looksLikeAccount(x: unknown): boolean {
  if (!isObject(x)) return false;
  return (
    (typeof x.id === 'string' && typeof x.createdAt === 'number') ||
    (typeof x.label === 'string' && typeof x.type === 'string') ||
    (typeof x.kind === 'string' && x.timer !== undefined) ||
    typeof x.uri === 'string'
  );
}

export const STEAM_SCHEME = /^steam:\/\//i;
// A TOTP link with nothing (or only "/") between its type and its query.
export const UNLABELLED_TOTP = /^(otpauth:\/\/totp)\/?(?=\?|$)/i;
