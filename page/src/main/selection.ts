// The selection mode's state and the texts it shows.
import type { AccountRecord } from './records';
import { accountLabel } from './row';

export interface Selection {
  ids: ReadonlySet<string>;
  /** A group the selection was started to fill. */
  target: string | null;
}

export function startSelection(ids: readonly string[] = [], target: string | null = null): Selection {
  return { ids: new Set(ids), target };
}

export function toggleSelected(selection: Selection, id: string): Selection {
  const ids = new Set(selection.ids);
  if (!ids.delete(id)) ids.add(id);
  return { ...selection, ids };
}

export function allShownSelected(selection: Selection, shown: readonly AccountRecord[]): boolean {
  return shown.length > 0 && shown.every((a) => selection.ids.has(a.id));
}

/** "Select all" adds every shown row; "Select none" takes the shown rows out. */
export function toggleAllShown(selection: Selection, shown: readonly AccountRecord[]): Selection {
  const ids = new Set(selection.ids);
  const every = allShownSelected(selection, shown);
  for (const a of shown) every ? ids.delete(a.id) : ids.add(a.id);
  return { ...selection, ids };
}

/** The selected accounts, in list order. */
export function selectedAccounts(selection: Selection, accounts: readonly AccountRecord[]): AccountRecord[] {
  return accounts.filter((a) => selection.ids.has(a.id));
}

export const LISTED_LABELS = 5;

/** The first labels joined, then " +" and how many more. */
export function listedLabels(accounts: readonly AccountRecord[]): string {
  const text = accounts.slice(0, LISTED_LABELS).map(accountLabel).join(', ');
  const more = accounts.length - LISTED_LABELS;
  return more > 0 ? `${text} +${more}` : text;
}

export function selectionStatus(selection: Selection, t: (key: string, ...args: unknown[]) => string): string {
  if (selection.target !== null && selection.ids.size === 0) return t('select.pickFor', selection.target);
  return t('select.count', selection.ids.size);
}
