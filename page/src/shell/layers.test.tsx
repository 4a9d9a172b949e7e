import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, fakeVault, installFakeHost } from '../test-support/fake-host';
import { setVaultCrypto, setVaultSession } from '../accounts/vault-port';
import { ENGLISH } from '../i18n';
import { mergeDesktopWording } from '../i18n/wording';
import { desktopState, resetDesktopState } from './state';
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
    hideWindow: vi.fn(async (_restore: boolean) => null),
    focusWindow: vi.fn(async () => null),
    pauseHotkey: vi.fn(async (_paused: boolean) => null),
    setHotkey: vi.fn(async (_raw: string) => 'Shift+Super+2'),
    log: vi.fn(async (_message: string) => null),
  },
  // Whether the vault was still open when each choice was stored.
  remembered: [] as boolean[],
}));

vi.mock('../native', async (original) => ({ ...(await original<typeof import('../native')>()), native: host.native }));
vi.mock('../compat/chrome', async (original) => ({
  ...(await original<typeof import('../compat/chrome')>()),
  postRuntimeMessage: () => {},
}));
vi.mock('../vault/device-unlock/device-unlock', () => ({ tryTouchIdUnlock: async () => {} }));
vi.mock('../palette/suggest', async (original) => ({
  ...(await original<typeof import('../palette/suggest')>()),
  appSuggestion: async () => ({ primary: null, others: null }),
  rememberAppChoice: async () => {
    await new Promise((r) => setTimeout(r, 30));
    const { peekMasterKey } = await import('../vault/session');
    host.remembered.push((await peekMasterKey()) !== null);
  },
}));

mergeDesktopWording('en', ENGLISH as Record<string, string>);
const { closePalette, onPaletteOpen, openPalette, paletteContainer, pickAccount } = await import('../palette/palette');
const session = await import('../vault/session');
const { focusUnlockField, PALETTE_LAYER, screensAside, syncScreenLayers, UNLOCK_FIELD_ID } = await import('./layers');
const { shortcutContainer, showShortcutScreen } = await import('../palette/shortcut');
const { moveContainer } = await import('../import/move/move');
const { scannerContainer } = await import('./scanner');
const { DEVICE_UNLOCK_LAYER } = await import('../vault/device-unlock/screen');

const ACCOUNTS = [
  account('gh', 'JBSWY3DPEHPK3PXP', { issuer: 'GitHub' }),
  account('sl', 'GEZDGNBVGY3TQOJQ', { issuer: 'Slack' }),
];
const containers = () => [paletteContainer!, shortcutContainer!, moveContainer!, scannerContainer!];

const palette = () => paletteContainer!.querySelector<HTMLElement>('[data-testid="palette"]');
const shown = (c: HTMLElement) => !c.hidden && c.isConnected;
const search = () => paletteContainer!.querySelector<HTMLInputElement>('input[type="search"]');
const recordButton = () => shortcutContainer!.querySelector<HTMLElement>('[data-testid="shortcut-record"]');

// A screen of the move kind: a full-window layer with a field that has the focus.
function moveScreenWithField(): HTMLInputElement {
  render(
    <div style={{ position: 'fixed', inset: 0, zIndex: 2147483000 }} data-testid="move-screen">
      <input data-testid="move-password" type="password" />
    </div>,
    moveContainer!,
  );
  const field = moveContainer!.querySelector('input')!;
  field.focus();
  return field;
}

beforeEach(async () => {
  resetDesktopState();
  syncScreenLayers();
  setVaultSession(null);
  setVaultCrypto(null);
  for (const fn of Object.values(host.native)) fn.mockClear();
  host.remembered.length = 0;
  await installFakeHost({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1 });
  for (const c of containers()) document.body.appendChild(c);
});

afterEach(() => {
  act(() => closePalette());
  resetDesktopState();
  syncScreenLayers();
  for (const c of [shortcutContainer!, moveContainer!]) act(() => render(null, c));
  document.getElementById(UNLOCK_FIELD_ID)?.remove();
});

describe('the palette over the full-window screens', () => {
  it('is the top layer of the page, above the in-window Touch ID screen and the move and scanner layers', () => {
    expect(PALETTE_LAYER).toBeGreaterThan(DEVICE_UNLOCK_LAYER);
    expect(PALETTE_LAYER).toBeGreaterThan(2147483000);
    expect(PALETTE_LAYER).toBeLessThanOrEqual(2147483647);
  });

  it.each([
    ['the shortcut screen', 'shortcut'],
    ['the move screen', 'move'],
  ])(
    'opened over %s: the screen is set aside while it shows, and comes back as it was, focus included',
    async (_name, which) => {
      let focused: HTMLElement;
      if (which === 'shortcut') {
        await act(() => showShortcutScreen());
        await eventually(() => expect(recordButton()).not.toBeNull());
        focused = recordButton()!;
        focused.focus();
      } else {
        focused = moveScreenWithField();
      }
      const screen = which === 'shortcut' ? shortcutContainer! : moveContainer!;
      expect(document.activeElement).toBe(focused);

      await act(() => onPaletteOpen(null));
      await eventually(() => {
        expect(search()).not.toBeNull();
        expect(document.activeElement).toBe(search());
      });
      expect(palette()!.style.zIndex).toBe(String(PALETTE_LAYER));
      expect(shown(screen)).toBe(false);
      expect(shown(scannerContainer!)).toBe(false);

      act(() => closePalette());
      expect(palette()).toBeNull();
      expect(shown(screen)).toBe(true);
      expect(screen.firstElementChild).not.toBeNull();
      expect(document.activeElement).toBe(focused);
    },
  );

  it('a shortcut screen that records stops recording when the palette takes the keys, and gives the shortcut back', async () => {
    await act(() => showShortcutScreen());
    await eventually(() => expect(recordButton()).not.toBeNull());
    await act(() => recordButton()!.click());
    expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(true);

    await act(() => openPalette());
    await eventually(() => {
      expect(search()).not.toBeNull();
      expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(false);
    });
    // A key that the recording would have taken as the new shortcut reaches the palette.
    const g = new KeyboardEvent('keydown', { key: 'g', code: 'KeyG', bubbles: true, cancelable: true });
    act(() => void search()!.dispatchEvent(g));
    expect(g.defaultPrevented).toBe(false);
    expect(host.native.setHotkey).not.toHaveBeenCalled();

    act(() => closePalette());
    await eventually(() =>
      expect(shortcutContainer!.querySelector('[data-testid="shortcut-label"]')?.textContent).toBe('Shift+Super+2'),
    );
    expect(host.native.setHotkey).not.toHaveBeenCalled();
  });

  it('waiting for an unlock, the screens stay aside so the unlock screen shows; dropping the wait brings them back', async () => {
    moveScreenWithField();
    let unlocked = false;
    const vault = fakeVault({ vaultId: 'v1', locked: () => !unlocked });
    await installFakeHost({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1, vault_meta: vault.meta });
    setVaultCrypto(vault.crypto);
    setVaultSession({ isUnlocked: async () => unlocked });
    await act(() => onPaletteOpen(null));
    await eventually(() => expect(desktopState.paletteWanted).toBe(true));
    expect(palette()).toBeNull();
    expect(screensAside()).toBe(true);
    expect(shown(moveContainer!)).toBe(false);

    desktopState.paletteWanted = false;
    act(() => closePalette());
    expect(shown(moveContainer!)).toBe(true);
  });
});

describe('the unlock field while the palette waits', () => {
  function unlockField(): HTMLInputElement {
    const field = document.createElement('input');
    field.id = UNLOCK_FIELD_ID;
    field.type = 'password';
    return field;
  }

  it('takes the focus at once when the locked screen is already drawn', async () => {
    document.body.appendChild(unlockField());
    const vault = fakeVault({ vaultId: 'v1', locked: () => true });
    await installFakeHost({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1, vault_meta: vault.meta });
    setVaultCrypto(vault.crypto);
    setVaultSession({ isUnlocked: async () => false });
    expect(document.activeElement).toBe(document.body);
    await act(() => onPaletteOpen(null));
    expect(desktopState.paletteWanted).toBe(true);
    expect(document.activeElement).toBe(document.getElementById(UNLOCK_FIELD_ID));
  });

  it('takes it as soon as the locked screen draws the field', async () => {
    desktopState.paletteWanted = true;
    const taken = focusUnlockField(2000);
    await new Promise((r) => setTimeout(r, 20));
    const field = unlockField();
    document.body.appendChild(field);
    expect(await taken).toBe(true);
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ['the palette no longer waits', () => void (desktopState.paletteWanted = false), 2000],
    ['the field does not come in time', () => {}, 50],
  ])('leaves the focus alone when %s', async (_case, meanwhile, limit) => {
    desktopState.paletteWanted = true;
    const taken = focusUnlockField(limit);
    meanwhile();
    await new Promise((r) => setTimeout(r, 80));
    const field = unlockField();
    document.body.appendChild(field);
    expect(await taken).toBe(false);
    expect(document.activeElement).not.toBe(field);
  });
});

describe('a pick with "lock every time the window closes"', () => {
  it('the window hidden to type the code locks the vault only once the code is typed and the choice kept', async () => {
    await installFakeHost({ velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1, vault_autolock_minutes: 0 });
    setVaultSession({ lockOnHide: session.lockOnHide, holdHideLock: session.holdHideLock });
    await session.startSession(new Uint8Array(32).fill(3));
    let hidden: Promise<void> | null = null;
    let openWhileTyping = false;
    // The host hides the window (and the shell locks on its event) before it types.
    host.native.insertCode.mockImplementationOnce(async () => {
      hidden = session.lockOnHide();
      await new Promise((r) => setTimeout(r, 20));
      openWhileTyping = (await session.peekMasterKey()) !== null;
      return 'typed';
    });
    await act(() => openPalette());
    await eventually(() => expect(palette()).not.toBeNull());
    await act(() => pickAccount(ACCOUNTS[0] as never, false, null));
    expect(host.native.insertCode).toHaveBeenCalledTimes(1);
    expect(openWhileTyping).toBe(true);
    expect(host.remembered).toEqual([true]);
    await hidden;
    expect(await session.peekMasterKey()).toBeNull();
  });
});
