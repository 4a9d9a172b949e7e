// The row's context menu: its main page and the page of groups.
import { Copy, FolderInput, ListChecks, Pencil, Pin, PinOff, Share2, Trash2 } from 'lucide-preact';
import { currentCode, isSteam } from '../codes/secrets';
import type { Translate } from '../i18n';
import type { ContextMenuItem } from '../ui/widgets';
import type { AccountRecord } from './records';

export type RowMenuPage = 'main' | 'groups';

export interface RowMenuHandlers {
  copy: () => void;
  pin: (pinned: boolean) => void;
  showGroups: () => void;
  select: () => void;
  /** Absent while sharing cannot be offered. */
  share?: () => void;
  edit: () => void;
  remove: () => void;
  move: (group: string) => void;
  newGroup: () => void;
}

const groupOf = (a: AccountRecord) => (typeof a.group === 'string' ? a.group.trim() : '');

export function rowMenuItems(
  account: AccountRecord,
  page: RowMenuPage,
  groups: readonly string[],
  t: Translate,
  on: RowMenuHandlers,
): ContextMenuItem[] {
  if (page === 'groups') {
    const own = groupOf(account);
    return [
      ...groups.map((g) => ({ label: g, checked: g === own, onSelect: () => on.move(g) })),
      { label: t('groups.ungrouped'), checked: own === '', onSelect: () => on.move('') },
      'separator',
      { label: t('groups.newEllipsis'), onSelect: on.newGroup },
    ];
  }
  const hasCode = currentCode(account) !== null;
  const pinned = account.pinned === true;
  const items: ContextMenuItem[] = [];
  if (hasCode) items.push({ label: t('menu.copy'), icon: <Copy size={14} />, onSelect: on.copy });
  items.push(
    {
      label: t(pinned ? 'menu.unpin' : 'menu.pin'),
      icon: pinned ? <PinOff size={14} /> : <Pin size={14} />,
      onSelect: () => on.pin(!pinned),
    },
    { label: t('menu.moveToGroup'), icon: <FolderInput size={14} />, onSelect: on.showGroups },
    { label: t('menu.select'), icon: <ListChecks size={14} />, onSelect: on.select },
    'separator',
  );
  if (hasCode && !isSteam(account) && on.share)
    items.push({ label: t('share.title'), icon: <Share2 size={14} />, onSelect: on.share });
  items.push(
    { label: t('edit.title'), icon: <Pencil size={14} />, onSelect: on.edit },
    { label: t('accounts.deleteAccount'), icon: <Trash2 size={14} />, danger: true, onSelect: on.remove },
  );
  return items;
}
