import { render } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountRecord } from '../accounts/records';
import { account, fakeVault } from '../test-support/fake-host';
import { setVaultCrypto, setVaultSession } from '../accounts/vault-port';
import { codeAt } from '../codes/secrets';
import { installChromeShim, type AreaName } from '../compat/chrome';
import { ENGLISH } from '../i18n';
import { mergeDesktopWording } from '../i18n/wording';
import type { Target } from '../native';
import { desktopState, resetDesktopState } from '../shell/state';
import { eventually } from '../test-support/wait';

const host = vi.hoisted(() => ({
  native: {
    windowButtons: vi.fn(async (_visible: boolean) => null),
    permissions: vi.fn(async () => ({ accessibility: true, screen: true })),
    settings: vi.fn(async () => ({
      hotkey: 'Shift+Super+2',
      hotkeyRaw: 'Cmd+Shift+Digit2',
      hotkeyDefault: 'Cmd+Shift+Digit2',
      hotkeyRegistered: true,
    })),
    insertCode: vi.fn(async (_code: string, _copy: boolean) => 'typed'),
    copyText: vi.fn(async (_text: string) => null),
    hideWindow: vi.fn(async (_restore: boolean) => null),
    focusWindow: vi.fn(async () => null),
    requestPermission: vi.fn(async (_kind: string) => true),
    pauseHotkey: vi.fn(async (_paused: boolean) => null),
    setHotkey: vi.fn(async (_raw: string) => 'Shift+Super+2'),
    log: vi.fn(async (_message: string) => null),
  },
  posted: [] as unknown[],
  memory: { app: [] as unknown[][], site: [] as unknown[][] },
  // Choices whose remembering has ended, stored or not.
  remembered: 0,
  suggestion: { primary: null as string | null, others: null as string[] | null },
  // The memories themselves instead of the stand-ins.
  realMemory: false,
  // Whether the palette was waiting when the automatic unlock was tried.
  unlockTries: [] as boolean[],
}));

vi.mock('../native', async (original) => ({ ...(await original<typeof import('../native')>()), native: host.native }));
vi.mock('../compat/chrome', async (original) => ({
  ...(await original<typeof import('../compat/chrome')>()),
  postRuntimeMessage: (message: unknown) => void host.posted.push(message),
}));
vi.mock('../vault/device-unlock/device-unlock', () => ({
  tryTouchIdUnlock: async () => {
    const { desktopState: flags } = await import('../shell/state');
    host.unlockTries.push(flags.paletteWanted);
  },
}));
vi.mock('./suggest', async (original) => {
  const real = await original<typeof import('./suggest')>();
  return {
    ...real,
    appSuggestion: (...args: Parameters<typeof real.appSuggestion>) =>
      host.realMemory ? real.appSuggestion(...args) : Promise.resolve(host.suggestion),
    rememberAppChoice: async (...args: Parameters<typeof real.rememberAppChoice>) => {
      host.memory.app.push(args);
      try {
        if (host.realMemory) await real.rememberAppChoice(...args);
      } finally {
        host.remembered++;
      }
    },
    recordDomainUse: async (...args: Parameters<typeof real.recordDomainUse>) => {
      host.memory.site.push(args);
      try {
        if (host.realMemory) await real.recordDomainUse(...args);
      } finally {
        host.remembered++;
      }
    },
  };
});

mergeDesktopWording('en', ENGLISH as Record<string, string>);
const palette = await import('./palette');
const { forgetPaletteAccounts, onPaletteStorageChange } = await import('./accounts');
const { isPopoutSiteMessage, onPaletteOpen, paletteContainer, patchClipboard, pickAccount, siteHostOf, takeSite } =
  palette;

const SECRETS = ['JBSWY3DPEHPK3PXP', 'GEZDGNBVGY3TQOJQ', 'MFRGGZDFMZTWQ2LK', 'KRSXG5CTMVRXEZLU'];
const ACCOUNTS = [
  account('gh', SECRETS[0], { issuer: 'GitHub', name: 'octo@example.com' }),
  account('sl', SECRETS[1], { issuer: 'Slack', name: 'team@acme.io' }),
  account('dr', SECRETS[2], { issuer: 'Dropbox', name: 'ana' }),
  account('pp', SECRETS[3], { issuer: 'PayPal', name: 'ana@lima.family' }),
] as AccountRecord[];

const sink: Target = { pid: 42, name: 'Type Sink', bundleId: 'app.velotide.test.sink', title: 'Notes', url: '' };
const browser: Target = { pid: 43, name: 'Firefox', bundleId: 'org.mozilla.firefox', title: 'Sign in', url: '' };

let failReads = false;
let data: Record<AreaName, Record<string, unknown>>;

async function installStore(local: Record<string, unknown>) {
  data = { local: structuredClone(local), session: {}, sync: {} };
  await installChromeShim(
    {
      get: async (area, keys) => {
        if (failReads) throw 'storage read failed';
        return structuredClone(
          Object.fromEntries(Object.entries(data[area]).filter(([k]) => keys === null || keys.includes(k))),
        );
      },
      set: async (area, items) => void Object.assign(data[area], structuredClone(items)),
      remove: async (area, keys) => keys.forEach((k) => delete data[area][k]),
      subscribe: async () => {},
    },
    { version: 'test' },
  );
}

function FocusProbe() {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return <input id="probe" ref={field} />;
}

const root = () => paletteContainer!.querySelector<HTMLElement>('[data-testid="palette"]');
const rowIds = () =>
  [...paletteContainer!.querySelectorAll<HTMLElement>('[data-palette-index]')].map(
    (r) => r.querySelector<HTMLElement>('[data-account-id]')!.dataset.accountId,
  );
const selectedId = () =>
  paletteContainer!.querySelector<HTMLElement>('[data-selected="true"] [data-account-id]')?.dataset.accountId;
const section = (id: string) => paletteContainer!.querySelector(`[data-testid="${id}"]`);
const search = () => paletteContainer!.querySelector<HTMLInputElement>('input[type="search"]');
// Open, drawn and with the keyboard in its search field.
const ready = () =>
  eventually(() => {
    expect(search()).not.toBeNull();
    expect(document.activeElement).toBe(search());
  });
// The pointer over row `i`, at a point of the screen.
const pointerAt = (i: number, x: number, y: number) =>
  act(
    () =>
      void paletteContainer!
        .querySelector(`[data-palette-index="${i}"]`)!
        .dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: x, screenY: y })),
  );
const key = (init: KeyboardEventInit, target: EventTarget | null = root()) =>
  act(() => void target!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

beforeEach(async () => {
  // Five seconds into every code's period, the clock running from there: a
  // pick in a period's last two seconds waits for the next code, longer
  // than a test settles.
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  vi.setSystemTime((1_700_000_000 - 15) * 1000);
  resetDesktopState();
  forgetPaletteAccounts();
  setVaultSession(null);
  setVaultCrypto(null);
  host.posted.length = 0;
  host.memory.app.length = 0;
  host.memory.site.length = 0;
  host.remembered = 0;
  host.suggestion = { primary: null, others: null };
  host.realMemory = false;
  failReads = false;
  for (const fn of Object.values(host.native)) fn.mockClear();
  host.native.permissions.mockImplementation(async () => ({ accessibility: true, screen: true }));
  document.body.appendChild(paletteContainer!);
  await installStore({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1 });
});

afterEach(() => {
  act(() => palette.closePalette());
  vi.useRealTimers();
});

describe('siteHostOf', () => {
  it.each([
    ['https://github.com/login', 'github.com'],
    ['http://mail.example.co.uk:8080/x?y', 'mail.example.co.uk'],
    ['https://192.168.1.1/', '192.168.1.1'],
    ['https://[::1]/', '[::1]'],
    ['ftp://github.com/', null],
    ['file:///etc/passwd', null],
    ['velotide://app/window.html', null],
    ['about:blank', null],
    ['not a url', null],
    ['', null],
    [null, null],
    [undefined, null],
  ])('%s → %s', (url, site) => expect(siteHostOf(url)).toBe(site));
});

describe('isPopoutSiteMessage', () => {
  it.each([
    [{ type: 'popout-site', site: 'github.com' }, true],
    [{ type: 'popout-site', site: '' }, true],
    [{ type: 'popout-site', site: null }, false],
    [{ type: 'popout-site' }, false],
    [{ type: 'other', site: 'a.com' }, false],
    ['popout-site', false],
    [null, false],
    [undefined, false],
  ])('%j → %s', (message, yes) => expect(isPopoutSiteMessage(message)).toBe(yes));
});

describe('opening', () => {
  it('with no application in front: no suggestion, the site settled at once, and a pick hands the code to the host', async () => {
    host.unlockTries = [];
    await act(() => onPaletteOpen(null));
    await ready();
    expect(desktopState.paletteOpen).toBe(true);
    expect(desktopState.siteSettled).toBe(true);
    expect(host.unlockTries).toEqual([]);
    expect(host.posted).toEqual([{ type: 'popout-site', site: '' }]);
    expect(host.native.windowButtons).toHaveBeenCalledWith(false);
    expect(rowIds()).toEqual(['gh', 'sl', 'dr', 'pp']);
    expect(section('palette-suggested')).toBeNull();
    expect(section('palette-subtitle')).toBeNull();

    const now = Date.now();
    await key({ key: 'Enter' });
    await eventually(() => expect(host.native.insertCode).toHaveBeenCalledTimes(1));
    const [code, copy] = host.native.insertCode.mock.calls[0];
    expect(copy).toBe(false);
    expect([codeAt(ACCOUNTS[0], now), codeAt(ACCOUNTS[0], Date.now())]).toContain(code);
    expect(desktopState.paletteOpen).toBe(false);
    expect(root()).toBeNull();
    expect(host.native.windowButtons).toHaveBeenLastCalledWith(true);
  });

  it('with the vault locked nothing opens: the palette waits for the unlock, then opens with the accounts', async () => {
    let unlocked = false;
    const vault = fakeVault({ vaultId: 'v1', locked: () => !unlocked });
    data.local.vault_meta = vault.meta;
    setVaultCrypto(vault.crypto);
    setVaultSession({
      isUnlocked: async () => unlocked,
      lock: async () => {},
      isSessionChange: (changes, area) => area === 'session' && 'vault_session' in changes,
      autoLockMinutes: async () => null,
    });
    host.unlockTries = [];
    await act(() => onPaletteOpen(sink));
    // The device key is tried once the palette is marked as waiting.
    await eventually(() => expect(host.unlockTries).toEqual([true]));
    expect(desktopState.paletteWanted).toBe(true);
    expect(desktopState.paletteOpen).toBe(false);
    expect(root()).toBeNull();

    // The shell opens it on the session change that unlocked the vault.
    unlocked = true;
    await act(() => palette.openPalette());
    await eventually(() => expect(rowIds()).toHaveLength(4));
    expect(desktopState.paletteWanted).toBe(false);
    expect(desktopState.paletteOpen).toBe(true);
  });

  it('the accounts cannot be read: the palette does not stay marked open', async () => {
    await installStore({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1 });
    desktopState.target = sink;
    failReads = true;
    await expect(palette.openPalette()).rejects.toBe('storage read failed');
    expect(desktopState.paletteOpen).toBe(false);
    expect(host.native.windowButtons).toHaveBeenLastCalledWith(true);
    expect(root()).toBeNull();
  });

  it('shows the target and the application suggestion with the accounts also used there', async () => {
    host.suggestion = { primary: 'dr', others: ['pp', 'gone'] };
    await act(() => onPaletteOpen(sink));
    await eventually(() => expect(rowIds()).toEqual(['dr', 'pp', 'gh', 'sl']));
    expect(desktopState.siteSettled).toBe(false);
    expect(section('palette-subtitle')!.textContent).toBe('Type Sink · Notes');
    expect(section('palette-suggested')!.textContent).toContain('Suggested · Type Sink');
    expect(section('palette-also-used')!.textContent).toContain('Also used in Type Sink');
    expect(rowIds()).toEqual(['dr', 'pp', 'gh', 'sl']);
  });

  it('where the session cannot type, says what it lacks, offers nothing to allow, and polls until it can', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    host.native.permissions.mockImplementation(async () => ({ accessibility: false, screen: true }));
    await act(() => onPaletteOpen(sink));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const footer = () => section('palette-footer')!.textContent;
    expect(section('palette-allow-typing')).not.toBeNull();
    expect(footer()).toContain('↵ copy');
    expect(footer()).not.toContain('Ctrl+↵');
    expect(section('palette-allow-typing')!.textContent).toBe(
      'Codes are copied: typing them in needs an X11 session with the XTEST extension, which this session lacks.',
    );
    expect(section('palette-allow-typing')!.querySelector('button')).toBeNull();

    host.native.permissions.mockImplementation(async () => ({ accessibility: true, screen: true }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(desktopState.canType).toBe(true);
    expect(section('palette-allow-typing')).toBeNull();
    expect(footer()).toContain('↵ type');
    expect(footer()).toContain('Ctrl+↵ copy');
  });
});

describe('the site of the front tab', () => {
  it('suggests by site and hides the accounts also used in the application', async () => {
    host.suggestion = { primary: 'dr', others: ['pp'] };
    await act(() => onPaletteOpen(browser));
    await eventually(() => expect(section('palette-also-used')).not.toBeNull());
    host.posted.length = 0;

    await act(() => takeSite('https://github.com/login'));
    await eventually(() => expect(section('palette-suggested')?.textContent).toContain('Suggested · github.com'));
    expect(desktopState.target).toEqual({ ...browser, url: 'https://github.com/login' });
    expect(host.posted).toEqual([{ type: 'popout-site', site: 'github.com' }]);
    expect(section('palette-also-used')).toBeNull();
    expect(section('palette-subtitle')!.textContent).toBe('Firefox · github.com');
    expect(rowIds()[0]).toBe('gh');

    // The pick is remembered for the site, not the application.
    await key({ key: 'Enter' });
    await eventually(() => expect(host.remembered).toBe(1));
    expect(host.memory.site).toEqual([['github.com', 'gh', 'site']]);
    expect(host.memory.app).toEqual([]);
  });

  it('a late answer when the page has no target changes nothing', async () => {
    await act(() => onPaletteOpen(null));
    await ready();
    await act(() => takeSite('https://github.com/'));
    expect(desktopState.target).toBeNull();
    // The same answer once there is a target does show: by then the one
    // before would have, too.
    desktopState.target = browser;
    await act(() => takeSite('https://github.com/login'));
    await eventually(() => expect(section('palette-suggested')?.textContent).toContain('Suggested · github.com'));
    expect(host.posted).toEqual([
      { type: 'popout-site', site: '' },
      { type: 'popout-site', site: 'github.com' },
    ]);
  });
});

describe('keys', () => {
  it('typing a query hides the suggestions and ranks the matching accounts', async () => {
    host.suggestion = { primary: 'dr', others: ['sl'] };
    await act(() => onPaletteOpen(sink));
    await eventually(() => expect(section('palette-also-used')).not.toBeNull());
    await key({ key: 'ArrowDown' });
    const input = paletteContainer!.querySelector<HTMLInputElement>('input[type="search"]')!;
    input.value = 'ana';
    await act(() => void input.dispatchEvent(new Event('input', { bubbles: true })));
    expect(section('palette-suggested')).toBeNull();
    expect(section('palette-also-used')).toBeNull();
    expect(rowIds()).toEqual(['dr', 'pp']);
    expect(selectedId()).toBe('dr');
    input.value = 'nothing like it';
    await act(() => void input.dispatchEvent(new Event('input', { bubbles: true })));
    expect(section('palette-empty')!.textContent).toBe('Nothing found');
  });

  it('arrows move the selection within the rows; Enter picks the selected one', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    const steps: [string, string][] = [
      ['ArrowUp', 'gh'],
      ['ArrowDown', 'sl'],
      ['ArrowDown', 'dr'],
      ['ArrowDown', 'pp'],
      ['ArrowDown', 'pp'],
      ['ArrowUp', 'dr'],
    ];
    for (const [k, id] of steps) {
      await key({ key: k });
      expect(selectedId(), `${k} → ${id}`).toBe(id);
    }
    await key({ key: 'Enter' });
    await eventually(() => expect(host.memory.app).toEqual([[sink, 'dr']]));
    expect(host.native.insertCode).toHaveBeenCalledWith(expect.any(String), false);
  });

  it('a pointer resting where the rows appear selects nothing', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    // The engine's reports of a pointer at rest while rows move under it.
    await pointerAt(2, 300, 200);
    await pointerAt(1, 300, 200);
    expect(selectedId()).toBe('gh');
    await key({ key: 'Enter' });
    await eventually(() => expect(host.memory.app).toEqual([[sink, 'gh']]));
    expect(host.native.insertCode).toHaveBeenCalledWith(expect.any(String), false);
  });

  it('a pointer moving over a row selects it', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    await pointerAt(0, 300, 120);
    await pointerAt(2, 300, 200);
    expect(selectedId()).toBe('dr');
  });

  it('Escape closes the palette and gives the front back', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    await key({ key: 'Escape' });
    await eventually(() => expect(host.native.hideWindow).toHaveBeenCalledWith(true));
    expect(desktopState.paletteOpen).toBe(false);
    expect(root()).toBeNull();
  });

  it.each([
    ['Ctrl+Enter', [{ key: 'Enter', ctrlKey: true }]],
    ['Meta+Enter', [{ key: 'Enter', metaKey: true }]],
    ['Super held, then Enter', [{ key: 'Meta', code: 'OSLeft' }, { key: 'Enter' }]],
  ])('%s copies and leaves the memories unchanged', async (_, presses) => {
    await act(() => onPaletteOpen(sink));
    await ready();
    for (const p of presses) await key(p);
    await eventually(() => expect(host.native.insertCode).toHaveBeenCalledWith(expect.any(String), true));
    // A plain pick afterwards is remembered: the copy would have been by then.
    await act(() => onPaletteOpen(sink));
    await ready();
    await key({ key: 'Enter' });
    await eventually(() => expect(host.remembered).toBe(1));
    expect(host.memory).toEqual({ app: [[sink, 'gh']], site: [] });
  });

  it('the shortcut button leaves the palette for the shortcut screen', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    const button = section('palette-shortcut') as HTMLButtonElement;
    expect(button.textContent).toBe('Shift+Super+2');
    expect(button.title).toBe('Change the shortcut');
    await act(() => button.click());
    await eventually(() => expect(host.native.focusWindow).toHaveBeenCalled());
    expect(root()).toBeNull();
  });
});

describe('pickAccount', () => {
  const gh = ACCOUNTS[0];
  // 1,700,000,000 s is 20 s into a 30 s period.
  const at = (secondsLeft: number) => (1_700_000_000 + 10 - secondsLeft) * 1000 + 400;

  it.each([
    [2, 2150],
    [1, 1150],
    [3, 0],
    [30, 0],
  ])('with %i s left the code goes out after %i ms', async (left, wait) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const start = at(left);
    vi.setSystemTime(start);
    const done = pickAccount(gh, false, null);
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(host.native.insertCode).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
    }
    await done;
    const expected = codeAt(gh, start + wait);
    expect(host.native.insertCode).toHaveBeenCalledWith(expected, false);
    if (wait > 0) expect(expected).not.toBe(codeAt(gh, start));
  });

  it('closed while waiting for the next code: nothing is inserted', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(at(2));
    await act(() => onPaletteOpen(sink));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const done = pickAccount(gh, false, null);
    await act(() => palette.hidePalette(true));
    await vi.advanceTimersByTimeAsync(3000);
    await done;
    expect(host.native.insertCode).not.toHaveBeenCalled();
  });

  it('an account without a code cannot be picked', async () => {
    await pickAccount({ ...gh, secret: '!!!' }, false, null);
    expect(host.native.insertCode).not.toHaveBeenCalled();
  });
});

describe('clipboard writes', () => {
  beforeEach(() => patchClipboard());

  it('outside the palette go to the host, and to the page clipboard when the host refuses', async () => {
    await navigator.clipboard.writeText('hello');
    expect(host.native.copyText).toHaveBeenCalledWith('hello');
    host.native.copyText.mockRejectedValueOnce('no clipboard');
    await navigator.clipboard.writeText('fallback');
    expect(await navigator.clipboard.readText()).toBe('fallback');
  });

  it('in the palette a row click inserts its code and remembers the choice', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    const row = paletteContainer!.querySelector<HTMLElement>('[data-account-id="sl"]')!;
    await act(() => row.querySelector<HTMLButtonElement>('[data-row-action]')!.click());
    await eventually(() => expect(host.remembered).toBe(1));
    expect(host.native.copyText).not.toHaveBeenCalled();
    expect(host.native.insertCode).toHaveBeenCalledTimes(1);
    const [code, copy] = host.native.insertCode.mock.calls[0];
    expect(copy).toBe(false);
    expect(code).toBe(codeAt(ACCOUNTS[1], Date.now()));
    expect(host.memory.app).toEqual([[sink, 'sl']]);
    expect(root()).toBeNull();
  });

  it('a failed insertion is shown, the palette already closed', async () => {
    host.native.insertCode.mockRejectedValueOnce('no keyboard event');
    await act(() => onPaletteOpen(sink));
    await ready();
    await key({ key: 'Enter' });
    await eventually(() => expect(host.native.log).toHaveBeenCalledWith('insert failed: no keyboard event'));
    expect(root()).toBeNull();
  });
});

describe('with the memories', () => {
  beforeEach(() => {
    host.realMemory = true;
  });

  async function openOver(target: Target) {
    await act(() => onPaletteOpen(target));
    await ready();
  }

  // Waits until the code is handed over and, for a pick that is remembered,
  // until the choice is stored.
  async function pick(id: string, init: KeyboardEventInit = {}) {
    for (let i = 0; i < rowIds().indexOf(id); i++) await key({ key: 'ArrowDown' });
    expect(selectedId()).toBe(id);
    const inserted = host.native.insertCode.mock.calls.length;
    const remembered = host.remembered;
    await key({ key: 'Enter', ...init });
    await eventually(() => expect(host.native.insertCode).toHaveBeenCalledTimes(inserted + 1));
    if (!init.ctrlKey) await eventually(() => expect(host.remembered).toBe(remembered + 1));
  }

  const suggestedIds = (id: string) =>
    [...(section(id)?.querySelectorAll<HTMLElement>('[data-account-id]') ?? [])].map((r) => r.dataset.accountId);

  it('the account picked in an application comes first at the next opening, the earlier ones also used there', async () => {
    await openOver(sink);
    expect(section('palette-suggested')).toBeNull();
    await pick('dr');
    await openOver(sink);
    expect(section('palette-suggested')!.textContent).toContain('Suggested · Type Sink');
    expect(suggestedIds('palette-suggested')).toEqual(['dr']);
    expect(rowIds()[0]).toBe('dr');
    await pick('pp');
    await openOver(sink);
    expect(suggestedIds('palette-suggested')).toEqual(['pp']);
    expect(suggestedIds('palette-also-used')).toEqual(['dr']);
    expect(rowIds()).toEqual(['pp', 'dr', 'gh', 'sl']);
  });

  it('a copy asked for with the modifier leaves the memory unchanged', async () => {
    await openOver(sink);
    await pick('sl', { ctrlKey: true });
    expect(host.native.insertCode).toHaveBeenCalledWith(expect.any(String), true);
    await openOver(sink);
    expect(section('palette-suggested')).toBeNull();
    // A pick afterwards is stored alone: the copy would have been stored before it.
    await pick('dr');
    await openOver(sink);
    expect(suggestedIds('palette-suggested')).toEqual(['dr']);
    expect(section('palette-also-used')).toBeNull();
  });

  it('a pick on a site is suggested there next time, and not for the browser itself', async () => {
    await openOver(browser);
    await act(() => takeSite('https://www.dropbox.example/login'));
    await eventually(() => expect(section('palette-subtitle')?.textContent).toBe('Firefox · dropbox.example'));
    await pick('pp');
    expect(data.local.accountUsageByDomain).toEqual({ 'dropbox.example': { pp: { s: 1, c: 0 } } });
    expect(data.local.desktop_app_usage).toBeUndefined();
    await openOver({ ...browser, url: 'https://dropbox.example/' });
    await eventually(() => expect(section('palette-suggested')?.textContent).toContain('Suggested · dropbox.example'));
    expect(suggestedIds('palette-suggested')).toEqual(['pp']);
  });
});

describe('reads at opening', () => {
  it('asks for the permissions and settings while the vault is still being checked, and opens with them', async () => {
    const vault = fakeVault({ vaultId: 'v1', locked: () => false });
    data.local.vault_meta = vault.meta;
    setVaultCrypto(vault.crypto);
    let answer: (yes: boolean) => void = () => {};
    setVaultSession({
      isUnlocked: () => new Promise<boolean>((resolve) => (answer = resolve)),
      lock: async () => {},
      isSessionChange: () => false,
      autoLockMinutes: async () => null,
    });
    host.native.settings.mockImplementationOnce(async () => ({
      hotkey: 'Ctrl+Alt+K',
      hotkeyRaw: 'Ctrl+Alt+KeyK',
      hotkeyDefault: 'Cmd+Shift+Digit2',
      hotkeyRegistered: true,
    }));
    let opened = false;
    const opening = onPaletteOpen(sink).then(() => {
      opened = true;
    });
    await eventually(() => {
      expect(host.native.permissions).toHaveBeenCalledTimes(1);
      expect(host.native.settings).toHaveBeenCalledTimes(1);
    });
    expect(opened).toBe(false);
    expect(root()).toBeNull();
    answer(true);
    await act(() => opening);
    await ready();
    expect(paletteContainer!.querySelector('[data-testid="palette-shortcut"]')?.textContent).toBe('Ctrl+Alt+K');
    expect(host.native.settings).toHaveBeenCalledTimes(1);
  });
});

describe('rehearsal', () => {
  it('lays the palette out out of sight and leaves nothing behind: no focus taken, nothing shown, nothing stored', async () => {
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    const focused: string[] = [];
    const onFocus = (e: FocusEvent) =>
      void focused.push((e.target as HTMLElement).id || (e.target as HTMLElement).tagName);
    document.addEventListener('focusin', onFocus);
    const before = structuredClone(data);
    const layouts: string[] = [];
    const measure = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      const stage = this.closest('[data-testid="palette-rehearsal"]') as HTMLElement | null;
      // Laid out while hidden, inert and out of the accessibility tree.
      if (stage)
        layouts.push(
          `${stage.style.visibility} ${stage.hasAttribute('inert')} ${stage.getAttribute('aria-hidden')} ${this.querySelectorAll('[data-account-id]').length}`,
        );
      return new DOMRect();
    });
    try {
      expect(await palette.rehearsePalette()).toBe(true);
    } finally {
      measure.mockRestore();
    }
    expect(layouts).toContain(`hidden true true ${palette.REHEARSAL_ROWS}`);
    expect(ACCOUNTS.length).toBeGreaterThan(palette.REHEARSAL_ROWS);
    expect(document.activeElement).toBe(field);
    // A field that takes the keyboard in an effect, drawn after the
    // rehearsal: once it has it, the rehearsal's own effects have run too.
    const later = document.createElement('div');
    document.body.appendChild(later);
    act(() => render(<FocusProbe />, later));
    await eventually(() => expect(document.activeElement?.id).toBe('probe'));
    document.removeEventListener('focusin', onFocus);
    act(() => render(null, later));
    later.remove();
    expect(focused).toEqual(['probe']);
    expect(document.querySelector('[data-testid="palette-rehearsal"]')).toBeNull();
    expect(document.querySelector('[data-testid="palette"]')).toBeNull();
    expect(desktopState.paletteOpen).toBe(false);
    expect(data).toEqual(before);
    // No host command that shows, hides or focuses the window.
    for (const fn of [
      host.native.windowButtons,
      host.native.hideWindow,
      host.native.focusWindow,
      host.native.insertCode,
      host.native.copyText,
    ])
      expect(fn).not.toHaveBeenCalled();
    expect(host.memory.app).toEqual([]);
    field.remove();
  });

  it('under a locked vault it rehearses without rows and reads no account', async () => {
    const vault = fakeVault({ vaultId: 'v1', locked: () => true });
    data.local.vault_meta = vault.meta;
    setVaultCrypto(vault.crypto);
    const reads: unknown[] = [];
    const isUnlocked = vi.fn(async () => false);
    setVaultSession({
      isUnlocked,
      lock: async () => {},
      isSessionChange: () => false,
      autoLockMinutes: async () => null,
    });
    const openPayload = vault.crypto.openPayload;
    vault.crypto.openPayload = async (...args) => {
      reads.push(args);
      return openPayload(...args);
    };
    const rows: number[] = [];
    const measure = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      if (this.closest('[data-testid="palette-rehearsal"]'))
        rows.push(this.querySelectorAll('[data-account-id]').length);
      return new DOMRect();
    });
    try {
      expect(await palette.rehearsePalette()).toBe(true);
    } finally {
      measure.mockRestore();
    }
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.every((n) => n === 0)).toBe(true);
    expect(isUnlocked).toHaveBeenCalled();
    expect(reads).toEqual([]);
  });

  it('steps aside while the palette is open or waiting for an unlock, and a real opening afterwards is unaffected', async () => {
    desktopState.paletteWanted = true;
    expect(await palette.rehearsePalette()).toBe(false);
    desktopState.paletteWanted = false;
    await act(() => onPaletteOpen(sink));
    await ready();
    expect(await palette.rehearsePalette()).toBe(false);
    expect(root()).not.toBeNull();
    expect(document.activeElement?.closest('[data-testid="palette"]')).not.toBeNull();
    expect(rowIds()).toHaveLength(ACCOUNTS.length);
  });
});

describe('long lists', () => {
  const ALPHA = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  // Distinct secrets: equal ones would be read as one account.
  const secret = (n: number) => Array.from({ length: 16 }, (_, i) => ALPHA[Math.floor(n / 32 ** i) % 32]).join('');
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      account(`n${i}`, secret(i + 1), { issuer: `Service ${i}`, name: `user${i}@example.com` }),
    ) as AccountRecord[];

  it('draws only the rows in sight; the arrows reach the rows beyond them and Enter picks there', async () => {
    const list = many(3000);
    await installStore({ velotide_accounts: list, velotide_accounts_rev: 1 });
    await act(() => onPaletteOpen(sink));
    await ready();
    const drawn = rowIds();
    expect(drawn[0]).toBe('n0');
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(60);
    for (let i = 0; i < 120; i++) await key({ key: 'ArrowDown' });
    expect(selectedId()).toBe('n120');
    expect(rowIds().length).toBeLessThan(60);
    await key({ key: 'Enter' });
    await eventually(() => expect(host.native.insertCode).toHaveBeenCalledWith(codeAt(list[120], Date.now()), false));
  });

  it('a query searches the whole list, not only the rows drawn', async () => {
    await installStore({ velotide_accounts: many(3000), velotide_accounts_rev: 1 });
    await act(() => onPaletteOpen(sink));
    await ready();
    const input = paletteContainer!.querySelector<HTMLInputElement>('input[type="search"]')!;
    input.value = 'user2999@';
    await act(() => void input.dispatchEvent(new Event('input', { bubbles: true })));
    expect(rowIds()).toEqual(['n2999']);
  });

  it('the opened list is kept between openings until the stored list changes', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    expect(rowIds()).toContain('gh');
    act(() => palette.closePalette());
    // Changed without a change announced: still the copy.
    data.local.velotide_accounts = [ACCOUNTS[1]];
    await act(() => onPaletteOpen(sink));
    await ready();
    expect(rowIds()).toContain('gh');
    act(() => palette.closePalette());
    onPaletteStorageChange({ velotide_accounts: { newValue: [ACCOUNTS[1]] } }, 'local');
    await act(() => onPaletteOpen(sink));
    await ready();
    expect(rowIds()).toEqual(['sl']);
  });
});

describe('keys typed before the palette is ready', () => {
  const press = (k: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(event);
    return event;
  };

  it('go into its search in order, and none reach the page underneath', async () => {
    const reached: string[] = [];
    const underneath = (e: KeyboardEvent) => void reached.push(e.key);
    document.addEventListener('keydown', underneath);
    try {
      let opened!: Promise<void>;
      act(() => {
        opened = onPaletteOpen(sink);
      });
      // Shift as the shortcut is let go, then the query with a typo fixed.
      const events = ['Shift', 'p', 'a', 'x', 'Backspace', 'y'].map((k) => press(k));
      await act(() => opened);
      await eventually(() => expect(search()?.value).toBe('pay'));
      expect(rowIds()).toEqual(['pp']);
      expect(reached).toEqual(['Shift']);
      expect(events.slice(1).every((e) => e.defaultPrevented)).toBe(true);
      // Once the field has them, keys go their usual way again.
      press('z');
      expect(reached).toEqual(['Shift', 'z']);
    } finally {
      document.removeEventListener('keydown', underneath);
    }
  });

  it.each([
    ['Enter types the first match', ['s', 'l', 'Enter'], 'sl', false],
    ['the arrows move within the query’s rows first', ['a', 'n', 'a', 'ArrowDown', 'ArrowDown', 'Enter'], 'pp', false],
    ['Ctrl+Enter copies', ['d', 'r', 'o', 'p', 'Enter+ctrl'], 'dr', true],
  ])('%s', async (_name, keys, id, copy) => {
    let opened!: Promise<void>;
    act(() => {
      opened = onPaletteOpen(sink);
    });
    for (const k of keys) {
      const [name, mod] = k.split('+');
      press(name, { ctrlKey: mod === 'ctrl' });
    }
    await act(() => opened);
    const account = ACCOUNTS.find((a) => a.id === id)!;
    await eventually(() => expect(host.native.insertCode).toHaveBeenCalledWith(codeAt(account, Date.now()), copy));
    expect(desktopState.paletteOpen).toBe(false);
  });

  it('after Enter, keys stay off the page underneath until the code is handed over', async () => {
    await act(() => onPaletteOpen(sink));
    await ready();
    let handOver!: (answer: string) => void;
    host.native.insertCode.mockImplementationOnce(() => new Promise((resolve) => (handOver = resolve)));
    const reached: string[] = [];
    const underneath = (e: KeyboardEvent) => void reached.push(e.key);
    document.addEventListener('keydown', underneath);
    try {
      await key({ key: 'Enter' });
      reached.length = 0;
      press('b');
      expect(reached).toEqual([]);
      await act(async () => handOver('typed'));
      // The choice is kept right after the keys are let go.
      await eventually(() => expect(host.remembered).toBe(1));
      press('z');
      expect(reached).toEqual(['z']);
    } finally {
      document.removeEventListener('keydown', underneath);
    }
  });

  it('Escape held closes the palette and gives the front back', async () => {
    let opened!: Promise<void>;
    act(() => {
      opened = onPaletteOpen(sink);
    });
    press('g');
    press('Escape');
    await act(() => opened);
    await eventually(() => expect(host.native.hideWindow).toHaveBeenCalledWith(true));
    expect(desktopState.paletteOpen).toBe(false);
  });
});
