// The account list: blocks of rows mounted as they come into sight, with
// keyboard moves between rows.
import { LoaderCircle, Sparkles } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import { translator } from '../i18n';
import { recordDomainUse, registrableDomain } from '../palette/suggest';
import { AppLogo } from '../ui/widgets';
import { type Selection } from './selection';
import { type ListViewState, type UiPreferences } from './list';
import { HeldAccountsScreen } from './recovery';
import { type AccountRecord } from './records';
import { AccountRow } from './row';
import { InSight, useInView } from './ticker';
import { RestoreOffer } from '../backup/restore';
import { type SnapshotSummary } from '../backup/snapshots';

export const SUGGESTED_MIN_ACCOUNTS = 5;

/** Whether the separate "Suggested" block shows above the list. */
export function showSuggestedBlock(p: {
  suggested: boolean;
  query: string;
  group: string | null;
  selecting: boolean;
  total: number;
}): boolean {
  return p.suggested && p.query === '' && p.group === null && !p.selecting && p.total >= SUGGESTED_MIN_ACCOUNTS;
}

export function rowActions(list: HTMLElement | null): HTMLElement[] {
  return list ? [...list.querySelectorAll<HTMLElement>('[data-row-action]')] : [];
}

/** Arrow keys between rows and back to the search box. */
export function onListKeyDown(e: KeyboardEvent, list: HTMLElement | null, search: HTMLInputElement | null): void {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  const actions = rowActions(list);
  const i = actions.indexOf(document.activeElement as HTMLElement);
  if (i < 0) return;
  e.preventDefault();
  if (e.key === 'ArrowDown') actions[Math.min(i + 1, actions.length - 1)].focus();
  else if (i === 0) search?.focus();
  else actions[i - 1].focus();
}

// Small blocks, because every row of a block in sight ticks: with a window
// showing seven rows, blocks of 20 kept 20 rings ticking, and blocks of 5
// keep 10, which cuts the idle window's cost by a third.
export const BLOCK_SIZE = 5;
// Blocks drawn before the observer's first report: the rows that fit in the
// window, so that the first screen is whole in its first frame. Each row costs
// 3 to 4 ms to draw the first time, so rows below the window delay it.
export function firstBlocks(windowHeight: number, rowHeight: number): number {
  return Math.max(1, Math.ceil(windowHeight / (BLOCK_SIZE * rowHeight)));
}

export function chunks<T>(list: readonly T[]): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += BLOCK_SIZE) out.push(list.slice(i, i + BLOCK_SIZE));
  return out;
}

/**
 * A block of rows whose codes tick only while it is on screen. A block that
 * has never been near the screen holds its place with an empty box, so a
 * long list draws its first screen at once. Only the first blocks count as
 * in sight before the observer's first report: taking the others for seen
 * in the meantime drew every row of a long list (and kept them in memory).
 * Memoised: each slice mounted later leaves the blocks before it alone.
 */
export const RowBlock = memo(function RowBlock({
  first,
  block,
  rowHeight,
  row,
}: {
  first: boolean;
  block: readonly AccountRecord[];
  rowHeight: number;
  row: (account: AccountRecord) => preact.ComponentChildren;
}) {
  const el = useRef<HTMLDivElement>(null);
  const visible = useInView(el, first);
  const seen = useRef(first);
  if (visible) seen.current = true;
  return (
    <div ref={el} style={seen.current ? undefined : { height: `${block.length * rowHeight}px` }}>
      {seen.current && <InSight.Provider value={visible}>{block.map(row)}</InSight.Provider>}
    </div>
  );
});

// Blocks mounted at once; a longer list mounts the rest a slice at a time,
// with a turn of the event loop between: ten thousand accounts' two thousand
// blocks in one go held the page for 400 ms. The space of the blocks still to
// come is kept, so the scroll bar does not jump.
export const MOUNT_STEP = 50;

export function RowBlocks({
  accounts,
  first,
  rowHeight,
  row,
}: {
  accounts: readonly AccountRecord[];
  first: number;
  rowHeight: number;
  row: (account: AccountRecord) => preact.ComponentChildren;
}) {
  const blocks = useMemo(() => chunks(accounts), [accounts]);
  const [mounted, setMounted] = useState(() => Math.max(first, MOUNT_STEP));
  useEffect(() => {
    if (mounted >= blocks.length) return;
    const timer = setTimeout(() => setMounted((n) => n + MOUNT_STEP), 0);
    return () => clearTimeout(timer);
  }, [mounted, blocks.length]);
  const waiting = Math.max(0, accounts.length - mounted * BLOCK_SIZE);
  return (
    <>
      {blocks.slice(0, mounted).map((block, i) => (
        <RowBlock key={block[0].id} first={i < first} block={block} rowHeight={rowHeight} row={row} />
      ))}
      {waiting > 0 && <div data-testid="rows-to-come" style={{ height: `${waiting * rowHeight}px` }} />}
    </>
  );
}

export interface ListPaneProps {
  view: ListViewState;
  accounts: AccountRecord[];
  totalCount: number;
  prefs: UiPreferences;
  query: string;
  group: string | null;
  suggestedId: string | null;
  currentSite: string | null;
  heldCount: number;
  failed: boolean;
  onRetry: () => void;
  /** Opens the file import (offered where the list cannot be shown). */
  onImport?: () => void;
  onClearFilters: () => void;
  onMenu: (account: AccountRecord, x: number, y: number, copy: () => void) => void;
  listRef?: { current: HTMLDivElement | null };
  searchRef?: { current: HTMLInputElement | null };
  /** Shown in place of an empty list. */
  guide?: preact.ComponentChildren;
  /** The newest automatic copy that holds accounts, offered on an empty or unavailable list. */
  offer?: SnapshotSummary | null;
  onRestored?: () => void;
  rowHandlers?: {
    onEdit?: (account: AccountRecord) => void;
    onDelete?: (id: string) => void;
    onShare?: (account: AccountRecord) => void;
  };
  selection?: Selection | null;
  onToggleSelect?: (id: string) => void;
  /** Given while rows may be reordered by dragging. */
  drag?: RowDrag;
}

export interface RowDrag {
  over: string | null;
  onDragStart: (event: DragEvent, id: string) => void;
  onDragOver: (event: DragEvent, id: string) => void;
  onDrop: (event: DragEvent, id: string) => void;
  onDragLeave: (id: string) => void;
  onDragEnd: () => void;
}

export function AccountListPane(props: ListPaneProps) {
  const { view, prefs, accounts, query, group } = props;
  const t = translator(prefs.language);
  if (view === 'loading') {
    return (
      <div class="flex flex-1 items-center justify-center py-16 text-gray-400" role="status" data-testid="list-loading">
        <LoaderCircle size={26} class="motion-safe:animate-spin" aria-hidden="true" />
      </div>
    );
  }
  if (view === 'unavailable') {
    return (
      <HeldAccountsScreen
        heldCount={props.heldCount}
        failed={props.failed}
        language={prefs.language}
        onRetry={props.onRetry}
        onImport={props.onImport}
        restore={
          props.offer ? (
            <RestoreOffer
              backup={props.offer}
              language={prefs.language}
              onRestored={props.onRestored ?? (() => {})}
              variant="inline"
            />
          ) : undefined
        }
      />
    );
  }
  const offerBanner = view === 'empty' && props.offer && (
    <RestoreOffer backup={props.offer} language={prefs.language} onRestored={props.onRestored ?? (() => {})} />
  );
  if (view === 'empty' && props.guide)
    return (
      <div data-testid="list-empty">
        {offerBanner}
        {props.guide}
      </div>
    );
  if (view === 'noResults' || view === 'empty') {
    return (
      <div
        class="flex flex-1 flex-col items-center justify-center px-6 py-14 text-center"
        data-testid={view === 'empty' ? 'list-empty' : 'no-results'}
      >
        {offerBanner}
        <AppLogo size={44} className="mb-3 opacity-90" />
        <p class="text-sm font-semibold text-gray-800 dark:text-gray-100">{t('accounts.noAccountsFound')}</p>
        {view === 'noResults' && (
          <>
            <p class="mt-1 text-sm text-gray-500 dark:text-gray-400">
              {query ? t('accounts.tryDifferentSearch') : t('accounts.emptyGroup')}
            </p>
            <button
              type="button"
              class="mt-4 rounded-lg px-3 py-1.5 text-sm font-medium text-accent-600 hover:bg-accent-50 dark:text-accent-300 dark:hover:bg-dark-800"
              onClick={props.onClearFilters}
            >
              {t('accounts.clearFilters')}
            </button>
          </>
        )}
      </div>
    );
  }
  const suggested = props.suggestedId ? (accounts.find((a) => a.id === props.suggestedId) ?? null) : null;
  const selection = props.selection ?? null;
  const block = showSuggestedBlock({
    suggested: !!suggested,
    query,
    group,
    selecting: selection !== null,
    total: accounts.length,
  });
  const { drag } = props;
  const dragProps = (a: AccountRecord) =>
    drag
      ? {
          draggable: true,
          onDragStart: drag.onDragStart,
          onDragOver: drag.onDragOver,
          onDrop: drag.onDrop,
          onDragLeave: drag.onDragLeave,
          onDragEnd: drag.onDragEnd,
          isDragOver: drag.over === a.id,
        }
      : {};
  const rowProps = (a: AccountRecord) => ({
    account: a,
    language: prefs.language,
    viewMode: prefs.viewMode,
    showAvatar: prefs.showAvatars,
    currentDomain: props.currentSite,
    showGroup: group === null,
    onMenu: props.onMenu,
    ...props.rowHandlers,
    selecting: selection !== null,
    selected: selection?.ids.has(a.id) ?? false,
    onToggleSelect: props.onToggleSelect,
    onCopied: (account: AccountRecord, site: string) =>
      void recordDomainUse(site, account.id, 'copy').catch(() => null),
  });
  const rowHeight = prefs.viewMode === 'normal' ? 76 : 47;
  const first = firstBlocks(window.innerHeight, rowHeight);
  return (
    <div
      ref={(el) => {
        if (props.listRef) props.listRef.current = el;
      }}
      data-ui="account-list"
      data-testid="account-list"
      onKeyDown={(e) =>
        onListKeyDown(
          e,
          props.listRef?.current ?? (e.currentTarget as HTMLDivElement),
          props.searchRef?.current ?? null,
        )
      }
      class="pb-20"
    >
      {block && suggested && (
        <section data-testid="suggested-block" class="border-b-4 border-gray-100 dark:border-dark-800">
          <h2 class="flex items-center gap-1.5 px-4 pt-2.5 text-xs font-semibold text-accent-600 dark:text-accent-300">
            <Sparkles size={13} aria-hidden="true" />
            {t('accounts.suggested')}
            {props.currentSite && (
              <span class="font-normal text-gray-400">· {registrableDomain(props.currentSite)}</span>
            )}
          </h2>
          <AccountRow {...rowProps(suggested)} />
        </section>
      )}
      <RowBlocks
        accounts={accounts}
        first={first}
        rowHeight={rowHeight}
        row={(a) => (
          <AccountRow
            key={a.id}
            {...rowProps(a)}
            {...dragProps(a)}
            isSuggested={query === '' && group === null && a.id === props.suggestedId}
          />
        )}
      />
    </div>
  );
}
