import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY } from '../accounts/store';
import { account, accountWrites, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { createAccountActions } from './actions';
import type { AccountRecord } from './records';
import { startSelection } from './selection';

const SECRETS = ['JBSWY3DPEHPK3PXP', 'GEZDGNBVGY3TQOJQ', 'MFRGGZDFMZTWQ2LK', 'KRSXG5CTMVRXEZLU', 'NBSWY3DPFQQHO33S'];

let host: FakeHost;
let filter: string | null;
let selection: { target: string } | null;
let left: number;

const stored = () => host.local()[ACCOUNTS_KEY] as AccountRecord[];
const ids = () =>
  stored()
    .map((a) => a.id)
    .join('');
const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message, t.action?.label ?? null]);

async function setup(list: Array<Record<string, unknown>>) {
  host = await installFakeHost({ [ACCOUNTS_KEY]: list, [ACCOUNTS_REV_KEY]: 1 });
  filter = null;
  selection = null;
  left = 0;
  return createAccountActions({
    language: () => 'en',
    accounts: () => stored(),
    filter: () => filter,
    setFilter: (v) => void (filter = v),
    reload: () => {},
    leaveSelection: () => void left++,
    startSelection: (target) => void (selection = { target }),
  });
}

const five = () => 'abcde'.split('').map((id, i) => account(id, SECRETS[i]));

/** Answers the open dialog. */
function answer(value: boolean | string | null) {
  const dialog = feedbackState().dialog;
  if (!dialog) throw new Error('no dialog open');
  dialog.resolve(value);
  return dialog;
}

/** Runs the action of the toast with that message. */
async function runToastAction(message: string) {
  const t = feedbackState().toasts.find((x) => x.message === message && x.action);
  if (!t) throw new Error(`no toast "${message}" with an action`);
  t.action!.run();
}

beforeEach(() => {
  setLocalStore(chromeLocalStore);
  resetFeedback();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  resetFeedback();
  vi.restoreAllMocks();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('editing', () => {
  it('a new group moves the account, drops its rank, and opens a filter on the old group', async () => {
    const actions = await setup([
      account('a', SECRETS[0], { group: 'Work', groupRank: 3 }),
      account('b', SECRETS[1], { group: 'Work' }),
    ]);
    filter = 'Work';
    await actions.saveEdit('a', { group: 'Home' });
    expect(stored()[0]).toMatchObject({ id: 'a', group: 'Home' });
    expect(stored()[0]).not.toHaveProperty('groupRank');
    expect(filter).toBeNull();
    expect(toasts()).toEqual([['success', 'Account updated', null]]);
  });

  it.each([
    ['a name only keeps the filter', { name: 'x' }, 'Work', 'Work'],
    ['a group equal to the filter keeps it', { group: 'Home' }, 'Home', 'Home'],
    ['leaving the filtered group opens the filter', { group: undefined }, 'Work', null],
  ])('%s', async (_, patch, before, after) => {
    const actions = await setup([account('a', SECRETS[0], { group: 'Work' })]);
    filter = before;
    await actions.saveEdit('a', patch as Partial<AccountRecord>);
    expect(filter).toBe(after);
  });

  it('a failed write shows the error and throws on, so the sheet stays open', async () => {
    const actions = await setup(five());
    host.failSets = 5;
    await expect(actions.saveEdit('a', { name: 'x' })).rejects.toBeDefined();
    expect(toasts()).toEqual([['error', 'Could not save the changes. Please try again.', null]]);
    expect(console.error).toHaveBeenCalledWith('Could not save the changes:', expect.anything());
  });

  it('an account that went away says so once', async () => {
    const actions = await setup(five());
    await actions.saveEdit('gone', { name: 'x' });
    await actions.saveEdit('gone', { name: 'y' });
    expect(feedbackState().toasts).toEqual([
      expect.objectContaining({ kind: 'info', message: 'That account is no longer in your list.' }),
    ]);
    expect(feedbackState().toasts[0].count).toBeUndefined();
  });
});

describe('deleting one account', () => {
  it('asks with the account label and does nothing when refused', async () => {
    const actions = await setup(five());
    const done = actions.deleteOne('c');
    const dialog = answer(false);
    await done;
    expect(dialog).toMatchObject({
      title: 'Delete account',
      body: 'Delete “issuer c: name c”?',
      danger: true,
      confirmLabel: 'Delete account',
    });
    expect(ids()).toBe('abcde');
  });

  it('undo puts it back between the same neighbours', async () => {
    const actions = await setup(five());
    const done = actions.deleteOne('c');
    answer(true);
    await done;
    expect(ids()).toBe('abde');
    expect(toasts()).toEqual([['success', 'Account deleted', 'Undo']]);
    await runToastAction('Account deleted');
    await vi.waitFor(() => expect(toasts()).toContainEqual(['success', 'Restored', null]), { timeout: 10_000 });
    expect(ids()).toBe('abcde');
    expect(stored()[2]).toEqual(account('c', SECRETS[2]));
  });

  it('with its upper neighbour deleted meanwhile, it goes after the next one above', async () => {
    const actions = await setup(five());
    let done = actions.deleteOne('c');
    answer(true);
    await done;
    const undoC = feedbackState().toasts[0].action!.run;
    done = actions.deleteOne('b');
    answer(true);
    await done;
    expect(ids()).toBe('ade');
    undoC();
    await vi.waitFor(() => expect(toasts()).toContainEqual(['success', 'Restored', null]), { timeout: 10_000 });
    expect(ids()).toBe('acde');
  });

  it('a second deletion leaves only the second undoable', async () => {
    const actions = await setup(five());
    for (const id of ['a', 'b']) {
      const done = actions.deleteOne(id);
      answer(true);
      await done;
    }
    expect(feedbackState().toasts.filter((t) => t.action)).toHaveLength(1);
    await runToastAction('Account deleted');
    await vi.waitFor(() => expect(toasts()).toContainEqual(['success', 'Restored', null]), { timeout: 10_000 });
    expect(ids()).toBe('bcde');
  });

  it('an undo brings the account past a group filter', async () => {
    const actions = await setup([account('a', SECRETS[0], { group: 'Work' }), account('b', SECRETS[1])]);
    filter = '';
    const done = actions.deleteOne('a');
    answer(true);
    await done;
    await runToastAction('Account deleted');
    await vi.waitFor(() => expect(filter).toBeNull(), { timeout: 10_000 });
  });

  it('a failed delete says so and offers no undo', async () => {
    const actions = await setup(five());
    host.failSets = 5;
    const done = actions.deleteOne('a');
    answer(true);
    await done;
    expect(toasts()).toEqual([['error', 'Could not delete. Please try again.', null]]);
  });

  it('a failed undo can be retried from its toast', async () => {
    const actions = await setup(five());
    const done = actions.deleteOne('b');
    answer(true);
    await done;
    host.failSets = 5;
    await runToastAction('Account deleted');
    await vi.waitFor(() => expect(toasts()).toContainEqual(['error', 'Could not undo.', 'Try again']), {
      timeout: 10_000,
    });
    host.failSets = 0;
    await runToastAction('Could not undo.');
    await vi.waitFor(() => expect(toasts()).toContainEqual(['success', 'Restored', null]), { timeout: 10_000 });
    expect(ids()).toBe('abcde');
  });
});

describe('deleting the selection', () => {
  it('lists the first five labels and the rest, deletes, and undo restores the old order', async () => {
    const seven = [...five(), account('f', 'ONSWG4TFOQ======'), account('g', 'IFBEGRCFIZDUQSKK')];
    const actions = await setup(seven);
    const done = actions.deleteSelected(startSelection(['g', 'a', 'b', 'c', 'd', 'f']));
    const dialog = answer(true);
    await done;
    expect(dialog.body).toBe(
      'These accounts will be removed from this browser: issuer a: name a, issuer b: name b, issuer c: name c, issuer d: name d, issuer f: name f +1',
    );
    expect(dialog.confirmLabel).toBe('Delete 6 accounts');
    expect(ids()).toBe('e');
    expect(left).toBe(1);
    expect(toasts()).toEqual([['success', '6 accounts deleted', 'Undo']]);
    await runToastAction('6 accounts deleted');
    await vi.waitFor(() => expect(toasts()).toContainEqual(['success', 'Restored', null]), { timeout: 10_000 });
    expect(ids()).toBe('abcdefg');
  });

  it('a refusal keeps the selection mode and the accounts', async () => {
    const actions = await setup(five());
    const done = actions.deleteSelected(startSelection(['a']));
    answer(false);
    await done;
    expect([ids(), left]).toEqual(['abcde', 0]);
  });
});

describe('pinning', () => {
  it.each([
    [true, { pinned: true }],
    [false, {}],
  ])('pinned %s', async (pinned, want) => {
    const actions = await setup([account('a', SECRETS[0], { pinned: true }), account('b', SECRETS[1])]);
    await actions.setPinned(stored()[1], pinned);
    expect(stored()[1]).toEqual({ ...account('b', SECRETS[1]), ...want });
  });

  it('a failure says so', async () => {
    const actions = await setup(five());
    host.failSets = 5;
    await actions.setPinned(stored()[0], true);
    expect(toasts()).toEqual([['error', 'Could not save the changes. Please try again.', null]]);
    expect(console.error).toHaveBeenCalledWith('Could not pin the account:', expect.anything());
  });
});

describe('groups', () => {
  const grouped = () => [
    account('a', SECRETS[0], { group: 'Work', groupRank: 1 }),
    account('b', SECRETS[1], { group: 'Work', groupRank: 1 }),
    account('c', SECRETS[2], { group: 'Home', groupRank: 0 }),
  ];

  it('deleting a group keeps its accounts without it; undo puts group and rank back', async () => {
    const actions = await setup(grouped());
    filter = 'Work';
    const done = actions.deleteGroupAsk('Work');
    expect(answer(true)).toMatchObject({
      body: 'Delete the group “Work”? Its accounts stay in your list without a group.',
      danger: true,
    });
    await done;
    expect(stored().map((a) => [a.id, a.group, a.groupRank])).toEqual([
      ['a', undefined, undefined],
      ['b', undefined, undefined],
      ['c', 'Home', 0],
    ]);
    expect(filter).toBeNull();
    await runToastAction('Group deleted');
    await vi.waitFor(() => expect(stored()).toEqual(grouped()), { timeout: 10_000 });
  });

  it.each([
    ['a new name moves the accounts and the filter', '  Office ', 'Office', 'Office'],
    ['an unchanged name does nothing', 'Work', 'Work', 'Work'],
    ['an empty answer does nothing', '   ', 'Work', 'Work'],
    ['cancel does nothing', null, 'Work', 'Work'],
  ])('rename: %s', async (_, reply, group, after) => {
    const actions = await setup(grouped());
    filter = 'Work';
    const done = actions.renameGroupAsk('Work');
    expect(answer(reply)).toMatchObject({
      kind: 'prompt',
      title: 'Rename group',
      defaultValue: 'Work',
      confirmLabel: 'Rename',
    });
    await done;
    expect(
      stored()
        .slice(0, 2)
        .map((a) => a.group),
    ).toEqual([group, group]);
    expect(filter).toBe(after);
  });

  it.each([
    ['into a group', 'Home', 'Moved to Home', ['Home', 'Work', 'Home']],
    ['out of groups', '', 'Removed from the group', [undefined, 'Work', 'Home']],
  ])('moving %s, with an undo', async (_, target, message, groups) => {
    const actions = await setup(grouped());
    expect(await actions.moveAccounts(['a'], target)).toBe(true);
    expect(stored().map((a) => a.group)).toEqual(groups);
    expect(stored()[0]).not.toHaveProperty('groupRank');
    await runToastAction(message);
    await vi.waitFor(() => expect(stored()).toEqual(grouped()), { timeout: 10_000 });
  });

  it('a move that changes nothing shows nothing', async () => {
    const actions = await setup(grouped());
    expect(await actions.moveAccounts(['a', 'b'], 'Work')).toBe(true);
    expect(toasts()).toEqual([]);
  });

  it('a failed move answers false', async () => {
    const actions = await setup(grouped());
    host.failSets = 5;
    expect(await actions.moveAccounts(['a'], 'Home')).toBe(false);
    expect(toasts()).toEqual([['error', 'Could not save the changes. Please try again.', null]]);
  });

  it('a new group for accounts asks its name and moves them', async () => {
    const actions = await setup(grouped());
    const done = actions.moveToNewGroup(['a', 'c']);
    expect(answer(' Travel ')).toMatchObject({ title: 'New group', confirmLabel: 'Create' });
    expect(await done).toBe(true);
    expect(stored().map((a) => a.group)).toEqual(['Travel', 'Work', 'Travel']);
  });

  it('creating from the chips opens all accounts and a selection for the name', async () => {
    const actions = await setup(grouped());
    filter = 'Home';
    const done = actions.createGroup();
    expect(answer('Travel')).toMatchObject({ confirmLabel: 'Choose accounts' });
    await done;
    expect([filter, selection]).toEqual([null, { target: 'Travel' }]);
  });
});

describe('reordering by drag and drop', () => {
  it.each([
    ['first onto third', 'a', 'c', 'bca'],
    ['third onto first', 'c', 'a', 'cab'],
  ])('%s is stored', async (_, dragged, target, want) => {
    const actions = await setup(five().slice(0, 3));
    await actions.dropOnRow(dragged, target);
    expect(ids()).toBe(want);
  });

  it('a drop on itself writes nothing', async () => {
    const actions = await setup(five());
    await actions.dropOnRow('b', 'b');
    expect(accountWrites(host)).toHaveLength(0);
  });

  it('a failed save says so', async () => {
    const actions = await setup(five());
    host.failSets = 5;
    await actions.dropOnRow('a', 'c');
    expect(toasts()).toEqual([['error', 'Could not save the new order.', null]]);
  });
});
