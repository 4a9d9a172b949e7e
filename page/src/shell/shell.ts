// The desktop around the shared application: the desktop's own screens, tray
// labels, downloads, window closing and dragging, and the host's events.
import { type AreaName, type StorageChanges } from '../compat/chrome';
import { local } from '../accounts/storage-areas';
import { onVaultKeyChange, vaultExists, vaultSession } from '../accounts/vault-port';
import { toBase64 } from '../lib/bytes';
import { currentLanguage, loadLanguage, translateDocument, translator, resolveLanguage } from '../i18n';
import { startWindowDrag } from '../ipc';
import { native, on, type Target } from '../native';
import { confirmDialog, toast } from '../ui/feedback';
import { errorText, readyAfter } from './guard';
import { offerMove, moveContainer, showMoveScreen } from '../import/move/move';
import {
  closePalette,
  noteNoSite,
  onPaletteOpen,
  openPalette,
  paletteContainer,
  patchClipboard,
  postSite,
  rehearsePalette,
  takeSite,
} from '../palette/palette';
import { onPaletteStorageChange } from '../palette/accounts';
import { closeScanner, scanScreen, scannerContainer, showScanner } from './scanner';
import { applyStoredHotkey, endShortcutRecording, shortcutContainer, showShortcutScreen } from '../palette/shortcut';
import { forgetAppUsage, migrateAppUsage } from '../palette/suggest';
import { DRAG_BAND, desktopState, TITLE_BAR_INSET } from './state';
import {
  hideTouchIdScreen,
  onVaultMetaChange,
  passkeyCeremony,
  touchIdContainer,
  touchIdScreenShown,
  tryTouchIdUnlock,
} from '../vault/device-unlock/device-unlock';
import { browserApi } from '../compat/browser-api';

export { passkeyCeremony, scanScreen, showScanner };

export const LOGIN_OFFERED_KEY = 'desktop_login_offered';
/** Left by the host when it set an unreadable data file aside at start. */
export const SET_ASIDE_KEY = 'desktop_set_aside';

const MENU_KEYS = [
  'open',
  'insert',
  'insertOff',
  'scan',
  'lock',
  'move',
  'shortcut',
  'typing',
  'updates',
  'login',
  'quit',
] as const;
const DIALOG_LABELS: Record<string, string> = {
  updateTitle: 'desktop.update.title',
  updateBody: 'desktop.update.body',
  updateInstall: 'desktop.update.install',
  updateLater: 'desktop.update.later',
  upToDate: 'desktop.update.upToDate',
  updateFailed: 'desktop.update.failed',
  ok: 'desktop.update.ok',
  updateManual: 'desktop.update.manual',
  updateNotStarted: 'desktop.update.notStarted',
  moveToApplications: 'desktop.ui.moveToApplications',
  updateUnreachable: 'desktop.update.unreachable',
};

const HIDDEN_ROW_KEYS = ['settings.openIn', 'settings.sync', 'settings.quickFill'];

const UNDRAGGABLE = 'button, a, input, textarea, select, label, [role="button"]';

function afterFrames(count: number, run: () => void): void {
  if (count <= 0) run();
  else requestAnimationFrame(() => afterFrames(count - 1, run));
}

function isHidden(el: Element): boolean {
  return (el as HTMLElement).style.display === 'none';
}

function hide(el: Element): void {
  (el as HTMLElement).style.display = 'none';
}

export function menuLabels(): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const key of MENU_KEYS) labels[key] = translateDocument(`desktop.menu.${key}`);
  for (const [label, key] of Object.entries(DIALOG_LABELS)) labels[label] = translateDocument(key);
  return labels;
}

// The tray's Lock with no password set: nothing can lock, so say why where it
// can be read.
async function explainNothingToLock(): Promise<void> {
  if (await vaultExists().catch(() => true)) return;
  await native.focusWindow().catch(() => null);
  toast('info', translateDocument('desktop.ui.lockNoPassword'));
}

let labelRound = 0;

/**
 * Sends the tray and dialog labels in the stored language (read from the
 * local area unless given), loading its table first: at start the main
 * screen may not have applied it yet. Only the latest of overlapping calls sends.
 */
export async function sendMenuLabels(stored?: unknown): Promise<void> {
  const round = ++labelRound;
  try {
    const language = stored === undefined ? (await local().get('language')).language : stored;
    const code = resolveLanguage(language);
    if (code !== currentLanguage()) await loadLanguage(code);
  } catch (err) {
    console.error('Could not read the stored language for the tray', err);
  }
  if (round !== labelRound) return;
  // Not awaited: a refusal reaches the page's rejection log.
  void native.setMenuLabels(menuLabels());
}

function prunePass(root: HTMLElement): void {
  const t = translator(resolveLanguage(document.documentElement.lang));
  const rowLabels = new Set(HIDDEN_ROW_KEYS.map((key) => t(key)));
  for (const el of root.querySelectorAll('label, span')) {
    if (!rowLabels.has((el.textContent ?? '').trim())) continue;
    const row = el.closest('.px-3.py-2\\.5');
    if (row && root.contains(row) && !isHidden(row)) hide(row);
  }
  for (const card of root.querySelectorAll('[data-ui="settings-card"]')) {
    let first = true;
    for (const child of card.children) {
      const style = (child as HTMLElement).style;
      if (first && !isHidden(child)) {
        style.borderTopWidth = '0';
        first = false;
      } else {
        style.borderTopWidth = '';
      }
    }
  }
  const rateUs = t('settings.rateUs');
  for (const button of root.querySelectorAll('button')) {
    if ((button.textContent ?? '').trim() !== rateUs || isHidden(button)) continue;
    hide(button);
    const before = button.previousElementSibling;
    if (before?.getAttribute('aria-hidden') === 'true') hide(before);
  }
}

// A ring's number, redrawn each second: never a settings row or button.
const inRing = (record: MutationRecord) =>
  record.target instanceof Element && record.target.closest('[data-testid="countdown-ring"]') !== null;

// Settings the desktop never offers stay out of sight whatever the page renders.
export function pruneSettings(): void {
  const root = document.getElementById('root');
  if (!root) return;
  let scheduled = false;
  new MutationObserver((records) => {
    // A pass for every ticking ring would walk every row and ask for a
    // frame each second.
    if (scheduled || records.every(inRing)) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      prunePass(root);
    });
  }).observe(root, { childList: true, subtree: true });
}

async function saveAnchorDownload(name: string, bytes: Promise<ArrayBuffer>): Promise<void> {
  try {
    const contents = toBase64(new Uint8Array(await bytes));
    const path = await native.saveDownload(name, contents);
    toast('success', translateDocument('desktop.ui.saved', String(path).split('/').pop()));
  } catch (failure) {
    toast('error', errorText(failure));
  }
}

let downloadsPatched = false;

// The web view has nowhere to put a download; the host writes it to the
// Downloads folder instead.
export function patchDownloads(): void {
  if (downloadsPatched) return;
  downloadsPatched = true;
  const original = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
    const name = this.download;
    const href = this.href;
    if (!name || !(href.startsWith('blob:') || href.startsWith('data:'))) {
      original.call(this);
      return;
    }
    // Read now: pages revoke a blob address as soon as click() returns.
    const bytes = fetch(href).then((response) => response.arrayBuffer());
    void saveAnchorDownload(name, bytes);
  };
}

let offering = false;

/** Names the file the host set aside at this start, once. */
export async function announceSetAside(): Promise<void> {
  const path = (await local().get(SET_ASIDE_KEY))[SET_ASIDE_KEY];
  if (path === undefined) return;
  await local().remove(SET_ASIDE_KEY);
  if (typeof path === 'string' && path) toast('info', translateDocument('desktop.ui.setAside', path));
}

export async function offerOpenAtLogin(count: number): Promise<void> {
  if (count === 0 || offering) return;
  offering = true;
  try {
    if ((await local().get(LOGIN_OFFERED_KEY))[LOGIN_OFFERED_KEY] !== undefined) return;
    const settings = await native.settings();
    if (settings.openAtLogin) return;
    await local().set({ [LOGIN_OFFERED_KEY]: true });
    if (!settings.inApplications) {
      toast('info', translateDocument('desktop.ui.moveToApplications'));
      return;
    }
    const yes = await confirmDialog({
      title: translateDocument('desktop.ui.loginOffer.title'),
      body: translateDocument('desktop.ui.loginOffer.body', settings.hotkey),
      confirmLabel: translateDocument('desktop.ui.loginOffer.yes'),
      cancelLabel: translateDocument('desktop.ui.loginOffer.no'),
    });
    // Only a plain yes turns it on; a dialog closed any other way is a no.
    if (yes !== true) return;
    await native.setOpenAtLogin(true).catch((failure) => toast('error', errorText(failure)));
  } finally {
    offering = false;
  }
}

export function enableWindowDrag(): void {
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.clientY > DRAG_BAND || desktopState.paletteOpen) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (target.closest(UNDRAGGABLE)) return;
    if (target instanceof HTMLElement && target.isContentEditable) return;
    void startWindowDrag();
  });
}

function trackFileChoosers(): void {
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target;
      if (target instanceof Element && target.closest('input[type="file"]')) desktopState.fileDialog = true;
    },
    true,
  );
  const closed = () => {
    desktopState.fileDialog = false;
  };
  document.addEventListener('change', closed, true);
  document.addEventListener('cancel', closed, true);
  window.addEventListener('focus', closed);
}

// A window activated by a click must not show a focus ring on whatever
// button the page focused meanwhile.
function keepFocusOffButtons(): void {
  let activatedAt = -Infinity;
  const check = () =>
    setTimeout(() => {
      const active = document.activeElement;
      if (active instanceof HTMLButtonElement && Date.now() - activatedAt < 300) active.blur();
    }, 0);
  window.addEventListener('focus', () => {
    activatedAt = Date.now();
    check();
  });
  document.addEventListener('focusin', check);
}

const HEADER_CLEARANCE = 16 + TITLE_BAR_INSET;

function addDesktopStyle(): void {
  const style = document.createElement('style');
  style.textContent = [
    '.desktop-palette .group-hover\\:opacity-100 { display: none; }',
    `[data-ui="header"], #root div div > div.border-b.p-4:first-child, .desktop-header { padding-top: ${HEADER_CLEARANCE}px; }`,
  ].join('\n');
  document.head.appendChild(style);
}

async function afterSessionChange(): Promise<void> {
  const unlocked = await vaultSession().isUnlocked();
  if (!unlocked) return;
  if (touchIdScreenShown()) {
    hideTouchIdScreen();
    void native.deviceCancel();
  }
  if (desktopState.paletteWanted) await openPalette();
}

function onStorageChange(changes: StorageChanges, area: AreaName): void {
  onPaletteStorageChange(changes, area);
  if (area === 'local') {
    if ('vault_meta' in changes) void onVaultMetaChange(changes.vault_meta);
    if ('language' in changes) {
      const language = changes.language.newValue;
      afterFrames(2, () => void sendMenuLabels(language));
    }
    const accounts = changes.velotide_accounts;
    if (Array.isArray(accounts?.newValue)) void offerOpenAtLogin(accounts.newValue.length);
    // A list left out of the event for its size holds accounts.
    else if (accounts?.omitted) void offerOpenAtLogin(Number.POSITIVE_INFINITY);
    if (changes.suggestionsEnabled && changes.suggestionsEnabled.newValue === false) void forgetAppUsage();
  }
  if (vaultSession().isSessionChange(changes, area)) void afterSessionChange();
}

async function onWindowHidden(): Promise<void> {
  closeScanner();
  endShortcutRecording();
  const minutes = await vaultSession().autoLockMinutes();
  if (minutes === 0 && (await vaultExists())) await vaultSession().lockOnHide();
  if (touchIdScreenShown()) {
    hideTouchIdScreen();
    void native.deviceCancel();
  }
  // A password typed into the locked screen stays in the page's memory.
  void discardLockedPage(true);
}

// Resolves once `selector` matches, or after `ms` in any case.
function whenShown(selector: string, ms: number): Promise<void> {
  return new Promise((resolve) => {
    if (document.querySelector(selector)) return resolve();
    const observer = new MutationObserver(() => {
      if (document.querySelector(selector)) done();
    });
    const timer = Number.isFinite(ms) ? setTimeout(() => done(), ms) : undefined;
    const done = () => {
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    };
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['data-ready', 'data-testid'],
    });
  });
}

async function twoFrames(): Promise<void> {
  // A hidden page draws no frames.
  if (document.visibilityState !== 'visible') return;
  for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

export const LOCKED_SCREEN = '[data-testid="locked-screen"]';
const SETTLED_ROOT = '[data-testid="app-root"][data-ready="true"]';

// The script heap cannot be wiped, but it can be thrown away: once the locked
// screen is drawn, the host ends this page's process and loads it afresh
// behind a picture of that screen. `ifShown`: only when the window has been
// shown since this page was loaded.
async function discardLockedPage(ifShown: boolean): Promise<void> {
  try {
    const isOpen = () => vaultSession().isOpen?.() ?? Promise.resolve(false);
    if (!(await vaultExists()) || (await isOpen())) return;
    await whenShown(LOCKED_SCREEN, 1000);
    await twoFrames();
    if (await isOpen()) return;
    await native.discardPage(ifShown);
  } catch {
    // The page stays as it is.
  }
}

// The window turns opaque at start once the settled screen (the list, the
// guide or the locked screen) is drawn, so that its first picture is that
// screen. A page loaded afresh behind the host's picture of the old one
// takes its place then too.
async function reportDrawn(): Promise<void> {
  // The host reveals the window and uncovers the view after a while in any case.
  await whenShown(SETTLED_ROOT, Infinity);
  await twoFrames();
  // An open palette reveals the window itself once drawn.
  if (!desktopState.paletteOpen && !desktopState.paletteWanted) await native.windowReady().catch(() => null);
  await native.pageDrawn().catch(() => null);
}

function onWindowBlurred(): void {
  const s = desktopState;
  if (!s.siteSettled || s.busy || s.fileDialog || !(s.paletteOpen || s.paletteWanted)) return;
  s.paletteWanted = false;
  closePalette();
  void native.hideWindow(false);
}

async function listenToHost(): Promise<void> {
  await on<Target | null>('palette-open', (target) => void readyAfter(() => onPaletteOpen(target)));
  await on<Target | null>('show-main', (target) => {
    // The main window was asked for instead: an unlock there opens no palette.
    desktopState.paletteWanted = false;
    closePalette();
    desktopState.target = target;
    postSite(target);
    void readyAfter(tryTouchIdUnlock);
  });
  await on<{ from?: string } | null>('lock-now', (event) => {
    closePalette();
    closeScanner();
    void vaultSession().lock();
    if (event?.from === 'tray') void explainNothingToLock();
  });
  await on('window-hidden', () => void onWindowHidden());
  await on('scan-screen', () => void scanScreen());
  await on('show-shortcut', () => void showShortcutScreen());
  await on('show-move', () => void showMoveScreen());
  void offerMove();
  await on<{ pid: number; url: string | null; accessibility?: boolean | null }>('site', (site) => {
    const target = desktopState.target;
    if (target && target.pid !== site?.pid) return;
    desktopState.siteSettled = true;
    if (site?.url != null) takeSite(site.url);
    else noteNoSite(site?.accessibility === false);
  });
  await on('window-blurred', onWindowBlurred);
}

export async function startDesktop(): Promise<void> {
  for (const container of [paletteContainer, shortcutContainer, touchIdContainer, moveContainer, scannerContainer]) {
    if (container) document.body.appendChild(container);
  }
  void sendMenuLabels();
  void migrateAppUsage();
  await applyStoredHotkey();
  patchDownloads();
  patchClipboard();
  pruneSettings();
  // Closing from the page hides the window without activating another app.
  window.close = () => void native.hideWindow(false);
  addDesktopStyle();
  enableWindowDrag();
  trackFileChoosers();
  keepFocusOffButtons();
  browserApi()?.storage?.onChanged?.addListener(onStorageChange);
  vaultSession().onLocked?.(() => void discardLockedPage(false));
  void reportDrawn();
  // A session kept in page memory ("every time" mode) changes no storage.
  onVaultKeyChange(() => void afterSessionChange());
  await listenToHost();
  void announceSetAside().catch(() => {});
  rehearsePaletteWhenIdle();
}

// After the boot has settled: late enough not to slow it, early enough to be
// done before the first press of the shortcut.
export const REHEARSAL_DELAY_MS = 500;

function rehearsePaletteWhenIdle(): void {
  const run = () => void rehearsePalette().catch(() => null);
  setTimeout(() => {
    const whenIdle = (window as { requestIdleCallback?: (fn: () => void, options?: { timeout: number }) => number })
      .requestIdleCallback;
    if (whenIdle) whenIdle(run, { timeout: 2000 });
    else run();
  }, REHEARSAL_DELAY_MS);
}
