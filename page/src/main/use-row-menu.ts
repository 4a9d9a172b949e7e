// A row's context menu: where it opens, its items (with the page of groups to
// move to) and where the focus goes when it closes.
import { useCallback, useState, type MutableRef } from 'preact/hooks';
import type { AccountActions } from './actions';
import type { AccountRecord } from './records';
import { rowMenuItems, type RowMenuPage } from './row-menu';
import { startSelection, type Selection } from './selection';

export function useRowMenu({
  groupNames,
  t,
  actions,
  listRef,
  setSelection,
  setSharing,
  setEditing,
}: {
  groupNames: string[];
  t: (key: string, ...args: unknown[]) => string;
  actions: AccountActions;
  listRef: MutableRef<HTMLDivElement | null>;
  setSelection: (selection: Selection | null) => void;
  setSharing: (account: AccountRecord | null) => void;
  setEditing: (account: AccountRecord | null) => void;
}) {
  const [menu, setMenu] = useState<{
    account: AccountRecord;
    x: number;
    y: number;
    copy: () => void;
    page: RowMenuPage;
  } | null>(null);
  const onMenu = useCallback(
    (account: AccountRecord, x: number, y: number, copy: () => void) => setMenu({ account, x, y, copy, page: 'main' }),
    [],
  );
  const menuItems = () => {
    if (!menu) return [];
    const { account } = menu;
    const close = (run: () => void) => () => {
      setMenu(null);
      run();
    };
    return rowMenuItems(account, menu.page, groupNames, t, {
      copy: close(menu.copy),
      pin: (pinned) => close(() => void actions.setPinned(account, pinned))(),
      showGroups: () => setMenu({ ...menu, page: 'groups' }),
      select: close(() => setSelection(startSelection([account.id]))),
      share: close(() => setSharing(account)),
      edit: close(() => setEditing(account)),
      remove: close(() => void actions.deleteOne(account.id)),
      move: (name) => close(() => void actions.moveAccounts([account.id], name))(),
      newGroup: close(() => void actions.moveToNewGroup([account.id])),
    });
  };
  const closeMenu = (byKey: boolean) => {
    const id = menu?.account.id;
    setMenu(null);
    if (byKey && id)
      listRef.current?.querySelector<HTMLElement>(`[data-account-id="${CSS.escape(id)}"] [data-row-action]`)?.focus();
  };
  return { menu, setMenu, onMenu, menuItems, closeMenu };
}
