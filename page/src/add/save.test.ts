import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { qrImportMessage } from './qr-message';
import { filterHides, saveFromSheet } from './save';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';

let host: FakeHost;
const stored = () => host.local()[ACCOUNTS_KEY] as AccountRecord[];
const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message]);
const fresh = (id: string, secret: string, extra: Record<string, unknown> = {}) =>
  account(id, secret, { createdAt: Date.now(), ...extra }) as AccountRecord;

beforeEach(async () => {
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_KEY]: [account('old', A)], [ACCOUNTS_REV_KEY]: 1 });
});
afterEach(() => {
  resetFeedback();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('saving one account from the sheet', () => {
  it('adds it first in the list and says so, naming its group', async () => {
    const onSaved = vi.fn();
    expect(
      await saveFromSheet(fresh('new', B, { group: 'Work' }), undefined, undefined, { language: 'en', onSaved }),
    ).toBe(true);
    expect(stored().map((a) => a.id)).toEqual(['new', 'old']);
    expect(onSaved).toHaveBeenCalledWith(expect.objectContaining({ id: 'new' }));
    expect(toasts()).toEqual([['success', 'Account added to Work']]);
  });

  it('says "added" for an account without a group', async () => {
    await saveFromSheet(fresh('new', B), undefined, undefined, { language: 'en', onSaved: () => {} });
    expect(toasts()).toEqual([['success', 'Account added']]);
  });

  it('answers true with an info toast when the account is already there', async () => {
    const onSaved = vi.fn();
    expect(
      await saveFromSheet(fresh('again', 'jbsw y3dp ehpk 3pxp'), undefined, undefined, { language: 'en', onSaved }),
    ).toBe(true);
    expect(stored().map((a) => a.id)).toEqual(['old']);
    expect(onSaved).not.toHaveBeenCalled();
    expect(toasts()).toEqual([['info', 'This account is already in your list.']]);
  });

  it('passes a failed write to the sheet', async () => {
    host.failSets = 5;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const saving = saveFromSheet(fresh('new', B), undefined, undefined, { language: 'en', onSaved: () => {} });
      const caught = saving.catch((e) => e);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(String(await caught)).toContain('storage write failed');
    } finally {
      vi.useRealTimers();
    }
    expect(toasts()).toEqual([]);
  });
});

describe('saving a migration code from the sheet', () => {
  it('adds the batch and reports it with the code number when more codes follow', async () => {
    const onSaved = vi.fn();
    const records = [
      fresh('m1', B, { group: 'Home' }),
      fresh('m2', C, { group: 'Home' }),
      fresh('m3', A, { group: 'Home' }),
    ];
    expect(await saveFromSheet(records, { index: 1, total: 3 }, 2, { language: 'en', onSaved })).toBe(true);
    expect(stored().map((a) => a.id)).toEqual(['m1', 'm2', 'old']);
    expect(onSaved).toHaveBeenCalledWith(expect.objectContaining({ id: 'm1' }));
    expect(toasts()).toEqual([
      [
        'success',
        '2 added to Home, 1 was already in your list. 2 more in this code could not be added (counter-based, unsupported settings or damaged). ' +
          'Code 1 of 3 — tap Next on your phone and scan the rest.',
      ],
    ]);
  });

  it('continues a batch after the accounts of the earlier code', async () => {
    await saveFromSheet([fresh('first', B)], { index: 1, total: 2 }, 0, { language: 'en', onSaved: () => {} });
    resetFeedback();
    await saveFromSheet([fresh('second', C)], { index: 2, total: 2 }, 0, { language: 'en', onSaved: () => {} });
    expect(stored().map((a) => a.id)).toEqual(['first', 'second', 'old']);
    expect(toasts()).toEqual([['success', 'Successfully imported 1 account from QR code!']]);
  });

  it('says nothing new, as info, when every account was there', async () => {
    await saveFromSheet([fresh('dup', A)], undefined, 0, { language: 'en', onSaved: () => {} });
    expect(toasts()).toEqual([['info', 'These accounts are already in your list — nothing was added.']]);
  });
});

describe('qrImportMessage', () => {
  const none = { added: 0, skipped: 0, updated: 0, unsupported: 0 };
  it.each([
    [{ ...none, added: 2 }, undefined, 'Successfully imported 2 accounts from QR code!'],
    [{ ...none, added: 1 }, 'Work', 'Successfully imported 1 account into Work!'],
    [{ ...none, added: 1, skipped: 2 }, undefined, '1 added, 2 were already in your list.'],
    [{ ...none, added: 3, skipped: 1 }, 'Work', '3 added to Work, 1 was already in your list.'],
    [{ ...none, skipped: 1 }, undefined, 'These accounts are already in your list — nothing was added.'],
    [{ ...none, updated: 1 }, undefined, '1 account already in your list now shows Steam Guard codes.'],
    [
      { ...none, added: 1, updated: 2, unsupported: 1 },
      undefined,
      'Successfully imported 1 account from QR code! 2 accounts already in your list now show Steam Guard codes. ' +
        '1 more in this code could not be added (counter-based, unsupported settings or damaged).',
    ],
  ])('%j in %s', (outcome, group, text) => {
    expect(qrImportMessage(outcome, 'en', group)).toBe(text);
  });
});

describe('filterHides', () => {
  it.each([
    [null, undefined, false],
    ['', undefined, false],
    ['', 'Work', true],
    ['Work', ' Work ', false],
    ['Work', undefined, true],
    ['Work', 'Home', true],
  ])('filter %j, group %j → %s', (filter, group, expected) => {
    expect(filterHides(filter, account('x', A, group === undefined ? {} : { group }) as AccountRecord)).toBe(expected);
  });
});
