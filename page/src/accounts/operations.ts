// The only operations that change the account list; each is one transaction.
import { entriesToAccounts, normalizeImportEntry } from '../import/entries';
import { collectRetiredIdentities, retireRecords, type RetiredIdentities } from './marks';
import { canonicalSecret, isRecordObject, type AccountRecord } from './records';
import { decryptRecords, listAccounts, runAccountTransaction } from './store';

export interface AddResult {
  added: number;
  skipped: number;
  total: number;
  updated: number;
}

export interface ImportResult {
  added: number;
  updated: number;
  alreadyHere: number;
  unreadable: number;
  unsupported: number;
}

export interface RestoreResult {
  added: number;
  skipped: number;
  unreadable: number;
}

export interface GroupUndoEntry {
  id: string;
  group?: string;
  groupRank?: number;
}

export const BATCH_WINDOW_MS = 15 * 60_000;

// A standard account arriving again as Steam becomes Steam; nothing else changes it.
export function steamUpgrade(stored: AccountRecord, arriving: AccountRecord): AccountRecord | null {
  if (arriving.type !== 'steam' || stored.type === 'steam') return null;
  return { ...stored, type: 'steam', algorithm: arriving.algorithm, digits: arriving.digits, period: arriving.period };
}

export interface Merge {
  accounts: AccountRecord[];
  accepted: AccountRecord[];
  added: number;
  updated: number;
}

export function mergeAccounts(
  arriving: readonly AccountRecord[],
  existing: readonly AccountRecord[],
  storedRecords: readonly unknown[],
  suffix: string,
): Merge {
  const index = new Map<string, { fresh: boolean; at: number }>();
  existing.forEach((a, at) => {
    const key = canonicalSecret(a.secret);
    if (!index.has(key)) index.set(key, { fresh: false, at });
  });
  // Held records keep their ids reserved.
  const taken = new Set<unknown>(existing.map((a) => a.id));
  for (const r of storedRecords) if (isRecordObject(r)) taken.add((r as { id?: unknown }).id);
  const accepted: AccountRecord[] = [];
  const current = [...existing];
  const upgraded = new Set<number>();
  for (const account of arriving) {
    const key = canonicalSecret(account.secret);
    const hit = index.get(key);
    if (hit) {
      const list = hit.fresh ? accepted : current;
      const up = steamUpgrade(list[hit.at], account);
      if (up) {
        list[hit.at] = up;
        if (!hit.fresh) upgraded.add(hit.at);
      }
      continue;
    }
    index.set(key, { fresh: true, at: accepted.length });
    let id = account.id;
    if (taken.has(id)) {
      id = `${account.id}-${suffix}`;
      for (let n = 2; taken.has(id); n++) id = `${account.id}-${suffix}-${n}`;
    }
    taken.add(id);
    accepted.push(id === account.id ? account : { ...account, id });
  }
  return { accounts: [...accepted, ...current], accepted, added: accepted.length, updated: upgraded.size };
}

export function addAccount(account: AccountRecord): Promise<boolean> {
  return runAccountTransaction((accounts) => {
    const key = canonicalSecret(account.secret);
    const at = accounts.findIndex((a) => canonicalSecret(a.secret) === key);
    if (at < 0) return { accounts: [account, ...accounts], result: true };
    const up = steamUpgrade(accounts[at], account);
    if (!up) return { accounts: null, result: false };
    const next = [...accounts];
    next[at] = up;
    return { accounts: next, result: true };
  });
}

function isRecent(createdAt: unknown, now: number): boolean {
  const t = typeof createdAt === 'number' && Number.isFinite(createdAt) ? createdAt : 0;
  return now - t <= BATCH_WINDOW_MS;
}

export function addAccounts(
  accounts: readonly AccountRecord[],
  { continuesBatch = false }: { continuesBatch?: boolean } = {},
): Promise<AddResult> {
  return runAccountTransaction((existing, records) => {
    const m = mergeAccounts(accounts, existing, records, 'added');
    let list = m.accounts;
    if (continuesBatch) {
      // Later codes of one export go after the earlier codes' accounts.
      const rest = m.accounts.slice(m.added);
      const now = Date.now();
      let lead = 0;
      while (lead < rest.length && isRecent(rest[lead].createdAt, now)) lead++;
      if (lead > 0) list = [...rest.slice(0, lead), ...m.accepted, ...rest.slice(lead)];
    }
    const total = accounts.length;
    return {
      accounts: list,
      result: { added: m.added, skipped: total - m.added - m.updated, total, updated: m.updated },
    };
  });
}

export async function importAccounts(
  entries: unknown,
  options: { unreadable?: number; unsupported?: number; recognised?: boolean } = {},
): Promise<ImportResult> {
  if (!Array.isArray(entries)) throw new Error('Invalid format');
  const { usable, unreadable, unsupported } = entriesToAccounts({
    entries,
    unreadable: options.unreadable ?? 0,
    unsupported: options.unsupported ?? 0,
    recognised: options.recognised ?? true,
  });
  return mergeImportedAccounts(usable, { unreadable, unsupported });
}

/** Merges accounts an import has already read (each normalised) into the list. */
export async function mergeImportedAccounts(
  usable: readonly AccountRecord[],
  { unreadable, unsupported }: { unreadable: number; unsupported: number },
): Promise<ImportResult> {
  if (usable.length === 0) return { added: 0, updated: 0, alreadyHere: 0, unreadable, unsupported };
  return runAccountTransaction((existing, records) => {
    const m = mergeAccounts(usable, existing, records, 'imported');
    return {
      accounts: m.accounts,
      result: {
        added: m.added,
        updated: m.updated,
        alreadyHere: usable.length - m.added - m.updated,
        unreadable,
        unsupported,
      },
    };
  });
}

export async function restoreRecords(records: readonly unknown[]): Promise<RestoreResult> {
  const { accounts, held } = await decryptRecords(records);
  const accepted: AccountRecord[] = [];
  let refused = 0;
  accounts.forEach((account, i) => {
    const outcome = normalizeImportEntry(account, i);
    if ('account' in outcome) accepted.push(outcome.account);
    else refused++;
  });
  const unreadable = held.length + refused;
  if (accepted.length === 0) return { added: 0, skipped: 0, unreadable };
  return runAccountTransaction((existing, stored) => {
    // A restore only adds: existing accounts are kept exactly as they are.
    const m = mergeAccounts(accepted, existing, stored, 'restored');
    return {
      accounts: [...m.accepted, ...existing],
      result: { added: m.added, skipped: accepted.length - m.added, unreadable },
    };
  });
}

export async function updateAccount(id: string, patch: Partial<AccountRecord>): Promise<boolean> {
  let retired: RetiredIdentities | null = null;
  return runAccountTransaction(
    (accounts, records, seedOf) => {
      retired = null;
      const at = accounts.findIndex((a) => a.id === id);
      if (at < 0) return { accounts: null, result: false };
      const old = accounts[at];
      const updated: Record<string, unknown> = { ...old, ...patch };
      const trimmed = (g: unknown) => (typeof g === 'string' ? g.trim() : '');
      if ('group' in patch && trimmed(patch.group) !== trimmed(old.group) && !('groupRank' in patch)) {
        delete updated.groupRank;
      }
      for (const key of Object.keys(patch)) if (patch[key] === undefined) delete updated[key];
      const next = [...accounts];
      next[at] = updated as AccountRecord;
      const before = canonicalSecret(old.secret);
      if (canonicalSecret(updated.secret) !== before) retired = collectRetiredIdentities(records, seedOf, id, before);
      return { accounts: next, result: true };
    },
    { beforeSave: () => (retired ? retireRecords(retired) : undefined) },
  );
}

export async function deleteAccount(id: string): Promise<void> {
  let retired: RetiredIdentities | null = null;
  await runAccountTransaction<void>(
    (accounts, records, seedOf) => {
      retired = null;
      const account = accounts.find((a) => a.id === id);
      const stored = records.some((r) => isRecordObject(r) && (r as { id?: unknown }).id === id);
      if (!account && !stored) return { accounts: null, result: undefined };
      retired = collectRetiredIdentities(records, seedOf, id, account ? canonicalSecret(account.secret) : undefined);
      return { accounts: accounts.filter((a) => a.id !== id), result: undefined };
    },
    { allowShrink: true, beforeSave: () => (retired ? retireRecords(retired) : undefined) },
  );
}

export async function deleteAccounts(ids: readonly string[]): Promise<number> {
  let retired: RetiredIdentities | null = null;
  return runAccountTransaction(
    (accounts, records, seedOf) => {
      retired = null;
      const wanted = new Set(ids);
      const gone = accounts.filter((a) => wanted.has(a.id));
      if (gone.length === 0) return { accounts: null, result: 0 };
      const all = gone.map((a) => collectRetiredIdentities(records, seedOf, a.id, canonicalSecret(a.secret)));
      retired = {
        identities: [...new Set(all.flatMap((r) => r.identities))],
        secrets: [...new Set(all.flatMap((r) => r.secrets))],
      };
      return { accounts: accounts.filter((a) => !wanted.has(a.id)), result: gone.length };
    },
    { allowShrink: true, beforeSave: () => (retired ? retireRecords(retired) : undefined) },
  );
}

export async function reorderAccounts(ids: readonly string[]): Promise<void> {
  await runAccountTransaction<void>((accounts) => {
    const byId = new Map<string, number[]>();
    accounts.forEach((a, i) => byId.set(a.id, [...(byId.get(a.id) ?? []), i]));
    const placed = new Set<number>();
    const next: AccountRecord[] = [];
    for (const id of ids) {
      const at = byId.get(id)?.find((i) => !placed.has(i));
      if (at === undefined) continue;
      placed.add(at);
      next.push(accounts[at]);
    }
    accounts.forEach((a, i) => placed.has(i) || next.push(a));
    return { accounts: next, result: undefined };
  });
}

const groupOf = (a: { group?: unknown }): string => (typeof a.group === 'string' ? a.group.trim() : '');

function undoEntry(a: AccountRecord): GroupUndoEntry {
  const entry: GroupUndoEntry = { id: a.id };
  if (a.group !== undefined) entry.group = a.group;
  if (a.groupRank !== undefined) entry.groupRank = a.groupRank;
  return entry;
}

function withoutGroup(a: AccountRecord): AccountRecord {
  const { group: _g, groupRank: _r, ...rest } = a;
  return rest as AccountRecord;
}

export function renameGroup(from: string, to: string): Promise<GroupUndoEntry[]> {
  const target = to.trim();
  return runAccountTransaction((accounts) => {
    const undo: GroupUndoEntry[] = [];
    let changed = false;
    const next = accounts.map((a) => {
      if (groupOf(a) === '' || groupOf(a) !== from) return a;
      undo.push(undoEntry(a));
      if (target !== '' && a.group === target) return a;
      changed = true;
      return target !== '' ? { ...a, group: target } : withoutGroup(a);
    });
    return { accounts: changed ? next : null, result: undo };
  });
}

export function moveToGroup(ids: readonly string[], group: string): Promise<GroupUndoEntry[]> {
  const target = group.trim();
  const wanted = new Set(ids);
  return runAccountTransaction((accounts) => {
    const undo: GroupUndoEntry[] = [];
    const next = accounts.map((a) => {
      if (!wanted.has(a.id) || groupOf(a) === target) return a;
      undo.push(undoEntry(a));
      const bare = withoutGroup(a);
      return target !== '' ? { ...bare, group: target } : bare;
    });
    return { accounts: undo.length > 0 ? next : null, result: undo };
  });
}

export async function restoreGroups(entries: readonly GroupUndoEntry[]): Promise<void> {
  const byId = new Map(entries.map((e) => [e.id, e]));
  await runAccountTransaction<void>((accounts) => {
    let changed = false;
    const next = accounts.map((a) => {
      const entry = byId.get(a.id);
      if (!entry) return a;
      const back: AccountRecord = withoutGroup(a);
      if (entry.group !== undefined) back.group = entry.group;
      if (entry.groupRank !== undefined) back.groupRank = entry.groupRank;
      if (back.group !== a.group || back.groupRank !== a.groupRank) changed = true;
      return back;
    });
    return { accounts: changed ? next : null, result: undefined };
  });
}

export async function setGroupOrder(names: readonly string[]): Promise<void> {
  const position = new Map<string, number>();
  names.forEach((n, i) => position.has(n) || position.set(n, i));
  await runAccountTransaction<void>((accounts) => {
    let changed = false;
    const next = accounts.map((a) => {
      const rank = position.get(groupOf(a));
      if (rank === undefined || a.groupRank === rank) return a;
      changed = true;
      return { ...a, groupRank: rank };
    });
    return { accounts: changed ? next : null, result: undefined };
  });
}

export async function exportAccountsJson(): Promise<string> {
  return JSON.stringify(await listAccounts(), null, 2);
}
