import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { resetFeedback } from '../ui/feedback';
import { enableVault } from '../vault/protection';
import { registerVault } from '../vault/register';
import { isUnlocked, lockVault, setAutoLockMinutes, writeSession } from '../vault/session';
import { PROMPT_SNOOZE_MS, VAULT_PROMPT_KEY } from '../vault/ui/prompt';
import { eventually } from '../test-support/wait';

vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));
vi.mock('../vault/crypto', async (original) => ({
  ...(await original<typeof import('../vault/crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const { MainScreen } = await import('./MainScreen');

const PASSWORD = 'correct horse 1';
const ACCOUNTS = [account('a1', 'JBSWY3DPEHPK3PXP'), account('a2', 'GEZDGNBVGY3TQOJQ')];

let host: FakeHost;
let root: HTMLElement;

beforeEach(async () => {
  host = await installFakeHost({ [ACCOUNTS_KEY]: ACCOUNTS, desktop_login_offered: true });
  registerVault();
  await writeSession(null);
  resetFeedback();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

async function until(check: () => boolean, what: string) {
  await eventually(() => {
    if (!check()) throw new Error(`waited in vain for ${what}`);
  });
}
const el = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const rows = () => root.querySelectorAll('[data-testid="account-row"]').length;

async function turnOn() {
  const prepared = await enableVault(PASSWORD);
  await prepared.commit();
}

describe('the main screen with a vault', () => {
  it.each([15, 0, -1])('locking hides the list and shows the unlock screen (lock time %i)', async (minutes) => {
    await turnOn();
    await setAutoLockMinutes(minutes);
    act(() => render(<MainScreen />, root));
    await until(() => rows() === 2, 'the list');

    await lockVault();
    await until(() => el('vault-unlock') !== null, 'the unlock screen');
    expect(rows()).toBe(0);
    expect(el('settings-button')).toBeNull();
    expect(el('app-root')!.dataset.ready).toBe('true');

    const input = el('unlock-password') as HTMLInputElement;
    await act(async () => {
      input.value = PASSWORD;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => el('unlock-button')!.click());
    await until(() => rows() === 2, 'the list again');
    expect(el('vault-unlock')).toBeNull();
  });

  it('a stored vault opens on the unlock screen and reads no account', async () => {
    await turnOn();
    await lockVault();
    act(() => render(<MainScreen />, root));
    await until(() => el('vault-unlock') !== null, 'the unlock screen');
    expect(rows()).toBe(0);
    expect(await isUnlocked()).toBe(false);
  });

  it('turning protection on from the settings keeps the list open, encrypted', async () => {
    act(() => render(<MainScreen />, root));
    await until(() => rows() === 2, 'the list');
    await act(async () => el('settings-button')!.click());
    await act(async () => el('vault-enable')!.click());
    const type = async (id: string, value: string) => {
      const input = el(id) as HTMLInputElement;
      await act(async () => {
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    await type('setup-password', PASSWORD);
    await type('setup-confirm', PASSWORD);
    await act(async () => el('setup-continue')!.click());
    await until(() => el('recovery-code') !== null, 'the recovery code');
    await type('recovery-confirm', el('recovery-code')!.textContent!);
    await act(async () => el('recovery-finish')!.click());
    await until(() => el('setup-done') !== null, 'the done step');
    await act(async () => el('setup-done')!.click());
    await until(() => el('vault-lock-now') !== null, 'the Security card to say on');
    expect(JSON.stringify(host.local()[ACCOUNTS_KEY])).not.toContain(ACCOUNTS[0].secret);

    await act(async () => el('vault-lock-now')!.click());
    await until(() => el('vault-unlock') !== null, 'the unlock screen');
  });
});

describe('the password offer on the main screen', () => {
  it('shows with two accounts, counts one showing, and "Later" snoozes it', async () => {
    act(() => render(<MainScreen />, root));
    await until(() => el('vault-prompt') !== null, 'the offer');
    await until(
      () => (host.local()[VAULT_PROMPT_KEY] as { timesShown?: number } | undefined)?.timesShown === 1,
      'the count',
    );
    const before = Date.now();
    await act(async () => el('vault-prompt-later')!.click());
    expect(el('vault-prompt')).toBeNull();
    await until(
      () => typeof (host.local()[VAULT_PROMPT_KEY] as { snoozedUntil?: unknown }).snoozedUntil === 'number',
      'the snooze',
    );
    const until14 = (host.local()[VAULT_PROMPT_KEY] as { snoozedUntil: number }).snoozedUntil;
    expect(until14 - before).toBeGreaterThanOrEqual(PROMPT_SNOOZE_MS);
    expect(until14 - Date.now()).toBeLessThanOrEqual(PROMPT_SNOOZE_MS);
  });

  it('"Set a password" opens the setup dialog', async () => {
    act(() => render(<MainScreen />, root));
    await until(() => el('vault-prompt') !== null, 'the offer');
    await act(async () => el('vault-prompt-enable')!.click());
    expect(el('vault-prompt')).toBeNull();
    expect(el('vault-setup')).not.toBeNull();
  });
});
