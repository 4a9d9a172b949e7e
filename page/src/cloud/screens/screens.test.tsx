import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { installFakeHost } from '../../test-support/fake-host';
import { DAY_MS } from '../../backup/snapshots';
import { ENGLISH, loadLanguage, translator } from '../../i18n';
import { mergeDesktopWording } from '../../i18n/wording';
import { feedbackState, resetFeedback } from '../../ui/feedback';
import type { CloudCopy } from '../client';
import { eventually, tick } from '../../test-support/wait';

vi.mock('../client', () => ({
  cloudCodeState: vi.fn(),
  readCloudState: vi.fn(),
  listCloudCopies: vi.fn(),
  turnOnCloudBackup: vi.fn(),
  useExistingCloudCode: vi.fn(),
  restoreCloudCopy: vi.fn(),
  turnOffCloudBackup: vi.fn(),
  startCloudBackupOver: vi.fn(),
  checkCloudCode: vi.fn(),
  backUpNow: vi.fn(),
  pendingCloudCode: vi.fn(),
  clearPendingCloudCode: vi.fn(),
  ownerProofForCode: vi.fn(),
}));
vi.mock('../../backup/files', async (original) => ({
  ...(await original<typeof import('../../backup/files')>()),
  downloadText: vi.fn(),
}));

const client = await import('../client');
const { downloadText } = await import('../../backup/files');
const { CloudBackupSection, cloudView } = await import('./CloudBackupSection');
const { CloudSetupDialog, cloudCodeFileText } = await import('./CloudSetupDialog');
const { cloudAgeText, cloudCopyTimeText, cloudErrorText } = await import('./text');

// The desktop's own words, as the app shows them.
mergeDesktopWording('en', ENGLISH as Record<string, string>);
// The times of day below are read in UTC.
process.env.TZ = 'UTC';
const t = translator('en');
const NOW = Date.UTC(2026, 11, 17, 15, 0);
const CODE = 'ABCDEFGHJKLMNPQRSTUV';
const KID = 'd9b0365b63f081ad';
const OTHER_KID = '0123456789abcdef';

const mocked = <T extends (...args: never[]) => unknown>(fn: T) => vi.mocked(fn);
const named = (name: string, fields: Record<string, unknown> = {}) =>
  Object.assign(new Error(name), { name, ...fields });
const apiError = (code: string, status = 400) => named('ApiError', { code, status });
const copy = (id: string, ago: number, thisDevice = true): CloudCopy => ({
  id,
  createdAt: Date.now() - ago,
  bytes: 100,
  kid: KID,
  thisDevice,
});
const ready = { kind: 'ready' as const, code: CODE, kid: KID };
const emptyState = { at: null, mac: null, kid: null, failedAt: null, rejectedKid: null };

let root: HTMLElement;
let onRestored: Mock<() => void>;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`);
const all = (id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const text = () => root.textContent ?? '';
const view = () => $('cloud-backup')?.dataset.view;
const alertText = () => [...root.querySelectorAll('[role="alert"]')].map((e) => e.textContent).join(' ');

async function type(id: string, value: string) {
  const input = $<HTMLInputElement>(id)!;
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
// Each of these waits for `outcome` (an expect) to hold afterwards.
async function press(id: string, outcome: () => unknown) {
  await act(async () => $(id)!.click());
  await eventually(outcome);
}
async function answer(yes: boolean, outcome: () => unknown) {
  await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
  const dialog = feedbackState().dialog!;
  act(() => dialog.resolve(yes));
  await eventually(outcome);
  return dialog;
}
const lastToast = () => feedbackState().toasts.at(-1);

function given({
  code = ready as object,
  state = emptyState as object,
  copies = [] as CloudCopy[],
  kid = null as string | null,
} = {}) {
  mocked(client.cloudCodeState).mockResolvedValue(code as never);
  mocked(client.readCloudState).mockResolvedValue(state as never);
  mocked(client.listCloudCopies).mockResolvedValue({ copies, kid });
}

// By default until the status and the list have answered.
async function mount(outcome: () => unknown = () => expect(view()).not.toMatch(/^(none|loading)$/)) {
  act(() => render(<CloudBackupSection language="en" onRestored={onRestored} />, root));
  await eventually(outcome);
}

beforeEach(async () => {
  vi.resetAllMocks();
  await installFakeHost();
  resetFeedback();
  onRestored = vi.fn();
  mocked(client.checkCloudCode).mockResolvedValue(undefined);
  mocked(client.clearPendingCloudCode).mockResolvedValue(undefined);
  mocked(client.pendingCloudCode).mockResolvedValue('ABCDE-FGHJK-LMNPQ-RSTUV');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

describe('time texts', () => {
  it.each([
    [NOW - 20 * 60_000, 'en', /^Today, 2:40\sPM$/],
    [NOW + 60 * 60_000, 'en', /^Today, 4:00\sPM$/],
    [NOW - 3 * DAY_MS, 'en', /^3 days ago$/],
    [NOW - DAY_MS - 1, 'en', /^1 day ago$/],
    [NOW - 20 * 60_000, 'de', /^Heute, 14:40$/],
    [NOW + 2 * DAY_MS, 'en', /^Date unknown, /],
    [Number.NaN, 'en', /^Date unknown$/],
  ])('a copy made at %s reads in %s as %s', async (time, language, expected) => {
    await loadLanguage(language);
    expect(cloudCopyTimeText(time, translator(language), language, NOW).replace(/\u202f/g, ' ')).toMatch(expected);
    await loadLanguage('en');
  });

  it('counts a time less than a day ahead as now', () => {
    expect(cloudAgeText(NOW + DAY_MS - 1, t, NOW)).toBe('today');
    expect(cloudAgeText(NOW + DAY_MS, t, NOW)).toBe('date unknown');
  });
});

describe('cloudErrorText', () => {
  it.each([
    [named('WrongBackupCodeError'), 'This code does not open these copies.'],
    [apiError('backup_wrong_code', 409), 'This code does not open these copies.'],
    [named('DamagedCloudBackupError'), 'This copy could not be read.'],
    [named('NothingToBackUpError'), 'There are no accounts to back up yet.'],
    [named('VaultLockedError'), 'Unlock with your password first.'],
    [apiError('network', 0), 'Cannot reach the server. Check your connection and try again.'],
    [apiError('rate_limited', 429), 'Too many attempts. Please wait a few minutes and try again.'],
    [apiError('internal', 500), 'Something went wrong. Please try again.'],
    [apiError('backup_off', 409), 'Something went wrong. Please try again.'],
    [new TypeError('x is undefined'), 'Something went wrong. Please try again.'],
    ['a thrown text', 'Something went wrong. Please try again.'],
  ])('%o reads %s', (error, expected) => {
    expect(cloudErrorText(error, t)).toBe(expected);
  });
});

describe('cloudView', () => {
  const status = (code: object, extra = {}) => ({ code, lastUploadAt: null, failedAt: null, ...extra }) as never;
  const ok = (kid: string | null) => ({ kind: 'ok' as const, copies: [], kid });
  it.each([
    [null, ok(KID), 'none'],
    [status(ready), { kind: 'idle' as const }, 'loading'],
    [status(ready), { kind: 'loading' as const }, 'loading'],
    [status(ready), { kind: 'error' as const }, 'listFailed'],
    [status({ kind: 'locked' }), ok(KID), 'locked'],
    [status({ kind: 'none' }), ok(null), 'off'],
    [status(ready), ok(null), 'off'],
    [status({ kind: 'none' }), ok(KID), 'codeNeeded'],
    [status({ kind: 'unreadable' }), ok(KID), 'codeNeeded'],
    [status(ready), ok(OTHER_KID), 'codeNeeded'],
    [status(ready), ok(KID), 'on'],
  ])('%o with %o shows %s', (s, list, expected) => {
    expect(cloudView(s, list)).toBe(expected);
  });
});

describe('the settings block', () => {
  it('shows nothing, then the loading line, until the list answers', async () => {
    given({ code: { kind: 'none' } });
    let answer!: (v: { copies: CloudCopy[]; kid: string | null }) => void;
    mocked(client.listCloudCopies).mockReturnValue(new Promise((r) => (answer = r)));
    await mount(() => expect(view()).toBe('loading'));
    expect(text()).toContain('Checking your cloud copies…');
    await act(async () => answer({ copies: [], kid: null }));
    await eventually(() => expect(view()).toBe('off'));
    expect(text()).toContain(t('cloud.hintOff'));
    expect($('cloud-turn-on')!.getAttribute('aria-label')).toBe('Turn on cloud backup');
    expect($('cloud-turn-on')!.textContent).toBe('Turn on');
  });

  it('offers a retry when the list cannot be loaded, and the retry loads it', async () => {
    given({ code: { kind: 'none' } });
    mocked(client.listCloudCopies).mockRejectedValueOnce(apiError('network', 0));
    await mount();
    expect(view()).toBe('listFailed');
    expect(text()).toContain(t('cloud.listFailed'));
    expect(root.querySelector('[data-tone="warn"]')).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('cloud backup: list failed', expect.anything());
    await press('cloud-retry', () => expect(view()).toBe('off'));
  });

  it('shows only the unlock hint while the vault holds the code locked', async () => {
    given({ code: { kind: 'locked' }, kid: KID, copies: [copy('a', 1000)] });
    await mount();
    expect(view()).toBe('locked');
    expect(text()).toBe('Cloud backup' + 'Unlock with your password first.');
  });

  it('reloads the status when a cloud key of the local area changes', async () => {
    given({ code: { kind: 'none' } });
    const listeners: Array<(changes: Record<string, unknown>, area: string) => void> = [];
    const events = (globalThis as unknown as { chrome: { storage: { onChanged: { addListener(l: unknown): void } } } })
      .chrome.storage.onChanged;
    events.addListener = (l) => void listeners.push(l as (typeof listeners)[number]);
    await mount();
    expect(listeners).toHaveLength(1);
    expect(view()).toBe('off');
    given({ code: ready, kid: KID, state: { ...emptyState, at: Date.now() - 5000, kid: KID } });
    // A change that is read asks for the status at once.
    const change = (changes: Record<string, unknown>, area: string) =>
      act(async () => listeners.forEach((l) => l(changes, area)));
    await change({ unrelated: { newValue: 1 } }, 'local');
    await change({ cloudBackupState: { newValue: 1 } }, 'session');
    expect(mocked(client.cloudCodeState)).toHaveBeenCalledTimes(1);
    await change({ cloudBackupState: { newValue: { at: 1 } } }, 'local');
    expect(mocked(client.cloudCodeState)).toHaveBeenCalledTimes(2);
    await eventually(() => expect(view()).toBe('on'));
    expect(text()).toContain('On · last copy today');
  });

  describe('on for this device', () => {
    it.each([
      [{ at: 1000, failedAt: null }, 'On · last copy today', 'ok'],
      [{ at: null, failedAt: null }, 'On · no copy yet', 'ok'],
      [{ at: 1000, failedAt: 2000 }, t('cloud.lastFailed'), 'warn'],
      [{ at: null, failedAt: 2000 }, t('cloud.lastFailed'), 'warn'],
      [{ at: 3000, failedAt: 2000 }, 'On · last copy today', 'ok'],
    ])('state %o reads %s', async (times, hint, tone) => {
      const base = Date.now() - 10_000;
      given({
        kid: KID,
        state: {
          ...emptyState,
          kid: KID,
          at: times.at && base + times.at,
          failedAt: times.failedAt && base + times.failedAt,
        },
      });
      await mount();
      expect(view()).toBe('on');
      expect(root.querySelector('[data-testid="settings-hint"]')!.textContent).toBe(hint);
      expect(root.querySelector(`[data-tone]`)!.getAttribute('data-tone')).toBe(tone);
    });

    it('backs up now with every button held while it runs, then says so', async () => {
      given({ kid: KID, copies: [copy('a', 1000)] });
      let finish!: () => void;
      mocked(client.backUpNow).mockReturnValue(new Promise<void>((r) => (finish = r)));
      await mount();
      await press('cloud-backup-now', () => expect($('cloud-backup-now')!.textContent).toBe('Backing up…'));
      for (const id of ['cloud-backup-now', 'cloud-turn-off', 'cloud-copy-restore'])
        expect($<HTMLButtonElement>(id)!.disabled).toBe(true);
      await act(async () => $('cloud-backup-now')!.click());
      const lists = mocked(client.listCloudCopies).mock.calls.length;
      await act(async () => finish());
      await eventually(() => {
        expect($('cloud-backup-now')!.textContent).toBe('Back up now');
        expect(mocked(client.listCloudCopies).mock.calls.length).toBe(lists + 1);
      });
      expect(mocked(client.backUpNow)).toHaveBeenCalledTimes(1);
      expect(lastToast()).toMatchObject({ kind: 'success', message: 'Copy saved to the cloud.' });
      expect($<HTMLButtonElement>('cloud-turn-off')!.disabled).toBe(false);
    });

    it('shows why backing up failed and stays usable', async () => {
      given({ kid: KID });
      mocked(client.backUpNow).mockRejectedValue(named('NothingToBackUpError'));
      await mount();
      await press('cloud-backup-now', () => expect(alertText()).toBe('There are no accounts to back up yet.'));
      expect(console.error).toHaveBeenCalledWith(
        'Cloud backup:',
        expect.objectContaining({ name: 'NothingToBackUpError' }),
      );
      mocked(client.backUpNow).mockResolvedValue(undefined);
      await press('cloud-backup-now', () =>
        expect(lastToast()).toMatchObject({ kind: 'success', message: 'Copy saved to the cloud.' }),
      );
      expect(alertText()).toBe('');
    });

    it('shows and hides the code in groups of five, selectable as a whole', async () => {
      given({ kid: KID });
      await mount();
      expect($('cloud-code')).toBeNull();
      expect($('cloud-show-code')!.textContent).toBe('Show backup recovery code');
      await press('cloud-show-code', () => expect($('cloud-code')?.textContent).toBe('ABCDE-FGHJK-LMNPQ-RSTUV'));
      expect($('cloud-code')!.className).toContain('select-all');
      expect($('cloud-show-code')!.textContent).toBe('Hide backup recovery code');
      await press('cloud-show-code', () => expect($('cloud-code')).toBeNull());
    });

    it('turns off only after the dangerous question, and says how many copies went', async () => {
      given({ kid: KID, copies: [copy('a', 1000), copy('b', 2000, false)] });
      mocked(client.turnOffCloudBackup).mockResolvedValue(2);
      await mount();
      await press('cloud-turn-off', () => expect(feedbackState().dialog).not.toBeNull());
      // Asked again once the no is taken: the button is free again.
      const no = await answer(false, () => expect($<HTMLButtonElement>('cloud-turn-off')!.disabled).toBe(false));
      expect(no).toMatchObject({ title: 'Delete all cloud copies?', confirmLabel: 'Delete copies', danger: true });
      await press('cloud-turn-off', () => expect(feedbackState().dialog).not.toBeNull());
      given({ code: { kind: 'none' } });
      await answer(true, () => expect(view()).toBe('off'));
      expect(mocked(client.turnOffCloudBackup)).toHaveBeenCalledTimes(1);
      expect(lastToast()).toMatchObject({ kind: 'info', message: 'Cloud backup is off. 2 copies were deleted.' });
    });

    it('lists the newest copy first and the older ones on demand', async () => {
      given({ kid: KID, copies: [copy('old', 3 * DAY_MS, false), copy('new', 20 * 60_000), copy('mid', 2 * DAY_MS)] });
      await mount();
      expect(all('cloud-copy')).toHaveLength(1);
      expect(all('cloud-copy')[0].textContent).toMatch(/^Today, .+ · this computer/);
      expect($('cloud-copies-older')!.textContent).toBe('2 older copies');
      await press('cloud-copies-older', () => expect(all('cloud-copy')).toHaveLength(3));
      expect(all('cloud-copy').map((row) => row.textContent!.replace(/Restore$/, ''))).toEqual([
        expect.stringMatching(/^Today, .+ · this computer$/),
        '2 days ago · this computer',
        '3 days ago · another device',
      ]);
    });

    it('restores a copy after asking, and reloads the accounts', async () => {
      given({ kid: KID, copies: [copy('c1', 3 * DAY_MS)] });
      let finish!: (v: { added: number; skipped: number; unreadable: number }) => void;
      mocked(client.restoreCloudCopy).mockReturnValue(new Promise((r) => (finish = r)));
      await mount();
      await press('cloud-copy-restore', () => expect(feedbackState().dialog).not.toBeNull());
      const dialog = await answer(true, () => expect($('cloud-copy-restore')!.textContent).toBe('Restoring…'));
      expect(dialog).toMatchObject({ title: 'Restore this cloud copy?', confirmLabel: 'Restore' });
      expect(dialog.body).toContain('made 3 days ago are added here');
      expect($<HTMLButtonElement>('cloud-backup-now')!.disabled).toBe(true);
      await act(async () => finish({ added: 2, skipped: 1, unreadable: 0 }));
      await eventually(() => expect(onRestored).toHaveBeenCalledTimes(1));
      expect(mocked(client.restoreCloudCopy)).toHaveBeenCalledWith('c1', {});
      expect(lastToast()).toMatchObject({ kind: 'success', message: '2 accounts restored.' });
    });

    it('says so when a restored copy brought nothing new', async () => {
      given({ kid: KID, copies: [copy('c1', 1000)] });
      mocked(client.restoreCloudCopy).mockResolvedValue({ added: 0, skipped: 3, unreadable: 0 });
      await mount();
      await press('cloud-copy-restore', () => expect(feedbackState().dialog).not.toBeNull());
      await answer(true, () => expect(onRestored).toHaveBeenCalledTimes(1));
      expect(lastToast()).toMatchObject({ kind: 'info', message: 'Everything in that copy is already here.' });
    });

    it('shows a damaged copy in the error line and touches nothing', async () => {
      given({ kid: KID, copies: [copy('c1', 1000)] });
      mocked(client.restoreCloudCopy).mockRejectedValue(named('DamagedCloudBackupError'));
      await mount();
      await press('cloud-copy-restore', () => expect(feedbackState().dialog).not.toBeNull());
      await answer(true, () => expect(alertText()).toBe('This copy could not be read.'));
      expect(onRestored).not.toHaveBeenCalled();
      expect($<HTMLButtonElement>('cloud-copy-restore')!.disabled).toBe(false);
    });
  });

  describe('when another device changed the copies', () => {
    it('checks the code once when the server names another kid, then shows the new state', async () => {
      given({ kid: null });
      mocked(client.checkCloudCode).mockImplementation(async () => given({ code: { kind: 'none' } }));
      // The check is followed by a second read of the status and the list.
      await mount(() => {
        expect(mocked(client.checkCloudCode)).toHaveBeenCalledTimes(1);
        expect(mocked(client.cloudCodeState).mock.settledResults).toHaveLength(2);
        expect(mocked(client.listCloudCopies).mock.settledResults.length).toBeGreaterThanOrEqual(2);
      });
      await tick();
      expect(mocked(client.checkCloudCode)).toHaveBeenCalledTimes(1);
      expect(view()).toBe('off');
    });

    it('takes a kept refused code up again when the server lists its kid, and only then', async () => {
      given({ code: { kind: 'none', keptKid: OTHER_KID }, kid: KID });
      await mount();
      expect(view()).toBe('codeNeeded');
      expect(mocked(client.checkCloudCode)).not.toHaveBeenCalled();
      act(() => render(null, root));
      given({ code: { kind: 'none', keptKid: KID }, kid: KID });
      mocked(client.checkCloudCode).mockImplementation(async () => given({ kid: KID }));
      await mount(() => expect(view()).toBe('on'));
      expect(mocked(client.checkCloudCode)).toHaveBeenCalledTimes(1);
    });

    it('does not ask again and again when the check changes nothing', async () => {
      given({ kid: OTHER_KID });
      mocked(client.checkCloudCode).mockRejectedValue(apiError('network', 0));
      await mount();
      // After the failed check the list is read again; once that answer is
      // drawn, a second check would have been asked for.
      await eventually(() => expect(mocked(client.listCloudCopies).mock.settledResults).toHaveLength(2));
      await tick();
      expect(mocked(client.checkCloudCode)).toHaveBeenCalledTimes(1);
      expect(console.error).toHaveBeenCalledWith('cloud backup: could not check the code', expect.anything());
      expect(view()).toBe('codeNeeded');
    });
  });

  describe('a device that needs the code', () => {
    it('adopts a typed code, brings the newest copy in and empties the input', async () => {
      given({ code: { kind: 'none' }, kid: KID, copies: [copy('a', 1000)] });
      await mount();
      expect(view()).toBe('codeNeeded');
      expect(text()).toContain(t('cloud.codeNeeded'));
      const input = $<HTMLInputElement>('cloud-code-input')!;
      expect(input.placeholder).toBe('XXXXX-XXXXX-XXXXX-XXXXX');
      expect(input.getAttribute('aria-label')).toBe('Backup recovery code');
      expect(input.getAttribute('autocomplete')).toBe('off');
      expect($<HTMLButtonElement>('cloud-code-continue')!.disabled).toBe(true);
      await type('cloud-code-input', '   ');
      expect($<HTMLButtonElement>('cloud-code-continue')!.disabled).toBe(true);
      await type('cloud-code-input', 'abcde fghjk-lmnpq rstuv');
      let finish!: (v: unknown) => void;
      mocked(client.useExistingCloudCode).mockReturnValue(new Promise((r) => (finish = r)) as never);
      await press('cloud-code-continue', () => expect($('cloud-code-continue')!.querySelector('svg')).not.toBeNull());
      expect($<HTMLButtonElement>('cloud-code-continue')!.disabled).toBe(true);
      given({ code: ready, kid: KID, copies: [copy('a', 1000)] });
      await act(async () => finish({ added: 3, skipped: 0, unreadable: 0 }));
      await eventually(() => expect(view()).toBe('on'));
      expect(mocked(client.useExistingCloudCode)).toHaveBeenCalledWith('abcde fghjk-lmnpq rstuv');
      expect(lastToast()).toMatchObject({ kind: 'success', message: '3 accounts restored.' });
      expect(onRestored).toHaveBeenCalledTimes(1);
    });

    it('keeps a wrong code in the input and says it does not open the copies', async () => {
      given({ code: { kind: 'unreadable' }, kid: KID });
      mocked(client.useExistingCloudCode).mockRejectedValue(named('WrongBackupCodeError'));
      await mount();
      await type('cloud-code-input', 'ABCDE-FGHJK-LMNPQ-RSTUW');
      await act(async () => $('cloud-code-input')!.closest('form')!.requestSubmit());
      await eventually(() => expect(alertText()).toBe('This code does not open these copies.'));
      expect($<HTMLInputElement>('cloud-code-input')!.value).toBe('ABCDE-FGHJK-LMNPQ-RSTUW');
      expect(lastToast()).toBeUndefined();
    });

    it('adopts a code with nothing to restore without a toast', async () => {
      given({ code: { kind: 'none' }, kid: KID });
      mocked(client.useExistingCloudCode).mockResolvedValue(undefined);
      await mount();
      await type('cloud-code-input', CODE);
      // Done once the block reads the status and the list again.
      const lists = mocked(client.listCloudCopies).mock.calls.length;
      await press('cloud-code-continue', () => {
        expect(mocked(client.useExistingCloudCode)).toHaveBeenCalledTimes(1);
        expect(mocked(client.listCloudCopies).mock.settledResults).toHaveLength(lists + 1);
      });
      expect(lastToast()).toBeUndefined();
      expect(onRestored).not.toHaveBeenCalled();
    });

    it('starts over after the dangerous question and offers a new code', async () => {
      given({ code: { kind: 'none' }, kid: KID });
      mocked(client.startCloudBackupOver).mockImplementation(async () => {
        given({ code: { kind: 'none' }, kid: null });
        return 2;
      });
      await mount();
      expect($('cloud-start-over')).toBeNull();
      await press('cloud-lost-code', () =>
        expect($('cloud-start-over')?.textContent).toContain(t('cloud.startOverHint')),
      );
      await press('cloud-start-over-confirm', () => expect(feedbackState().dialog).not.toBeNull());
      const no = await answer(false, () =>
        expect($<HTMLButtonElement>('cloud-start-over-confirm')!.disabled).toBe(false),
      );
      expect(no).toMatchObject({
        title: 'Start over with a new code?',
        confirmLabel: 'Delete and start over',
        cancelLabel: 'Cancel',
        danger: true,
      });
      expect(no.body).toContain("this computer's accounts are backed up again");
      await press('cloud-start-over-confirm', () => expect(feedbackState().dialog).not.toBeNull());
      await answer(true, () => expect($('cloud-setup-code')?.textContent).toBe('ABCDE-FGHJK-LMNPQ-RSTUV'));
      expect(mocked(client.startCloudBackupOver)).toHaveBeenCalledTimes(1);
      expect($('cloud-start-over')).toBeNull();
      expect(view()).toBe('off');
    });

    it('keeps the form when starting over fails', async () => {
      given({ code: { kind: 'none' }, kid: KID });
      mocked(client.startCloudBackupOver).mockRejectedValue(apiError('rate_limited', 429));
      await mount();
      await press('cloud-lost-code', () => expect($('cloud-start-over')).not.toBeNull());
      await press('cloud-start-over-confirm', () => expect(feedbackState().dialog).not.toBeNull());
      await answer(true, () => expect(alertText()).toBe('Too many attempts. Please wait a few minutes and try again.'));
      expect($('cloud-start-over')).not.toBeNull();
      expect($('cloud-setup')).toBeNull();
    });
  });

  describe('turning on', () => {
    it('opens the setup dialog and, once on, says so and lists the first copy', async () => {
      given({ code: { kind: 'none' } });
      mocked(client.turnOnCloudBackup).mockImplementation(async () =>
        given({ kid: KID, copies: [copy('first', 100)], state: { ...emptyState, at: Date.now(), kid: KID } }),
      );
      await mount();
      await press('cloud-turn-on', () => expect($('cloud-setup-code')?.textContent).toBe('ABCDE-FGHJK-LMNPQ-RSTUV'));
      await type('cloud-setup-confirm', 'abcde-fghjk-lmnpq-rstuv');
      await press('cloud-setup-finish', () => {
        expect(view()).toBe('on');
        expect(all('cloud-copy')).toHaveLength(1);
      });
      expect(mocked(client.turnOnCloudBackup)).toHaveBeenCalledWith('ABCDE-FGHJK-LMNPQ-RSTUV');
      expect($('cloud-setup')).toBeNull();
      expect(lastToast()).toMatchObject({ kind: 'success', message: 'Cloud backup is on. The first copy is saved.' });
    });

    it('finds the copies of another device with the typed code and restores one with it', async () => {
      given({ code: { kind: 'none' } });
      await mount();
      await press('cloud-find-open', () => expect($('cloud-find-code')).not.toBeNull());
      const proof = { kid: KID, proof: 'proof' };
      mocked(client.ownerProofForCode).mockResolvedValue(proof);
      mocked(client.restoreCloudCopy).mockResolvedValue({ added: 1, skipped: 0, unreadable: 0 });

      // Too short: refused before any request.
      await type('cloud-find-code', 'ABCDE-FGHJK-LMNPQ-RSTU');
      await press('cloud-find-submit', () => expect(alertText()).toBe('This code does not open these copies.'));
      expect(mocked(client.listCloudCopies)).toHaveBeenCalledTimes(1);

      mocked(client.listCloudCopies).mockResolvedValueOnce({ copies: [], kid: null });
      await type('cloud-find-code', CODE);
      expect(alertText()).toBe('');
      await press('cloud-find-submit', () => expect(alertText()).toBe('No cloud copies were found.'));

      mocked(client.listCloudCopies).mockResolvedValueOnce({ copies: [copy('x', 1000)], kid: OTHER_KID });
      await press('cloud-find-submit', () => expect(alertText()).toBe('This code does not open these copies.'));

      mocked(client.listCloudCopies).mockRejectedValueOnce(apiError('network', 0));
      await press('cloud-find-submit', () =>
        expect(alertText()).toBe('Cannot reach the server. Check your connection and try again.'),
      );

      mocked(client.listCloudCopies).mockResolvedValueOnce({
        copies: [copy('x', 1000, false), copy('y', 5000, false)],
        kid: KID,
      });
      await press('cloud-find-submit', () => expect(all('cloud-copy')).toHaveLength(1));
      // The proof linked this device: from now on the list names the owner's kid.
      given({ code: { kind: 'none' }, kid: KID, copies: [copy('x', 1000, false)] });
      expect(mocked(client.listCloudCopies)).toHaveBeenLastCalledWith(proof);
      expect(all('cloud-copy')[0].textContent).toContain('another device');
      await press('cloud-copy-restore', () => expect(feedbackState().dialog).not.toBeNull());
      await answer(true, () => {
        expect(onRestored).toHaveBeenCalledTimes(1);
        // The block now asks for the code; the find form does not turn into the start-over form.
        expect(view()).toBe('codeNeeded');
      });
      expect(mocked(client.restoreCloudCopy)).toHaveBeenCalledWith('x', { typed: CODE, ownerProof: proof });
      expect($('cloud-find')).toBeNull();
      expect($('cloud-start-over')).toBeNull();
    });
  });
});

describe('the setup dialog', () => {
  let onClose: Mock<() => void>;
  let onEnabled: Mock<() => void>;
  // By default until the pending code is shown.
  async function open(
    outcome: () => unknown = () => expect($('cloud-setup-code')?.textContent).toBe('ABCDE-FGHJK-LMNPQ-RSTUV'),
  ) {
    onClose = vi.fn();
    onEnabled = vi.fn();
    act(() => render(<CloudSetupDialog language="en" onClose={onClose} onEnabled={onEnabled} />, root));
    await eventually(outcome);
  }

  it('holds everything back until the code is known, then focuses the input', async () => {
    let offer!: (code: string) => void;
    mocked(client.pendingCloudCode).mockReturnValue(new Promise((r) => (offer = r)));
    await open(() => expect(mocked(client.pendingCloudCode)).toHaveBeenCalledTimes(1));
    expect($<HTMLButtonElement>('cloud-setup-download')!.disabled).toBe(true);
    expect($<HTMLInputElement>('cloud-setup-confirm')!.disabled).toBe(true);
    expect($<HTMLButtonElement>('cloud-setup-finish')!.disabled).toBe(true);
    await act(async () => offer('ABCDE-FGHJK-LMNPQ-RSTUV'));
    await eventually(() => expect(document.activeElement).toBe($('cloud-setup-confirm')));
    expect($('cloud-setup-code')!.textContent).toBe('ABCDE-FGHJK-LMNPQ-RSTUV');
    expect($<HTMLButtonElement>('cloud-setup-finish')!.disabled).toBe(true);
    await type('cloud-setup-confirm', 'x');
    expect($<HTMLButtonElement>('cloud-setup-finish')!.disabled).toBe(false);
  });

  it('saves the code as a text file', async () => {
    await open();
    await press('cloud-setup-download', () => expect(vi.mocked(downloadText)).toHaveBeenCalledTimes(1));
    const text = cloudCodeFileText('ABCDE-FGHJK-LMNPQ-RSTUV', t);
    expect(text).toBe(`Your backup recovery code\n\nABCDE-FGHJK-LMNPQ-RSTUV\n\n${t('cloud.setup.warning')}\n`);
    expect(vi.mocked(downloadText)).toHaveBeenCalledWith(text, 'velotide-cloud-backup-code.txt', 'text/plain');
  });

  it.each(['ABCDE-FGHJK-LMNPQ-RSTUV', 'abcdefghjklmnpqrstuv', 'abcde fghjk lmnpq rstuv', ' Abcde-Fghjk lmnpqrstuv '])(
    'accepts %s as the code',
    async (typed) => {
      mocked(client.turnOnCloudBackup).mockResolvedValue(undefined);
      await open();
      await type('cloud-setup-confirm', typed);
      await act(async () => {
        $('cloud-setup-confirm')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
      await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
      expect(mocked(client.turnOnCloudBackup)).toHaveBeenCalledWith('ABCDE-FGHJK-LMNPQ-RSTUV');
      expect(onEnabled).toHaveBeenCalledTimes(1);
    },
  );

  it('refuses a code that differs and sends nothing', async () => {
    await open();
    await type('cloud-setup-confirm', 'ABCDE-FGHJK-LMNPQ-RSTUW');
    await press('cloud-setup-finish', () => expect(alertText()).toBe('That does not match the code above.'));
    expect(mocked(client.turnOnCloudBackup)).not.toHaveBeenCalled();
    await type('cloud-setup-confirm', 'ABCDE-FGHJK-LMNPQ-RSTU');
    expect(alertText()).toBe('');
  });

  it('works once at a time, and Escape does not close it meanwhile', async () => {
    let finish!: () => void;
    mocked(client.turnOnCloudBackup).mockReturnValue(new Promise<void>((r) => (finish = r)));
    await open();
    await type('cloud-setup-confirm', CODE);
    await press('cloud-setup-finish', () =>
      expect($('cloud-setup-finish')!.textContent).toBe('Encrypting and uploading…'),
    );
    expect($<HTMLButtonElement>('cloud-setup-finish')!.disabled).toBe(true);
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    await act(async () => {
      $('cloud-setup-confirm')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    expect(mocked(client.turnOnCloudBackup)).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(mocked(client.turnOnCloudBackup)).toHaveBeenCalledTimes(1);
  });

  it.each([
    [named('WrongBackupCodeError'), t('cloud.setup.taken'), true],
    [named('VaultLockedError'), 'Unlock with your password first.', false],
    [apiError('network', 0), 'Cannot reach the server. Check your connection and try again.', false],
    [apiError('internal', 500), 'Something went wrong. Please try again.', false],
    [new Error('boom'), 'Something went wrong. Please try again.', false],
  ])('a failure %o reads %s', async (failure, message, clears) => {
    mocked(client.turnOnCloudBackup).mockRejectedValue(failure);
    await open();
    await type('cloud-setup-confirm', CODE);
    await press('cloud-setup-finish', () => expect(alertText()).toBe(message));
    expect(console.error).toHaveBeenCalledWith('Turning on cloud backup failed:', failure);
    expect(mocked(client.clearPendingCloudCode)).toHaveBeenCalledTimes(clears ? 1 : 0);
    expect(onClose).not.toHaveBeenCalled();
    expect($<HTMLButtonElement>('cloud-setup-finish')!.disabled).toBe(false);
  });

  it.each(['cancel', 'escape'])('%s clears the pending code and closes', async (how) => {
    await open();
    if (how === 'cancel') await act(async () => $('cloud-setup-cancel')!.click());
    else
      await act(async () => {
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      });
    await eventually(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(mocked(client.clearPendingCloudCode)).toHaveBeenCalledTimes(1);
  });
});
