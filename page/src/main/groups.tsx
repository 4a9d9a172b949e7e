import { ChevronLeft, ChevronRight, Pencil, Trash2 } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { translator } from '../i18n';
import { ContextMenu, isRtl } from '../ui/widgets';
import { reorderGroupNames, type GroupInfo } from './list';

export const GROUP_DRAG_TYPE = 'application/x-velotide-group';

const CHIP =
  'inline-flex shrink-0 items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-medium whitespace-nowrap transition-colors focus-visible:outline-2 focus-visible:outline-accent-500';
const CHIP_ON = 'border-accent-600 bg-accent-600 text-white dark:border-accent-500 dark:bg-accent-500';
const CHIP_OFF =
  'border-gray-200 bg-white text-gray-600 hover:border-gray-300 hover:bg-gray-50 dark:border-dark-600 dark:bg-dark-800 dark:text-gray-300 dark:hover:bg-dark-700';

export function GroupTabs({
  groups,
  ungroupedCount,
  totalCount,
  active,
  onChange,
  onCreate,
  onRename,
  onDelete,
  onDropAccount,
  onReorder,
  language,
}: {
  groups: GroupInfo[];
  ungroupedCount: number;
  totalCount: number;
  active: string | null;
  onChange: (value: string | null) => void;
  onCreate?: () => void;
  onRename?: (group: string) => void;
  onDelete?: (group: string) => void;
  onDropAccount?: (group: string) => void;
  onReorder?: (names: string[]) => void;
  language: string;
}) {
  const t = translator(language);
  const row = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ start: false, end: false });
  const [hover, setHover] = useState<string | null>(null);
  const rtl = isRtl(language);
  const [menu, setMenu] = useState<{ group: string; x: number; y: number; chip: HTMLElement } | null>(null);

  const measure = () => {
    const el = row.current;
    if (!el) return;
    const max = el.scrollWidth - el.clientWidth;
    const pos = Math.abs(el.scrollLeft);
    setEdges({ start: pos > 1, end: max - pos > 1 });
  };
  useLayoutEffect(measure, [groups.length, ungroupedCount, totalCount]);
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);
  useEffect(() => {
    row.current
      ?.querySelector<HTMLElement>('[aria-pressed="true"]')
      ?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active]);

  const scrollBy = (towardEnd: boolean) => {
    const el = row.current;
    if (!el) return;
    const step = el.clientWidth * 0.7 * (towardEnd ? 1 : -1) * (rtl ? -1 : 1);
    el.scrollBy({ left: step, behavior: 'smooth' });
  };
  const onWheel = (e: WheelEvent) => {
    const el = row.current;
    if (!el || el.scrollWidth <= el.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    e.preventDefault();
    el.scrollLeft += rtl ? -e.deltaY : e.deltaY;
  };

  const chip = (value: string | null, label: string, count: number) => {
    const pressed = active === value;
    const key = value === null ? '\u0000all' : value;
    const droppable = onDropAccount && value !== null;
    const named = value !== null && value !== '' && onReorder;
    const withMenu = value !== null && value !== '' && (onRename || onDelete);
    const menuProps = withMenu
      ? {
          onContextMenu: (e: MouseEvent) => {
            e.preventDefault();
            setMenu({ group: value, x: e.clientX, y: e.clientY, chip: e.currentTarget as HTMLElement });
          },
          onKeyDown: (e: KeyboardEvent) => {
            if (e.key !== 'ContextMenu' && !(e.key === 'F10' && e.shiftKey)) return;
            e.preventDefault();
            const el = e.currentTarget as HTMLElement;
            const rect = el.getBoundingClientRect();
            setMenu({ group: value, x: rect.left, y: rect.bottom, chip: el });
          },
        }
      : {};
    const reorderProps = named
      ? {
          draggable: true,
          onDragStart: (e: DragEvent) => e.dataTransfer?.setData(GROUP_DRAG_TYPE, value),
          onDragOver: (e: DragEvent) => {
            if (e.dataTransfer?.types.includes(GROUP_DRAG_TYPE)) e.preventDefault();
          },
          onDrop: (e: DragEvent) => {
            const dragged = e.dataTransfer?.getData(GROUP_DRAG_TYPE);
            if (!dragged) return;
            e.preventDefault();
            const next = reorderGroupNames(
              groups.map((g) => g.name),
              dragged,
              value,
            );
            if (next) onReorder(next);
          },
        }
      : {};
    return (
      <button
        key={key}
        type="button"
        aria-pressed={pressed}
        class={`${CHIP} ${pressed ? CHIP_ON : CHIP_OFF} ${droppable && hover === key ? 'ring-2 ring-accent-400' : ''}`}
        onClick={() => onChange(value)}
        onDragOver={droppable ? (e) => (e.preventDefault(), setHover(key)) : undefined}
        onDragLeave={droppable ? () => setHover(null) : undefined}
        onDrop={
          droppable
            ? (e) => {
                e.preventDefault();
                setHover(null);
                onDropAccount!(value!);
              }
            : undefined
        }
        data-testid="group-tab"
        {...menuProps}
        {...(droppable ? {} : reorderProps)}
      >
        <span class="max-w-[140px] truncate">{label}</span>
        <span class={`tabular-nums ${pressed ? 'text-white/80' : 'text-gray-400 dark:text-gray-500'}`}>{count}</span>
      </button>
    );
  };

  const fade = 28;
  const mask = `linear-gradient(to ${rtl ? 'left' : 'right'}, ${edges.start ? 'transparent' : '#000'} 0, #000 ${edges.start ? fade : 0}px, #000 calc(100% - ${
    edges.end ? fade : 0
  }px), ${edges.end ? 'transparent' : '#000'} 100%)`;
  const Start = rtl ? ChevronRight : ChevronLeft;
  const End = rtl ? ChevronLeft : ChevronRight;
  const arrow =
    'absolute inset-y-0 my-auto z-10 inline-flex h-6 w-6 items-center justify-center rounded-full bg-white text-gray-500 shadow ring-1 ring-gray-200 hover:text-gray-800 dark:bg-dark-700 dark:text-gray-300 dark:ring-dark-600';
  return (
    <div class="relative px-3 pb-2" data-ui="toolbar" data-testid="group-tabs">
      {edges.start && (
        <button
          type="button"
          class={`${arrow} start-2`}
          aria-hidden="true"
          tabIndex={-1}
          onClick={() => scrollBy(false)}
        >
          <Start size={14} />
        </button>
      )}
      <div
        ref={row}
        class="scrollbar-hide flex items-center gap-1.5 overflow-x-auto"
        style={{ WebkitMaskImage: mask, maskImage: mask }}
        onScroll={measure}
        onWheel={onWheel}
      >
        {chip(null, t('groups.all'), totalCount)}
        {groups.map((g) => chip(g.name, g.name, g.count))}
        {ungroupedCount > 0 && chip('', t('groups.ungrouped'), ungroupedCount)}
        {onCreate && (
          <button
            type="button"
            class={`${CHIP} ${CHIP_OFF} px-2`}
            aria-label={t('groups.new')}
            title={t('groups.new')}
            onClick={onCreate}
          >
            +
          </button>
        )}
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={[
            ...(onRename
              ? [
                  {
                    label: t('groups.rename'),
                    icon: <Pencil size={14} />,
                    onSelect: () => (setMenu(null), onRename(menu.group)),
                  },
                ]
              : []),
            ...(onDelete
              ? [
                  {
                    label: t('groups.delete'),
                    icon: <Trash2 size={14} />,
                    danger: true,
                    onSelect: () => (setMenu(null), onDelete(menu.group)),
                  },
                ]
              : []),
          ]}
          onClose={(byKey) => {
            const chip = menu.chip;
            setMenu(null);
            if (byKey) chip.focus();
          }}
        />
      )}
      {edges.end && (
        <button type="button" class={`${arrow} end-2`} aria-hidden="true" tabIndex={-1} onClick={() => scrollBy(true)}>
          <End size={14} />
        </button>
      )}
    </div>
  );
}
