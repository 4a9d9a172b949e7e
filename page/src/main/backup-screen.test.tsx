import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, installFakeHost, type FakeHost } from '../accounts/testing';
import { translator } from '../i18n';
import { resetFeedback } from '../ui/feedback';
import { listSnapshots, replaceSnapshots, wipeSnapshots } from '../backup/snapshots';

vi.mock('../codes/time-sync', () => import('../codes/time-sync-stub'));
const { MainScreen } = await import('./MainScreen');

const t = translator('en');
const A = account('a', 'JBSWY3DPEHPK3PXP');
const B = account('b', 'GEZDGNBVGY3TQOJQ');
const C = account('c', 'MFRGGZDFMZTWQ2LK');
let root: HTMLElement;
let host: FakeHost;

async function settle(rounds = 15) {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
}
const rows = () => root.querySelectorAll('[data-testid="account-row"]').length;
const $ = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function mount(local: Record<string, unknown>, { failAccounts = false } = {}) {
  host = await installFakeHost({ desktop_login_offered: true, ...local });
  if (failAccounts) {
    const area = (globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }).chrome.storage.local;
    const get = area.get.bind(area);
    vi.spyOn(area, 'get').mockImplementation(async (keys) => {
      if (JSON.stringify(keys).includes('velotide_accounts')) throw new Error('the store cannot be read');
      return get(keys);
    });
  }
  act(() => render(<MainScreen />, root));
  await settle();
}

beforeEach(async () => {
  resetFeedback();
  await wipeSnapshots();
  root = document.createElement('div');
  document.body.appendChild(root);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
});

describe('the list falls back to the newest automatic copy', () => {
  it('shows the copy\'s accounts when the store cannot be read', async () => {
    await replaceSnapshots([A, B]);
    await mount({}, { failAccounts: true });
    await vi.waitFor(() => expect(root.textContent).toContain(t('load.fromBackup')), { timeout: 10_000 });
    await settle();
    expect(rows()).toBe(2);
  });

  it('says the load failed when there is no copy', async () => {
    await mount({}, { failAccounts: true });
    await vi.waitFor(() => expect(root.textContent).toContain(t('load.failed')), { timeout: 10_000 });
    expect($('held-screen')?.textContent).toContain(t('recovery.title'));
  });
});

describe('copies and the reminder on the main screen', () => {
  it('takes the day\'s copy of the stored records after loading', async () => {
    await mount({ velotide_accounts: [A], velotide_accounts_rev: 1 });
    await vi.waitFor(async () => expect(await listSnapshots()).toHaveLength(1));
    expect((await listSnapshots())[0].accountCount).toBe(1);
  });

  it('offers the newest copy that holds accounts on an empty list, and restores it', async () => {
    await replaceSnapshots([A, B]);
    await mount({});
    expect($('restore-offer-banner')?.textContent).toContain(t('restore.offerTitle', 2));
    act(() => $('restore-offer')!.click());
    await settle(3);
    const confirm = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="dialog"] button')].find((b) => b.textContent === t('restore.action'))!;
    act(() => confirm.click());
    await vi.waitFor(() => expect(rows()).toBe(2));
  });

  it('offers nothing for a copy without accounts', async () => {
    await replaceSnapshots([]);
    await mount({});
    expect($('list-empty')).not.toBeNull();
    expect($('restore-offer-banner')).toBeNull();
  });

  it('reminds with three accounts, and "Remind later" snoozes it', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    expect($('backup-reminder')).not.toBeNull();
    expect($('vault-prompt')).toBeNull();
    act(() => $('backup-reminder-later')!.click());
    await settle();
    expect($('backup-reminder')).toBeNull();
    expect((host.local().backupReminder as { snoozedUntil: number }).snoozedUntil).toBeGreaterThan(Date.now());
  });

  it('comes back once its snooze has run out, while the app keeps running', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    act(() => $('backup-reminder-later')!.click());
    await vi.waitFor(() => expect((host.local().backupReminder as { snoozedUntil?: number } | undefined)?.snoozedUntil).toBeGreaterThan(Date.now()));
    expect($('backup-reminder')).toBeNull();
    // Showing the window again within the snooze keeps it away.
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await settle();
    expect($('backup-reminder')).toBeNull();
    // Seven days later, as the stored state tells, the next showing brings it back.
    host.data.local.backupReminder = { ...(host.local().backupReminder as object), snoozedUntil: Date.now() - 1 };
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await vi.waitFor(() => expect($('backup-reminder')).not.toBeNull());
  });

  it('counts a showing of the password offer only once it is drawn, not while the reminder takes its place', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    await vi.waitFor(() => expect($('backup-reminder')).not.toBeNull());
    await settle();
    expect($('vault-prompt')).toBeNull();
    expect(host.local().vaultPrompt).toBeUndefined();
    act(() => $('backup-reminder-later')!.click());
    await vi.waitFor(() => expect($('vault-prompt')).not.toBeNull());
    await vi.waitFor(() => expect((host.local().vaultPrompt as { timesShown: number } | undefined)?.timesShown).toBe(1));
  });

  it('its export button opens the settings page with the backup section', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    act(() => $('backup-reminder-export')!.click());
    await settle();
    expect($('settings-page')).not.toBeNull();
    expect($('import-export-panel')).not.toBeNull();
    expect($('restore-list')).not.toBeNull();
  });
});
