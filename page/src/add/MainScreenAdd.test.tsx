import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, ACTIVE_GROUP_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { resetFeedback } from '../ui/feedback';
import { eventually } from '../test-support/wait';

// The clock check would reach the network; the screen only needs its answers.
vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));

const { MainScreen } = await import('../main/MainScreen');

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';

let host: FakeHost;
let root: HTMLElement;

const $ = <T extends Element = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`);
const rows = () =>
  [...root.querySelectorAll<HTMLElement>('[data-testid="account-row"]')].map((r) => r.dataset.accountId);
function type(id: string, text: string) {
  const el = $<HTMLInputElement>(id)!;
  act(() => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function mount(local: Record<string, unknown>) {
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_REV_KEY]: 1, ...local });
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<MainScreen />, root));
  await eventually(() => expect($('app-root')?.getAttribute('data-ready')).toBe('true'));
}

beforeEach(() => resetFeedback());
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  resetFeedback();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('adding from the main screen', () => {
  it('shows no add button without accounts', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    await eventually(() => expect($('list-empty')).not.toBeNull());
    expect($('add-account-button')).toBeNull();
  });

  it('opens the sheet on its QR tab, saves a typed account through the store and lists it', async () => {
    await mount({ [ACCOUNTS_KEY]: [account('old', A)] });
    await eventually(() => expect($('add-account-button')).not.toBeNull());
    act(() => $('add-account-button')!.click());
    expect($('add-qr-panel')).not.toBeNull();
    expect($('add-account-button')).toBeNull();
    expect(root.querySelector('[data-ui="app-column"]')!.hasAttribute('inert')).toBe(true);
    act(() => $('add-tab-manual')!.click());
    type('add-name', 'octo');
    type('add-secret', B.toLowerCase());
    await act(async () => void $('add-submit')!.click());
    await eventually(() => {
      expect($('add-account-dialog')).toBeNull();
      const stored = host.local()[ACCOUNTS_KEY] as AccountRecord[];
      expect(stored.map((a) => [a.name, a.secret])).toEqual([
        ['octo', B],
        ['name old', A],
      ]);
      expect(rows()).toEqual([stored[0].id, 'old']);
      expect(document.body.textContent).toContain('Account added');
    });
  });

  it('passes the group filter as the default group, and opens the filter for an account outside it', async () => {
    await mount({ [ACCOUNTS_KEY]: [account('w', A, { group: 'Work' })], [ACTIVE_GROUP_KEY]: 'Work' });
    await eventually(() => expect($('add-account-button')).not.toBeNull());
    act(() => $('add-account-button')!.click());
    act(() => $('add-tab-manual')!.click());
    expect(
      $<HTMLInputElement>('add-account-dialog')!.querySelector<HTMLInputElement>('#add-account-group')!.value,
    ).toBe('Work');
    type('add-name', 'home account');
    type('add-secret', B);
    const group = root.querySelector<HTMLInputElement>('#add-account-group')!;
    act(() => {
      group.value = 'Home';
      group.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => void $('add-submit')!.click());
    await eventually(() => {
      expect(document.body.textContent).toContain('Account added to Home');
      expect(rows()).toHaveLength(2);
      expect(host.local()[ACTIVE_GROUP_KEY]).toBeUndefined();
    });
  });

  it('closes the sheet and says so when the account is already listed', async () => {
    await mount({ [ACCOUNTS_KEY]: [account('old', A)] });
    await eventually(() => expect($('add-account-button')).not.toBeNull());
    act(() => $('add-account-button')!.click());
    act(() => $('add-tab-manual')!.click());
    type('add-name', 'again');
    type('add-secret', A);
    await act(async () => void $('add-submit')!.click());
    await eventually(() => expect(document.body.textContent).toContain('This account is already in your list.'));
    expect($('add-account-dialog')).toBeNull();
    expect((host.local()[ACCOUNTS_KEY] as AccountRecord[]).map((a) => a.id)).toEqual(['old']);
  });
});
