import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { ENGLISH } from '../i18n';
import { mergeDesktopWording } from '../i18n/wording';
import { eventually, tick } from '../test-support/wait';

interface HostHotkey {
  raw: string;
  registered: boolean;
  refuse: Map<string, string>;
}

const host = vi.hoisted(() => {
  const state = { raw: 'Cmd+Shift+Digit2', registered: true, refuse: new Map<string, string>() } as HostHotkey;
  const label = (raw: string) => `label(${raw})`;
  return {
    state,
    native: {
      settings: vi.fn(async () => ({
        hotkey: label(state.raw),
        hotkeyRaw: state.raw,
        hotkeyDefault: 'Cmd+Shift+Digit2',
        hotkeyRegistered: state.registered,
      })),
      setHotkey: vi.fn(async (raw: string) => {
        const refusal = state.refuse.get(raw);
        if (refusal) throw refusal;
        state.raw = raw;
        state.registered = true;
        return label(raw);
      }),
      pauseHotkey: vi.fn(async (_paused: boolean) => null),
      log: vi.fn(async (_message: string) => null),
    },
  };
});

vi.mock('../native', async (original) => ({ ...(await original<typeof import('../native')>()), native: host.native }));

mergeDesktopWording('en', ENGLISH as Record<string, string>);
const { applyStoredHotkey, hotkeyFromKeyEvent, shortcutContainer, showShortcutScreen } = await import('./shortcut');
const { trackSuperKey } = await import('./keys');

let store: FakeHost;

beforeEach(async () => {
  host.state.raw = 'Cmd+Shift+Digit2';
  host.state.registered = true;
  host.state.refuse.clear();
  for (const fn of Object.values(host.native)) fn.mockClear();
  store = await installFakeHost({});
  document.body.appendChild(shortcutContainer!);
});

afterEach(() => {
  act(() => render(null, shortcutContainer!));
});

const q = (id: string) => shortcutContainer!.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const label = () => q('shortcut-label')!.textContent;
const errors = () =>
  [...shortcutContainer!.querySelectorAll('[data-testid="shortcut-error"]')].map((e) => e.textContent);
const press = (init: KeyboardEventInit, type = 'keydown') =>
  act(() => void document.body.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init })));

async function open() {
  await act(() => showShortcutScreen());
  await eventually(() => expect(label()).toMatch(/^label\(/));
}

async function record() {
  await act(() => q('shortcut-record')!.click());
  expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(true);
  expect(label()).toBe('…');
}

describe('hotkeyFromKeyEvent', () => {
  const ev = (init: KeyboardEventInit) => new KeyboardEvent('keydown', init);
  it.each([
    [{ code: 'Digit2', metaKey: true, shiftKey: true }, 'Cmd+Shift+Digit2'],
    [{ code: 'KeyK', ctrlKey: true, altKey: true }, 'Ctrl+Alt+KeyK'],
    [
      { code: 'BracketLeft', shiftKey: true, altKey: true, ctrlKey: true, metaKey: true },
      'Cmd+Ctrl+Alt+Shift+BracketLeft',
    ],
    [{ code: 'F5' }, 'F5'],
    [{ code: 'ShiftLeft', shiftKey: true }, null],
    [{ code: 'OSLeft' }, null],
    [{ code: 'MetaRight', metaKey: true }, null],
    [{ code: 'CapsLock' }, null],
    [{ code: '' }, null],
  ])('%j → %s', (init, text) => expect(hotkeyFromKeyEvent(ev(init))).toBe(text));

  it('Super held counts as Cmd', () => {
    const superKey = trackSuperKey();
    try {
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'OSRight' }));
      expect(hotkeyFromKeyEvent(ev({ code: 'Digit2', shiftKey: true }), superKey)).toBe('Cmd+Shift+Digit2');
      window.dispatchEvent(new KeyboardEvent('keyup', { code: 'OSRight' }));
      expect(hotkeyFromKeyEvent(ev({ code: 'Digit2', shiftKey: true }), superKey)).toBe('Shift+Digit2');
    } finally {
      superKey.stop();
    }
  });
});

describe('applyStoredHotkey', () => {
  it('applies the stored shortcut', async () => {
    store.data.local.desktop_hotkey = 'Ctrl+Alt+KeyK';
    await applyStoredHotkey();
    expect(host.native.setHotkey).toHaveBeenCalledWith('Ctrl+Alt+KeyK');
  });

  it.each([[undefined], [''], [42]])('nothing stored (%j): nothing asked', async (value) => {
    if (value !== undefined) store.data.local.desktop_hotkey = value;
    await applyStoredHotkey();
    expect(host.native.setHotkey).not.toHaveBeenCalled();
  });

  it('a refusal is logged and the start-up shortcut stays', async () => {
    store.data.local.desktop_hotkey = 'Ctrl+Alt+KeyT';
    host.state.refuse.set('Ctrl+Alt+KeyT', 'desktop.ui.hotkey.taken');
    await applyStoredHotkey();
    expect(host.native.log).toHaveBeenCalledWith('stored hotkey Ctrl+Alt+KeyT not applied: desktop.ui.hotkey.taken');
    expect(host.state.raw).toBe('Cmd+Shift+Digit2');
  });
});

describe('the shortcut screen', () => {
  it('shows the current shortcut and the hint', async () => {
    await open();
    expect(label()).toBe('label(Cmd+Shift+Digit2)');
    expect(shortcutContainer!.textContent).toContain('Keyboard shortcut');
    expect(shortcutContainer!.textContent).toContain(ENGLISH['desktop.ui.shortcut.hint']);
    expect(q('shortcut-reset')).toBeNull();
    expect(errors()).toEqual([]);
  });

  it('records Super+Shift+2 as Cmd+Shift+Digit2, stores it and resumes the shortcut', async () => {
    host.state.raw = 'Ctrl+Alt+KeyK';
    await open();
    expect(q('shortcut-reset')).not.toBeNull();
    await record();
    expect(shortcutContainer!.textContent).toContain(
      'Press the new shortcut. Esc cancels; Backspace goes back to Shift+Super+2.',
    );
    expect(q('shortcut-reset')).toBeNull();
    await press({ key: 'Meta', code: 'OSLeft' });
    await press({ key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    expect(host.native.setHotkey).not.toHaveBeenCalled();
    await press({ key: '@', code: 'Digit2', shiftKey: true });
    await eventually(() => {
      expect(host.native.setHotkey).toHaveBeenCalledWith('Cmd+Shift+Digit2');
      expect(store.data.local.desktop_hotkey).toBe('Cmd+Shift+Digit2');
      expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(false);
    });
    expect(label()).toBe('label(Cmd+Shift+Digit2)');
    expect(q('shortcut-reset')).toBeNull();
  });

  it('Escape stops recording and changes nothing', async () => {
    await open();
    await record();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true });
    await act(() => void document.body.dispatchEvent(escape));
    // The recording ends by resuming the shortcut; nothing was set before that.
    await eventually(() => expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(false));
    expect(escape.defaultPrevented).toBe(true);
    expect(host.native.setHotkey).not.toHaveBeenCalled();
    expect(label()).toBe('label(Cmd+Shift+Digit2)');
    // The screen stays: Escape only ended the recording.
    expect(q('shortcut-screen')).not.toBeNull();
  });

  it.each([
    ['Backspace', { key: 'Backspace', code: 'Backspace' }],
    ['Delete', { key: 'Delete', code: 'Delete' }],
  ])('%s goes back to the default', async (_, init) => {
    host.state.raw = 'Ctrl+Alt+KeyK';
    await open();
    await record();
    await press(init);
    await eventually(() => {
      expect(host.native.setHotkey).toHaveBeenCalledWith('Cmd+Shift+Digit2');
      expect(store.data.local.desktop_hotkey).toBe('Cmd+Shift+Digit2');
    });
    expect(q('shortcut-reset')).toBeNull();
  });

  it('Ctrl+Backspace is a shortcut like any other', async () => {
    await open();
    await record();
    await press({ key: 'Backspace', code: 'Backspace', ctrlKey: true, altKey: true });
    await eventually(() => expect(host.native.setHotkey).toHaveBeenCalledWith('Ctrl+Alt+Backspace'));
  });

  it('the reset button applies the default', async () => {
    host.state.raw = 'Ctrl+Alt+KeyK';
    await open();
    await act(() => q('shortcut-reset')!.click());
    await eventually(() => {
      expect(host.native.setHotkey).toHaveBeenCalledWith('Cmd+Shift+Digit2');
      expect(label()).toBe('label(Cmd+Shift+Digit2)');
    });
  });

  it('a refused shortcut shows its message, is not stored, and the old one comes back', async () => {
    host.state.refuse.set('Ctrl+Alt+KeyT', 'desktop.ui.hotkey.taken');
    await open();
    await record();
    await press({ key: 't', code: 'KeyT', ctrlKey: true, altKey: true });
    await eventually(() => {
      expect(host.native.setHotkey).toHaveBeenCalledWith('Ctrl+Alt+KeyT');
      expect(errors()).toEqual(['That shortcut is taken by the desktop or another app.']);
    });
    expect(q('shortcut-screen')!.querySelector('[data-tone="warn"]')).not.toBeNull();
    expect(store.data.local.desktop_hotkey).toBeUndefined();
    expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(false);
    expect(label()).toBe('label(Cmd+Shift+Digit2)');
  });

  it('a plain text failure shows unchanged', async () => {
    host.state.refuse.set('Alt+F13', 'Not a shortcut: unknown key F13');
    await open();
    await record();
    await press({ key: 'F13', code: 'F13', altKey: true });
    await eventually(() => expect(errors()).toEqual(['Not a shortcut: unknown key F13']));
  });

  it('after a failure the host says whether a shortcut is registered at all', async () => {
    host.state.refuse.set('Ctrl+Alt+KeyT', 'desktop.ui.hotkey.taken');
    host.native.pauseHotkey.mockImplementation(async (paused: boolean) => {
      // The old shortcut could not be had back.
      if (!paused) host.state.registered = false;
      return null;
    });
    try {
      await open();
      await record();
      await press({ key: 't', code: 'KeyT', ctrlKey: true, altKey: true });
      await eventually(() =>
        expect(errors()).toEqual([
          'That shortcut is taken by the desktop or another app.',
          'The system did not give this shortcut to Velotide. Another app may be using it. Choose another one.',
        ]),
      );
    } finally {
      host.native.pauseHotkey.mockImplementation(async () => null);
    }
  });

  it('an unregistered shortcut at opening shows the notice', async () => {
    host.state.registered = false;
    await open();
    await eventually(() =>
      expect(errors()).toEqual([
        'The system did not give this shortcut to Velotide. Another app may be using it. Choose another one.',
      ]),
    );
  });

  it('leaving the screen resumes the shortcut; keys no longer go to it', async () => {
    await open();
    await record();
    await act(() => shortcutContainer!.querySelector<HTMLButtonElement>('[data-ui="header"] button')!.click());
    expect(q('shortcut-screen')).toBeNull();
    expect(host.native.pauseHotkey).toHaveBeenLastCalledWith(false);
    // Nothing listens for keys any more: the press is handled when dispatched.
    await press({ key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    await tick();
    expect(host.native.setHotkey).not.toHaveBeenCalled();
  });
});
