import { local } from '../accounts/storage-areas';
import type { AccountRecord } from '../accounts/records';
import type { Target } from '../native';
import { HOSTING_SUFFIXES, SECOND_LEVEL_SUFFIXES, WILDCARD_EXCEPTIONS, WILDCARD_TLDS } from './suffixes';

// Which account the user most likely wants for the application or site in
// front. The per-application and per-site memories join here later; until
// then the answers come from the accounts' own texts.
export interface AppSuggestion {
  primary: string | null;
  others: string[] | null;
}

export async function migrateAppUsage(): Promise<void> {}
export async function forgetAppUsage(): Promise<void> {}
export async function appSuggestion(_target: Target | null, _ids: readonly string[]): Promise<AppSuggestion> {
  return { primary: null, others: null };
}
export async function rememberAppChoice(_target: Target | null, _accountId: string): Promise<void> {}
export async function recordDomainUse(_site: string, _accountId: string, _source: string): Promise<void> {}

// What the per-site memory knows of a domain: nothing until it is kept.
interface SiteHistory {
  site: string | null;
  copyRank: string[];
}
async function domainHistory(_domain: string, _accounts: readonly AccountRecord[]): Promise<SiteHistory> {
  return { site: null, copyRank: [] };
}

const STOP_WORDS = new Set([
  'the', 'and', 'com', 'net', 'org', 'www', 'app', 'sign', 'login', 'log', 'account',
  'accounts', 'mail', 'web', 'online', 'my', 'inc', 'ltd', 'llc',
]);

const BROWSER_BUNDLES = [
  'com.google.chrome',
  'com.apple.safari',
  'com.apple.safaritechnologypreview',
  'org.mozilla.firefox',
  'com.microsoft.edgemac',
  'com.brave.browser',
  'company.thebrowser.browser',
  'com.operasoftware.opera',
  'com.vivaldi.vivaldi',
  'app.zen-browser.zen',
  'org.chromium.chromium',
];

/** A browser, or one of its beta, developer or canary editions. */
export function isBrowserBundle(id: string | null | undefined): boolean {
  const lower = (id ?? '').toLowerCase();
  return BROWSER_BUNDLES.some((b) => lower === b || lower.startsWith(`${b}.`));
}

export async function areSuggestionsEnabled(): Promise<boolean> {
  return (await local().get('suggestionsEnabled')).suggestionsEnabled !== false;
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
      return (issuer.length >= 3 && (issuer.includes(first) || first.includes(issuer))) || (name.length >= 3 && name.includes(first));
    })
    .map((a) => a.id);
}

/** The account for a web site: its history there first, then its texts. */
export async function suggestAccountForDomain(host: string, accounts: readonly AccountRecord[]): Promise<string | null> {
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
  return ` ${parts.map((p) => p ?? '').join(' ').toLowerCase()} `;
}

function issuerWords(issuer: string): string[] {
  return issuer
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w.length >= 3 && !STOP_WORDS.has(w));
}

/** How well an account's issuer and e-mail domain match the application in front. */
export function scoreAccount(account: AccountRecord, target: Target | null | undefined): number {
  if (!target) return 0;
  const text = targetText(target);
  let score = 0;
  const issuer = lower(account.issuer).trim();
  if (issuer.length >= 3 && !STOP_WORDS.has(issuer) && text.includes(issuer)) score += 10;
  else if (issuerWords(issuer).some((w) => w.length >= 4 && text.includes(w))) score += 6;
  const name = typeof account.name === 'string' ? account.name : '';
  const at = name.indexOf('@');
  if (at >= 0) {
    const label = name.slice(at + 1).split('@')[0].split('.')[0];
    if (label.length >= 3 && !STOP_WORDS.has(label) && text.includes(label.toLowerCase())) score += 3;
  }
  return score;
}

/** The accounts that match every word of the query, best match for the target first. */
export function rankPaletteAccounts<A extends AccountRecord>(accounts: readonly A[], target: Target | null | undefined, query: string): A[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  return accounts
    .map((account, position) => ({ account, position, score: scoreAccount(account, target) }))
    .filter(({ account }) => {
      const haystack = `${lower(account.issuer)} ${lower(account.name)}`;
      return terms.every((t) => haystack.includes(t));
    })
    .sort((a, b) => b.score - a.score || Number(b.account.pinned === true) - Number(a.account.pinned === true) || a.position - b.position)
    .map(({ account }) => account);
}
