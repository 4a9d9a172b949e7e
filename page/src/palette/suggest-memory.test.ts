import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeVault, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { setVaultCrypto } from '../accounts/vault-port';
import type { AccountRecord } from '../accounts/records';
import type { Target } from '../native';
import {
  appSuggestion,
  forgetAppUsage,
  migrateAppUsage,
  normalizeTitle,
  normalizeUsageEntry,
  recordDomainUse,
  rememberAppChoice,
  setSuggestionsEnabled,
  suggestAccountForDomain,
} from './suggest';

const acct = (id: string, issuer: string, name = ''): AccountRecord => ({
  id,
  issuer,
  name,
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 0,
});

const target = (bundleId: string, title = '', url = '', name = 'App'): Target => ({
  pid: 9,
  name,
  bundleId,
  title,
  url,
});
const mail = (title = 'Inbox') => target('org.example.Mail', title);

let host: FakeHost;
// Reads of one key fail, as a store that cannot be read would.
function failReadsOf(key: string) {
  const area = (
    globalThis as unknown as {
      chrome: { storage: { local: { get: (k: unknown) => Promise<Record<string, unknown>> } } };
    }
  ).chrome.storage.local;
  const get = area.get.bind(area);
  area.get = (keys) => ([keys].flat().includes(key) ? Promise.reject(new Error('storage read failed')) : get(keys));
}

const stored = () =>
  host.local().desktop_app_usage as Record<
    string,
    { accounts: Record<string, { n: number; t: number }>; titles: Record<string, string> }
  >;

beforeEach(async () => {
  host = await installFakeHost({});
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000);
});

afterEach(() => {
  vi.useRealTimers();
  setVaultCrypto(null);
});

describe('normalizeTitle', () => {
  it.each([
    ['Inbox (3) — Mail', 'inbox (#) — mail'],
    ['Inbox (12) — Mail', 'inbox (#) — mail'],
    ['  Two   words\there ', 'two words here'],
    ['x', null],
    ['  7 ', null],
    ['', null],
    ['a'.repeat(130), 'a'.repeat(120)],
  ])('%j → %j', (title, key) => expect(normalizeTitle(title)).toBe(key));
});

describe('normalizeUsageEntry', () => {
  it.each([
    [4, { s: 0, c: 4 }],
    [
      { s: 2, c: 1 },
      { s: 2, c: 1 },
    ],
    [
      { s: 'x', c: Infinity },
      { s: 0, c: 0 },
    ],
    [{ c: 3 }, { s: 0, c: 3 }],
    [null, { s: 0, c: 0 }],
  ])('%j → %j', (value, entry) => expect(normalizeUsageEntry(value)).toEqual(entry));
});

describe('appSuggestion', () => {
  const memory = {
    'org.example.mail': {
      accounts: {
        old: { n: 9, t: 100 },
        recent: { n: 1, t: 500 },
        tieLow: { n: 2, t: 300 },
        tieHigh: { n: 5, t: 300 },
        gone: { n: 50, t: 900 },
      },
      titles: { 'project x': 'old', 'deleted window': 'gone' },
    },
    'org.mozilla.firefox': { accounts: { recent: { n: 1, t: 1 } }, titles: {} },
  };
  const ids = ['old', 'recent', 'tieLow', 'tieHigh'];

  it.each([
    [
      'latest pick first, then the most picked; deleted ids ignored',
      mail(),
      { primary: 'recent', others: ['tieHigh', 'tieLow', 'old'] },
    ],
    [
      'the window title picks the primary',
      mail('Project X'),
      { primary: 'old', others: ['recent', 'tieHigh', 'tieLow'] },
    ],
    [
      'a title remembered for a deleted account does not',
      mail('Deleted window'),
      { primary: 'recent', others: ['tieHigh', 'tieLow', 'old'] },
    ],
    ['an application without memory', target('org.example.other'), { primary: null, others: null }],
    [
      'a browser showing a site',
      target('org.mozilla.firefox', 't', 'https://example.com/'),
      { primary: null, others: null },
    ],
    [
      'a browser without a url is an application',
      target('org.mozilla.firefox', 't'),
      { primary: 'recent', others: [] },
    ],
    ['no bundle identifier', target(''), { primary: null, others: null }],
  ])('%s', async (_, front, answer) => {
    host.data.local.desktop_app_usage = memory;
    expect(await appSuggestion(front, ids)).toEqual(answer);
  });

  it.each([
    ['no target', null],
    ['suggestions off', mail()],
  ])('empty with %s', async (_, front) => {
    host.data.local.desktop_app_usage = memory;
    host.data.local.suggestionsEnabled = false;
    expect(await appSuggestion(front, ids)).toEqual({ primary: null, others: null });
  });

  it('reads the memory while the account ids are still on their way, and ranks against them once they come', async () => {
    host.data.local.desktop_app_usage = memory;
    let give: (list: string[]) => void = () => {};
    const pending = new Promise<string[]>((resolve) => (give = resolve));
    let answer: unknown = null;
    const asked = appSuggestion(mail(), pending).then((a) => (answer = a));
    await vi.waitFor(
      () => expect(host.reads.some((r) => r.area === 'local' && r.keys?.includes('desktop_app_usage'))).toBe(true),
      { timeout: 10_000, interval: 5 },
    );
    expect(answer).toBeNull();
    give(['recent', 'old']);
    await asked;
    expect(answer).toEqual({ primary: 'recent', others: ['old'] });
  });

  it('a failed read of the ids fails the suggestion', async () => {
    host.data.local.desktop_app_usage = memory;
    await expect(appSuggestion(mail(), Promise.reject(new Error('no accounts')))).rejects.toThrow('no accounts');
  });

  it('damaged memory reads as empty', async () => {
    host.data.local.desktop_app_usage = { 'org.example.mail': 'junk' };
    expect(await appSuggestion(mail(), ids)).toEqual({ primary: null, others: [] });
    host.data.local.desktop_app_usage = [1, 2];
    expect(await appSuggestion(mail(), ids)).toEqual({ primary: null, others: null });
  });
});

describe('rememberAppChoice', () => {
  it('counts picks and keeps the time of the last one', async () => {
    await rememberAppChoice(mail('Inbox (3)'), 'a');
    vi.setSystemTime(2_000);
    await rememberAppChoice(mail('Inbox (12)'), 'a');
    await rememberAppChoice(mail('Compose'), 'b');
    expect(stored()['org.example.mail']).toEqual({
      accounts: { a: { n: 2, t: 2_000 }, b: { n: 1, t: 2_000 } },
      titles: { 'inbox (#)': 'a', compose: 'b' },
    });
    expect(await appSuggestion(mail('Inbox (40)'), ['a', 'b'])).toEqual({ primary: 'a', others: ['b'] });
  });

  it('keeps the 30 most recently used titles', async () => {
    for (let i = 0; i < 30; i++) await rememberAppChoice(mail(`Window ${String.fromCharCode(97 + i)}`), 'a');
    // Used again, the first title becomes the newest and survives.
    await rememberAppChoice(mail('Window a'), 'b');
    await rememberAppChoice(mail('Window z9'), 'c');
    const titles = Object.keys(stored()['org.example.mail'].titles);
    expect(titles).toHaveLength(30);
    expect(titles).not.toContain('window b');
    expect(titles.slice(-2)).toEqual(['window a', 'window z#']);
    expect(stored()['org.example.mail'].titles['window a']).toBe('b');
  });

  it.each([
    ['a browser showing a site', target('google-chrome-beta', 'Docs', 'https://docs.example.com/')],
    ['no bundle identifier', target('')],
    ['no target', null],
  ])('remembers nothing for %s', async (_, front) => {
    await rememberAppChoice(front, 'a');
    expect(host.writes).toEqual([]);
  });

  it('remembers nothing while suggestions are off', async () => {
    host.data.local.suggestionsEnabled = false;
    await rememberAppChoice(mail(), 'a');
    expect(host.data.local.desktop_app_usage).toBeUndefined();
  });

  it('a memory that cannot be read is not overwritten', async () => {
    host.data.local.desktop_app_usage = { 'org.example.mail': { accounts: { a: { n: 7, t: 1 } }, titles: {} } };
    failReadsOf('desktop_app_usage');
    await rememberAppChoice(mail(), 'b');
    expect(host.writes).toEqual([]);
    expect(stored()['org.example.mail'].accounts).toEqual({ a: { n: 7, t: 1 } });
  });

  it('forgetAppUsage removes the memory', async () => {
    await rememberAppChoice(mail(), 'a');
    await forgetAppUsage();
    expect(host.data.local.desktop_app_usage).toBeUndefined();
  });
});

describe('per-site memory', () => {
  const usage = () => host.data.local.accountUsageByDomain as Record<string, Record<string, unknown>>;

  it('counts site uses and copies by registrable domain, leaving other entries', async () => {
    host.data.local.accountUsageByDomain = { 'example.co.uk': { old: 4, other: { s: 1, c: 0 } } };
    await recordDomainUse('mail.example.co.uk', 'old', 'site');
    await recordDomainUse('www.example.co.uk', 'old');
    await recordDomainUse('example.co.uk', 'new', 'copy');
    expect(usage()).toEqual({ 'example.co.uk': { old: { s: 1, c: 5 }, other: { s: 1, c: 0 }, new: { s: 0, c: 1 } } });
  });

  it('records nothing while suggestions are off', async () => {
    host.data.local.suggestionsEnabled = false;
    await recordDomainUse('example.com', 'a', 'site');
    expect(host.writes).toEqual([]);
  });

  it('a memory that cannot be read is not overwritten', async () => {
    host.data.local.accountUsageByDomain = { 'example.com': { a: { s: 3, c: 3 } }, 'other.org': { b: 2 } };
    failReadsOf('accountUsageByDomain');
    await recordDomainUse('example.com', 'b', 'site');
    expect(host.writes).toEqual([]);
    expect(usage()).toEqual({ 'example.com': { a: { s: 3, c: 3 } }, 'other.org': { b: 2 } });
  });

  const accounts = [acct('gh', 'GitHub', 'octo'), acct('gh2', 'GitHub', 'work'), acct('x', 'Xero'), acct('y', 'Yodel')];
  it.each([
    ['one site use beats any number of copies', { gh: { s: 0, c: 40 }, gh2: { s: 1, c: 0 } }, 'github.com', 'gh2'],
    ['the most site uses, ties in stored order', { x: { s: 2 }, gh: { s: 3 }, gh2: { s: 3 } }, 'github.com', 'gh'],
    ['several text matches: the most copied of them', { y: 9, gh2: 2, gh: 1 }, 'github.com', 'gh2'],
    ['several text matches, none copied: the first', { y: 9 }, 'github.com', 'gh'],
    ['the old number form counts as copies', { gh: 4, gh2: { s: 0, c: 3 } }, 'github.com', 'gh'],
    ['no text match: the most copied', { y: 1, x: 3 }, 'stripe.com', 'x'],
    ['deleted accounts are ignored', { gone: { s: 5, c: 5 } }, 'stripe.com', null],
    ['a deleted account does not hide a text match', { gone: { s: 5 } }, 'xero.com', 'x'],
  ])('%s', async (_, entries, site, id) => {
    host.data.local.accountUsageByDomain = { [site]: entries };
    expect(await suggestAccountForDomain(`www.${site}`, accounts)).toBe(id);
  });

  it('a pick in the palette is what the site suggests next time', async () => {
    expect(await suggestAccountForDomain('github.com', accounts)).toBe('gh');
    await recordDomainUse('gist.github.com', 'gh2', 'site');
    expect(await suggestAccountForDomain('github.com', accounts)).toBe('gh2');
  });
});

describe('turning suggestions off', () => {
  it('erases the per-site memory in both areas and stores the setting', async () => {
    host.data.local.accountUsageByDomain = { 'a.com': { a: 1 } };
    host.data.session.accountUsageByDomain = { 'b.com': { b: 1 } };
    host.failRemoves = 0;
    await setSuggestionsEnabled(false);
    expect(host.data.local.suggestionsEnabled).toBe(false);
    expect(host.data.local.accountUsageByDomain).toBeUndefined();
    expect(host.data.session.accountUsageByDomain).toBeUndefined();
    expect(await suggestAccountForDomain('a.com', [acct('a', 'Zed')])).toBe(null);
    await setSuggestionsEnabled(true);
    expect(host.data.local.suggestionsEnabled).toBe(true);
    expect(await suggestAccountForDomain('a.com', [acct('a', 'Zed')])).toBe(null);
  });

  it('a failed save says so', async () => {
    host.failSets = 1;
    await expect(setSuggestionsEnabled(false)).rejects.toBeDefined();
  });
});

describe('migrateAppUsage', () => {
  const plain = { 'org.example.mail': { accounts: { a: { n: 1, t: 5 } }, titles: {} } };

  it.each([
    ['no vault: left as it is', null, false, plain],
    ['vault locked: removed', 'v1', true, undefined],
    ['vault unlocked: sealed', 'v1', false, { enc: `sealed.key-v1.${btoa(JSON.stringify(plain))}` }],
  ])('%s', async (_, vaultId, locked, after) => {
    host.data.local.desktop_app_usage = plain;
    if (vaultId) {
      const v = fakeVault({ vaultId, locked: () => locked });
      host.data.local.vault_meta = v.meta;
      setVaultCrypto(v.crypto);
    }
    await migrateAppUsage();
    expect(host.data.local.desktop_app_usage).toEqual(after);
  });

  it('a sealed memory is left alone', async () => {
    const v = fakeVault({ vaultId: 'v1' });
    host.data.local.vault_meta = v.meta;
    setVaultCrypto(v.crypto);
    host.data.local.desktop_app_usage = { enc: 'sealed.other.e30=' };
    await migrateAppUsage();
    expect(host.writes).toEqual([]);
    expect(host.data.local.desktop_app_usage).toEqual({ enc: 'sealed.other.e30=' });
  });
});

describe('a vault just set up', () => {
  const plain = { 'org.example.mail': { accounts: { a: { n: 1, t: 5 } }, titles: {} } };
  it.each([
    ['first written: sealed', { newValue: { v: 1 } }, false],
    ['changed later: left for the next start', { oldValue: { v: 1 }, newValue: { v: 1, passkey: 1 } }, true],
  ])('%s', async (_, change, stillPlain) => {
    const { onVaultMetaChange } = await import('../vault/device-unlock/device-unlock');
    const v = fakeVault({ vaultId: 'v1' });
    host.data.local.vault_meta = v.meta;
    host.data.local.desktop_app_usage = plain;
    setVaultCrypto(v.crypto);
    await onVaultMetaChange(change);
    expect(host.data.local.desktop_app_usage).toEqual(stillPlain ? plain : { enc: expect.stringMatching(/^sealed\./) });
  });
});

describe('under a vault (sealing stand-in)', () => {
  let locked = false;
  beforeEach(() => {
    locked = false;
    const v = fakeVault({ vaultId: 'v1', locked: () => locked });
    host.data.local.vault_meta = v.meta;
    setVaultCrypto(v.crypto);
  });

  it('plain per-app data is ignored and the pick is stored sealed', async () => {
    host.data.local.desktop_app_usage = { 'org.example.mail': { accounts: { a: { n: 1, t: 5 } }, titles: {} } };
    expect(await appSuggestion(mail(), ['a', 'b'])).toEqual({ primary: null, others: null });
    await rememberAppChoice(mail(), 'b');
    const sealed = host.data.local.desktop_app_usage as { enc: string };
    expect(Object.keys(sealed)).toEqual(['enc']);
    expect(await appSuggestion(mail(), ['a', 'b'])).toEqual({ primary: 'b', others: [] });
  });

  it('while locked, a pick leaves the stored memory untouched and nothing is suggested', async () => {
    await rememberAppChoice(mail(), 'a');
    const before = host.data.local.desktop_app_usage;
    locked = true;
    await rememberAppChoice(mail(), 'b');
    expect(host.data.local.desktop_app_usage).toEqual(before);
    expect(await appSuggestion(mail(), ['a', 'b'])).toEqual({ primary: null, others: null });
    locked = false;
    expect(await appSuggestion(mail(), ['a', 'b'])).toEqual({ primary: 'a', others: [] });
  });

  it('a memory sealed with another key reads empty and is replaced at the next pick', async () => {
    host.data.local.desktop_app_usage = { enc: `sealed.key-old.${btoa('{}')}` };
    expect(await appSuggestion(mail(), ['a'])).toEqual({ primary: null, others: null });
    await rememberAppChoice(mail(), 'a');
    expect(await appSuggestion(mail(), ['a'])).toEqual({ primary: 'a', others: [] });
  });

  it('the per-site memory lives in the session area and the local copy goes', async () => {
    host.data.local.accountUsageByDomain = { 'example.com': { a: { s: 9, c: 0 } } };
    await recordDomainUse('example.com', 'b', 'site');
    expect(host.data.local.accountUsageByDomain).toBeUndefined();
    expect(host.data.session.accountUsageByDomain).toEqual({ 'example.com': { b: { s: 1, c: 0 } } });
    expect(host.writes.filter((w) => w.area === 'local' && 'accountUsageByDomain' in w.items)).toEqual([]);
    expect(await suggestAccountForDomain('example.com', [acct('a', 'Q'), acct('b', 'R')])).toBe('b');
  });

  it('a failed write of the session area reaches no one', async () => {
    host.failSets = 1;
    await expect(recordDomainUse('example.com', 'b', 'site')).resolves.toBeUndefined();
  });
});
