import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { translator } from '../i18n';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { confirmAndRestore, offeredSnapshot, RestoreList, restoreAgeText, restoreResultText } from './restore';
import { DAY_MS, listSnapshots, replaceSnapshots, wipeSnapshots, type SnapshotSummary } from './snapshots';

const t = translator('en');
const HOUR = 3_600_000;
const NOW = 1_750_000_000_000;

describe('restoreResultText', () => {
  it.each([
    [{ added: 0, skipped: 0, unreadable: 0 }, 'Everything in that copy is already here.'],
    [{ added: 0, skipped: 3, unreadable: 0 }, 'Everything in that copy is already here.'],
    [{ added: 0, skipped: 0, unreadable: 1 }, '1 account needs a different password and was not restored.'],
    [
      { added: 2, skipped: 0, unreadable: 1 },
      '2 accounts restored. 1 account needs a different password and was not restored.',
    ],
    [{ added: 1, skipped: 4, unreadable: 0 }, '1 account restored.'],
    [
      { added: 0, skipped: 1, unreadable: 2 },
      'Everything in that copy is already here. 2 accounts need a different password and were not restored.',
    ],
  ])('%o reads %s', (result, text) => {
    expect(restoreResultText(result, t)).toBe(text);
  });
});

describe('restoreAgeText', () => {
  it.each([
    [NOW - 23 * HOUR, 'today'],
    [NOW, 'today'],
    [NOW - DAY_MS, '1 day ago'],
    [NOW - 49 * HOUR, '2 days ago'],
    [NOW + 1, 'date unknown'],
    [Number.NaN, 'date unknown'],
    ['yesterday', 'date unknown'],
  ])('%s reads %s', (timestamp, text) => {
    expect(restoreAgeText(timestamp, t, NOW)).toBe(text);
  });
});

describe('restoring a copy', () => {
  let host: FakeHost;
  let root: HTMLElement;
  const A = account('a', 'JBSWY3DPEHPK3PXP');
  const B = account('b', 'GEZDGNBVGY3TQOJQ');
  const C = account('c', 'MFRGGZDFMZTWQ2LK');

  beforeEach(async () => {
    resetFeedback();
    await wipeSnapshots();
    host = await installFakeHost({ [ACCOUNTS_KEY]: [A] });
    root = document.createElement('div');
    document.body.appendChild(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  async function answer(yes: boolean) {
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    const dialog = feedbackState().dialog!;
    act(() => dialog.resolve(yes));
    return dialog;
  }

  it('adds what is missing and says what was held', async () => {
    await replaceSnapshots([A, B, C, { id: 'h', v: 'other-vault', fp: 'f', enc: 'v1.a.b' }]);
    const [snapshot] = await listSnapshots();
    const onRestored = vi.fn();
    const done = confirmAndRestore(snapshot, 'en', onRestored);
    const dialog = await answer(true);
    await done;
    expect(dialog.title).toBe('Restore 4 accounts?');
    expect(dialog.body).toContain('today');
    expect((host.local()[ACCOUNTS_KEY] as Array<{ secret: string }>).map((r) => r.secret)).toEqual(
      expect.arrayContaining([A.secret, B.secret, C.secret]),
    );
    expect(feedbackState().toasts.at(-1)).toMatchObject({
      kind: 'success',
      message: '2 accounts restored. 1 account needs a different password and was not restored.',
    });
    expect(onRestored).toHaveBeenCalledTimes(1);
  });

  it('reports nothing new as info, a vanished copy as gone, and a cancel as nothing', async () => {
    await replaceSnapshots([A]);
    const [snapshot] = await listSnapshots();
    let done = confirmAndRestore(snapshot, 'en', () => {});
    await answer(true);
    await done;
    expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'info', message: t('restore.nothingNew') });

    const writes = host.writes.length;
    done = confirmAndRestore(snapshot, 'en', () => {});
    await answer(false);
    await done;
    expect(host.writes.length).toBe(writes);

    await wipeSnapshots();
    done = confirmAndRestore(snapshot, 'en', () => {});
    await answer(true);
    await done;
    expect(feedbackState().toasts.at(-1)).toMatchObject({ kind: 'error', message: t('restore.gone') });
  });

  it('lists the newest copy, folds the older ones, and offers no button for an empty copy', async () => {
    const backups: SnapshotSummary[] = [
      { id: '1', timestamp: Date.now() - HOUR, accountCount: 0 },
      { id: '2', timestamp: Date.now() - 3 * DAY_MS, accountCount: 5 },
      { id: '3', timestamp: Date.now() - 4 * DAY_MS, accountCount: 4 },
    ];
    act(() => render(<RestoreList backups={backups} language="en" onRestored={() => {}} />, root));
    const rows = () => [...root.querySelectorAll('[data-testid="restore-row"]')];
    expect(rows().map((r) => r.textContent)).toEqual(['Today · 0 accounts']);
    const older = root.querySelector<HTMLElement>('[data-testid="restore-older"]')!;
    expect(older.textContent).toBe('2 older copies');
    act(() => older.click());
    expect(rows().map((r) => r.querySelector('span')!.textContent)).toEqual([
      'Today · 0 accounts',
      '3 days ago · 5 accounts',
      '4 days ago · 4 accounts',
    ]);
    expect(rows().map((r) => r.querySelector('button') !== null)).toEqual([false, true, true]);
    expect(offeredSnapshot(backups)?.id).toBe('2');
    expect(offeredSnapshot([backups[0]])).toBeNull();
    act(() => render(<RestoreList backups={[]} language="en" onRestored={() => {}} />, root));
    expect(root.textContent).toContain(t('restore.none'));
  });
});
