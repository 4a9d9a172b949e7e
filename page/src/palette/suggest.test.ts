import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import type { AccountRecord } from '../accounts/records';
import type { Target } from '../native';
import {
  isBrowserBundle,
  rankPaletteAccounts,
  registrableDomain,
  scoreAccount,
  suggestAccountForDomain,
} from './suggest';

const acct = (id: string, issuer: string, name = '', extra: Partial<AccountRecord> = {}): AccountRecord => ({
  id,
  issuer,
  name,
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 0,
  ...extra,
});

const app = (name: string, bundleId: string, title: string, url = ''): Target => ({
  pid: 7,
  name,
  bundleId,
  title,
  url,
});

describe('registrableDomain', () => {
  it.each([
    ['mail.login.example.co.uk', 'example.co.uk'],
    ['www.example.com', 'example.com'],
    ['Example.COM', 'example.com'],
    ['shop.foo.ck', 'shop.foo.ck'],
    ['foo.bar.ck', 'foo.bar.ck'],
    ['a.www.ck', 'www.ck'],
    ['co.uk', 'co.uk'],
    ['uk', 'uk'],
    ['192.168.0.10', '192.168.0.10'],
    ['[::1]', '[::1]'],
    ['fe80::1', 'fe80::1'],
    ['docs.octo.github.io', 'octo.github.io'],
    ['bucket.s3.amazonaws.com', 'bucket.s3.amazonaws.com'],
    ['a.b.example.blogspot.co.uk', 'example.blogspot.co.uk'],
    ['x.site.s3-website.eu-central-1.amazonaws.com', 'site.s3-website.eu-central-1.amazonaws.com'],
    ['www.shop.7.bg', 'shop.7.bg'],
    ['localhost', 'localhost'],
    ['', ''],
  ])('%s → %s', (host, domain) => {
    expect(registrableDomain(host)).toBe(domain);
  });
});

describe('isBrowserBundle', () => {
  it.each([
    ['google-chrome', true],
    ['Google-chrome', true],
    ['google-chrome-beta', true],
    ['google-chrome-unstable', true],
    ['chromium', true],
    ['chromium-browser', true],
    ['org.chromium.Chromium', true],
    ['firefox', true],
    ['firefox-esr', true],
    ['org.mozilla.firefox', true],
    ['brave-browser', true],
    ['com.brave.Browser', true],
    ['microsoft-edge', true],
    ['vivaldi-stable', true],
    ['opera', true],
    ['org.gnome.Epiphany', true],
    ['librewolf', true],
    ['googlechrome', false],
    ['chromecast', false],
    ['firefoxpwa', false],
    ['com.google.Chrome', true],
    ['com.microsoft.Edge', true],
    ['com.vivaldi.Vivaldi', true],
    ['app.velotide.test.sink', false],
    ['', false],
  ])('%s → %s', (id, yes) => expect(isBrowserBundle(id)).toBe(yes));
});

describe('scoreAccount', () => {
  it.each([
    ['an issuer in the name', acct('1', 'Slack'), app('Slack', 'com.tinyspeck.slackmacgap', 'general'), 10],
    [
      'a word of five letters from a three-word issuer',
      acct('1', 'Big Kraken Exchange'),
      app('Trader', 'x.trader', 'kraken pro'),
      6,
    ],
    ['an issuer that is a stop word', acct('1', 'Account'), app('Account', 'x.account', 'account'), 0],
    [
      'the e-mail domain in the title',
      acct('1', 'Nothing', 'ana@proton.me'),
      app('Mail', 'x.mail', 'Inbox — proton'),
      3,
    ],
    ['issuer and e-mail domain', acct('1', 'Slack', 'ana@acme.io'), app('Slack', 'x.slack', 'acme workspace'), 13],
    ['a browser counts its title only', acct('1', 'Chrome'), app('Google Chrome', 'google-chrome', 'New Tab'), 0],
    [
      'an issuer "Google" does not match every Chrome window',
      acct('1', 'Google'),
      app('Google Chrome', 'google-chrome', 'Inbox — Mail'),
      0,
    ],
    ['nor every Chromium window', acct('1', 'Chromium Forum'), app('Chromium', 'chromium', 'Docs'), 0],
    [
      'an ESR Firefox by its title',
      acct('1', 'GitHub'),
      app('Firefox ESR', 'firefox-esr', 'Sign in to GitHub — Mozilla Firefox'),
      10,
    ],
    ['no target', acct('1', 'Slack'), null, 0],
  ])('%s', (_, account, target, score) => {
    expect(scoreAccount(account, target)).toBe(score);
  });
});

describe('rankPaletteAccounts', () => {
  const list = [
    acct('a', 'Alpha', 'ana@alpha.io'),
    acct('b', 'Beta', 'bob'),
    acct('c', 'Gamma', 'ana', { pinned: true }),
    acct('d', 'Slack', 'team'),
  ];

  it('every word of the query must occur in issuer or name', () => {
    expect(rankPaletteAccounts(list, null, 'ANA').map((a) => a.id)).toEqual(['c', 'a']);
    expect(rankPaletteAccounts(list, null, '  ana   alpha ').map((a) => a.id)).toEqual(['a']);
    expect(rankPaletteAccounts(list, null, 'zzz')).toEqual([]);
  });

  it('best score first, then pinned, then list order', () => {
    expect(rankPaletteAccounts(list, null, '').map((a) => a.id)).toEqual(['c', 'a', 'b', 'd']);
    expect(rankPaletteAccounts(list, app('Slack', 'x.slack', 'general'), '').map((a) => a.id)).toEqual([
      'd',
      'c',
      'a',
      'b',
    ]);
  });
});

describe('suggestAccountForDomain', () => {
  let host: FakeHost;
  beforeEach(async () => {
    host = await installFakeHost({});
  });
  const accounts = [acct('gh', 'GitHub', 'octo'), acct('gl', 'GitLab', 'ana'), acct('me', 'Mail', 'ana@example.com')];

  it.each([
    ['one account matches the site', 'github.com', 'gh'],
    ['the registrable domain counts, not the host', 'login.gitlab.com', 'gl'],
    ['a name that contains the first label', 'www.example.com', 'me'],
    ['nothing matches', 'stripe.com', null],
    ['too short a label', 'gh.io', null],
    ['an empty host', '', null],
  ])('%s', async (_, site, id) => {
    expect(await suggestAccountForDomain(site, accounts)).toBe(id);
  });

  it('several matches: the first one', async () => {
    expect(await suggestAccountForDomain('git.com', [acct('x', 'Git'), acct('y', 'GitHub')])).toBe('x');
  });

  it('nothing while suggestions are off', async () => {
    host.data.local.suggestionsEnabled = false;
    expect(await suggestAccountForDomain('github.com', accounts)).toBe(null);
  });
});
