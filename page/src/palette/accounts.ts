// The palette's copy of the account list. Reading and opening a long list
// takes longer than the palette may take to show, so the opened list is kept
// between openings while it is unchanged and the vault stays open.
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, listAccounts, nextTask, VAULT_META_KEY } from '../accounts/store';
import { vaultOpen, vaultSession } from '../accounts/vault-port';
import type { AccountRecord } from '../main/records';
import { paletteRanking } from './suggest';

let kept: AccountRecord[] | null = null;
let refill: ReturnType<typeof setTimeout> | null = null;
// Bumped by every change: a read that started before it keeps nothing.
let generation = 0;

/**
 * The account list as `listAccounts` gives it, from the kept copy while the
 * stored one is unchanged: every change of it is announced to the page
 * before the write that made it answers, and drops the copy.
 */
export async function paletteAccounts({ inBackground = false } = {}): Promise<AccountRecord[]> {
  if (kept) return kept;
  const mine = generation;
  const accounts = await listAccounts();
  if (mine === generation) {
    kept = accounts;
    // Read ahead, the ranking waits a task: after reading and opening ten
    // thousand accounts it held the page still.
    if (inBackground) await nextTask();
    // What the palette ranks and searches by, worked out now rather than at an opening.
    if (kept === accounts) paletteRanking(accounts, null);
  }
  return accounts;
}

export function forgetPaletteAccounts(): void {
  kept = null;
  generation++;
  if (refill !== null) clearTimeout(refill);
  refill = null;
}

/** Reads the list ahead of the next opening, when the vault is open. */
export async function preparePaletteAccounts(): Promise<AccountRecord[] | null> {
  if (!(await vaultOpen())) return null;
  return paletteAccounts({ inBackground: true });
}

// After the list, the vault or its session changed: the copy goes at once
// (a locked vault leaves no opened accounts behind), and a new one is read
// when things have calmed down.
export function onPaletteStorageChange(changes: Record<string, unknown>, area: string): void {
  const listChanged =
    area === 'local' && (ACCOUNTS_KEY in changes || ACCOUNTS_REV_KEY in changes || VAULT_META_KEY in changes);
  if (!listChanged && !vaultSession().isSessionChange(changes, area)) return;
  forgetPaletteAccounts();
  refill = setTimeout(() => {
    refill = null;
    void preparePaletteAccounts().catch(() => null);
  }, REFILL_DELAY_MS);
}

export const REFILL_DELAY_MS = 1000;
