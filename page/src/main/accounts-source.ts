// The reads of the stored account list that the main screen needs: a narrow
// stand-in until the account store lands, on the same storage keys.
import type { AccountRecord } from './records';

export const ACCOUNTS_KEY = 'velotide_accounts';
export const ACCOUNTS_REV_KEY = 'velotide_accounts_rev';
export const ACTIVE_GROUP_KEY = 'activeGroup';

export class VaultLockedError extends Error {
  constructor() {
    super('Vault is locked');
    this.name = 'VaultLockedError';
  }
}

interface Area {
  get(keys: string | string[] | null): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<void>;
  remove(keys: string | string[]): Promise<void>;
}

function area(name: 'local' | 'session'): Area {
  const chrome = (globalThis as { chrome?: { storage?: Record<string, Area> } }).chrome;
  const a = chrome?.storage?.[name];
  if (!a) throw new Error('storage unavailable');
  return a;
}

export function isPlainRecord(value: unknown): value is AccountRecord {
  return typeof value === 'object' && value !== null && typeof (value as { secret?: unknown }).secret === 'string' && typeof (value as { id?: unknown }).id === 'string';
}

export function isEncryptedRecord(value: unknown): boolean {
  return typeof value === 'object' && value !== null && typeof (value as { enc?: unknown }).enc === 'string';
}

let held = { count: 0, encrypted: 0 };

export async function readRawAccounts(): Promise<unknown> {
  return (await area('local').get(ACCOUNTS_KEY))[ACCOUNTS_KEY];
}

/** The accounts this device can show; other records are held and counted. */
export async function listAccounts(): Promise<AccountRecord[]> {
  const local = area('local');
  const stored = await local.get([ACCOUNTS_KEY, 'vault_meta']);
  const raw = stored[ACCOUNTS_KEY];
  if (raw === undefined) {
    held = { count: 0, encrypted: 0 };
    return [];
  }
  if (!Array.isArray(raw)) throw new Error('The stored account list is not a list');
  const accounts: AccountRecord[] = [];
  let count = 0;
  let encrypted = 0;
  for (const r of raw) {
    if (isPlainRecord(r)) accounts.push(r);
    else {
      count += 1;
      if (isEncryptedRecord(r)) encrypted += 1;
    }
  }
  held = { count, encrypted };
  return accounts;
}

export function heldCount(): number {
  return held.count;
}

export function heldEncryptedCount(): number {
  return held.encrypted;
}

export function isAccountsChange(areaName: string, changes: Record<string, unknown>): boolean {
  return areaName === 'local' && Object.hasOwn(changes, ACCOUNTS_KEY);
}

export async function readActiveGroup(): Promise<string | null> {
  try {
    const session = (await area('session').get(ACTIVE_GROUP_KEY))[ACTIVE_GROUP_KEY];
    if (typeof session === 'string') return session;
  } catch {
    // Read failures count as no value.
  }
  try {
    const local = await area('local').get([ACTIVE_GROUP_KEY, 'vault_meta']);
    if (local.vault_meta !== undefined) return null;
    return typeof local[ACTIVE_GROUP_KEY] === 'string' ? (local[ACTIVE_GROUP_KEY] as string) : null;
  } catch {
    return null;
  }
}

export async function writeActiveGroup(group: string | null): Promise<void> {
  try {
    const local = area('local');
    const vault = (await local.get('vault_meta')).vault_meta !== undefined;
    if (group === null) {
      await local.remove(ACTIVE_GROUP_KEY);
      await area('session').remove(ACTIVE_GROUP_KEY);
    } else if (vault) {
      await local.remove(ACTIVE_GROUP_KEY);
      await area('session').set({ [ACTIVE_GROUP_KEY]: group });
    } else {
      await local.set({ [ACTIVE_GROUP_KEY]: group });
    }
  } catch {
    // The filter is a convenience; a failed write only forgets it.
  }
}
