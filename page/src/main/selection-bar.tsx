import { FolderInput, Trash2, X } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { translator } from '../i18n';
import { buttonClasses, iconButtonClass } from '../ui/styles';
import { ContextMenu, type ContextMenuItem } from '../ui/widgets';
import type { AccountRecord } from './records';
import { allShownSelected, selectionStatus, type Selection } from './selection';

export interface SelectionBarProps {
  selection: Selection;
  shown: readonly AccountRecord[];
  groups: readonly string[];
  language: string;
  onClose: () => void;
  onToggleAll: () => void;
  onDelete: () => void;
  /** Moves the selection into a group, or out of groups for "". */
  onMove: (group: string) => void;
  onNewGroup: () => void;
}

export function SelectionBar(props: SelectionBarProps) {
  const { selection, language } = props;
  const t = translator(language);
  const none = selection.ids.size === 0;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const moveButton = useRef<HTMLButtonElement>(null);
  const every = allShownSelected(selection, props.shown);
  const pick = (run: () => void) => () => {
    setMenu(null);
    run();
  };
  const items: ContextMenuItem[] = [
    ...props.groups.map((g) => ({ label: g, onSelect: pick(() => props.onMove(g)) })),
    { label: t('groups.ungrouped'), onSelect: pick(() => props.onMove('')) },
    'separator',
    { label: t('groups.newEllipsis'), onSelect: pick(props.onNewGroup) },
  ];
  const openMenu = () => {
    const rect = moveButton.current?.getBoundingClientRect();
    setMenu({ x: rect?.left ?? 8, y: rect?.top ?? window.innerHeight - 56 });
  };
  return (
    <div
      class="flex items-center gap-2 border-t border-gray-200 bg-white px-3 py-2 dark:border-dark-700 dark:bg-dark-900"
      data-ui="selection-bar"
      data-testid="selection-bar"
    >
      <button
        type="button"
        class={iconButtonClass}
        aria-label={t('common.cancel')}
        title={t('common.cancel')}
        onClick={props.onClose}
        data-testid="select-close"
      >
        <X size={17} />
      </button>
      <span role="status" class="min-w-0 flex-1 truncate text-sm font-medium" data-testid="select-status">
        {selectionStatus(selection, t)}
      </span>
      <button type="button" class={buttonClasses.link} onClick={props.onToggleAll} data-testid="select-all">
        {t(every ? 'select.none' : 'select.all')}
      </button>
      {selection.target === null && (
        <button
          type="button"
          class={`${iconButtonClass} hover:text-red-600 disabled:opacity-40`}
          aria-label={t('select.delete')}
          title={t('select.delete')}
          disabled={none}
          onClick={props.onDelete}
          data-testid="select-delete"
        >
          <Trash2 size={17} />
        </button>
      )}
      <button
        ref={moveButton}
        type="button"
        class={`${buttonClasses.primary} px-2.5 py-1.5`}
        disabled={none}
        onClick={() => (selection.target !== null ? props.onMove(selection.target) : openMenu())}
        data-testid="select-move"
      >
        <FolderInput size={15} aria-hidden="true" />
        <span class="max-w-[140px] truncate">
          {selection.target !== null ? t('select.moveHere', selection.target) : t('menu.moveToGroup')}
        </span>
      </button>
      {menu && <ContextMenu x={menu.x} y={menu.y} above items={items} onClose={() => setMenu(null)} />}
    </div>
  );
}
