import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { applyTouchIdStrings } from '../i18n/desktop';
import { migrationLink } from '../test-support/migration-links';
import { importScannedTexts } from './import-texts';

const KEY = 'JBSWY3DPEHPK3PXP';
const link = `otpauth://totp/Shop:ana@example.com?secret=${KEY}&issuer=Shop`;
const web = 'https://example.com/setup';
const migration = migrationLink([
  { secret: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), name: 'one', issuer: 'A' },
  { secret: new Uint8Array([10, 9, 8, 7, 6, 5, 4, 3, 2, 1]), name: 'two', issuer: 'B' },
]);

let host: FakeHost;
const stored = () => (host.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];

beforeEach(async () => {
  applyTouchIdStrings();
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_KEY]: [account('old', 'GEZDGNBVGY3TQOJQ')], [ACCOUNTS_REV_KEY]: 1 });
});
afterEach(() => {
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('importScannedTexts', () => {
  it.each([
    [
      'no code at all',
      [],
      { ok: false, kind: 'error', message: 'No QR code found on screen. Open the page that shows it and try again.' },
      [],
    ],
    [
      'only a web address',
      [web],
      { ok: false, kind: 'error', message: 'The QR code on screen is not a 2FA code.' },
      [],
    ],
    [
      'a web address and a link: only the link',
      [web, `  ${link}  `],
      { ok: true, kind: 'success', message: '1 account added.' },
      ['Shop'],
    ],
    [
      'a migration code with two accounts',
      [migration],
      { ok: true, kind: 'success', message: '2 accounts added.' },
      ['A', 'B'],
    ],
    [
      'a link already in the list: nothing new',
      [`otpauth://totp/Old:o?secret=GEZDGNBVGY3TQOJQ`],
      { ok: true, kind: 'info' },
      [],
    ],
    [
      'a counter-based link beside a good one',
      [link, 'otpauth://hotp/H:u?secret=JBSWY3DPEHPK3PXP&counter=1'],
      { ok: true, kind: 'info' },
      ['Shop'],
    ],
    ['only a damaged link', ['otpauth://totp/a?secret=0'], { ok: false, kind: 'error' }, []],
  ] as const)('%s', async (_what, texts, answer, issuers) => {
    const got = await importScannedTexts(texts, 'en');
    expect(got).toMatchObject(answer);
    expect(got.message.length).toBeGreaterThan(0);
    expect(
      stored()
        .slice(0, issuers.length)
        .map((a) => a.issuer),
    ).toEqual(issuers);
    expect(stored()).toHaveLength(1 + issuers.length);
  });
});
