import { local, session } from '../accounts/storage-areas';
import browsers from './browsers.json';
import { readStoredVaultMeta, vaultCrypto, type VaultMetaLike } from '../accounts/vault-port';
import type { AccountRecord } from '../accounts/records';
import type { Target } from '../native';
import { HOSTING_SUFFIXES, SECOND_LEVEL_SUFFIXES, WILDCARD_EXCEPTIONS, WILDCARD_TLDS } from './suffixes';

// Which account the user most likely wants for the application or site in
// front, from what was picked there before and, failing that, from the
// accounts' own texts.
export interface AppSuggestion {
  primary: string | null;
  others: string[] | null;
}

export const APP_USAGE_KEY = 'desktop_app_usage';
export const DOMAIN_USAGE_KEY = 'accountUsageByDomain';
export const SUGGESTIONS_KEY = 'suggestionsEnabled';
const MAX_TITLES = 30;
const TITLE_LENGTH = 120;

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// ---- the per-application memory ----------------------------------------------------

interface AppEntry {
  accounts: Record<string, { n: number; t: number }>;
  titles: Record<string, string>;
}
type AppUsage = Record<string, AppEntry>;

/** Window titles that differ only in their numbers (unread counts) share one key. */
export function normalizeTitle(title: string | null | undefined): string | null {
  if (typeof title !== 'string') return null;
  const text = title.toLowerCase().replace(/\d+/g, '#').replace(/\s+/g, ' ').trim().slice(0, TITLE_LENGTH);
  return text.length >= 2 ? text : null;
}

/** The key of the application's memory; a browser on a site is remembered by site. */
export function appKeyOf(target: Target | null | undefined): string | null {
  if (!target || typeof target.bundleId !== 'string' || target.bundleId === '') return null;
  if (isBrowserBundle(target.bundleId) && target.url) return null;
  return target.bundleId.toLowerCase();
}

const isSealed = (v: unknown): v is { enc: string } => isObject(v) && typeof v.enc === 'string';

// The vault's data key, or null while it is locked (or cannot be opened).
async function dataKeyOf(meta: VaultMetaLike): Promise<unknown | null> {
  try {
    return (await vaultCrypto().keysFor(meta)).dataKey;
  } catch {
    return null;
  }
}

function appEntryOf(value: unknown): AppEntry {
  const entry: AppEntry = { accounts: {}, titles: {} };
  if (!isObject(value)) return entry;
  if (isObject(value.accounts)) {
    for (const [id, use] of Object.entries(value.accounts)) {
      if (isObject(use)) entry.accounts[id] = { n: finite(use.n), t: finite(use.t) };
    }
  }
  if (isObject(value.titles)) {
    for (const [title, id] of Object.entries(value.titles)) if (typeof id === 'string') entry.titles[title] = id;
  }
  return entry;
}

// Null when the store could not be read at all: writing then would erase
// what is there.
async function readAppUsage(): Promise<AppUsage | null> {
  let stored: unknown;
  let meta: VaultMetaLike | null;
  try {
    const [values, vault] = await Promise.all([local().get(APP_USAGE_KEY), readStoredVaultMeta()]);
    stored = values[APP_USAGE_KEY];
    meta = vault;
  } catch {
    return null;
  }
  if (!isObject(stored)) return {};
  let plain: unknown = stored;
  if (isSealed(stored)) {
    const key = meta ? await dataKeyOf(meta) : null;
    if (key === null) return {};
    try {
      plain = await vaultCrypto().openPayload(stored.enc, key);
    } catch {
      return {};
    }
  } else if (meta) {
    return {};
  }
  if (!isObject(plain)) return {};
  const usage: AppUsage = {};
  for (const [app, entry] of Object.entries(plain)) usage[app] = appEntryOf(entry);
  return usage;
}

async function writeAppUsage(usage: AppUsage): Promise<void> {
  const meta = await readStoredVaultMeta();
  if (!meta) {
    await local().set({ [APP_USAGE_KEY]: usage });
    return;
  }
  // Under a locked vault nothing is written: never in the clear.
  const key = await dataKeyOf(meta);
  if (key === null) return;
  await local().set({ [APP_USAGE_KEY]: { enc: await vaultCrypto().sealPayload(usage, key) } });
}

// The ids may still be on their way: the memory is read meanwhile.
export async function appSuggestion(
  target: Target | null,
  accountIds: readonly string[] | Promise<readonly string[]>,
): Promise<AppSuggestion> {
  const none: AppSuggestion = { primary: null, others: null };
  const key = appKeyOf(target);
  if (!key) return none;
  const usage = readAppUsage().catch(() => null);
  const [enabled, ids] = await Promise.all([areSuggestionsEnabled(), accountIds]);
  if (!enabled) return none;
  const entry = (await usage)?.[key];
  if (!entry) return none;
  const known = new Set(ids);
  const ranked = Object.entries(entry.accounts)
    .filter(([id]) => known.has(id))
    .map(([id, use], position) => ({ id, ...use, position }))
    .sort((a, b) => b.t - a.t || b.n - a.n || a.position - b.position)
    .map((u) => u.id);
  const title = normalizeTitle(target?.title);
  const titleHit = title !== null && Object.hasOwn(entry.titles, title) ? entry.titles[title] : null;
  const primary = titleHit !== null && known.has(titleHit) ? titleHit : (ranked[0] ?? null);
  return { primary, others: ranked.filter((id) => id !== primary) };
}

export async function rememberAppChoice(target: Target | null, accountId: string): Promise<void> {
  const key = appKeyOf(target);
  if (!key || !(await areSuggestionsEnabled())) return;
  const usage = await readAppUsage();
  if (usage === null) return;
  const entry = Object.hasOwn(usage, key) ? usage[key] : (usage[key] = { accounts: {}, titles: {} });
  const before = Object.hasOwn(entry.accounts, accountId) ? entry.accounts[accountId].n : 0;
  entry.accounts[accountId] = { n: before + 1, t: Date.now() };
  const title = normalizeTitle(target?.title);
  if (title !== null) {
    delete entry.titles[title];
    entry.titles[title] = accountId;
    const titles = Object.keys(entry.titles);
    for (const oldest of titles.slice(0, Math.max(0, titles.length - MAX_TITLES))) delete entry.titles[oldest];
  }
  await writeAppUsage(usage);
}

/** Under a vault the memory is kept sealed; without a key at hand it goes. */
export async function migrateAppUsage(): Promise<void> {
  const meta = await readStoredVaultMeta();
  if (!meta) return;
  const stored = (await local().get(APP_USAGE_KEY))[APP_USAGE_KEY];
  if (!isObject(stored) || isSealed(stored)) return;
  const key = await dataKeyOf(meta);
  if (key === null) {
    await local().remove(APP_USAGE_KEY);
    return;
  }
  await local().set({ [APP_USAGE_KEY]: { enc: await vaultCrypto().sealPayload(stored, key) } });
}

export async function forgetAppUsage(): Promise<void> {
  await local().remove(APP_USAGE_KEY);
}

// ---- the per-site memory -------------------------------------------------------------

export interface UsageEntry {
  s: number;
  c: number;
}
type DomainUsage = Record<string, Record<string, unknown>>;

/** Older entries are a bare copy count. */
export function normalizeUsageEntry(value: unknown): UsageEntry {
  if (typeof value === 'number') return { s: 0, c: finite(value) };
  if (!isObject(value)) return { s: 0, c: 0 };
  return { s: finite(value.s), c: finite(value.c) };
}

// Under a vault the memory lives in host memory only; a copy left on disk
// from before the vault goes. Null when the area could not be read.
async function readDomainUsage(): Promise<DomainUsage | null> {
  let stored: unknown;
  try {
    if (await readStoredVaultMeta()) {
      await local()
        .remove(DOMAIN_USAGE_KEY)
        .catch(() => null);
      stored = (await session().get(DOMAIN_USAGE_KEY))[DOMAIN_USAGE_KEY];
    } else {
      stored = (await local().get(DOMAIN_USAGE_KEY))[DOMAIN_USAGE_KEY];
    }
  } catch {
    return null;
  }
  return isObject(stored) ? (stored as DomainUsage) : {};
}

export async function recordDomainUse(host: string, accountId: string, kind: string = 'copy'): Promise<void> {
  if (!(await areSuggestionsEnabled())) return;
  const domain = registrableDomain(host);
  if (!domain) return;
  const usage = await readDomainUsage();
  if (usage === null) return;
  const accounts = isObject(usage[domain]) ? { ...usage[domain] } : {};
  const entry = normalizeUsageEntry(Object.hasOwn(accounts, accountId) ? accounts[accountId] : undefined);
  if (kind === 'site') entry.s++;
  else entry.c++;
  accounts[accountId] = entry;
  const next = { ...usage, [domain]: accounts };
  if (await readStoredVaultMeta()) {
    await session()
      .set({ [DOMAIN_USAGE_KEY]: next })
      .catch(() => null);
  } else {
    await local().set({ [DOMAIN_USAGE_KEY]: next });
  }
}

// What the per-site memory knows of a domain, for the given accounts only.
interface SiteHistory {
  site: string | null;
  copyRank: string[];
}
async function domainHistory(domain: string, accounts: readonly AccountRecord[]): Promise<SiteHistory> {
  const stored = (await readDomainUsage())?.[domain];
  if (!isObject(stored)) return { site: null, copyRank: [] };
  const ids = new Set(accounts.map((a) => a.id));
  const entries = Object.entries(stored)
    .filter(([id]) => ids.has(id))
    .map(([id, value]) => ({ id, ...normalizeUsageEntry(value) }));
  let site: { id: string; s: number } | null = null;
  for (const e of entries) if (e.s > 0 && (!site || e.s > site.s)) site = e;
  const copyRank = entries
    .filter((e) => e.c > 0)
    .map((e, position) => ({ ...e, position }))
    .sort((a, b) => b.c - a.c || a.position - b.position)
    .map((e) => e.id);
  return { site: site?.id ?? null, copyRank };
}

const STOP_WORDS = new Set([
  'the',
  'and',
  'com',
  'net',
  'org',
  'www',
  'app',
  'sign',
  'login',
  'log',
  'account',
  'accounts',
  'mail',
  'web',
  'online',
  'my',
  'inc',
  'ltd',
  'llc',
]);

// The browsers' application ids, shared with the host build.
const BROWSER_BUNDLES: readonly string[] = browsers.ids;

/** A browser, or one of its editions ("firefox-esr", "google-chrome-beta", "vivaldi-stable"). */
export function isBrowserBundle(id: string | null | undefined): boolean {
  const lower = (id ?? '').toLowerCase();
  return BROWSER_BUNDLES.some((b) => lower === b || lower.startsWith(`${b}-`) || lower.startsWith(`${b}.`));
}

export async function areSuggestionsEnabled(): Promise<boolean> {
  return (await local().get(SUGGESTIONS_KEY))[SUGGESTIONS_KEY] !== false;
}

/** Turning suggestions off erases the per-site memory; the shell drops the per-app one. */
export async function setSuggestionsEnabled(on: boolean): Promise<void> {
  await local().set({ [SUGGESTIONS_KEY]: on });
  if (on) return;
  await local().remove(DOMAIN_USAGE_KEY);
  await session()
    .remove(DOMAIN_USAGE_KEY)
    .catch(() => null);
}

// ---- registrable domains ------------------------------------------------------

let suffixSet: Set<string> | null = null;

function suffixes(): Set<string> {
  if (suffixSet) return suffixSet;
  const set = new Set<string>(HOSTING_SUFFIXES);
  for (const entry of SECOND_LEVEL_SUFFIXES.split(';')) {
    const [tld, labels] = entry.split(':');
    if (!tld || !labels) continue;
    for (const label of labels.split(',')) set.add(`${label}.${tld}`);
  }
  suffixSet = set;
  return set;
}

function suffixLength(labels: readonly string[]): number {
  const set = suffixes();
  for (let r = Math.min(labels.length, 4); r >= 2; r--) {
    if (set.has(labels.slice(-r).join('.'))) return r;
  }
  if (labels.length >= 2 && WILDCARD_TLDS.includes(labels[labels.length - 1])) {
    return WILDCARD_EXCEPTIONS.includes(labels.slice(-2).join('.')) ? 1 : 2;
  }
  return 1;
}

const IPV4 = /^\d+\.\d+\.\d+\.\d+$/;

/** The part of a host name that one owner registered ("mail.example.co.uk" → "example.co.uk"). */
export function registrableDomain(host: string): string {
  if (host.includes(':') || IPV4.test(host)) return host;
  const labels = host.toLowerCase().split('.').filter(Boolean);
  const n = suffixLength(labels);
  if (labels.length <= n) return host;
  return labels.slice(-(n + 1)).join('.');
}

// ---- matching accounts by their texts -------------------------------------------

const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');

function textMatches(domain: string, accounts: readonly AccountRecord[]): string[] {
  const first = (domain.split('.')[0] ?? '').toLowerCase();
  if (first.length < 3) return [];
  return accounts
    .filter((a) => {
      const issuer = lower(a.issuer);
      const name = lower(a.name);
      return (
        (issuer.length >= 3 && (issuer.includes(first) || first.includes(issuer))) ||
        (name.length >= 3 && name.includes(first))
      );
    })
    .map((a) => a.id);
}

/** The account for a web site: its history there first, then its texts. */
export async function suggestAccountForDomain(
  host: string,
  accounts: readonly AccountRecord[],
): Promise<string | null> {
  if (!host || accounts.length === 0 || !(await areSuggestionsEnabled())) return null;
  const domain = registrableDomain(host);
  const history = await domainHistory(domain, accounts);
  if (history.site) return history.site;
  const matches = textMatches(domain, accounts);
  if (matches.length === 1) return matches[0];
  if (matches.length > 1) return history.copyRank.find((id) => matches.includes(id)) ?? matches[0];
  return history.copyRank[0] ?? null;
}

// ---- ranking for the application in front -------------------------------------------

function targetText(target: Target): string {
  const parts = isBrowserBundle(target.bundleId) ? [target.title] : [target.name, target.bundleId, target.title];
  return ` ${parts
    .map((p) => p ?? '')
    .join(' ')
    .toLowerCase()} `;
}

function issuerWords(issuer: string): string[] {
  return issuer
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w.length >= 3 && !STOP_WORDS.has(w));
}

/** How well an account's issuer and e-mail domain match the application in front. */
export function scoreAccount(account: AccountRecord, target: Target | null | undefined): number {
  return target ? scoreAgainst(account, targetText(target)) : 0;
}

function scoreAgainst(account: AccountRecord, text: string): number {
  return scoreParts(partsOf(account), text);
}

// What an account is scored and searched by, worked out once per account.
interface AccountParts {
  issuer: string;
  words: string[];
  label: string;
  search: string;
}

function partsOf(account: AccountRecord): AccountParts {
  const issuer = lower(account.issuer).trim();
  const name = typeof account.name === 'string' ? account.name : '';
  const at = name.indexOf('@');
  const label =
    at >= 0
      ? name
          .slice(at + 1)
          .split('@')[0]
          .split('.')[0]
      : '';
  return {
    issuer: issuer.length >= 3 && !STOP_WORDS.has(issuer) ? issuer : '',
    words: issuerWords(issuer).filter((w) => w.length >= 4),
    label: label.length >= 3 && !STOP_WORDS.has(label) ? label.toLowerCase() : '',
    search: `${lower(account.issuer)} ${lower(account.name)}`,
  };
}

function scoreParts(parts: AccountParts, text: string): number {
  let score = 0;
  if (parts.issuer && text.includes(parts.issuer)) score += 10;
  else if (parts.words.some((w) => text.includes(w))) score += 6;
  if (parts.label && text.includes(parts.label)) score += 3;
  return score;
}

// Made once per list: a long list is ranked at every opening and searched
// at every key.
const listParts = new WeakMap<readonly AccountRecord[], AccountParts[]>();

function partsOfList(accounts: readonly AccountRecord[]): AccountParts[] {
  let parts = listParts.get(accounts);
  if (!parts) {
    parts = accounts.map(partsOf);
    listParts.set(accounts, parts);
  }
  return parts;
}

/**
 * The accounts best match for the target first, ranked once; the answer
 * filters that order by a query. Same result as `rankPaletteAccounts`.
 */
export function paletteRanking<A extends AccountRecord>(
  accounts: readonly A[],
  target: Target | null | undefined,
): (query: string) => A[] {
  const parts = partsOfList(accounts);
  const text = target ? targetText(target) : null;
  // Only the accounts that match the target or are pinned move; the others
  // keep their places after them.
  const scores = new Map<number, number>();
  const ahead: number[] = [];
  const after: number[] = [];
  accounts.forEach((a, i) => {
    const score = text === null ? 0 : scoreParts(parts[i], text);
    if (score > 0 || a.pinned === true) {
      scores.set(i, score);
      ahead.push(i);
    } else {
      after.push(i);
    }
  });
  const pinned = (i: number) => (accounts[i].pinned === true ? 1 : 0);
  ahead.sort((a, b) => scores.get(b)! - scores.get(a)! || pinned(b) - pinned(a) || a - b);
  const order = ahead.concat(after);
  return (query) => {
    const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    if (terms.length === 0) return order.map((i) => accounts[i]);
    const out: A[] = [];
    for (const i of order) if (terms.every((t) => parts[i].search.includes(t))) out.push(accounts[i]);
    return out;
  };
}

/** The accounts that match every word of the query, best match for the target first. */
export function rankPaletteAccounts<A extends AccountRecord>(
  accounts: readonly A[],
  target: Target | null | undefined,
  query: string,
): A[] {
  return paletteRanking(accounts, target)(query);
}
