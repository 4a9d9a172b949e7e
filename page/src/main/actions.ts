// The main screen's changes to accounts and groups, each confirmed by a toast
// and, where it can be, undone from it.
import {
  addAccount,
  addAccounts,
  deleteAccount,
  deleteAccounts,
  moveToGroup,
  renameGroup,
  reorderAccounts,
  restoreGroups,
  updateAccount,
  type GroupUndoEntry,
} from '../accounts/operations';
import { listAccounts } from '../accounts/store';
import { filterHides } from '../add/save';
import { translator } from '../i18n';
import { confirmDialog, dismissToast, promptDialog, toast } from '../ui/feedback';
import { dropOrder, restoreOrder, restorePosition } from './order';
import type { AccountRecord } from './records';
import { accountLabel } from './row';
import { listedLabels, selectedAccounts, type Selection } from './selection';

export interface ActionContext {
  language(): string;
  /** The accounts in their stored order. */
  accounts(): readonly AccountRecord[];
  filter(): string | null;
  setFilter(value: string | null): void;
  reload(): void;
  leaveSelection(): void;
  startSelection(target: string): void;
}

const ids = (list: readonly { id: string }[]) => list.map((a) => a.id);

export function createAccountActions(ctx: ActionContext) {
  const t = (key: string, ...args: unknown[]) => translator(ctx.language())(key, ...args);
  let undoToast: number | null = null;
  const notified = new Set<string>();

  const showFirst = (account: AccountRecord) => {
    if (filterHides(ctx.filter(), account)) ctx.setFilter(null);
  };

  const offerUndo = (message: string, undo: () => void) => {
    if (undoToast !== null) dismissToast(undoToast);
    undoToast = toast('success', message, { action: { label: t('common.undo'), run: undo } });
  };

  const undoFailed = (error: unknown, retry: () => void) => {
    console.error('Could not undo the delete:', error);
    toast('error', t('accounts.undoFailed'), { action: { label: t('recovery.retry'), run: retry } });
  };

  const undoGroups = (entries: readonly GroupUndoEntry[]) => async () => {
    try {
      await restoreGroups(entries);
    } catch (error) {
      console.error('Could not undo the group change:', error);
      toast('error', t('accounts.updateFailed'));
    }
    ctx.reload();
  };

  /** Tells once per account that it is gone. */
  const notFound = (id: string) => {
    if (notified.has(id)) return;
    notified.add(id);
    toast('info', t('accounts.notFound'));
  };

  const saveEdit = async (id: string, patch: Partial<AccountRecord>): Promise<void> => {
    let found: boolean;
    try {
      found = await updateAccount(id, patch);
    } catch (error) {
      console.error('Could not save the changes:', error);
      toast('error', t('accounts.updateFailed'));
      throw error;
    }
    ctx.reload();
    if (!found) return notFound(id);
    if ('group' in patch) {
      const account = ctx.accounts().find((a) => a.id === id);
      if (account) showFirst({ ...account, group: patch.group });
    }
    toast('success', t('accounts.updated'));
  };

  const undoDelete = async (account: AccountRecord, before: readonly string[]): Promise<void> => {
    try {
      if (await addAccount(account)) {
        const order = restorePosition(ids(await listAccounts()), account.id, before);
        if (order) {
          try {
            await reorderAccounts(order);
          } catch (error) {
            console.error('Could not restore the position:', error);
          }
        }
      }
      ctx.reload();
      showFirst(account);
      toast('success', t('accounts.restored'));
    } catch (error) {
      undoFailed(error, () => void undoDelete(account, before));
    }
  };

  const deleteOne = async (id: string): Promise<void> => {
    const account = ctx.accounts().find((a) => a.id === id);
    if (!account) return notFound(id);
    const before = ids(ctx.accounts());
    const yes = await confirmDialog({
      title: t('accounts.deleteAccount'),
      body: t('accounts.deleteConfirmMsg', accountLabel(account)),
      warning: t('delete.warning'),
      note: t('delete.cannotUndo'),
      confirmLabel: t('accounts.deleteAccount'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!yes) return;
    try {
      await deleteAccount(id);
    } catch (error) {
      console.error('Could not delete the account:', error);
      toast('error', t('accounts.deleteFailed'));
      return;
    }
    ctx.reload();
    offerUndo(t('accounts.deleted'), () => void undoDelete(account, before));
  };

  const undoBulkDelete = async (gone: readonly AccountRecord[], before: readonly string[]): Promise<void> => {
    try {
      await addAccounts(gone);
      const order = restoreOrder(ids(await listAccounts()), before);
      if (order) {
        try {
          await reorderAccounts(order);
        } catch (error) {
          console.error('Could not restore the order:', error);
        }
      }
      ctx.reload();
      if (gone[0]) showFirst(gone[0]);
      toast('success', t('accounts.restored'));
    } catch (error) {
      undoFailed(error, () => void undoBulkDelete(gone, before));
    }
  };

  const deleteSelected = async (selection: Selection): Promise<void> => {
    const all = ctx.accounts();
    const chosen = selectedAccounts(selection, all);
    if (chosen.length === 0) return;
    const before = ids(all);
    const yes = await confirmDialog({
      title: t('select.deleteTitle'),
      body: t('select.deleteBody', listedLabels(chosen)),
      warning: t('delete.warning'),
      note: t('delete.cannotUndo'),
      confirmLabel: t('select.deleteConfirm', chosen.length),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!yes) return;
    let removed: number;
    try {
      removed = await deleteAccounts(ids(chosen));
    } catch (error) {
      console.error('Could not delete the accounts:', error);
      toast('error', t('accounts.deleteFailed'));
      return;
    }
    ctx.leaveSelection();
    ctx.reload();
    if (removed > 0) offerUndo(t('select.deleted', removed), () => void undoBulkDelete(chosen, before));
  };

  const setPinned = async (account: AccountRecord, pinned: boolean): Promise<void> => {
    try {
      if (!(await updateAccount(account.id, { pinned: pinned ? true : undefined }))) notFound(account.id);
    } catch (error) {
      console.error('Could not pin the account:', error);
      toast('error', t('accounts.updateFailed'));
    }
    ctx.reload();
  };

  const askGroupName = async (
    confirmKey: string,
    defaultValue?: string,
    title = 'groups.new',
  ): Promise<string | null> => {
    const answer = await promptDialog({
      title: t(title),
      placeholder: t('groups.placeholder'),
      confirmLabel: t(confirmKey),
      cancelLabel: t('common.cancel'),
      ...(defaultValue !== undefined ? { defaultValue } : {}),
    });
    const name = (answer ?? '').trim();
    return name === '' ? null : name;
  };

  const renameGroupAsk = async (from: string): Promise<void> => {
    const to = await askGroupName('groups.renameButton', from, 'groups.rename');
    if (to === null || to === from) return;
    let undo: GroupUndoEntry[];
    try {
      undo = await renameGroup(from, to);
    } catch (error) {
      console.error('Could not rename the group:', error);
      toast('error', t('accounts.updateFailed'));
      return;
    }
    ctx.reload();
    if (ctx.filter() === from) ctx.setFilter(to);
    toast('success', t('groups.renamed'), { action: { label: t('common.undo'), run: undoGroups(undo) } });
  };

  const deleteGroupAsk = async (name: string): Promise<void> => {
    const yes = await confirmDialog({
      title: t('groups.delete'),
      body: t('groups.deleteBody', name),
      confirmLabel: t('groups.delete'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!yes) return;
    let undo: GroupUndoEntry[];
    try {
      undo = await renameGroup(name, '');
    } catch (error) {
      console.error('Could not delete the group:', error);
      toast('error', t('accounts.updateFailed'));
      return;
    }
    ctx.reload();
    if (ctx.filter() === name) ctx.setFilter(null);
    toast('success', t('groups.deleted'), { action: { label: t('common.undo'), run: undoGroups(undo) } });
  };

  const createGroup = async (): Promise<void> => {
    const name = await askGroupName('groups.chooseAccounts');
    if (name === null) return;
    ctx.setFilter(null);
    ctx.startSelection(name);
  };

  /** Moves into a group, or out of groups for "". Answers whether it went through. */
  const moveAccounts = async (accountIds: readonly string[], group: string): Promise<boolean> => {
    let undo: GroupUndoEntry[];
    try {
      undo = await moveToGroup(accountIds, group);
    } catch (error) {
      console.error('Could not move the accounts:', error);
      toast('error', t('accounts.updateFailed'));
      return false;
    }
    ctx.reload();
    if (undo.length > 0) {
      const name = group.trim();
      toast('success', name ? t('accounts.moved', name) : t('accounts.movedOut'), {
        action: { label: t('common.undo'), run: undoGroups(undo) },
      });
    }
    return true;
  };

  const moveToNewGroup = async (accountIds: readonly string[]): Promise<boolean> => {
    const name = await askGroupName('groups.create');
    return name === null ? false : moveAccounts(accountIds, name);
  };

  const dropOnRow = async (dragged: string, target: string): Promise<void> => {
    const order = dropOrder(ids(ctx.accounts()), dragged, target);
    if (!order) return;
    try {
      await reorderAccounts(order);
    } catch (error) {
      console.error('Could not save the new order:', error);
      toast('error', t('accounts.reorderFailed'));
    }
    ctx.reload();
  };

  return {
    saveEdit,
    deleteOne,
    deleteSelected,
    setPinned,
    renameGroupAsk,
    deleteGroupAsk,
    createGroup,
    moveAccounts,
    moveToNewGroup,
    dropOnRow,
    notFound,
    /** Dismisses the pending undo of a deletion, e.g. when the vault locks. */
    dropUndo: () => {
      if (undoToast !== null) dismissToast(undoToast);
      undoToast = null;
    },
  };
}

export type AccountActions = ReturnType<typeof createAccountActions>;
