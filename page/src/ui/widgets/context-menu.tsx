import { Check } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useContextMenu } from './use-context-menu';

export type ContextMenuItem =
  | 'separator'
  | {
      label: string;
      icon?: ComponentChildren;
      checked?: boolean;
      danger?: boolean;
      onSelect: () => void;
    };

export function ContextMenu({
  x,
  y,
  items,
  above = false,
  onClose,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  above?: boolean;
  onClose: (restoreFocus: boolean) => void;
}) {
  const { menu, pos, onKeyDown } = useContextMenu({ x, y, above, itemCount: items.length, onClose });

  const checkColumn = items.some((item) => item !== 'separator' && item.checked !== undefined);
  return (
    <div
      ref={menu}
      role="menu"
      class="anim-menu fixed z-[75] max-h-[min(360px,80vh)] max-w-[260px] min-w-[170px] overflow-y-auto rounded-xl border border-gray-200 bg-white/95 p-1 shadow-xl backdrop-blur dark:border-dark-600 dark:bg-dark-800/95"
      style={{ left: `${pos?.left ?? x}px`, top: `${pos?.top ?? y}px`, visibility: pos ? 'visible' : 'hidden' }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
      data-testid="context-menu"
    >
      {items.map((item, i) =>
        item === 'separator' ? (
          <div key={`sep-${i}`} role="separator" class="my-1 h-px bg-gray-200 dark:bg-dark-600" />
        ) : (
          <button
            key={`${item.label}-${i}`}
            type="button"
            role={item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={item.checked !== undefined ? item.checked : undefined}
            class={`flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-left text-sm outline-none focus:bg-gray-100 hover:bg-gray-100 dark:focus:bg-dark-700 dark:hover:bg-dark-700 ${
              item.danger ? 'text-red-600 dark:text-red-400' : 'text-gray-800 dark:text-gray-100'
            }`}
            onClick={() => item.onSelect()}
          >
            {checkColumn && (
              <span class="inline-flex w-4 shrink-0 justify-center" aria-hidden="true">
                {item.checked && <Check size={14} />}
              </span>
            )}
            {item.icon && <span class="inline-flex shrink-0 opacity-70">{item.icon}</span>}
            <span class="truncate">{item.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
