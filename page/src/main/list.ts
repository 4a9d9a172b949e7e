// The list rules of the main screen, kept pure so they can be tested alone.
import { normalizeLanguage } from '../i18n';
import { normalizeUiStyle, type UiStyle } from '../theme';
import { normalizeViewMode, type AccountRecord, type ViewMode } from './records';

export type SortOrder = 'manual' | 'service' | 'name';
export type PopupSize = 'small' | 'medium' | 'large';
export type ListViewState = 'loading' | 'list' | 'noResults' | 'unavailable' | 'empty';

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function normalizeSortOrder(value: unknown): SortOrder {
  return value === 'service' || value === 'name' ? value : 'manual';
}

export function matchesSearch(account: AccountRecord, query: string): boolean {
  const q = query.toLowerCase();
  if (q === '') return true;
  return [account.name, account.issuer, account.group].some(
    (v) => typeof v === 'string' && v.toLowerCase().includes(q),
  );
}

const collators = new Map<string, Intl.Collator>();

export function collatorFor(language: string): Intl.Collator {
  let c = collators.get(language);
  if (!c) {
    try {
      c = new Intl.Collator(language, { sensitivity: 'base', numeric: true });
    } catch {
      c = new Intl.Collator('en', { sensitivity: 'base', numeric: true });
    }
    collators.set(language, c);
  }
  return c;
}

export function sortAccounts(accounts: readonly AccountRecord[], order: SortOrder, language: string): AccountRecord[] {
  if (order !== 'service' && order !== 'name') return [...accounts];
  const c = collatorFor(language);
  const keys = accounts.map((a, index) => {
    const issuer = text(a.issuer);
    const name = text(a.name);
    return order === 'service'
      ? { a, index, first: issuer || name, second: name }
      : { a, index, first: name || issuer, second: issuer };
  });
  keys.sort((x, y) => c.compare(x.first, y.first) || c.compare(x.second, y.second) || x.index - y.index);
  return keys.map((k) => k.a);
}

export function pinnedFirst(accounts: readonly AccountRecord[]): AccountRecord[] {
  return [...accounts.filter((a) => a.pinned === true), ...accounts.filter((a) => a.pinned !== true)];
}

export interface GroupInfo {
  name: string;
  count: number;
}

export function listGroups(accounts: readonly AccountRecord[], language: string): GroupInfo[] {
  const groups = new Map<string, { count: number; rank: number }>();
  for (const a of accounts) {
    const name = text(a.group);
    if (!name) continue;
    const g = groups.get(name) ?? { count: 0, rank: Infinity };
    g.count += 1;
    if (typeof a.groupRank === 'number' && Number.isFinite(a.groupRank)) g.rank = Math.min(g.rank, a.groupRank);
    groups.set(name, g);
  }
  const c = collatorFor(language);
  return [...groups.entries()]
    .sort(([an, a], [bn, b]) => (a.rank === b.rank ? c.compare(an, bn) : a.rank < b.rank ? -1 : 1))
    .map(([name, g]) => ({ name, count: g.count }));
}

export function listViewState(counts: {
  loading: boolean;
  total: number;
  shown: number;
  failed: boolean;
  held: number;
}): ListViewState {
  if (counts.loading) return 'loading';
  if (counts.shown > 0) return 'list';
  if (counts.total > 0) return 'noResults';
  if (counts.failed || counts.held > 0) return 'unavailable';
  return 'empty';
}

/** The accounts the list shows: group filter, search, sort order, pinned first. */
export function shownAccounts(
  accounts: readonly AccountRecord[],
  filter: { group: string | null; query: string; order: SortOrder; language: string },
): AccountRecord[] {
  let list = accounts.filter((a) => filter.group === null || text(a.group) === filter.group);
  list = list.filter((a) => matchesSearch(a, filter.query));
  return pinnedFirst(sortAccounts(list, filter.order, filter.language));
}

/**
 * Whether the group filter must fall back to all accounts. Only a loaded
 * list can tell that a group has gone; an empty list while loading or locked
 * says nothing about the groups.
 */
export function groupFilterVanished(
  active: string | null,
  list: { loaded: boolean; loading: boolean; locked: boolean; accounts: readonly AccountRecord[] },
): boolean {
  if (active === null || !list.loaded || list.loading || list.locked) return false;
  if (active === '') return !list.accounts.some((a) => text(a.group) === '');
  return !list.accounts.some((a) => text(a.group) === active);
}

export interface UiPreferences {
  language: string;
  darkMode: boolean;
  uiStyle: UiStyle;
  viewMode: ViewMode;
  sortOrder: SortOrder;
  showAvatars: boolean;
  suggestions: boolean;
  popupSize: PopupSize;
}

const SIZES: readonly string[] = ['small', 'medium', 'large'];

export function settingsFromStorageChange(
  changes: Record<string, { oldValue?: unknown; newValue?: unknown }>,
  area: string,
): Partial<UiPreferences> {
  if (area !== 'local') return {};
  const patch: Partial<UiPreferences> = {};
  const has = (k: string) => Object.hasOwn(changes, k);
  const value = (k: string) => changes[k]?.newValue;
  if (has('language'))
    patch.language = normalizeLanguage(
      typeof value('language') === 'string' ? (value('language') as string) : undefined,
    );
  if (has('darkMode')) patch.darkMode = value('darkMode') === true;
  if (has('showAvatars')) patch.showAvatars = value('showAvatars') === true;
  if (has('uiStyle')) patch.uiStyle = normalizeUiStyle(value('uiStyle'));
  if (has('viewMode')) patch.viewMode = normalizeViewMode(value('viewMode'));
  if (has('popupSize') && SIZES.includes(value('popupSize') as string))
    patch.popupSize = value('popupSize') as PopupSize;
  if (has('suggestionsEnabled')) patch.suggestions = value('suggestionsEnabled') !== false;
  if (has('sortOrder')) patch.sortOrder = normalizeSortOrder(value('sortOrder'));
  return patch;
}

/**
 * The group order after dropping one chip on another: a chip dragged from
 * the left of the target lands right after it, from the right right before it.
 */
export function reorderGroupNames(names: readonly string[], dragged: string, target: string): string[] | null {
  const from = names.indexOf(dragged);
  const to = names.indexOf(target);
  if (from < 0 || to < 0 || from === to) return null;
  const rest = names.filter((n) => n !== dragged);
  const at = rest.indexOf(target);
  rest.splice(from < to ? at + 1 : at, 0, dragged);
  return rest;
}
