import { Sparkles } from 'lucide-preact';
import { render } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { local, sleep } from '../accounts/storage-areas';
import { vaultOpen, vaultSession } from '../accounts/vault-port';
import { currentCode } from '../codes/secrets';
import { postRuntimeMessage } from '../compat/chrome';
import { resolveLanguage, translator } from '../i18n';
import { normalizeViewMode, type AccountRecord, type ViewMode } from '../main/records';
import { AccountRow } from '../main/row';
import { native, type Target } from '../native';
import { currentThemeClass } from '../theme';
import { SearchBox } from '../ui/widgets';
import { holdKeys, replayKeys, takeHeldKeys } from './early-keys';
import { guarded } from '../shell/guard';
import { commandHeld, trackSuperKey, type SuperKey } from './keys';
import { focusUnlockField, PALETTE_LAYER, syncScreenLayers } from '../shell/layers';
import { paletteAccounts } from './accounts';
import { showShortcutScreen } from './shortcut';
import { desktopState } from '../shell/state';
import { tryTouchIdUnlock } from '../vault/device-unlock/device-unlock';
import {
  appSuggestion,
  paletteRanking,
  recordDomainUse,
  registrableDomain,
  rememberAppChoice,
  suggestAccountForDomain,
  type AppSuggestion,
} from './suggest';

export { currentThemeClass };

export const paletteContainer: HTMLElement | null =
  typeof document === 'undefined' ? null : document.createElement('div');

// The key that asks for a copy instead of typing, as this keyboard labels it.
export const COPY_KEY_LABEL = 'Ctrl+↵';
const ACCESSIBILITY_POLL_MS = 1500;
const NEXT_CODE_MARGIN_MS = 150;
// A row's height before one is measured, and the rows drawn beyond each edge of the list's view.
const ROW_ESTIMATE = 73;
const COMPACT_ROW_ESTIMATE = 49;
const OVERSCAN_ROWS = 8;

export interface PaletteData {
  key: number;
  accounts: AccountRecord[];
  canType: boolean;
  canAskTyping: boolean;
  themeClass: string;
  language: string;
  viewMode: ViewMode;
  showAvatars: boolean;
  appSuggestion: AppSuggestion;
  hotkey: string;
  onChangeShortcut: () => void;
  onPick: (account: AccountRecord, copy: boolean, site: string | null) => void;
  onClose: () => void;
  onReadSites: () => void;
}

let paletteData: PaletteData | null = null;
// Each opening gets a number; the answers of an older one are dropped.
let opening = 0;
// The browser in front showed no address because the session's
// accessibility is off.
let sitesUnread = false;

// ---- sites --------------------------------------------------------------------

/** The host name of a web address whose site can be told, else null. */
export function siteHostOf(url: string | null | undefined): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  return registrableDomain(parsed.hostname) ? parsed.hostname : null;
}

export function isPopoutSiteMessage(message: unknown): message is { type: 'popout-site'; site: string } {
  if (message === null || typeof message !== 'object') return false;
  const m = message as { type?: unknown; site?: unknown };
  return m.type === 'popout-site' && typeof m.site === 'string';
}

/** Tells the main screen which site is in front. */
export function postSite(target: { url?: string | null } | null): void {
  postRuntimeMessage({ type: 'popout-site', site: siteHostOf(target?.url) ?? '' });
}

/** The look-up for the current target ended without an address. */
export function noteNoSite(accessibilityOff: boolean): void {
  sitesUnread = accessibilityOff;
  renderPalette();
}

/** The front tab's address for the current target arrived. */
export function takeSite(url: string): void {
  // An answer for a target that was dropped meanwhile says nothing about now.
  const target = desktopState.target;
  if (!target) return;
  desktopState.target = { ...target, url };
  sitesUnread = false;
  postSite({ url });
  // With a site the palette suggests by site, not by application.
  if (paletteData) paletteData = { ...paletteData, appSuggestion: { primary: null, others: null } };
  renderPalette();
}

// ---- opening and closing -----------------------------------------------------------

export async function onPaletteOpen(target: Target | null): Promise<void> {
  // From now on, keys wait for the palette's field rather than reach the
  // main screen underneath.
  holdKeys();
  desktopState.target = target;
  desktopState.siteSettled = target === null;
  sitesUnread = false;
  postSite(target);
  // What does not hang on the vault is asked for while it is checked.
  const settled = readPaletteSettings();
  if (await vaultOpen()) {
    await openPalette(settled);
    return;
  }
  void settled.catch(() => null);
  // The unlock takes the keys from here.
  takeHeldKeys();
  // The shell opens it once a session change says the vault is unlocked.
  desktopState.paletteWanted = true;
  syncScreenLayers();
  // Not waited for: the window shows meanwhile, and the field takes the
  // keyboard as soon as it is there.
  void focusUnlockField();
  await tryTouchIdUnlock();
}

type PaletteSettings = [
  Awaited<ReturnType<typeof native.permissions>>,
  Record<string, unknown>,
  Awaited<ReturnType<typeof native.settings>>,
];

function readPaletteSettings(): Promise<PaletteSettings> {
  return Promise.all([native.permissions(), local().get(['language', 'viewMode', 'showAvatars']), native.settings()]);
}

export async function openPalette(settled: Promise<PaletteSettings> = readPaletteSettings()): Promise<void> {
  const mine = ++opening;
  desktopState.paletteWanted = false;
  desktopState.paletteOpen = true;
  syncScreenLayers();
  void native.windowButtons(false).catch(() => null);
  // Everything is asked for at once: each answer is a trip to the host.
  const accountsRead = paletteAccounts();
  const ids = accountsRead.then((list) => list.map((a) => a.id));
  // A failed read is the accounts' failure, reported below.
  ids.catch(() => null);
  const suggestionRead = appSuggestion(desktopState.target, ids);
  // Awaited below only when the rest arrived; its failure is the accounts'.
  suggestionRead.catch(() => null);
  let loaded;
  try {
    loaded = await Promise.all([accountsRead, settled]);
  } catch (error) {
    if (mine === opening) closePalette();
    throw error;
  }
  const [accounts, [permissions, stored, settings]] = loaded;
  if (mine !== opening || !desktopState.paletteOpen) return;
  const suggestion = await suggestionRead;
  if (mine !== opening || !desktopState.paletteOpen) return;
  desktopState.canType = permissions.accessibility;
  paletteData = {
    key: Date.now(),
    accounts,
    canType: permissions.accessibility,
    canAskTyping: true,
    themeClass: currentThemeClass(),
    language: resolveLanguage(stored.language),
    viewMode: normalizeViewMode(stored.viewMode),
    showAvatars: stored.showAvatars === true,
    appSuggestion: suggestion,
    hotkey: settings.hotkey,
    onChangeShortcut: () => void changeShortcut(),
    onPick: (account, copy, site) => void pickAccount(account, copy, site),
    onClose: () => void hidePalette(true),
    onReadSites: () => void native.enableSiteReading().catch(() => null),
  };
  pollAccessibility(mine);
  renderPalette();
}

function pollAccessibility(mine: number): void {
  if (desktopState.canType) return;
  const tick = async () => {
    if (mine !== opening || !desktopState.paletteOpen) return;
    let granted = false;
    try {
      granted = (await native.permissions()).accessibility;
    } catch {
      // Asked again at the next tick.
    }
    if (mine !== opening || !desktopState.paletteOpen) return;
    if (!granted) {
      setTimeout(() => void tick(), ACCESSIBILITY_POLL_MS);
      return;
    }
    desktopState.canType = true;
    if (paletteData) paletteData = { ...paletteData, canType: true };
    renderPalette();
  };
  setTimeout(() => void tick(), ACCESSIBILITY_POLL_MS);
}

export function renderPalette(): void {
  if (!paletteData || !desktopState.paletteOpen || !paletteContainer) return;
  const { key, ...data } = paletteData;
  render(
    <QuickInsertPalette key={key} {...data} target={desktopState.target} sitesUnread={sitesUnread} />,
    paletteContainer,
  );
}

export function closePalette(): void {
  takeHeldKeys();
  if (desktopState.paletteOpen) void native.windowButtons(true).catch(() => null);
  desktopState.paletteOpen = false;
  paletteData = null;
  opening++;
  if (paletteContainer) render(null, paletteContainer);
  syncScreenLayers();
}

/**
 * Builds and lays out the palette once, out of sight, so that the first real
 * opening finds its code compiled and its styles and fonts ready. Nothing is
 * drawn, focused or stored; an opening meanwhile makes it step aside.
 */
export const REHEARSAL_ROWS = 2;

export async function rehearsePalette(): Promise<boolean> {
  const idle = () => !desktopState.paletteOpen && !desktopState.paletteWanted;
  if (typeof document === 'undefined' || !idle()) return false;
  let accounts: AccountRecord[] = [];
  try {
    // A couple of rows warm up the row's code and styles; a whole long list
    // would only cost time and memory at every start.
    // The list read here is kept for the first opening.
    if (await vaultOpen()) accounts = (await paletteAccounts()).slice(0, REHEARSAL_ROWS);
  } catch {
    // Rehearsed without rows.
  }
  if (!idle()) return false;
  const stage = document.createElement('div');
  stage.setAttribute('aria-hidden', 'true');
  stage.setAttribute('inert', '');
  stage.dataset.testid = 'palette-rehearsal';
  stage.style.cssText = 'position:fixed;inset:0;visibility:hidden;pointer-events:none;contain:strict;z-index:-1';
  document.body.appendChild(stage);
  try {
    const nothing = () => undefined;
    render(
      <QuickInsertPalette
        rehearsal
        accounts={accounts}
        canType={false}
        canAskTyping
        themeClass={currentThemeClass()}
        language={resolveLanguage(undefined)}
        viewMode="normal"
        showAvatars={false}
        appSuggestion={{ primary: accounts[0]?.id ?? null, others: accounts.slice(1, 2).map((a) => a.id) }}
        hotkey=""
        onChangeShortcut={nothing}
        onPick={nothing}
        onClose={nothing}
        onReadSites={nothing}
        target={null}
      />,
      stage,
    );
    // Styles and layout now, fonts with them.
    stage.getBoundingClientRect();
  } finally {
    render(null, stage);
    stage.remove();
  }
  return true;
}

export async function hidePalette(restore: boolean): Promise<void> {
  if (!desktopState.paletteOpen) return;
  closePalette();
  await native.hideWindow(restore);
}

async function changeShortcut(): Promise<void> {
  closePalette();
  await native.focusWindow().catch(() => null);
  await showShortcutScreen();
}

// ---- picking -----------------------------------------------------------------------

/** Settles once the choice is stored (or could not be); never fails. */
export function rememberChoice(accountId: string, site: string | null): Promise<void> {
  const remembered = site
    ? recordDomainUse(site, accountId, 'site')
    : rememberAppChoice(desktopState.target, accountId);
  return remembered.then(
    () => undefined,
    () => undefined,
  );
}

// Hiding the window to type is the palette's own doing: a vault that locks
// whenever the window hides waits until the code is typed and the choice kept.
// The choice is written after the code is in: with a long list a write of the
// stored data holds up the host, which would hold up the typing. Keys typed
// after the pick stay off the main screen until the window is gone.
async function insertHeld(code: string, copy: boolean, remember: () => Promise<void>): Promise<void> {
  const hold = holdKeys();
  await vaultSession().holdHideLock(async () => {
    try {
      await guarded('insert', () => native.insertCode(code, copy));
    } finally {
      takeHeldKeys(hold);
    }
    await remember();
  });
}

export async function pickAccount(account: AccountRecord, copy: boolean, site: string | null): Promise<void> {
  const first = currentCode(account);
  if (!first) return;
  let code = first.code;
  // A code about to expire would reach the application too late.
  if (first.remaining <= 2) {
    const mine = opening;
    await sleep(first.remaining * 1000 + NEXT_CODE_MARGIN_MS);
    // Closed while waiting (Escape, another opening): nothing to insert.
    if (mine !== opening) return;
    code = currentCode(account)?.code ?? code;
  }
  closePalette();
  await insertHeld(code, copy, () => (copy ? Promise.resolve() : rememberChoice(account.id, site)));
}

let clipboardPatched = false;

/** Clipboard writes of the page go through the host; in the palette they insert. */
export function patchClipboard(): void {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || clipboardPatched) return;
  clipboardPatched = true;
  const original = clipboard.writeText.bind(clipboard);
  const writeText = async (text: string): Promise<void> => {
    if (!desktopState.paletteOpen) {
      try {
        await native.copyText(text);
      } catch {
        await original(text);
      }
      return;
    }
    const account = paletteData?.accounts.find((a) => currentCode(a)?.code === text) ?? null;
    const site = siteHostOf(desktopState.target?.url);
    closePalette();
    await insertHeld(text, false, () => (account ? rememberChoice(account.id, site) : Promise.resolve()));
  };
  Object.defineProperty(clipboard, 'writeText', { value: writeText, configurable: true, writable: true });
}

// ---- the palette -----------------------------------------------------------------------

// A rehearsal is drawn nowhere and takes neither the focus nor the keyboard.
export type QuickInsertPaletteProps = Omit<PaletteData, 'key'> & {
  target: Target | null;
  rehearsal?: boolean;
  sitesUnread?: boolean;
};

function Heading({ children }: { children: preact.ComponentChildren }) {
  return (
    <h2 class="flex items-center gap-1.5 px-4 pt-2.5 pb-1 text-xs font-semibold text-accent-600 dark:text-accent-300">
      {children}
    </h2>
  );
}

function Kbd({ children }: { children: preact.ComponentChildren }) {
  return (
    <kbd class="rounded border border-gray-200 bg-white px-1 font-sans text-[10px] text-gray-600 dark:border-dark-600 dark:bg-dark-800 dark:text-gray-300">
      {children}
    </kbd>
  );
}

export function QuickInsertPalette(props: QuickInsertPaletteProps) {
  const { accounts, target, language } = props;
  const t = translator(language);
  const site = siteHostOf(target?.url);
  const domain = site ? registrableDomain(site) : null;
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  const [bySite, setBySite] = useState<{ site: string; id: string | null } | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const superKey = useRef<SuperKey | null>(null);

  const byId = useMemo(() => new Map(accounts.map((a) => [a.id, a])), [accounts]);
  // Ranked once for the opening; each query only filters that order.
  const ranking = useMemo(() => paletteRanking(accounts, site ? null : target), [accounts, site, target]);
  const rowsFor = (q: string) => {
    let suggested: AccountRecord | null = null;
    if (q === '') {
      const id = site ? (bySite?.site === site ? bySite.id : null) : props.appSuggestion.primary;
      suggested = (id && byId.get(id)) || null;
    }
    const alsoUsed =
      q === '' && !site
        ? (props.appSuggestion.others ?? [])
            .map((id) => byId.get(id))
            .filter((a): a is AccountRecord => !!a && a !== suggested)
        : [];
    const taken = new Set([suggested?.id, ...alsoUsed.map((a) => a.id)]);
    const rest = ranking(q).filter((a) => !taken.has(a.id));
    return { suggested, alsoUsed, rest, rows: [...(suggested ? [suggested] : []), ...alsoUsed, ...rest] };
  };

  useEffect(() => {
    if (props.rehearsal) return;
    searchRef.current?.focus();
    superKey.current = trackSuperKey();
    // What was typed before the field could take it, in order.
    const replayed = replayKeys(takeHeldKeys(), (q) => rowsFor(q).rows.length);
    if (replayed.close) props.onClose();
    else {
      if (replayed.query) setQuery(replayed.query);
      setIndex(replayed.index);
      const rows = rowsFor(replayed.query).rows;
      const account = rows[Math.max(0, Math.min(replayed.index, rows.length - 1))];
      if (replayed.pick && account) props.onPick(account, replayed.pick.copy, site);
    }
    return () => superKey.current?.stop();
  }, []);

  useEffect(() => {
    if (!site) return;
    let current = true;
    suggestAccountForDomain(site, accounts).then(
      (id) => current && setBySite({ site, id }),
      () => null,
    );
    return () => {
      current = false;
    };
  }, [site, accounts]);

  const { suggested, alsoUsed, rest, rows } = useMemo(
    () => rowsFor(query),
    [ranking, query, bySite, props.appSuggestion, byId],
  );
  const selected = Math.max(0, Math.min(index, rows.length - 1));
  const head = rows.length - rest.length;

  // Only the rows in sight (and a few around them) are drawn: the first
  // frame of a long list costs what a short one does.
  const [view, setView] = useState({ top: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight });
  const [rowHeight, setRowHeight] = useState(props.viewMode === 'compact' ? COMPACT_ROW_ESTIMATE : ROW_ESTIMATE);
  const restRef = useRef<HTMLDivElement>(null);
  const restTop = restRef.current?.offsetTop ?? 0;
  const first = Math.max(0, Math.floor((view.top - restTop) / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(rest.length, Math.ceil((view.top + view.height - restTop) / rowHeight) + OVERSCAN_ROWS);
  const onScroll = () => {
    const list = listRef.current;
    if (list) setView({ top: list.scrollTop, height: list.clientHeight || view.height });
  };

  useLayoutEffect(() => {
    const measured = restRef.current?.querySelector<HTMLElement>('[data-palette-index]')?.offsetHeight;
    if (measured && measured !== rowHeight) setRowHeight(measured);
    const list = listRef.current;
    if (list && list.clientHeight && list.clientHeight !== view.height)
      setView({ top: list.scrollTop, height: list.clientHeight });
  });

  // The selected row is brought into view when the selection moves, not
  // when the list is scrolled by other means.
  const revealed = useRef<{ want: string; tried: boolean } | null>(null);
  useEffect(() => {
    const want = `${selected}/${rows.length}`;
    if (revealed.current?.want === want && !revealed.current.tried) return;
    const list = listRef.current;
    const row = list?.querySelector(`[data-palette-index="${selected}"]`);
    if (row) {
      row.scrollIntoView?.({ block: 'nearest' });
      revealed.current = { want, tried: false };
      return;
    }
    // Not drawn: scrolled to where it will be, which draws it; the next
    // render puts it exactly in view.
    if (!list || selected < head || revealed.current?.want === want) {
      revealed.current = { want, tried: false };
      return;
    }
    revealed.current = { want, tried: true };
    const top = restTop + (selected - head) * rowHeight;
    const height = list.clientHeight || view.height;
    const scrolled = top < view.top ? top : Math.max(view.top, top + rowHeight - height);
    list.scrollTop = scrolled;
    setView({ top: scrolled, height });
  });

  // The engine reports a pointer at rest as moving whenever the rows move
  // under it (the palette appearing where it rests, the suggestion arriving):
  // only a pointer that really moved picks the row, or Enter would insert an
  // account the user never pointed at.
  const pointerAt = useRef<string | null>(null);
  const pointerMoved = (e: MouseEvent) => {
    const at = `${e.screenX},${e.screenY}`;
    const moved = pointerAt.current !== null && pointerAt.current !== at;
    pointerAt.current = at;
    return moved;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setIndex(Math.min(selected + 1, Math.max(rows.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setIndex(Math.max(selected - 1, 0));
    } else if (e.key === 'Enter') {
      const account = rows[selected];
      if (!account) return;
      e.preventDefault();
      props.onPick(account, commandHeld(e, superKey.current) || e.ctrlKey, site);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      props.onClose();
    }
  };

  const subtitle = [target?.name, domain ?? target?.title].filter((p) => !!p).join(' · ');
  const label = domain ?? target?.name ?? '';
  const row = (account: AccountRecord, i: number) => (
    <div
      key={account.id}
      class="relative"
      data-palette-index={i}
      data-selected={i === selected}
      onMouseMove={(e) => pointerMoved(e) && i !== selected && setIndex(i)}
    >
      <AccountRow
        account={account}
        language={language}
        viewMode={props.viewMode === 'hidden' ? 'normal' : props.viewMode}
        showAvatar={props.showAvatars}
        draggable={false}
        currentDomain={site}
        isSuggested={account === suggested}
        showGroup
        onCopied={(a, d) => void recordDomainUse(d, a.id, 'copy').catch(() => null)}
      />
      {i === selected && (
        <span
          class="pointer-events-none absolute inset-0 bg-accent-500/5 ring-2 ring-accent-500/60 ring-inset"
          aria-hidden="true"
        />
      )}
    </div>
  );

  let list;
  if (rows.length === 0) {
    list = (
      <p class="px-6 py-12 text-center text-sm text-gray-500 dark:text-gray-400" data-testid="palette-empty">
        {accounts.length > 0 ? t('desktop.ui.palette.noMatch') : t('desktop.ui.palette.noAccounts')}
      </p>
    );
  } else {
    let i = 0;
    list = (
      <>
        {suggested && (
          <section data-testid="palette-suggested">
            <Heading>
              <Sparkles size={13} aria-hidden="true" />
              {t('accounts.suggested')}
              {label && <span class="font-normal text-gray-400">{` · ${label}`}</span>}
            </Heading>
            {row(suggested, i++)}
          </section>
        )}
        {alsoUsed.length > 0 && (
          <section data-testid="palette-also-used">
            <Heading>{t('desktop.ui.palette.alsoUsed', label)}</Heading>
            {alsoUsed.map((a) => row(a, i++))}
          </section>
        )}
        {(suggested || alsoUsed.length > 0) && rest.length > 0 && (
          <div class="h-1.5 bg-gray-100 dark:bg-dark-800" aria-hidden="true" />
        )}
        <div
          ref={restRef}
          style={{ paddingTop: `${first * rowHeight}px`, paddingBottom: `${(rest.length - last) * rowHeight}px` }}
        >
          {rest.slice(first, last).map((a, k) => row(a, head + first + k))}
        </div>
      </>
    );
  }

  return (
    <div
      class={`${props.themeClass} desktop-palette fixed inset-0 flex flex-col bg-white text-gray-900 dark:bg-dark-900 dark:text-gray-100`}
      style={{ zIndex: PALETTE_LAYER }}
      data-testid="palette"
      onKeyDown={onKeyDown}
    >
      <div class="px-3 pt-3 pb-2">
        <SearchBox
          value={query}
          onChange={(text) => {
            setQuery(text);
            setIndex(0);
          }}
          placeholder={t('search.placeholder')}
          clearLabel={t('search.clear')}
          inputRef={searchRef}
        />
        {subtitle && (
          <p class="mt-1.5 truncate px-1 text-xs text-gray-500 dark:text-gray-400" data-testid="palette-subtitle">
            {subtitle}
          </p>
        )}
      </div>
      {!props.canType && props.canAskTyping && (
        <div
          class="mx-3 mb-2 flex items-center gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
          role="status"
          data-testid="palette-allow-typing"
        >
          {/* Nothing on X11 grants typing: the line says what the session lacks. */}
          <span class="min-w-0 flex-1">{t('desktop.ui.palette.allowTyping')}</span>
        </div>
      )}
      {props.sitesUnread && (
        <div
          class="mx-3 mb-2 flex items-center gap-2 rounded-xl border border-gray-200 bg-gray-50 px-3 py-2 text-xs text-gray-700 dark:border-dark-700 dark:bg-dark-800 dark:text-gray-200"
          role="status"
          data-testid="palette-sites-off"
        >
          <span class="min-w-0 flex-1">{t('desktop.ui.palette.sitesOff')}</span>
          <button
            type="button"
            class="shrink-0 rounded-lg bg-accent-600 px-2.5 py-1 font-semibold text-white hover:bg-accent-700"
            onClick={() => {
              props.onReadSites();
              searchRef.current?.focus();
            }}
          >
            {t('desktop.ui.palette.turnOn')}
          </button>
        </div>
      )}
      <div
        ref={listRef}
        onScroll={onScroll}
        class="relative min-h-0 flex-1 overflow-y-auto border-t border-gray-100 dark:border-dark-800"
        data-testid="palette-list"
      >
        {list}
      </div>
      <footer
        class="flex items-center gap-3 border-t border-gray-100 px-3 py-1.5 text-[11px] text-gray-500 dark:border-dark-800 dark:text-gray-400"
        data-testid="palette-footer"
      >
        <span>
          <Kbd>↵</Kbd> {props.canType ? t('desktop.ui.palette.type') : t('desktop.ui.palette.copy')}
        </span>
        {props.canType && (
          <span>
            <Kbd>{COPY_KEY_LABEL}</Kbd> {t('desktop.ui.palette.copy')}
          </span>
        )}
        <span>
          <Kbd>esc</Kbd>
        </span>
        <button
          type="button"
          class="ms-auto rounded px-1.5 py-0.5 font-mono hover:bg-gray-100 dark:hover:bg-dark-700"
          title={t('desktop.ui.palette.changeShortcut')}
          aria-label={t('desktop.ui.palette.changeShortcut')}
          data-testid="palette-shortcut"
          onClick={props.onChangeShortcut}
        >
          {props.hotkey}
        </button>
      </footer>
    </div>
  );
}
