import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { translator } from '../i18n';
import { resetFeedback } from '../ui/feedback';
import { listSnapshots, replaceSnapshots, wipeSnapshots } from '../backup/snapshots';
import { eventually, tick } from '../test-support/wait';

vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));
const { MainScreen } = await import('./MainScreen');

const t = translator('en');
const A = account('a', 'JBSWY3DPEHPK3PXP');
const B = account('b', 'GEZDGNBVGY3TQOJQ');
const C = account('c', 'MFRGGZDFMZTWQ2LK');
let root: HTMLElement;
let host: FakeHost;

const rows = () => root.querySelectorAll('[data-testid="account-row"]').length;
// Waits, once called, until the screen has read `key` from the local area
// (since the call to readsOf) and the answer has been drawn.
function readsOf(key: string) {
  const area = (
    globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }
  ).chrome.storage.local;
  const get = vi.spyOn(area, 'get');
  const from = get.mock.calls.length;
  return async () => {
    let answer: Promise<unknown> | undefined;
    await eventually(() => {
      const i = get.mock.calls.findIndex((args, n) => n >= from && JSON.stringify(args[0] ?? null).includes(key));
      answer = i >= 0 ? (get.mock.results[i].value as Promise<unknown>) : undefined;
      return answer !== undefined;
    });
    await answer;
    await tick();
    await tick();
  };
}
const $ = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function mount(local: Record<string, unknown>, { failAccounts = false, beforeRender = () => {} } = {}) {
  host = await installFakeHost({ desktop_login_offered: true, ...local });
  beforeRender();
  if (failAccounts) {
    const area = (
      globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }
    ).chrome.storage.local;
    const get = area.get.bind(area);
    vi.spyOn(area, 'get').mockImplementation(async (keys) => {
      if (JSON.stringify(keys).includes('velotide_accounts')) throw new Error('the store cannot be read');
      return get(keys);
    });
  }
  act(() => render(<MainScreen />, root));
  await tick();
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
  it("shows the copy's accounts when the store cannot be read", async () => {
    await replaceSnapshots([A, B]);
    await mount({}, { failAccounts: true });
    await vi.waitFor(() => expect(root.textContent).toContain(t('load.fromBackup')), { timeout: 10_000 });
    await eventually(() => expect(rows()).toBe(2));
  });

  it('says the load failed when there is no copy', async () => {
    await mount({}, { failAccounts: true });
    await vi.waitFor(() => expect(root.textContent).toContain(t('load.failed')), { timeout: 10_000 });
    expect($('held-screen')?.textContent).toContain(t('recovery.title'));
  });
});

describe('copies and the reminder on the main screen', () => {
  it("takes the day's copy of the stored records after loading", async () => {
    await mount({ velotide_accounts: [A], velotide_accounts_rev: 1 });
    await vi.waitFor(async () => expect(await listSnapshots()).toHaveLength(1), { timeout: 10_000 });
    expect((await listSnapshots())[0].accountCount).toBe(1);
  });

  it('offers the newest copy that holds accounts on an empty list, and restores it', async () => {
    await replaceSnapshots([A, B]);
    await mount({});
    await eventually(() => expect($('restore-offer-banner')?.textContent).toContain(t('restore.offerTitle', 2)));
    act(() => $('restore-offer')!.click());
    await eventually(() => expect(document.querySelector('[data-testid="dialog"]')).not.toBeNull());
    const confirm = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="dialog"] button')].find(
      (b) => b.textContent === t('restore.action'),
    )!;
    act(() => confirm.click());
    await vi.waitFor(() => expect(rows()).toBe(2), { timeout: 10_000 });
  });

  it('offers nothing for a copy without accounts', async () => {
    await replaceSnapshots([]);
    await mount({});
    await eventually(() => expect($('list-empty')).not.toBeNull());
    expect($('restore-offer-banner')).toBeNull();
  });

  it('reminds with three accounts, and "Remind later" snoozes it', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    await eventually(() => expect($('backup-reminder')).not.toBeNull());
    expect($('vault-prompt')).toBeNull();
    act(() => $('backup-reminder-later')!.click());
    await eventually(() => expect($('backup-reminder')).toBeNull());
    expect((host.local().backupReminder as { snoozedUntil: number }).snoozedUntil).toBeGreaterThan(Date.now());
  });

  it('comes back once its snooze has run out, while the app keeps running', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    await eventually(() => expect($('backup-reminder')).not.toBeNull());
    act(() => $('backup-reminder-later')!.click());
    await vi.waitFor(
      () =>
        expect((host.local().backupReminder as { snoozedUntil?: number } | undefined)?.snoozedUntil).toBeGreaterThan(
          Date.now(),
        ),
      { timeout: 10_000 },
    );
    expect($('backup-reminder')).toBeNull();
    // Showing the window again within the snooze keeps it away: the state is
    // read again, and the answer is still no.
    const read = readsOf('backupReminder');
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await read();
    expect($('backup-reminder')).toBeNull();
    // Seven days later, as the stored state tells, the next showing brings it back.
    host.data.local.backupReminder = { ...(host.local().backupReminder as object), snoozedUntil: Date.now() - 1 };
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await vi.waitFor(() => expect($('backup-reminder')).not.toBeNull(), { timeout: 10_000 });
  });

  it('counts a showing of the password offer only once it is drawn, not while the reminder takes its place', async () => {
    let offerRead = async () => {};
    await mount(
      { velotide_accounts: [A, B, C], velotide_accounts_rev: 1 },
      { beforeRender: () => void (offerRead = readsOf('vaultPrompt')) },
    );
    await vi.waitFor(() => expect($('backup-reminder')).not.toBeNull(), { timeout: 10_000 });
    // The offer was weighed (its state read) while the reminder took its place.
    await offerRead();
    expect($('vault-prompt')).toBeNull();
    expect(host.local().vaultPrompt).toBeUndefined();
    act(() => $('backup-reminder-later')!.click());
    await vi.waitFor(() => expect($('vault-prompt')).not.toBeNull(), { timeout: 10_000 });
    await vi.waitFor(
      () => expect((host.local().vaultPrompt as { timesShown: number } | undefined)?.timesShown).toBe(1),
      { timeout: 10_000 },
    );
  });

  it('its export button opens the settings page with the backup section', async () => {
    await mount({ velotide_accounts: [A, B, C], velotide_accounts_rev: 1 });
    await eventually(() => expect($('backup-reminder-export')).not.toBeNull());
    act(() => $('backup-reminder-export')!.click());
    await eventually(() => expect($('restore-list')).not.toBeNull());
    expect($('settings-page')).not.toBeNull();
    expect($('import-export-panel')).not.toBeNull();
    expect($('restore-list')).not.toBeNull();
  });
});

describe('the screen says it is settled only with its notices in place', () => {
  const ready = () => root.querySelector('[data-testid="app-root"]')?.getAttribute('data-ready');
  // Whether `id` was drawn the moment the screen first said it was settled
  // (the window is shown then: a notice drawn later would push the rows).
  function watchSettle(id: string) {
    const seen: boolean[] = [];
    const observer = new MutationObserver(() => {
      if (seen.length === 0 && ready() === 'true') seen.push($(id) !== null);
    });
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-ready'] });
    return async () => {
      await eventually(() => expect(seen).toHaveLength(1));
      observer.disconnect();
      return seen[0];
    };
  }
  // The local area's answers for `key` wait until released.
  function holdReads(key: string) {
    const area = (
      globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }
    ).chrome.storage.local;
    const get = area.get.bind(area);
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(area, 'get').mockImplementation(async (keys) => {
      if (JSON.stringify(keys ?? null).includes(key)) await gate;
      return get(keys);
    });
    return () => release();
  }

  it.each([
    { notice: 'backup-reminder', held: 'backupReminder', local: {} },
    // The reminder is not due (a backup today): the password offer takes the place.
    {
      notice: 'vault-prompt',
      held: 'vaultPrompt',
      local: { backupReminder: { lastManualBackupDate: Date.now(), accountCountAtLastBackup: 3 } },
    },
  ])('$notice', async ({ notice, held, local }) => {
    let settledWith = async () => false;
    let release = () => {};
    await mount(
      { velotide_accounts: [A, B, C], velotide_accounts_rev: 1, ...local },
      { beforeRender: () => ((settledWith = watchSettle(notice)), (release = holdReads(held))) },
    );
    // The rows are drawn while the notice's answer is still out: not settled yet.
    await eventually(() => expect(rows()).toBe(3));
    expect(ready()).toBe('false');
    release();
    expect(await settledWith()).toBe(true);
  });
});
