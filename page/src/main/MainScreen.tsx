import { ArrowLeft, ArrowRight, CircleHelp, LoaderCircle, Moon, Plus, Settings, Sparkles, Sun, TriangleAlert } from 'lucide-preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { memo } from 'preact/compat';
import { loadTimeOffset } from '../codes/clock';
import { timeSync, type ClockCheckResult, type ClockStatus } from '../codes/time-sync';
import { applyDocumentLanguage, currentLanguage, loadLanguage, resolveLanguage, translator } from '../i18n';
import { isDarkMode, normalizeUiStyle, readUiStyleMirror, themeClassName, writeUiStyleMirror, type UiStyle } from '../theme';
import { FeedbackHost } from '../ui/FeedbackHost';
import { subscribeFeedback, toast } from '../ui/feedback';
import { setGroupOrder } from '../accounts/operations';
import { AddAccountDialog, type AddTab } from '../add/AddAccountDialog';
import { filterHides, saveFromSheet } from '../add/save';
import { OnboardingGuide, type OnboardingPath } from '../add/onboarding';
import { guideActions } from '../add/onboarding-actions';
import { importFileInput, openImportFile, openPasteLinks, type Imported } from '../add/import-open';
import { ImportProgress } from '../import/ImportProgress';
import { isMakerSite } from '../add/sites';
import { recordDomainUse, registrableDomain, setSuggestionsEnabled, suggestAccountForDomain } from '../desktop/suggest';
import { iconButtonClass } from '../ui/styles';
import { useEscape } from '../ui/escape';
import { AppFooter, AppLogo, ContextMenu, faqUrl, isRtl, openInBrowser, SearchBox } from '../ui/widgets';
import { createAccountActions } from './actions';
import { EditAccountDialog } from './edit';
import { ShareDialog } from '../share/ShareDialog';
import { rowMenuItems, type RowMenuPage } from './row-menu';
import { startSelection, toggleAllShown, toggleSelected, type Selection } from './selection';
import { SelectionBar } from './selection-bar';
import {
  heldEncryptedCount,
  isAccountsChange,
  listAccounts,
  nextTask,
  readActiveGroup,
  writeActiveGroup,
} from './accounts-source';
import { GroupTabs } from './groups';
import {
  groupFilterVanished,
  listGroups,
  listViewState,
  normalizeSortOrder,
  settingsFromStorageChange,
  shownAccounts,
  type ListViewState,
  type SortOrder,
  type UiPreferences,
} from './list';
import { HeldAccountsScreen } from './recovery';
import { normalizeViewMode, type AccountRecord, type ViewMode } from './records';
import { AccountRow } from './row';
import { SettingsPage } from './settings';
import { useVaultStatus } from '../vault/ui/status';
import { VaultLockedScreen, useVaultPrompt } from './vault-screens';
import { VaultPromptBanner } from '../vault/ui/VaultPromptBanner';
import { VaultSettingsSection } from '../vault/ui/VaultSettingsSection';
import { VaultSetupDialog } from '../vault/ui/VaultSetupDialog';
import { InSight, useInView } from './ticker';
import { readRecords, decryptAccounts } from '../accounts/store';
import { errorText } from '../desktop/guard';
import { BackupReminderBanner } from '../backup/BackupReminderBanner';
import { ImportExportPanel } from '../backup/export';
import { recordManualBackup, shouldShowBackupReminder } from '../backup/reminder';
import { offeredSnapshot, RestoreList, RestoreOffer } from '../backup/restore';
import { CloudBackupSection } from '../cloud/screens/CloudBackupSection';
import { autoBackup, listSnapshots, newestSnapshot, type SnapshotSummary } from '../backup/snapshots';
import { autoUploadCloudCopy } from '../cloud/client';

type StorageListener = (changes: Record<string, { oldValue?: unknown; newValue?: unknown }>, area: string) => void;
interface ChromeLike {
  storage: {
    local: { get(keys: string[]): Promise<Record<string, unknown>>; set(items: Record<string, unknown>): Promise<void> };
    onChanged: { addListener(l: StorageListener): void; removeListener(l: StorageListener): void };
  };
  runtime?: { onMessage?: { addListener(l: (m: unknown) => void): void; removeListener(l: (m: unknown) => void): void } };
}
const chromeApi = () => (globalThis as unknown as { chrome: ChromeLike }).chrome;

const PREF_KEYS = ['language', 'darkMode', 'uiStyle', 'viewMode', 'popupSize', 'showAvatars', 'sortOrder', 'suggestionsEnabled'];

export const SUGGESTED_MIN_ACCOUNTS = 5;

/** Whether the separate "Suggested" block shows above the list. */
export function showSuggestedBlock(p: { suggested: boolean; query: string; group: string | null; selecting: boolean; total: number }): boolean {
  return p.suggested && p.query === '' && p.group === null && !p.selecting && p.total >= SUGGESTED_MIN_ACCOUNTS;
}

/** A printable key: one character, without Ctrl, Command or Alt. */
export function isPrintableKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return [...e.key].length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
}

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

// ---- list loading -----------------------------------------------------------

export interface ListState {
  accounts: AccountRecord[];
  loading: boolean;
  error: null | 'load.recovering' | 'load.fromBackup' | 'load.failed';
  heldCount: number;
  loaded: boolean;
}

// A list longer than this, read again, is drawn a task after it is read.
const LONG_LIST = 500;

const EMPTY_LIST: ListState = { accounts: [], loading: true, error: null, heldCount: 0, loaded: false };

export function useAccountList(locked: boolean): ListState & { reload: () => Promise<AccountRecord[] | null> } {
  const [state, setState] = useState<ListState>(EMPTY_LIST);
  const generation = useRef(0);
  const loadedOnce = useRef(false);
  // Changes of the stored list seen so far, and the read under way with the
  // count it began at: a reload with no change since joins that read (after
  // an import, each read of ten thousand accounts held the page for a while).
  const accountChanges = useRef(0);
  const reading = useRef<{ accounts: Promise<AccountRecord[] | null>; changes: number } | null>(null);

  const readList = async (quiet: boolean): Promise<AccountRecord[] | null> => {
    const gen = ++generation.current;
    if (!quiet) setState((s) => ({ ...s, loading: true }));
    try {
      const accounts = await listAccounts();
      // A long list read again (after an import, say) is drawn in a task of
      // its own: with the reading and opening of ten thousand accounts
      // before them the rows held the page still. A start draws at once, so
      // that no frame shows the spinner before the list.
      if (quiet && accounts.length > LONG_LIST) await nextTask();
      if (gen !== generation.current) return null;
      loadedOnce.current = true;
      setState((s) => ({ ...s, accounts, error: null, heldCount: heldEncryptedCount(), loaded: true }));
      if (accounts.length > 0) {
        // Today's copy is taken after the list is shown, in the background;
        // the stored list is read for it only when one is due.
        void autoBackup(readRecords);
        // A changed list goes to the cloud too, when cloud backup is on.
        void autoUploadCloudCopy(accounts);
      }
      return accounts;
    } catch (error) {
      if (gen !== generation.current) return null;
      if ((error as { name?: string })?.name === 'VaultLockedError') {
        loadedOnce.current = false;
        setState((s) => ({ ...s, accounts: [], heldCount: 0, error: null, loaded: false }));
      } else {
        console.error('Failed to load accounts:', error);
        setState((s) => ({ ...s, error: 'load.recovering', loaded: true }));
        let recovered: AccountRecord[] = [];
        try {
          const snapshot = await newestSnapshot();
          if (snapshot && Array.isArray(snapshot.accounts) && snapshot.accounts.length > 0) recovered = await decryptAccounts(snapshot.accounts);
        } catch (fallbackError) {
          console.error('Backup recovery failed:', fallbackError);
        }
        if (gen !== generation.current) return null;
        if (recovered.length > 0) setState((s) => ({ ...s, accounts: recovered, error: 'load.fromBackup', loaded: true }));
        else setState((s) => ({ ...s, error: 'load.failed', loaded: true }));
      }
      return null;
    } finally {
      if (gen === generation.current) setState((s) => ({ ...s, loading: false }));
    }
  };

  // Answers the list read, or null when a later read or a lock overtook it.
  const load = useCallback((quiet: boolean) => {
    const read = { accounts: readList(quiet), changes: accountChanges.current };
    reading.current = read;
    const done = () => {
      if (reading.current === read) reading.current = null;
    };
    read.accounts.then(done, done);
    return read.accounts;
  }, []);

  // After the frame: a start paints its spinner first; the read started
  // before it held that first frame back by 60 ms on an empty first start.
  useEffect(() => {
    if (locked) {
      generation.current += 1;
      reading.current = null;
      loadedOnce.current = false;
      // Not read yet, so still loading: an opened vault shows the spinner
      // until its accounts are read, never the empty list's first steps.
      // The very state a start begins with, so a start does not redraw
      // before its first frame.
      setState(EMPTY_LIST);
      return;
    }
    void load(false);
    const onChange: StorageListener = (changes, area) => {
      if (!isAccountsChange(area, changes)) return;
      // A read begun before this change may miss it: never joined.
      accountChanges.current += 1;
      void load(true);
    };
    chromeApi().storage.onChanged.addListener(onChange);
    return () => chromeApi().storage.onChanged.removeListener(onChange);
  }, [locked]);

  const reload = useCallback(() => {
    const read = reading.current;
    if (read && read.changes === accountChanges.current) return read.accounts;
    return load(!loadedOnce.current ? false : true);
  }, [load]);
  return { ...state, reload };
}

// ---- preferences --------------------------------------------------------------

const DEFAULT_PREFS: UiPreferences = {
  language: 'en',
  darkMode: false,
  uiStyle: 'classic',
  viewMode: 'normal',
  sortOrder: 'manual',
  showAvatars: false,
  suggestions: true,
  popupSize: 'medium',
};

function usePreferences() {
  // The mirror until the local area answers: the first frame already has the chosen theme.
  const [prefs, setPrefs] = useState<UiPreferences>(() => {
    const mirror = readUiStyleMirror();
    return { ...DEFAULT_PREFS, language: currentLanguage(), uiStyle: mirror.style, darkMode: mirror.dark };
  });
  const [ready, setReady] = useState(false);
  const apply = useCallback(async (patch: Partial<UiPreferences>) => {
    if (patch.language) {
      if (patch.language !== currentLanguage()) await loadLanguage(patch.language);
      // Always: a language without its table leaves the current one, so the
      // table's language is no guide to what the document shows.
      applyDocumentLanguage(patch.language);
    }
    if (patch.uiStyle !== undefined || patch.darkMode !== undefined) {
      writeUiStyleMirror({ style: patch.uiStyle, dark: patch.darkMode });
    }
    setPrefs((p) => ({ ...p, ...patch }));
  }, []);

  useEffect(() => {
    const onChange: StorageListener = (changes, area) => {
      const patch = settingsFromStorageChange(changes, area);
      if (Object.keys(patch).length > 0) void apply(patch);
    };
    chromeApi().storage.onChanged.addListener(onChange);
    chromeApi()
      .storage.local.get(PREF_KEYS)
      .then(
        async (stored) => {
          await apply({
            language: resolveLanguage(stored.language),
            darkMode: isDarkMode(stored.darkMode),
            uiStyle: normalizeUiStyle(stored.uiStyle),
            viewMode: normalizeViewMode(stored.viewMode),
            sortOrder: normalizeSortOrder(stored.sortOrder),
            showAvatars: stored.showAvatars === true,
            suggestions: stored.suggestionsEnabled !== false,
          });
        },
        (error) => console.error('Could not read the settings:', error),
      )
      .finally(() => setReady(true));
    return () => chromeApi().storage.onChanged.removeListener(onChange);
  }, []);

  const store = useCallback(
    (items: Record<string, unknown>, patch: Partial<UiPreferences>, onFail?: () => void) => {
      void apply(patch);
      chromeApi()
        .storage.local.set(items)
        .catch((error) => {
          console.error('Could not save the setting:', error);
          onFail?.();
        });
    },
    [apply],
  );
  return { prefs, ready, apply, store };
}

// ---- clock ------------------------------------------------------------------------

// `mayCheck`: the screen has settled (or shows the locked screen). The check
// writes its answer to the store, whose requests run in order: started
// earlier, that write would hold up the reads of the first picture.
function useClock(mayCheck: boolean) {
  const [status, setStatus] = useState<ClockStatus | null>(null);
  const [warning, setWarning] = useState<number | null>(null);
  const alive = useRef(true);
  const onResult = useCallback((result: ClockCheckResult) => {
    if (!alive.current) return;
    setStatus(timeSync.clockStatus(result));
    void timeSync.clockWarningOffset().then((w) => alive.current && setWarning(w), () => {});
  }, []);
  const offsetLoaded = useMemo(() => loadTimeOffset(), []);
  useEffect(() => {
    alive.current = true;
    const stop = timeSync.subscribeClockCheck(onResult);
    return () => {
      alive.current = false;
      stop();
    };
  }, [onResult]);
  useEffect(() => {
    if (!mayCheck) return;
    void offsetLoaded
      .then(() => timeSync.checkClock())
      .then(onResult, (error) => console.error('Clock check failed:', error));
  }, [mayCheck]);
  const recheck = async () => {
    const next = await timeSync.recheckClock();
    setStatus(next);
    setWarning(await timeSync.clockWarningOffset());
  };
  const dismiss = () => {
    if (warning !== null) void timeSync.dismissClockWarning(warning);
    setWarning(null);
  };
  return { status, warning, recheck, dismiss };
}

// ---- keyboard -----------------------------------------------------------------------

function rowActions(list: HTMLElement | null): HTMLElement[] {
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

// ---- the list pane --------------------------------------------------------------------

// Small blocks, because every row of a block in sight ticks: with a window
// showing seven rows, blocks of 20 kept 20 rings ticking, and blocks of 5
// keep 10, which cuts the idle window's cost by a third.
const BLOCK_SIZE = 5;
// Blocks drawn before the observer's first report: the rows that fit in the
// window, so that the first screen is whole in its first frame. Each row costs
// 3 to 4 ms to draw the first time, so rows below the window delay it.
function firstBlocks(windowHeight: number, rowHeight: number): number {
  return Math.max(1, Math.ceil(windowHeight / (BLOCK_SIZE * rowHeight)));
}

function chunks<T>(list: readonly T[]): T[][] {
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
const RowBlock = memo(function RowBlock({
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
const MOUNT_STEP = 50;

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
        restore={props.offer ? <RestoreOffer backup={props.offer} language={prefs.language} onRestored={props.onRestored ?? (() => {})} variant="inline" /> : undefined}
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
      <div class="flex flex-1 flex-col items-center justify-center px-6 py-14 text-center" data-testid={view === 'empty' ? 'list-empty' : 'no-results'}>
        {offerBanner}
        <AppLogo size={44} className="mb-3 opacity-90" />
        <p class="text-sm font-semibold text-gray-800 dark:text-gray-100">{t('accounts.noAccountsFound')}</p>
        {view === 'noResults' && (
          <>
            <p class="mt-1 text-sm text-gray-500 dark:text-gray-400">{query ? t('accounts.tryDifferentSearch') : t('accounts.emptyGroup')}</p>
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
  const suggested = props.suggestedId ? accounts.find((a) => a.id === props.suggestedId) ?? null : null;
  const selection = props.selection ?? null;
  const block = showSuggestedBlock({ suggested: !!suggested, query, group, selecting: selection !== null, total: accounts.length });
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
    onCopied: (account: AccountRecord, site: string) => void recordDomainUse(site, account.id, 'copy').catch(() => null),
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
      onKeyDown={(e) => onListKeyDown(e, props.listRef?.current ?? (e.currentTarget as HTMLDivElement), props.searchRef?.current ?? null)}
      class="pb-20"
    >
      {block && suggested && (
        <section data-testid="suggested-block" class="border-b-4 border-gray-100 dark:border-dark-800">
          <h2 class="flex items-center gap-1.5 px-4 pt-2.5 text-xs font-semibold text-accent-600 dark:text-accent-300">
            <Sparkles size={13} aria-hidden="true" />
            {t('accounts.suggested')}
            {props.currentSite && <span class="font-normal text-gray-400">· {registrableDomain(props.currentSite)}</span>}
          </h2>
          <AccountRow {...rowProps(suggested)} />
        </section>
      )}
      <RowBlocks
        accounts={accounts}
        first={first}
        rowHeight={rowHeight}
        row={(a) => (
          <AccountRow key={a.id} {...rowProps(a)} {...dragProps(a)} isSuggested={query === '' && group === null && a.id === props.suggestedId} />
        )}
      />
    </div>
  );
}

// ---- the screen ---------------------------------------------------------------------------

function Banner({ tone, children }: { tone: 'error' | 'warn'; children: preact.ComponentChildren }) {
  const colours =
    tone === 'error'
      ? 'border-red-200 bg-red-50 text-red-800 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200'
      : 'border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200';
  return (
    <div data-ui="banner" role={tone === 'error' ? 'alert' : 'status'} class={`mx-3 mb-2 flex gap-2 rounded-xl border px-3 py-2 text-sm ${colours}`}>
      <TriangleAlert size={16} class="mt-0.5 shrink-0" aria-hidden="true" />
      <div class="min-w-0 flex-1">{children}</div>
    </div>
  );
}

/** The account proposed for the site in front; an answer for an older site is dropped. */
export function useSiteSuggestion(site: string | null, accounts: AccountRecord[], enabled: boolean): string | null {
  const [suggestion, setSuggestion] = useState<{ site: string; id: string | null } | null>(null);
  const on = !!site && enabled && accounts.length > 0;
  useEffect(() => {
    if (!site || !on) return;
    let current = true;
    suggestAccountForDomain(site, accounts).then(
      (id) => current && setSuggestion({ site, id }),
      (error) => console.error('Could not suggest an account:', error),
    );
    return () => {
      current = false;
    };
  }, [site, accounts, on]);
  return on && suggestion?.site === site ? suggestion.id : null;
}

/** How often a window left open asks again whether the reminder is due. */
export const REMINDER_RECHECK_MS = 60 * 60 * 1000;

/**
 * Whether the backup reminder shows: null until the answer is known. The app
 * runs for weeks, so the answer is asked again each time the window shows and
 * hourly while it stays shown; the stored snooze and last backup decide.
 */
function useBackupReminder(accountCount: number | null) {
  const [shown, setShown] = useState<boolean | null>(null);
  const [asked, setAsked] = useState(0);
  // Hidden by the user until the next time the answer is asked, so that a
  // snooze still being written cannot bring it straight back.
  const hidden = useRef(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const askAgain = () => {
      hidden.current = false;
      setAsked((n) => n + 1);
    };
    const arm = () => {
      if (timer !== null) clearTimeout(timer);
      timer = document.visibilityState === 'visible' ? setTimeout(() => (askAgain(), arm()), REMINDER_RECHECK_MS) : null;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') askAgain();
      arm();
    };
    arm();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  useEffect(() => {
    if (accountCount === null) return;
    let current = true;
    shouldShowBackupReminder(accountCount).then(
      (show) => current && setShown(show && !hidden.current),
      (error) => {
        console.error('Could not read the backup reminder:', error);
        if (current) setShown(false);
      },
    );
    return () => {
      current = false;
    };
  }, [accountCount, asked]);
  return {
    shown,
    hide: () => {
      hidden.current = true;
      setShown(false);
    },
  };
}

function useSnapshotList() {
  const [backups, setBackups] = useState<SnapshotSummary[]>([]);
  // Whether the first listing has answered (the empty list's offer comes from it).
  const [known, setKnown] = useState(false);
  const refresh = useCallback(() => {
    listSnapshots()
      .then(setBackups, (error) => console.error('Could not list the automatic copies:', error))
      .finally(() => setKnown(true));
  }, []);
  useEffect(refresh, []);
  return { backups, known, refresh };
}

export function MainScreen() {
  const { prefs, ready, store, apply } = usePreferences();
  const vault = useVaultStatus();
  // Unknown counts as locked: no account is read before the vault says so.
  const locked = vault.enabled === null || (vault.enabled && vault.locked);
  const list = useAccountList(locked);
  const [clockMayCheck, setClockMayCheck] = useState(false);
  const clock = useClock(clockMayCheck);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [group, setGroup] = useState<string | null>(null);
  const [site, setSite] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ account: AccountRecord; x: number; y: number; copy: () => void; page: RowMenuPage } | null>(null);
  const [editing, setEditing] = useState<AccountRecord | null>(null);
  const [sharing, setSharing] = useState<AccountRecord | null>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [drag, setDrag] = useState<{ id: string | null; over: string | null }>({ id: null, over: null });
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const t = translator(prefs.language);

  useEffect(() => {
    void readActiveGroup().then(setGroup);
    const onMessage = (m: unknown) => {
      const msg = m as { type?: unknown; site?: unknown };
      if (msg?.type === 'popout-site') setSite(typeof msg.site === 'string' && msg.site ? msg.site : null);
    };
    const runtime = chromeApi().runtime?.onMessage;
    runtime?.addListener(onMessage);
    return () => runtime?.removeListener(onMessage);
  }, []);

  const suggestedId = useSiteSuggestion(site, list.accounts, prefs.suggestions);

  // Only a loaded list can show that the filtered group is gone.
  useEffect(() => {
    if (groupFilterVanished(group, { loaded: list.loaded, loading: list.loading, locked, accounts: list.accounts })) {
      setGroup(null);
      void writeActiveGroup(null);
    }
  }, [group, list.loaded, list.loading, list.accounts]);

  useEffect(() => {
    if (list.loaded && list.accounts.length === 0) setQuery('');
  }, [list.loaded, list.accounts.length]);

  const groups = useMemo(() => listGroups(list.accounts, prefs.language), [list.accounts, prefs.language]);
  const shown = useMemo(
    () => shownAccounts(list.accounts, { group, query, order: prefs.sortOrder, language: prefs.language }),
    [list.accounts, group, query, prefs.sortOrder, prefs.language],
  );
  const ungrouped = useMemo(() => list.accounts.filter((a) => !(typeof a.group === 'string' && a.group.trim())).length, [list.accounts]);
  const view = listViewState({
    loading: list.loading || !ready,
    total: list.accounts.length,
    shown: shown.length,
    failed: list.error === 'load.failed',
    held: list.heldCount,
  });

  // The first drawn list, for the start-up benchmark.
  const listMarked = useRef(false);
  useEffect(() => {
    if (view !== 'list' || listMarked.current) return;
    listMarked.current = true;
    performance.mark?.('velotide-list-drawn');
  }, [view]);

  const chooseGroup = (value: string | null) => {
    setGroup(value);
    void writeActiveGroup(value);
  };

  // The actions read the screen's state as it is when they finish.
  const live = useRef({ language: prefs.language, accounts: list.accounts, group, reload: list.reload, chooseGroup });
  live.current = { language: prefs.language, accounts: list.accounts, group, reload: list.reload, chooseGroup };
  const actions = useMemo(
    () =>
      createAccountActions({
        language: () => live.current.language,
        accounts: () => live.current.accounts,
        filter: () => live.current.group,
        setFilter: (value) => live.current.chooseGroup(value),
        reload: () => live.current.reload(),
        leaveSelection: () => setSelection(null),
        startSelection: (target) => setSelection(startSelection([], target)),
      }),
    [],
  );
  const groupNames = groups.map((g) => g.name);
  useEscape(() => setSelection(null), selection !== null);

  // A sheet whose account went away closes, saying so once.
  useEffect(() => {
    if (!list.loaded) return;
    const gone = (open: AccountRecord | null) => open !== null && !list.accounts.some((a) => a.id === open.id);
    if (gone(editing)) {
      setEditing(null);
      actions.notFound(editing!.id);
    }
    if (gone(sharing)) {
      setSharing(null);
      actions.notFound(sharing!.id);
    }
  }, [list.accounts, list.loaded]);

  useEffect(() => {
    if (!locked) return;
    setEditing(null);
    setSharing(null);
    setSelection(null);
    setMenu(null);
    actions.dropUndo();
  }, [locked]);

  const moveSelection = async (run: () => Promise<boolean>) => {
    if (await run()) setSelection(null);
  };

  const canDrag = prefs.sortOrder === 'manual' && query === '' && group === null && selection === null;
  const draggedId = useRef<string | null>(null);
  draggedId.current = drag.id;
  const endDrag = useCallback(() => setDrag({ id: null, over: null }), []);
  // Stable handlers, so that the memoised rows only redraw for the marked one.
  const dragHandlers = useMemo<Omit<RowDrag, 'over'>>(
    () => ({
      onDragStart: (e, id) => {
        e.dataTransfer?.setData('text/plain', id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        setDrag({ id, over: null });
      },
      onDragOver: (_e, id) => setDrag((d) => (d.id === null || d.over === id ? d : { ...d, over: id })),
      onDragLeave: (id) => setDrag((d) => (d.over === id ? { ...d, over: null } : d)),
      onDrop: (_e, id) => {
        const dragged = draggedId.current;
        endDrag();
        if (dragged !== null) void actions.dropOnRow(dragged, id);
      },
      onDragEnd: endDrag,
    }),
    [],
  );
  const rowDrag: RowDrag | undefined = canDrag ? { ...dragHandlers, over: drag.over } : undefined;

  const closeSettings = () => {
    setSettingsOpen(false);
    requestAnimationFrame(() => settingsButton.current?.focus());
  };

  const [dialogOpen, setDialogOpen] = useState(false);
  useEffect(() => subscribeFeedback((f) => setDialogOpen(f.dialog !== null)), []);
  const [adding, setAdding] = useState<AddTab | null>(null);
  const [scanAtOnce, setScanAtOnce] = useState(false);
  const openAdd = (tab: AddTab, scanScreen = false) => {
    setScanAtOnce(scanScreen);
    setAdding(tab);
  };
  // The import's file input lives in the document from the start.
  useEffect(() => void importFileInput(), []);
  const [guidePath, setGuidePath] = useState<OnboardingPath | null>(null);
  const [settingUp, setSettingUp] = useState(false);
  const vaultChanged = () => {
    void vault.refresh();
    list.reload();
  };
  const reminder = useBackupReminder(list.loaded && !list.loading && list.error === null && list.accounts.length > 0 ? list.accounts.length : null);
  // The clock warning sits at the window's foot, so it moves no rows whenever
  // its answer comes. A warning known when the screen settled keeps the
  // notices above the list away; one that comes later leaves them in place.
  const warningAtSettle = useRef<boolean | null>(null);
  const warningCovers = clock.warning !== null && warningAtSettle.current !== false;
  const showReminder = reminder.shown === true && list.error === null && !warningCovers;
  // The offer waits behind a load error, the clock warning and the reminder.
  const promptCovered = list.error !== null || warningCovers || showReminder || reminder.shown === null;
  const prompt = useVaultPrompt(list.loaded ? list.accounts.length : null, vault.enabled, promptCovered);
  const snapshots = useSnapshotList();
  const restored = () => {
    list.reload();
    snapshots.refresh();
  };
  // Today's copy may have been taken since the screen opened.
  useEffect(() => {
    if (settingsOpen) snapshots.refresh();
  }, [settingsOpen]);
  // A file or link import that came back with a result counts as a backup; a
  // QR picture's accounts do not.
  const importWith = (operation: string, open: () => Promise<Imported>) =>
    void open()
      .then(async (imported) => {
        if (!imported) return;
        const accounts = list.reload();
        if (imported !== true) return;
        reminder.hide();
        await recordManualBackup(((await accounts) ?? (await listAccounts())).length);
      })
      .catch((failure) => {
        console.error(`${operation} failed:`, failure);
        toast('error', errorText(failure));
      });
  const overlayOpen = menu !== null || dialogOpen || adding !== null || editing !== null || sharing !== null || settingUp;
  // Typing anywhere starts a search; the search box and rows handle their own keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (settingsOpen || overlayOpen || e.defaultPrevented) return;
      if (!isPrintableKey(e) || isTextField(document.activeElement)) return;
      const search = searchRef.current;
      if (!search) return;
      search.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [settingsOpen, overlayOpen]);

  const onSearchKey = (e: KeyboardEvent) => {
    const actions = rowActions(listRef.current);
    if (e.key === 'Enter' && query !== '' && actions[0]) {
      e.preventDefault();
      actions[0].click();
    } else if (e.key === 'ArrowDown' && actions[0]) {
      e.preventDefault();
      actions[0].focus();
    }
  };

  const onMenu = useCallback((account: AccountRecord, x: number, y: number, copy: () => void) => setMenu({ account, x, y, copy, page: 'main' }), []);
  const rowHandlers = useMemo(
    () => ({
      onEdit: (account: AccountRecord) => setEditing(account),
      onDelete: (id: string) => void actions.deleteOne(id),
      onShare: (account: AccountRecord) => setSharing(account),
    }),
    [actions],
  );
  const onToggleSelect = useCallback((id: string) => setSelection((s) => (s ? toggleSelected(s, id) : s)), []);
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
    if (byKey && id) listRef.current?.querySelector<HTMLElement>(`[data-account-id="${CSS.escape(id)}"] [data-row-action]`)?.focus();
  };

  const themeClass = themeClassName({ style: prefs.uiStyle, dark: prefs.darkMode });
  useEffect(() => {
    document.documentElement.classList.toggle('dark', prefs.darkMode);
  }, [prefs.darkMode]);

  const Back = isRtl(prefs.language) ? ArrowRight : ArrowLeft;
  const hasAccounts = list.accounts.length > 0;
  // The first account replaces the guide, whatever path was open.
  const openPath = hasAccounts ? null : guidePath;
  useEffect(() => {
    if (hasAccounts) setGuidePath(null);
  }, [hasAccounts]);
  const loadError = list.error;
  // Settled once every notice above the list (or the empty list's offer) is
  // decided: the window is shown only then, so nothing pushes the rows after
  // its first picture.
  const noticesKnown =
    list.error !== null || !list.loaded
      ? true
      : hasAccounts
        ? reminder.shown !== null && (promptCovered || prompt.known)
        : snapshots.known;
  const readyFlag = ready && !list.loading && noticesKnown ? 'true' : 'false';
  // Until the first settled picture the guide's cards do not come in: that
  // picture is the window's first.
  const settledOnce = useRef(false);
  useEffect(() => {
    if (readyFlag !== 'true') return;
    settledOnce.current = true;
    warningAtSettle.current ??= clock.warning !== null;
  }, [readyFlag]);
  useEffect(() => {
    if (readyFlag === 'true' || (vault.enabled === true && vault.locked)) setClockMayCheck(true);
  }, [readyFlag, vault.enabled, vault.locked]);
  if (locked) {
    return (
      <VaultLockedScreen
        themeClass={themeClass}
        known={vault.enabled !== null}
        ready={ready}
        prefs={prefs}
        onToggleTheme={() => store({ darkMode: !prefs.darkMode }, { darkMode: !prefs.darkMode })}
        onLanguageChange={(code) => store({ language: code }, { language: code })}
        onUnlock={vault.unlock}
        onRecovered={() => void vault.refresh()}
      />
    );
  }
  return (
    <div class={`${themeClass} flex h-screen w-screen flex-col overflow-hidden bg-white dark:bg-dark-900`} data-ready={readyFlag} data-testid="app-root">
      <div class="flex min-h-0 flex-1 flex-col" data-ui="app-column" inert={overlayOpen || undefined}>
        <header class="flex items-center gap-2 border-b border-gray-100 px-3 py-2.5 dark:border-dark-800" data-ui="header">
          {settingsOpen || openPath ? (
            <button
              type="button"
              class={iconButtonClass}
              aria-label={t('common.back')}
              title={t('common.back')}
              onClick={settingsOpen ? closeSettings : () => setGuidePath(null)}
              data-testid={settingsOpen ? 'settings-back' : 'guide-back'}
            >
              <Back size={18} />
            </button>
          ) : (
            <AppLogo size={26} className="ms-1" />
          )}
          <h1 class="min-w-0 flex-1 truncate text-base font-semibold tracking-tight">{settingsOpen ? t('header.settings') : openPath ? t(openPath.label) : t('app.title')}</h1>
          <button
            type="button"
            class={iconButtonClass}
            aria-label={t('theme.toggle')}
            title={t('theme.toggle')}
            onClick={() => {
              const dark = !prefs.darkMode;
              store({ darkMode: dark }, { darkMode: dark });
            }}
            data-testid="theme-toggle"
          >
            {prefs.darkMode ? <Sun size={17} /> : <Moon size={17} />}
          </button>
          <button type="button" class={iconButtonClass} aria-label={t('header.faq')} title={t('header.faq')} onClick={() => openInBrowser(faqUrl(prefs.language))}>
            <CircleHelp size={17} />
          </button>
          <button
            ref={settingsButton}
            type="button"
            class={`${iconButtonClass} ${settingsOpen ? 'bg-gray-100 text-gray-900 dark:bg-dark-700 dark:text-gray-50' : ''}`}
            aria-label={t('header.settings')}
            title={t('header.settings')}
            aria-pressed={settingsOpen}
            onClick={() => (settingsOpen ? closeSettings() : setSettingsOpen(true))}
            data-testid="settings-button"
          >
            <Settings size={17} />
          </button>
        </header>

        {!settingsOpen && hasAccounts && (
          <div class="px-3 pt-3 pb-2" data-ui="toolbar">
            <SearchBox
              value={query}
              onChange={setQuery}
              placeholder={t('search.placeholder')}
              clearLabel={t('search.clear')}
              inputRef={searchRef}
              onKeyDown={onSearchKey}
            />
          </div>
        )}

        <div class="flex min-h-0 flex-1 flex-col overflow-y-auto" data-ui="list-pane">
          {loadError && (
            <div class="pt-2">
              <Banner tone="error">{t(loadError)}</Banner>
            </div>
          )}
          {settingsOpen ? (
            <>
              <SettingsPage
                prefs={prefs}
                clock={clock.status}
                security={
                  <VaultSettingsSection
                    language={prefs.language}
                    enabled={vault.enabled === true}
                    autoLockMinutes={vault.autoLockMinutes}
                    onEnableClick={() => setSettingUp(true)}
                    onChanged={vaultChanged}
                    onLock={() => void vault.lock()}
                    onAutoLockChange={(minutes) => void vault.setAutoLockMinutes(minutes).catch(() => toast('error', t('settings.saveFailed')))}
                  />
                }
                actions={{
                  setStyle: (style: UiStyle) => store({ uiStyle: style }, { uiStyle: style }),
                  setDark: (dark) => store({ darkMode: dark }, { darkMode: dark }),
                  setViewMode: (mode: ViewMode) => store({ viewMode: mode }, { viewMode: mode }),
                  setSortOrder: (order: SortOrder) => store({ sortOrder: order }, { sortOrder: order }),
                  toggleAvatars: () => store({ showAvatars: !prefs.showAvatars }, { showAvatars: !prefs.showAvatars }),
                  setSuggestions: (on: boolean) => {
                    void apply({ suggestions: on });
                    setSuggestionsEnabled(on).catch((error) => {
                      console.error('Could not change the suggestions setting:', error);
                      void apply({ suggestions: !on });
                      toast('error', t('settings.saveFailed'));
                    });
                  },
                  recheckClock: clock.recheck,
                }}
                backup={
                  <>
                    <ImportExportPanel
                      language={prefs.language}
                      onImportComplete={() => {
                        reminder.hide();
                        list.reload();
                      }}
                      onExportComplete={reminder.hide}
                    />
                    <RestoreList backups={snapshots.backups} language={prefs.language} onRestored={restored} />
                    <CloudBackupSection language={prefs.language} onRestored={restored} />
                  </>
                }
              />
              <div class="mt-auto">
                <AppFooter language={prefs.language} onLanguageChange={(code) => store({ language: code }, { language: code })} />
              </div>
            </>
          ) : (
            <>
              {!list.loading && (groups.length > 0 || group !== null) && (
                <GroupTabs
                  groups={groups}
                  ungroupedCount={ungrouped}
                  totalCount={list.accounts.length}
                  active={group}
                  onChange={chooseGroup}
                  onCreate={() => void actions.createGroup()}
                  onRename={(name) => void actions.renameGroupAsk(name)}
                  onDelete={(name) => void actions.deleteGroupAsk(name)}
                  onDropAccount={
                    drag.id !== null
                      ? (value) => {
                          const dragged = drag.id!;
                          endDrag();
                          void actions.moveAccounts([dragged], value);
                        }
                      : undefined
                  }
                  onReorder={(names) =>
                    void setGroupOrder(names).catch((error) => {
                      console.error('Could not save the group order:', error);
                      toast('error', t('accounts.reorderFailed'));
                    })
                  }
                  language={prefs.language}
                />
              )}
              {list.heldCount > 0 && hasAccounts && <Banner tone="warn">{t('held.banner', list.heldCount)}</Banner>}
              {showReminder && (
                <BackupReminderBanner
                  language={prefs.language}
                  onExport={() => {
                    reminder.hide();
                    setSettingsOpen(true);
                  }}
                  onDismiss={reminder.hide}
                />
              )}
              {prompt.shown && !promptCovered && (
                <VaultPromptBanner
                  language={prefs.language}
                  onEnable={() => {
                    prompt.hide();
                    setSettingUp(true);
                  }}
                  onDismiss={prompt.hide}
                />
              )}
              <AccountListPane
                view={view}
                accounts={shown}
                totalCount={list.accounts.length}
                prefs={prefs}
                query={query}
                group={group}
                suggestedId={suggestedId}
                currentSite={site}
                heldCount={list.heldCount}
                failed={list.error === 'load.failed'}
                onRetry={list.reload}
                onClearFilters={() => {
                  setQuery('');
                  chooseGroup(null);
                }}
                onMenu={onMenu}
                rowHandlers={rowHandlers}
                selection={selection}
                onToggleSelect={onToggleSelect}
                drag={rowDrag}
                listRef={listRef}
                searchRef={searchRef}
                offer={offeredSnapshot(snapshots.backups)}
                onRestored={restored}
                onImport={() => importWith('Import', openImportFile)}
                guide={
                  <OnboardingGuide
                    language={prefs.language}
                    openPath={openPath}
                    onOpenPath={setGuidePath}
                    onBack={() => setGuidePath(null)}
                    canScanPage={!isMakerSite(site)}
                    still={!settledOnce.current}
                    {...guideActions(openAdd, importWith)}
                  />
                }
              />
              {!hasAccounts && view !== 'loading' && <div class="mt-auto">
                <AppFooter language={prefs.language} onLanguageChange={(code) => store({ language: code }, { language: code })} />
              </div>}
            </>
          )}
        </div>
        {!settingsOpen && clock.warning !== null && !loadError && (
          // Clear of the add button, which floats over the window's foot corner.
          <div class="pe-14 pt-2" data-ui="foot-notices" data-testid="clock-warning">
            <Banner tone="warn">
              <p>{t(clock.status?.corrected ? 'warning.clockOff' : 'warning.clockOffUncorrected', Math.max(1, Math.round(clock.warning / 60)))}</p>
              <div class="mt-1.5 flex gap-3">
                <button type="button" class="font-semibold underline-offset-2 hover:underline" onClick={() => openInBrowser(faqUrl(prefs.language, 'time-sync'))}>
                  {t('warning.howToFix')}
                </button>
                <button type="button" class="opacity-80 hover:underline" onClick={clock.dismiss}>
                  {t('warning.dismiss')}
                </button>
              </div>
            </Banner>
          </div>
        )}
        {selection && !settingsOpen && (
          <SelectionBar
            selection={selection}
            shown={shown}
            groups={groupNames}
            language={prefs.language}
            onClose={() => setSelection(null)}
            onToggleAll={() => setSelection((s) => (s ? toggleAllShown(s, shown) : s))}
            onDelete={() => void actions.deleteSelected(selection)}
            onMove={(name) => void moveSelection(() => actions.moveAccounts([...selection.ids], name))}
            onNewGroup={() => void moveSelection(() => actions.moveToNewGroup([...selection.ids]))}
          />
        )}
      </div>
      {!settingsOpen && hasAccounts && adding === null && selection === null && (
        <button
          type="button"
          class="fixed bottom-4 end-4 z-10 inline-flex h-12 w-12 items-center justify-center rounded-full bg-accent-600 text-white shadow-lg transition-colors hover:bg-accent-700 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-500"
          aria-label={t('accounts.addAccount')}
          title={t('accounts.addAccount')}
          onClick={() => openAdd('qr')}
          data-testid="add-account-button"
        >
          <Plus size={22} aria-hidden="true" />
        </button>
      )}
      {adding !== null && (
        <AddAccountDialog
          language={prefs.language}
          initialTab={adding}
          scanScreen={scanAtOnce}
          groups={groups.map((g) => g.name)}
          defaultGroup={group ?? ''}
          onClose={() => setAdding(null)}
          onImport={() => {
            setAdding(null);
            importWith('Import', openImportFile);
          }}
          onPasteLinks={() => {
            setAdding(null);
            importWith('Paste links', openPasteLinks);
          }}
          onAdd={(records, batch, skipped) =>
            saveFromSheet(records, batch, skipped, {
              language: prefs.language,
              onSaved: (first) => {
                list.reload();
                if (filterHides(group, first)) chooseGroup(null);
              },
            })
          }
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems()} onClose={closeMenu} />}
      {editing && (
        <EditAccountDialog
          account={editing}
          language={prefs.language}
          groups={groupNames}
          accounts={list.accounts}
          onClose={() => setEditing(null)}
          onSave={actions.saveEdit}
        />
      )}
      {sharing && <ShareDialog account={sharing} language={prefs.language} onClose={() => setSharing(null)} />}
      {settingUp && <VaultSetupDialog language={prefs.language} onClose={() => setSettingUp(false)} onEnabled={vaultChanged} />}
      <ImportProgress language={prefs.language} />
      <FeedbackHost />
    </div>
  );
}

