import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  installChromeShim,
  installExtras,
  postRuntimeMessage,
  type AreaName,
  type StorageChanges,
} from '../compat/chrome';
import type { AccountRecord } from './records';
import { eventually } from '../test-support/wait';

vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));

const { MainScreen } = await import('./MainScreen');

const SERVICES = ['GitHub', 'Dropbox', 'PayPal', 'Slack', 'Xero', 'Yodel'];
const ACCOUNTS: AccountRecord[] = SERVICES.map((issuer, i) => ({
  id: `a${i}`,
  issuer,
  name: `user${i}`,
  secret: `JBSWY3DPEHPK3P${'ABCDEFGH'[i]}A`,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: i,
}));

let data: Record<AreaName, Record<string, unknown>>;
let emit: (area: AreaName, changes: StorageChanges) => void = () => {};
let failSets = 0;

async function mount(local: Record<string, unknown>, accounts = ACCOUNTS) {
  data = {
    local: { velotide_accounts: accounts, velotide_accounts_rev: 1, ...structuredClone(local) },
    session: {},
    sync: {},
  };
  await installChromeShim(
    {
      get: async (area, keys) =>
        structuredClone(
          Object.fromEntries(Object.entries(data[area]).filter(([k]) => keys === null || keys.includes(k))),
        ),
      set: async (area, items) => {
        if (failSets > 0 && failSets--) throw 'storage write failed';
        const changes = Object.fromEntries(
          Object.entries(items).map(([k, v]) => [k, { oldValue: data[area][k], newValue: v }]),
        );
        Object.assign(data[area], structuredClone(items));
        emit(area, changes);
      },
      remove: async (area, keys) => keys.forEach((k) => delete data[area][k]),
      subscribe: async (callback) => {
        emit = callback;
      },
    },
    { version: 'test' },
  );
  installExtras({ passkeyCeremony: () => null, scanner: () => {} });
  act(() => render(<MainScreen />, host));
  await eventually(() =>
    expect(host.querySelector('[data-testid="app-root"]')?.getAttribute('data-ready')).toBe('true'),
  );
}

// The callers wait for what the site changes.
function site(name: string) {
  act(() => postRuntimeMessage({ type: 'popout-site', site: name }));
}

let host: HTMLElement;
beforeEach(() => {
  failSets = 0;
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const block = () => host.querySelector('[data-testid="suggested-block"]');
const blockIds = () =>
  [...(block()?.querySelectorAll<HTMLElement>('[data-account-id]') ?? [])].map((r) => r.dataset.accountId);
const chipped = () =>
  [...host.querySelectorAll<HTMLElement>('[data-testid="account-row"]')]
    .filter((r) => !r.closest('[data-testid="suggested-block"]') && r.textContent!.includes('Suggested'))
    .map((r) => r.dataset.accountId);

describe('the site suggestion of the main screen', () => {
  it.each([
    ['the text of the site', {}, 'login.github.com', 'github.com', 'a0'],
    [
      'the history of the site before its text',
      { accountUsageByDomain: { 'dropbox.co.uk': { a2: { s: 1, c: 0 }, a1: 9 } } },
      'www.dropbox.co.uk',
      'dropbox.co.uk',
      'a2',
    ],
  ])('comes from %s, headed by the registrable domain', async (_, stored, name, domain, id) => {
    await mount(stored);
    expect(block()).toBeNull();
    site(name);
    await eventually(() => expect(block()?.textContent).toContain(`Suggested· ${domain}`));
    expect(blockIds()).toEqual([id]);
    expect(chipped()).toEqual([id]);
  });

  it('goes with the site, and with suggestions turned off', async () => {
    await mount({});
    site('github.com');
    await eventually(() => expect(blockIds()).toEqual(['a0']));
    site('');
    await eventually(() => expect(block()).toBeNull());
    expect(chipped()).toEqual([]);
    site('github.com');
    await eventually(() => expect(blockIds()).toEqual(['a0']));
    await act(
      async () =>
        void (await (
          globalThis as unknown as { chrome: { storage: { local: { set(i: unknown): Promise<void> } } } }
        ).chrome.storage.local.set({ suggestionsEnabled: false })),
    );
    await eventually(() => expect(block()).toBeNull());
    expect(chipped()).toEqual([]);
  });

  it('with 4 accounts only the chip marks it', async () => {
    await mount({}, ACCOUNTS.slice(0, 4));
    site('paypal.com');
    await eventually(() => expect(chipped()).toEqual(['a2']));
    expect(block()).toBeNull();
  });

  it('a code copied on the main screen counts for the site', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(async () => {}) }, configurable: true });
    await mount({});
    site('mail.slack.com');
    await eventually(() => expect(blockIds()).toEqual(['a3']));
    act(() => host.querySelector<HTMLElement>('[data-account-id="a4"] [data-row-action]')!.click());
    await eventually(() => expect(data.local.accountUsageByDomain).toEqual({ 'slack.com': { a4: { s: 0, c: 1 } } }));
  });

  describe('the settings switch', () => {
    const toggle = () =>
      host.querySelector<HTMLButtonElement>(
        '[data-testid="settings-page"] [role="switch"][aria-label="Suggest the account for the site"]',
      )!;
    async function flip() {
      act(() => host.querySelector<HTMLButtonElement>('[data-testid="settings-button"]')!.click());
      expect(toggle().getAttribute('aria-checked')).toBe('true');
      act(() => toggle().click());
    }

    it('off: the setting is stored, the per-site memory erased and the suggestion gone', async () => {
      await mount({ accountUsageByDomain: { 'xero.com': { a4: 3 } } });
      site('github.com');
      await eventually(() => expect(blockIds()).toEqual(['a0']));
      await flip();
      await eventually(() => {
        expect(toggle().getAttribute('aria-checked')).toBe('false');
        expect(data.local.suggestionsEnabled).toBe(false);
        expect(data.local.accountUsageByDomain).toBeUndefined();
      });
      act(() => host.querySelector<HTMLButtonElement>('[data-testid="settings-back"]')!.click());
      expect(block()).toBeNull();
      expect(chipped()).toEqual([]);
    });

    it('a failed change restores the switch and says so', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      await mount({});
      failSets = 1;
      await flip();
      await eventually(() =>
        expect(document.body.textContent).toContain('Could not save the setting. Please try again.'),
      );
      await eventually(() => expect(toggle().getAttribute('aria-checked')).toBe('true'));
      expect(data.local.suggestionsEnabled).toBeUndefined();
      expect(error).toHaveBeenCalledWith('Could not change the suggestions setting:', 'storage write failed');
      error.mockRestore();
    });
  });
});
