import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installChromeShim, type AreaName, type StorageChanges } from '../compat/chrome';
import { setVaultCrypto, setVaultSession, type VaultSession } from '../accounts/vault-port';
import { registerVault } from '../vault/register';
import { HOLD_LIMIT_MS, holdHideLock, isUnlocked, lockVault, startSession } from '../vault/session';
import { applyTouchIdStrings } from '../i18n/desktop';
import { currentLanguage, loadLanguage } from '../i18n';
import type { HostEvent } from '../ipc';
import type { AppSettings, Target } from '../native';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { desktopState, resetDesktopState } from './state';

// What the start did, kept apart from the per-test records so that its test can run in any order.
const started = vi.hoisted(() => ({ rehearsals: 0, calls: [] as string[] }));
const surfaces = vi.hoisted(() => ({
  palette: {
    paletteContainer: document.createElement('div'),
    onPaletteOpen: vi.fn(async (_target: unknown) => {}),
    openPalette: vi.fn(async () => {}),
    renderPalette: vi.fn(),
    closePalette: vi.fn(),
    hidePalette: vi.fn(async () => {}),
    postSite: vi.fn(),
    takeSite: vi.fn(),
    noteNoSite: vi.fn(),
    patchClipboard: vi.fn(),
    rehearsePalette: vi.fn(async () => {
      started.rehearsals++;
      return true;
    }),
  },
  shortcut: {
    shortcutContainer: document.createElement('div'),
    applyStoredHotkey: vi.fn(async () => {}),
    showShortcutScreen: vi.fn(async () => {}),
    endShortcutRecording: vi.fn(),
  },
  suggest: {
    migrateAppUsage: vi.fn(async () => {}),
    forgetAppUsage: vi.fn(async () => {}),
  },
}));
const touch = vi.hoisted(() => ({
  shown: false,
  hideTouchIdScreen: vi.fn(),
  tryTouchIdUnlock: vi.fn(async () => {}),
  onVaultMetaChange: vi.fn(async (_change: unknown) => {}),
}));
vi.mock('../vault/device-unlock/device-unlock', async (original) => ({
  ...(await original<typeof import('../vault/device-unlock/device-unlock')>()),
  touchIdScreenShown: () => touch.shown,
  hideTouchIdScreen: touch.hideTouchIdScreen,
  tryTouchIdUnlock: touch.tryTouchIdUnlock,
  onVaultMetaChange: touch.onVaultMetaChange,
}));
vi.mock('../palette/palette', () => surfaces.palette);
vi.mock('../palette/shortcut', () => surfaces.shortcut);
vi.mock('../palette/suggest', () => surfaces.suggest);

const {
  announceSetAside,
  offerOpenAtLogin,
  sendMenuLabels,
  startDesktop,
  showScanner,
  LOGIN_OFFERED_KEY,
  SET_ASIDE_KEY,
  REHEARSAL_DELAY_MS,
} = await import('./shell');
const { guarded } = await import('./guard');
const { touchIdContainer } = await import('../vault/device-unlock/device-unlock');
const { moveContainer } = await import('../import/move/move');
const { scannerContainer } = await import('./scanner');

// ---- a host in memory -------------------------------------------------------------

type Handler = (e: HostEvent<unknown>) => void;
const handlers = new Map<string, Handler[]>();
let calls: [string, Record<string, unknown> | undefined][] = [];
let replies: Record<string, (args: Record<string, unknown> | undefined) => Promise<unknown>> = {};
const stored: Record<AreaName, Record<string, unknown>> = { local: {}, sync: {}, session: {} };
let storageChanged: (area: AreaName, changes: StorageChanges) => void = () => {};

let settings: AppSettings;
const baseSettings: AppSettings = {
  openAtLogin: false,
  hotkey: 'Shift+Super+2',
  hotkeyRaw: 'Cmd+Shift+Digit2',
  hotkeyDefault: 'Cmd+Shift+Digit2',
  hotkeyRegistered: true,
  edition: 'direct',
  inApplications: true,
};

window.__velotide_ipc = {
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    if (reply) return reply(args);
    if (cmd === 'app_settings') return settings;
    return null;
  },
  listen: async <T>(event: string, cb: (e: HostEvent<T>) => void) => {
    handlers.set(event, [...(handlers.get(event) ?? []), cb as Handler]);
    return async () => null;
  },
};

function emit(event: string, payload: unknown = null): void {
  for (const h of handlers.get(event) ?? []) h({ event, id: 1, payload });
}

function change(area: AreaName, key: string, newValue: unknown, oldValue?: unknown): void {
  const entry: { newValue?: unknown; oldValue?: unknown } = {};
  if (newValue !== undefined) entry.newValue = newValue;
  if (oldValue !== undefined) entry.oldValue = oldValue;
  storageChanged(area, { [key]: entry });
}

const sent = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, args]) => args);
const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });
// Once an answer the page waits on has been given, what it sets off without
// timers or frames has run by the next task.
const nextTask = () => new Promise((r) => setTimeout(r, 0));
// Keys each storage read asked for (null: the whole area), in order.
let reads: Array<string[] | null> = [];
const readsOf = (key: string) => reads.filter((keys) => keys === null || keys.includes(key)).length;
// Resolves once an observer made now has been told of a change under `node`:
// observers are told in the order they were made, so those made before it
// (the shell's) have been told by then.
const observed = (node: Node) =>
  new Promise<void>((resolve) => {
    const probe = new MutationObserver(() => {
      probe.disconnect();
      resolve();
    });
    probe.observe(node, { childList: true, subtree: true, attributes: true });
  });

const target = (pid: number): Target => ({ pid, name: 'Mail', bundleId: 'mail', title: 'Inbox', url: '' });

// A session whose answers each test sets.
const vault = {
  unlocked: false,
  minutes: null as number | null,
  sessionChange: false,
  // Answers given to "is it unlocked" and "is it open".
  unlockChecks: 0,
  openChecks: 0,
  lock: vi.fn(async () => {}),
  locked: () => {},
};
const session: VaultSession = {
  isUnlocked: async () => {
    vault.unlockChecks++;
    return vault.unlocked;
  },
  lock: () => vault.lock(),
  isSessionChange: () => vault.sessionChange,
  autoLockMinutes: async () => vault.minutes,
  isOpen: async () => {
    vault.openChecks++;
    return vault.unlocked;
  },
  onLocked: (listener) => {
    vault.locked = listener;
    return () => {};
  },
  onKeyChange: () => () => {},
  lockOnHide: () => vault.lock(),
  holdHideLock: (work) => work(),
};

const root = document.createElement('div');
root.id = 'root';

beforeAll(async () => {
  document.body.appendChild(root);
  await installChromeShim(
    {
      get: async (area, keys) => {
        reads.push(keys === null ? null : [...keys]);
        return structuredClone(
          keys === null
            ? stored[area]
            : Object.fromEntries(keys.filter((k) => k in stored[area]).map((k) => [k, stored[area][k]])),
        );
      },
      set: async (area, items) => void Object.assign(stored[area], structuredClone(items)),
      remove: async (area, keys) => keys.forEach((k) => delete stored[area][k]),
      subscribe: async (cb) => {
        storageChanged = cb;
      },
    },
    { version: 'test' },
  );
  applyTouchIdStrings();
  setVaultSession(session);
  settings = { ...baseSettings };
  await startDesktop();
  // The rehearsal is due half a second after the start; wait for it, then long
  // enough past it that a second one would have come.
  await vi.waitFor(() => expect(started.rehearsals).toBeGreaterThan(0), { timeout: 10_000, interval: 20 });
  const rehearsedAt = Date.now();
  started.calls = calls.map(([c]) => c);
  await vi.waitFor(() => expect(Date.now() - rehearsedAt).toBeGreaterThan(REHEARSAL_DELAY_MS + 100), {
    timeout: 10_000,
    interval: 50,
  });
});

beforeEach(() => {
  calls = [];
  replies = {};
  settings = { ...baseSettings };
  for (const area of Object.values(stored)) for (const key of Object.keys(area)) delete area[key];
  Object.assign(vault, { unlocked: false, minutes: null, sessionChange: false, unlockChecks: 0, openChecks: 0 });
  reads = [];
  vault.lock.mockClear();
  for (const group of Object.values(surfaces))
    for (const fn of Object.values(group)) if (vi.isMockFunction(fn)) fn.mockClear();
  touch.shown = false;
  for (const fn of Object.values(touch)) if (vi.isMockFunction(fn)) fn.mockClear();
  resetDesktopState();
  resetFeedback();
});

afterEach(async () => {
  resetFeedback();
  // Tests that pick another language leave the page in English for the next.
  await frames(3);
  await loadLanguage('en');
});

// ---- start ------------------------------------------------------------------------

describe('startDesktop', () => {
  it('rehearses the palette once after the start, without showing or focusing the window', () => {
    expect(started.rehearsals).toBe(1);
    expect(started.calls.length).toBeGreaterThan(0);
    expect(started.calls.filter((c) => ['focus_window', 'window_ready', 'hide_window'].includes(c))).toEqual([]);
  });

  it('mounts the five screen containers and listens to every host event', () => {
    const containers = [
      surfaces.palette.paletteContainer,
      surfaces.shortcut.shortcutContainer,
      touchIdContainer,
      moveContainer,
      scannerContainer,
    ];
    expect([...document.body.children].filter((c) => containers.includes(c as HTMLDivElement))).toEqual(containers);
    expect([...handlers.keys()]).toEqual([
      'palette-open',
      'show-main',
      'lock-now',
      'window-hidden',
      'scan-screen',
      'show-shortcut',
      'show-move',
      'site',
      'window-blurred',
    ]);
  });

  it('closing from the page hides the window without activating another app', () => {
    window.close();
    expect(calls).toEqual([['hide_window', { restore: false }]]);
  });

  it('keeps the header at its own padding: the window manager draws the title bar above the page', () => {
    const header = document.createElement('header');
    header.setAttribute('data-ui', 'header');
    root.appendChild(header);
    expect(getComputedStyle(header).paddingTop).toBe('16px');
    header.remove();
  });
});

describe('the page after a lock', () => {
  const lockedScreen = () => {
    const screen = document.createElement('div');
    screen.setAttribute('data-testid', 'locked-screen');
    root.appendChild(screen);
    return screen;
  };

  it.each([
    ['a lock', () => vault.locked(), false],
    ['hiding the locked window', () => emit('window-hidden'), true],
  ])(
    '%s with a vault asks the host to load the page afresh once the locked screen is there',
    async (_what, act, ifShown) => {
      stored.local.vault_meta = { v: 1, vaultId: 'v1' };
      act();
      // Past its checks, the request waits for the locked screen.
      await vi.waitFor(() => expect(vault.openChecks).toBe(1), { timeout: 10_000, interval: 5 });
      expect(sent('discard_page')).toEqual([]);
      const screen = lockedScreen();
      try {
        await vi.waitFor(() => expect(sent('discard_page')).toEqual([{ ifShown }]), { timeout: 10_000, interval: 20 });
      } finally {
        screen.remove();
      }
    },
  );

  it.each([
    ['without a vault', false],
    ['unlocked again meanwhile', true],
  ])('keeps the page %s', async (_what, hasVault) => {
    if (hasVault) stored.local.vault_meta = { v: 1, vaultId: 'v1' };
    vault.unlocked = hasVault;
    const screen = lockedScreen();
    try {
      vault.locked();
      emit('window-hidden');
      // Both requests asked whether there is a vault, and if so whether it is open.
      await vi.waitFor(() => expect([readsOf('vault_meta'), vault.openChecks]).toEqual([2, hasVault ? 2 : 0]), {
        timeout: 10_000,
        interval: 5,
      });
      await nextTask();
      expect(sent('discard_page')).toEqual([]);
    } finally {
      screen.remove();
    }
  });

  it('reports the first settled drawing, once', async () => {
    const app = document.createElement('div');
    app.setAttribute('data-testid', 'app-root');
    app.setAttribute('data-ready', 'false');
    const seen = observed(root);
    root.appendChild(app);
    await seen;
    // The two frames a drawing found ready waits before it is reported.
    await frames(2);
    expect(sent('page_drawn')).toEqual([]);
    app.setAttribute('data-ready', 'true');
    try {
      await vi.waitFor(() => expect(sent('page_drawn')).toHaveLength(1), { timeout: 10_000, interval: 20 });
    } finally {
      app.remove();
    }
  });
});

describe('settings the desktop never offers', () => {
  it("hides their rows, the rating button and its divider, and keeps the card's top border off", async () => {
    const card = document.createElement('div');
    card.setAttribute('data-ui', 'settings-card');
    card.innerHTML = `
      <div class="px-3 py-2.5" id="sync"><label><span> Sync </span></label><input type="checkbox"></div>
      <div class="px-3 py-2.5" id="theme"><span>Theme</span></div>
      <div class="px-3 py-2.5" id="fill"><span>Quick fill</span></div>
      <p><span aria-hidden="true" id="dot">·</span><button id="rate"> Rate us </button></p>`;
    root.appendChild(card);
    await vi.waitFor(() => expect(card.querySelector<HTMLElement>('#sync')!.style.display).toBe('none'), {
      timeout: 10_000,
    });
    const display = (id: string) => card.querySelector<HTMLElement>(`#${id}`)!.style.display;
    expect(['sync', 'theme', 'fill', 'rate', 'dot'].map(display)).toEqual(['none', '', 'none', 'none', 'none']);
    const borders = [...card.children].map((c) => (c as HTMLElement).style.borderTopWidth);
    expect(borders).toEqual(['', '0px', '', '']);
    card.remove();
  });

  it('a ticking ring asks for no pass; any other change still gets one', async () => {
    const ring = document.createElement('div');
    ring.setAttribute('data-testid', 'countdown-ring');
    ring.innerHTML = '<svg></svg><span>20</span>';
    const row = document.createElement('div');
    row.className = 'px-3 py-2.5';
    row.innerHTML = '<span>Theme</span>';
    root.append(ring, row);
    await frames(2);
    const asked = vi.spyOn(window, 'requestAnimationFrame');
    try {
      for (const left of ['19', '18', '17']) {
        const seen = observed(ring);
        ring.querySelector('span')!.textContent = left;
        await seen;
      }
      expect(asked).not.toHaveBeenCalled();
      // The same tick with a settings row turning into one the desktop hides.
      const seen = observed(root);
      ring.querySelector('span')!.textContent = '16';
      row.querySelector('span')!.textContent = 'Sync';
      await seen;
      expect(asked).toHaveBeenCalledTimes(1);
    } finally {
      asked.mockRestore();
    }
    await vi.waitFor(() => expect(row.style.display).toBe('none'), { timeout: 10_000 });
    ring.remove();
    row.remove();
  });
});

// ---- tray labels ------------------------------------------------------------------

describe('menu labels', () => {
  it('a language change re-sends all 22 labels two frames later, in that language', async () => {
    change('local', 'language', 'de', 'en');
    expect(sent('set_menu_labels')).toEqual([]);
    await frames(1);
    expect(sent('set_menu_labels')).toEqual([]);
    await vi.waitFor(() => expect(sent('set_menu_labels')).toHaveLength(1), { timeout: 10_000 });
    const { labels } = sent('set_menu_labels')[0] as { labels: Record<string, string> };
    expect(Object.keys(labels)).toEqual([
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
      'updateTitle',
      'updateBody',
      'updateInstall',
      'updateLater',
      'upToDate',
      'updateFailed',
      'ok',
      'updateManual',
      'updateNotStarted',
      'moveToApplications',
      'updateUnreachable',
    ]);
    expect(labels.updateUnreachable).toMatch(/^Velotide konnte seinen Update-Server nicht erreichen/);
    expect(labels.open).toBe('Velotide öffnen');
    expect(labels.quit).toBe('Velotide beenden');
    expect(labels.insertOff).toBe('(nicht aktiv: von einer anderen App belegt)');
    expect(labels.ok).toBe('OK');
    expect(labels.updateBody).toContain('{version}');
    expect(labels.updateManual).toBe(
      'Version {version} ist verfügbar, aber diese Kopie von Velotide kann sich nicht selbst aktualisieren.',
    );
    expect(labels.updateNotStarted).toMatch(/^Die neue Version konnte nicht starten/);
    expect(labels.moveToApplications).toMatch(/^Velotide läuft von einem vorübergehenden Ort/);
  });

  it('back to English sends the English labels', async () => {
    await loadLanguage('de');
    change('local', 'language', 'en', 'de');
    await vi.waitFor(() => expect(sent('set_menu_labels')).toHaveLength(1), { timeout: 10_000 });
    const { labels } = sent('set_menu_labels')[0] as { labels: Record<string, string> };
    expect(labels.open).toBe('Open Velotide');
    expect(labels.quit).toBe('Quit Velotide');
    expect(labels.moveToApplications).toMatch(/^Velotide is running from a temporary place/);
  });

  it('at start, the labels go out in the stored language before any screen has loaded it', async () => {
    stored.local.language = 'de';
    expect(currentLanguage()).toBe('en');
    // What the start calls, without a language at hand.
    await sendMenuLabels();
    await vi.waitFor(() => expect(sent('set_menu_labels')).toHaveLength(1), { timeout: 10_000 });
    const { labels } = sent('set_menu_labels')[0] as { labels: Record<string, string> };
    expect(labels.insert).toBe('Code einfügen …');
    expect(currentLanguage()).toBe('de');
  });

  it('other storage changes send none', async () => {
    change('local', 'darkMode', true);
    change('sync', 'language', 'de');
    // A language change after them sends the one set of labels.
    change('local', 'language', 'de', 'en');
    await vi.waitFor(() => expect(sent('set_menu_labels')).toHaveLength(1), { timeout: 10_000 });
    await frames(3);
    expect(sent('set_menu_labels')).toHaveLength(1);
  });
});

// ---- host events ------------------------------------------------------------------

describe('host events', () => {
  it('"palette-open" lets the palette open for the target, then reports the window ready', async () => {
    emit('palette-open', target(7));
    expect(surfaces.palette.onPaletteOpen).toHaveBeenCalledWith(target(7));
    await vi.waitFor(() => expect(sent('window_ready')).toHaveLength(1), { timeout: 10_000 });
  });

  it('"show-main" closes the palette, takes the target, posts its site and reports ready', async () => {
    desktopState.target = target(1);
    emit('show-main', target(9));
    expect(surfaces.palette.closePalette).toHaveBeenCalledTimes(1);
    expect(desktopState.target).toEqual(target(9));
    expect(surfaces.palette.postSite).toHaveBeenCalledWith(target(9));
    await vi.waitFor(() => expect(sent('window_ready')).toHaveLength(1), { timeout: 10_000 });
  });

  it('"show-main" drops a palette that waited for the unlock: unlocking the main window opens none', () => {
    desktopState.paletteWanted = true;
    emit('show-main', target(9));
    expect(desktopState.paletteWanted).toBe(false);
    expect(surfaces.palette.closePalette).toHaveBeenCalledTimes(1);
  });

  it('"window-hidden" ends a recording of the shortcut screen, so the shortcut works again', () => {
    emit('window-hidden');
    expect(surfaces.shortcut.endShortcutRecording).toHaveBeenCalledTimes(1);
  });

  it('"show-main" reports ready only after the Touch ID attempt returned', async () => {
    let attempted!: () => void;
    touch.tryTouchIdUnlock.mockImplementationOnce(() => new Promise<void>((r) => (attempted = r)));
    emit('show-main', null);
    expect(touch.tryTouchIdUnlock).toHaveBeenCalledTimes(1);
    // A later event with nothing to wait for is reported ready meanwhile: once.
    emit('palette-open', null);
    await vi.waitFor(() => expect(sent('window_ready')).toHaveLength(1), { timeout: 10_000 });
    await frames(3);
    expect(sent('window_ready')).toHaveLength(1);
    attempted();
    await vi.waitFor(() => expect(sent('window_ready')).toHaveLength(2), { timeout: 10_000 });
  });

  it('"window-hidden" takes down a shown Touch ID screen and its prompt', async () => {
    touch.shown = true;
    emit('window-hidden');
    await vi.waitFor(() => expect(sent('device_cancel')).toHaveLength(1), { timeout: 10_000 });
    expect(touch.hideTouchIdScreen).toHaveBeenCalledTimes(1);
  });

  it('"lock-now" closes the palette and locks', () => {
    emit('lock-now');
    expect(surfaces.palette.closePalette).toHaveBeenCalledTimes(1);
    expect(vault.lock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the tray with no password set', { from: 'tray' }, false, true],
    ['the tray with a password', { from: 'tray' }, true, false],
    ['the screen lock with no password set', null, false, false],
  ])('"lock-now" from %s: the window shows why nothing locks %s', async (_what, payload, hasVault, explains) => {
    if (hasVault) stored.local.vault_meta = { v: 1, vaultId: 'v1' };
    emit('lock-now', payload);
    if (!explains) {
      // The tray's lock without a password, afterwards, explains once: the
      // one before would have explained by then.
      delete stored.local.vault_meta;
      emit('lock-now', { from: 'tray' });
    }
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(feedbackState().toasts.map((t) => [t.kind, t.message, t.count ?? 1])).toEqual([
      [
        'info',
        'No password is set, so there is nothing to lock. Turn on password protection in Settings → Security.',
        1,
      ],
    ]);
    expect(sent('focus_window')).toHaveLength(1);
  });

  it.each([
    [0, true, 1],
    [0, false, 0],
    [5, true, 0],
    [null, true, 0],
  ])('"window-hidden" with auto-lock minutes %s and a vault %s locks %i times', async (minutes, hasVault, locks) => {
    vault.minutes = minutes;
    if (hasVault) stored.local.vault_meta = { v: 1, vaultId: 'v1' };
    // A shown device unlock screen is taken down right after the lock.
    touch.shown = true;
    emit('window-hidden');
    await vi.waitFor(() => expect(touch.hideTouchIdScreen).toHaveBeenCalledTimes(1), { timeout: 10_000, interval: 5 });
    expect(vault.lock).toHaveBeenCalledTimes(locks);
  });

  describe("with the vault's own session", () => {
    afterEach(async () => {
      await lockVault();
      setVaultSession(session);
      setVaultCrypto(null);
    });

    it.each([
      ['window-hidden', 0, false],
      ['window-hidden', 15, true],
      ['window-hidden', -1, true],
      ['lock-now', 15, false],
      ['lock-now', -1, false],
    ])('"%s" with auto-lock minutes %i leaves the vault unlocked: %s', async (event, minutes, unlockedAfter) => {
      registerVault();
      stored.local.vault_meta = { v: 1, vaultId: 'v1' };
      stored.local.vault_autolock_minutes = minutes;
      await startSession(new Uint8Array(32).fill(7));
      expect(await isUnlocked()).toBe(true);
      // A shown device unlock screen goes after the hiding's lock, and with the lock from the tray.
      touch.shown = true;
      emit(event);
      if (event === 'window-hidden')
        await vi.waitFor(() => expect(touch.hideTouchIdScreen).toHaveBeenCalledTimes(1), {
          timeout: 10_000,
          interval: 5,
        });
      // Session work runs one at a time: a lock asked for comes before this answer.
      expect(await isUnlocked()).toBe(unlockedAfter);
    });

    // That mode keeps the key in page memory only, so no storage change tells of the unlock.
    it.each([0, 15])('an unlock with auto-lock minutes %i opens the palette that waited for it', async (minutes) => {
      registerVault();
      stored.local.vault_meta = { v: 1, vaultId: 'v1' };
      stored.local.vault_autolock_minutes = minutes;
      desktopState.paletteWanted = true;
      await startSession(new Uint8Array(32).fill(7));
      await vi.waitFor(() => expect(surfaces.palette.openPalette).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    });

    it('a hidden window in the "every time" mode locks only once the held work has ended', async () => {
      registerVault();
      stored.local.vault_meta = { v: 1, vaultId: 'v1' };
      stored.local.vault_autolock_minutes = 0;
      await startSession(new Uint8Array(32).fill(7));
      let typed!: () => void;
      const held = holdHideLock(() => new Promise<void>((r) => (typed = r)));
      const timers = vi.spyOn(globalThis, 'setTimeout');
      emit('window-hidden');
      // The hiding's lock waits for the held work, as long as the hold's limit at most.
      try {
        await vi.waitFor(() => expect(timers).toHaveBeenCalledWith(expect.any(Function), HOLD_LIMIT_MS), {
          timeout: 10_000,
          interval: 5,
        });
      } finally {
        timers.mockRestore();
      }
      expect(await isUnlocked()).toBe(true);
      typed();
      await held;
      await vi.waitFor(async () => expect(await isUnlocked()).toBe(false), { timeout: 10_000 });
    });
  });

  it.each([
    ['the current target', 5, 'https://example.com/login', undefined, true, null],
    ['the current target without an address', 5, null, undefined, false, false],
    ['a browser while accessibility is off', 5, null, false, false, true],
    ['a browser while accessibility is on', 5, null, true, false, false],
    ['a browser when the bus did not answer', 5, null, null, false, false],
  ])('"site" for %s settles the look-up', (_what, pid, url, accessibility, taken, off) => {
    desktopState.target = target(5);
    desktopState.siteSettled = false;
    emit('site', { pid, url, ...(accessibility === undefined ? {} : { accessibility }) });
    expect(desktopState.siteSettled).toBe(true);
    expect(surfaces.palette.takeSite).toHaveBeenCalledTimes(taken ? 1 : 0);
    if (taken) expect(surfaces.palette.takeSite).toHaveBeenCalledWith(url);
    if (off === null) expect(surfaces.palette.noteNoSite).not.toHaveBeenCalled();
    else expect(surfaces.palette.noteNoSite).toHaveBeenCalledWith(off);
  });

  it('"site" of another process is ignored', () => {
    desktopState.target = target(5);
    desktopState.siteSettled = false;
    emit('site', { pid: 6, url: 'https://example.com' });
    expect(desktopState.siteSettled).toBe(false);
    expect(surfaces.palette.takeSite).not.toHaveBeenCalled();
  });

  it('"show-shortcut" opens the shortcut screen', () => {
    emit('show-shortcut');
    expect(surfaces.shortcut.showShortcutScreen).toHaveBeenCalledTimes(1);
  });
});

describe('the scanner and the host events', () => {
  // A camera whose one track records being stopped.
  function fakeCamera() {
    const track = { stop: vi.fn(), kind: 'video', getCapabilities: () => ({}) };
    const stream = new MediaStream();
    Object.assign(stream, { getTracks: () => [track], getVideoTracks: () => [track] });
    Object.defineProperty(navigator, 'mediaDevices', {
      value: { getUserMedia: vi.fn(async () => stream), enumerateDevices: async () => [] },
      configurable: true,
    });
    return track;
  }
  const scannerState = () =>
    scannerContainer!.querySelector<HTMLElement>('[data-testid="scanner-screen"]')?.dataset.state;

  beforeEach(() => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  });
  afterEach(() => {
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    vi.restoreAllMocks();
  });

  it.each(['window-hidden', 'lock-now'])('"%s" closes the scanner and stops the camera', async (event) => {
    const track = fakeCamera();
    await showScanner('camera');
    await vi.waitFor(() => expect(scannerState()).toBe('scanning'), { timeout: 10_000 });
    expect(track.stop).not.toHaveBeenCalled();
    emit(event);
    expect(track.stop).toHaveBeenCalledTimes(1);
    expect(scannerContainer!.childElementCount).toBe(0);
  });

  it('opens in image mode without the camera, over the whole window', async () => {
    const track = fakeCamera();
    await showScanner('image');
    expect(scannerState()).toBe('image');
    const layer = scannerContainer!.querySelector<HTMLElement>('[data-testid="scanner-layer"]')!;
    expect([layer.style.position, layer.style.zIndex, layer.style.overflowY]).toEqual(['fixed', '2147483000', 'auto']);
    expect(navigator.mediaDevices.getUserMedia).not.toHaveBeenCalled();
    emit('window-hidden');
    expect(track.stop).not.toHaveBeenCalled();
  });

  it('"scan-screen" imports the codes on the screen and says so', async () => {
    replies.scan_screen = async () => [
      'https://example.com',
      'otpauth://totp/Tray:me?secret=JBSWY3DPEHPK3PXP&issuer=Tray',
    ];
    emit('scan-screen');
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([['success', '1 account added.']]);
    expect((stored.local.velotide_accounts as Array<{ issuer: string }>).map((a) => a.issuer)).toEqual(['Tray']);
  });

  it.each([
    ['nothing on the screen', [], 'error', 'No QR code found on screen. Open the page that shows it and try again.'],
    ['only a web address', ['https://example.com'], 'error', 'The QR code on screen is not a 2FA code.'],
  ])('"scan-screen" with %s shows an error', async (_what, texts, kind, message) => {
    replies.scan_screen = async () => texts;
    emit('scan-screen');
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([[kind, message]]);
  });

  it('"scan-screen" with a code already in the list is only news, not a success', async () => {
    stored.local.velotide_accounts = [
      {
        id: 'x',
        name: 'me',
        issuer: 'Tray',
        secret: 'JBSWY3DPEHPK3PXP',
        algorithm: 'SHA1',
        digits: 6,
        period: 30,
        createdAt: 1,
      },
    ];
    stored.local.velotide_accounts_rev = 1;
    replies.scan_screen = async () => ['otpauth://totp/Tray:me?secret=JBSWY3DPEHPK3PXP&issuer=Tray'];
    emit('scan-screen');
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(feedbackState().toasts[0].kind).toBe('info');
  });

  it('a refused screen scan is logged and shown through the guard', async () => {
    replies.scan_screen = async () => Promise.reject({ code: 'permission', message: 'desktop.ui.screen.restart' });
    emit('scan-screen');
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(sent('log_event')).toContainEqual(
      expect.objectContaining({ message: 'scan failed: permission desktop.ui.screen.restart' }),
    );
    expect(feedbackState().toasts[0].kind).toBe('error');
    expect(feedbackState().toasts[0].message).toMatch(
      /^Velotide still can't read the screen\. Log out, choose an X11 session/,
    );
  });
});

describe('"window-blurred"', () => {
  const blurredHides = () => {
    emit('window-blurred');
    return sent('hide_window').length === 1;
  };

  it('hides the palette', () => {
    desktopState.paletteOpen = true;
    expect(blurredHides()).toBe(true);
    expect(surfaces.palette.closePalette).toHaveBeenCalledTimes(1);
    expect(sent('hide_window')).toEqual([{ restore: false }]);
  });

  it('hides a palette waiting for the unlock and forgets it', () => {
    desktopState.paletteWanted = true;
    expect(blurredHides()).toBe(true);
    expect(desktopState.paletteWanted).toBe(false);
  });

  it('changes nothing while the main window is shown', () => {
    expect(blurredHides()).toBe(false);
    expect(surfaces.palette.closePalette).not.toHaveBeenCalled();
  });

  it('waits for the site look-up', () => {
    desktopState.paletteOpen = true;
    desktopState.siteSettled = false;
    expect(blurredHides()).toBe(false);
  });

  it('does not hide while a file chooser is open; after it closes and the window has the focus again, it does', () => {
    desktopState.paletteOpen = true;
    const input = document.createElement('input');
    input.type = 'file';
    document.body.appendChild(input);
    input.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(desktopState.fileDialog).toBe(true);
    expect(blurredHides()).toBe(false);
    window.dispatchEvent(new Event('focus'));
    expect(blurredHides()).toBe(true);
    input.remove();
  });

  it.each(['change', 'cancel'])('a "%s" of the chooser ends it too', (type) => {
    desktopState.fileDialog = true;
    document.body.dispatchEvent(new Event(type));
    expect(desktopState.fileDialog).toBe(false);
  });

  it('does not hide while two overlapping operations run, only once both ended', async () => {
    desktopState.paletteOpen = true;
    let endFirst!: () => void;
    let endSecond!: () => void;
    const first = guarded('insert', () => new Promise<void>((r) => (endFirst = r)));
    const second = guarded('touch id unlock', () => new Promise<void>((r) => (endSecond = r)));
    endFirst();
    await first;
    expect(desktopState.busy).toBe(true);
    expect(blurredHides()).toBe(false);
    expect(surfaces.palette.closePalette).not.toHaveBeenCalled();
    endSecond();
    await second;
    expect(blurredHides()).toBe(true);
  });
});

// ---- storage listener ---------------------------------------------------------------

describe('storage listener', () => {
  it('turning suggestions off forgets the app memory', () => {
    change('local', 'suggestionsEnabled', true, false);
    expect(surfaces.suggest.forgetAppUsage).not.toHaveBeenCalled();
    change('local', 'suggestionsEnabled', false, true);
    expect(surfaces.suggest.forgetAppUsage).toHaveBeenCalledTimes(1);
  });

  it('a change of the vault metadata goes to the Touch ID watcher', () => {
    change('local', 'vault_meta', { v: 1 });
    expect(touch.onVaultMetaChange).toHaveBeenCalledWith({ newValue: { v: 1 } });
  });

  it('a session change that unlocked the vault takes down a shown Touch ID screen', async () => {
    touch.shown = true;
    vault.sessionChange = true;
    vault.unlocked = true;
    change('session', 'vault_session', { at: 1 });
    await vi.waitFor(() => expect(sent('device_cancel')).toHaveLength(1), { timeout: 10_000 });
    expect(touch.hideTouchIdScreen).toHaveBeenCalledTimes(1);
  });

  it('a session change that unlocked the vault opens the palette that was asked for', async () => {
    desktopState.paletteWanted = true;
    vault.sessionChange = true;
    change('session', 'vault_session', { at: 1 });
    // Still locked when asked: nothing opens.
    await vi.waitFor(() => expect(vault.unlockChecks).toBe(1), { timeout: 10_000, interval: 5 });
    await nextTask();
    expect(surfaces.palette.openPalette).not.toHaveBeenCalled();
    vault.unlocked = true;
    // A change that is not the session's leaves it waiting, without asking.
    vault.sessionChange = false;
    change('local', 'language', 'de');
    expect(vault.unlockChecks).toBe(1);
    expect(surfaces.palette.openPalette).not.toHaveBeenCalled();
    vault.sessionChange = true;
    change('session', 'vault_session', { at: 2 });
    await vi.waitFor(() => expect(surfaces.palette.openPalette).toHaveBeenCalledTimes(1), { timeout: 10_000 });
  });
});

describe('a failed Touch ID unlock', () => {
  it.each([
    ['invalid_key', 1],
    ['missing', 1],
    ['cancelled', 0],
  ])('with %s removes the key %i times', async (code, deletes) => {
    await guarded('touch id unlock', async () => Promise.reject({ code, message: 'm' }));
    expect(sent('device_delete')).toHaveLength(deletes);
  });
});

// ---- open at login ------------------------------------------------------------------

describe('a data file set aside at start', () => {
  it('is named in a toast once, and the note is gone', async () => {
    stored.local[SET_ASIDE_KEY] = '/home/u/.local/share/app/storage-local.unreadable-1773057600.json';
    await announceSetAside();
    await announceSetAside();
    const toasts = feedbackState().toasts;
    expect(toasts.map((t) => [t.kind, t.message])).toEqual([
      [
        'info',
        'The unreadable codes file was kept as /home/u/.local/share/app/storage-local.unreadable-1773057600.json.',
      ],
    ]);
    expect(SET_ASIDE_KEY in stored.local).toBe(false);
  });

  it('shows nothing on an ordinary start', async () => {
    await announceSetAside();
    expect(feedbackState().toasts).toEqual([]);
  });
});

describe('offerOpenAtLogin', () => {
  const accountsArrive = (n: number) =>
    change(
      'local',
      'velotide_accounts',
      Array.from({ length: n }, (_, i) => ({ id: `a${i}` })),
    );

  it('the first account on a fresh install outside Applications shows the move toast once, never the offer', async () => {
    settings.inApplications = false;
    accountsArrive(1);
    accountsArrive(2);
    await vi.waitFor(() => expect(stored.local[LOGIN_OFFERED_KEY]).toBe(true), { timeout: 10_000 });
    const asked = readsOf(LOGIN_OFFERED_KEY);
    accountsArrive(3);
    // It read that the offer was made, and stopped there.
    await vi.waitFor(() => expect(readsOf(LOGIN_OFFERED_KEY)).toBe(asked + 1), { timeout: 10_000, interval: 5 });
    await nextTask();
    const toasts = feedbackState().toasts;
    expect(toasts.map((t) => [t.kind, t.count ?? 1])).toEqual([['info', 1]]);
    expect(toasts[0].message).toMatch(/^Velotide is running from a temporary place/);
    expect(feedbackState().dialog).toBeNull();
    expect(sent('set_open_at_login')).toEqual([]);
  });

  it.each([
    ['no accounts', 0, {}, {}],
    ['already offered', 1, { [LOGIN_OFFERED_KEY]: true }, {}],
    ['already opening at login', 1, {}, { openAtLogin: true }],
  ])('does nothing with %s', async (_what, count, local, patch) => {
    Object.assign(stored.local, local);
    Object.assign(settings, patch);
    await offerOpenAtLogin(count);
    expect(feedbackState().dialog).toBeNull();
    expect(feedbackState().toasts).toEqual([]);
    expect(sent('set_open_at_login')).toEqual([]);
  });

  async function offered() {
    const answer = offerOpenAtLogin(1);
    await vi.waitFor(() => expect(feedbackState().dialog).not.toBeNull(), { timeout: 10_000 });
    return { answer, dialog: feedbackState().dialog! };
  }

  it('a list the host left out of the event for its size brings the offer too', async () => {
    storageChanged('local', { velotide_accounts: { omitted: true } });
    await vi.waitFor(() => expect(feedbackState().dialog?.title).toBe('Open Velotide when you log in?'));
    expect(stored.local[LOGIN_OFFERED_KEY]).toBe(true);
    feedbackState().dialog!.resolve(false);
    await vi.waitFor(() => expect(feedbackState().dialog).toBeNull());
    expect(sent('set_open_at_login')).toEqual([]);
  });

  it('asks with the shortcut in the body and turns it on when confirmed', async () => {
    const { answer, dialog } = await offered();
    expect(dialog.title).toBe('Open Velotide when you log in?');
    expect(dialog.body).toContain('Shift+Super+2');
    expect([dialog.confirmLabel, dialog.cancelLabel]).toEqual(['Open at Login', 'Not Now']);
    expect(stored.local[LOGIN_OFFERED_KEY]).toBe(true);
    dialog.resolve(true);
    await answer;
    expect(sent('set_open_at_login')).toEqual([{ enabled: true }]);
  });

  it.each([
    ['declined', (d: { resolve: (v: boolean) => void }) => d.resolve(false)],
    [
      'dismissed by another dialog',
      () =>
        void import('../ui/feedback').then((f) => f.confirmDialog({ title: 'x', confirmLabel: 'a', cancelLabel: 'b' })),
    ],
  ])('a dialog %s answers no', async (_what, close) => {
    const { answer, dialog } = await offered();
    close(dialog);
    await answer;
    expect(sent('set_open_at_login')).toEqual([]);
    expect(stored.local[LOGIN_OFFERED_KEY]).toBe(true);
  });

  it('a refused turn-on shows the failure', async () => {
    replies.set_open_at_login = async () => Promise.reject({ code: 'failed', message: 'No autostart folder' });
    const { answer, dialog } = await offered();
    dialog.resolve(true);
    await answer;
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([['error', 'No autostart folder']]);
  });
});

// ---- downloads ------------------------------------------------------------------

describe('downloads', () => {
  // Blob addresses as the web view keeps them: a fetch resolves the address
  // when it starts, so a revoked one fails.
  const blobs = new Map<string, Blob>();
  let next = 0;
  beforeEach(() => {
    blobs.clear();
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      const url = `blob:${location.origin}/${++next}`;
      blobs.set(url, blob as Blob);
      return url;
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void blobs.delete(url));
    vi.stubGlobal('fetch', (url: string) => {
      if (url.startsWith('data:')) return Promise.resolve(new Response(atob(url.split(',')[1])));
      const blob = blobs.get(url);
      return blob ? Promise.resolve(new Response(blob)) : Promise.reject(new TypeError('Load failed'));
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  function exportFile(name: string, bytes: Uint8Array<ArrayBuffer>, revoke = true) {
    const url = URL.createObjectURL(new Blob([bytes]));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.click();
    if (revoke) URL.revokeObjectURL(url);
  }

  it('a 100 KB export is one save_download with the whole content, and the toast names only the file', async () => {
    replies.save_download = async (args) => `/home/me/Downloads/${args!.name}`;
    const bytes = Uint8Array.from({ length: 100 * 1024 }, (_, i) => (i * 7919) % 256);
    exportFile('velotide-backup.json', bytes);
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    const saves = sent('save_download') as { name: string; contents: string }[];
    expect(saves).toHaveLength(1);
    expect(saves[0].name).toBe('velotide-backup.json');
    expect(Uint8Array.from(atob(saves[0].contents), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['success', 'Saved to Downloads: velotide-backup.json'],
    ]);
  });

  it('a data address is saved the same way', async () => {
    replies.save_download = async () => '/home/me/Downloads/codes (1).txt';
    const a = document.createElement('a');
    a.href = `data:text/plain;base64,${btoa('otpauth://totp/x')}`;
    a.download = 'codes.txt';
    a.click();
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(sent('save_download')).toEqual([{ name: 'codes.txt', contents: btoa('otpauth://totp/x') }]);
    expect(feedbackState().toasts[0].message).toBe('Saved to Downloads: codes (1).txt');
  });

  it('a failed save shows the failure', async () => {
    replies.save_download = async () => Promise.reject('Command save_download not allowed');
    exportFile('a.json', new Uint8Array([1, 2, 3]));
    await vi.waitFor(() => expect(feedbackState().toasts).toHaveLength(1), { timeout: 10_000 });
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Command save_download not allowed'],
    ]);
  });

  it.each([
    ['without a download name', 'blob', ''],
    ['to an ordinary address', 'https', 'x.json'],
  ])('an anchor %s clicks as before', (_what, kind, name) => {
    const a = document.createElement('a');
    a.href = kind === 'blob' ? URL.createObjectURL(new Blob(['x'])) : 'https://example.com/x.json';
    if (name) a.download = name;
    let clicked = 0;
    a.addEventListener('click', (e) => {
      clicked++;
      e.preventDefault();
    });
    a.click();
    expect(clicked).toBe(1);
    expect(sent('save_download')).toEqual([]);
  });
});

// ---- window drag and focus ------------------------------------------------------------------

describe('window drag', () => {
  const press = (el: Element, init: MouseEventInit) =>
    el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ...init }));
  const drags = () => sent('plugin:window|start_dragging').length;

  it.each([
    ['empty space in the top band', 'div', 40, false, 1],
    ["the band's last pixel", 'div', 80, false, 1],
    ['below the band', 'div', 81, false, 0],
    ['a button', 'button', 10, false, 0],
    ['a link', 'a', 10, false, 0],
    ['a text field', 'input', 10, false, 0],
    ['a role=button', 'span[role=button]', 10, false, 0],
    ['editable text', 'p[contenteditable]', 10, false, 0],
    ['empty space while the palette is open', 'div', 10, true, 0],
  ])('a press on %s starts %i drags', (_what, kind, y, paletteOpen, expected) => {
    desktopState.paletteOpen = paletteOpen;
    const [tag, attr] = kind.replace(']', '').split('[');
    const el = document.createElement(tag);
    if (attr) {
      const [name, value] = attr.split('=');
      el.setAttribute(name, value ?? 'true');
    }
    // Inside the element too: a press on an icon of a button is on the button.
    const inner = document.createElement('span');
    el.appendChild(inner);
    root.appendChild(el);
    press(inner, { clientY: y });
    expect(drags()).toBe(expected);
    el.remove();
  });

  it('only the primary button drags', () => {
    press(root, { clientY: 10, button: 2 });
    expect(drags()).toBe(0);
  });
});

describe('focus after activation', () => {
  // The check after a focus runs on a timer of no delay; one set after it runs after it.
  const checked = () => new Promise((r) => setTimeout(r, 0));

  // The clock stands still unless moved, however long the machine takes.
  beforeEach(() => void vi.useFakeTimers({ toFake: ['Date'] }));
  afterEach(() => void vi.useRealTimers());

  it('a button focused within 300 ms of the window activating loses the focus; later it keeps it', async () => {
    const button = document.createElement('button');
    root.appendChild(button);
    window.dispatchEvent(new Event('focus'));
    vi.setSystemTime(Date.now() + 299);
    button.focus();
    await checked();
    expect(document.activeElement).not.toBe(button);
    vi.setSystemTime(Date.now() + 1);
    button.focus();
    await checked();
    expect(document.activeElement).toBe(button);
    button.remove();
  });

  it('a text field keeps the focus', async () => {
    const input = document.createElement('input');
    root.appendChild(input);
    window.dispatchEvent(new Event('focus'));
    input.focus();
    await checked();
    expect(document.activeElement).toBe(input);
    input.remove();
  });
});
