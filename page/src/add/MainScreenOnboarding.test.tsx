import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { installChromeShim, type AreaName, type StorageBridge } from '../compat/chrome';
import { SITE_ORIGIN } from '../config';
import { ENGLISH, translate } from '../i18n';
import { resetFeedback } from '../ui/feedback';
import { eventually } from '../test-support/wait';

// The clock check would reach the network; the screen only needs its answers.
vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));

const scanner = vi.hoisted(() => ({ showScanner: vi.fn(async (_mode: string) => undefined) }));
vi.mock('../shell/scanner', () => ({ showScanner: scanner.showScanner }));

const { MainScreen } = await import('../main/MainScreen');

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';

let root: HTMLElement;
let data: Record<AreaName, Record<string, unknown>>;
let notify: (area: AreaName, changes: Record<string, { oldValue?: unknown; newValue?: unknown }>) => void;
let messages: Array<(m: unknown) => void>;
let captures: number;

const $ = <T extends Element = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`);
const card = (id: string) => root.querySelector<HTMLElement>(`[data-testid="onboarding-card"][data-path="${id}"]`)!;
const title = () => root.querySelector('header h1')!.textContent;
const click = (el: HTMLElement | null) => act(() => el!.click());
const copy = <T,>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// A store whose writes are announced, as the host's are.
async function mount(local: Record<string, unknown>) {
  data = { local: copy({ [ACCOUNTS_REV_KEY]: 1, ...local }), sync: {}, session: {} };
  const bridge: StorageBridge = {
    get: async (area, keys) =>
      copy(
        keys === null
          ? data[area]
          : Object.fromEntries(keys.filter((k) => k in data[area]).map((k) => [k, data[area][k]])),
      ),
    set: async (area, items) => {
      const changes = Object.fromEntries(
        Object.entries(items).map(([k, v]) => [k, { oldValue: data[area][k], newValue: copy(v) }]),
      );
      Object.assign(data[area], copy(items));
      notify(area, changes);
      return null;
    },
    remove: async (area, keys) => {
      for (const k of keys) delete data[area][k];
      return null;
    },
    subscribe: async (listener) => {
      notify = listener;
      return () => {};
    },
  };
  setLocalStore(chromeLocalStore);
  const chrome = (await installChromeShim(bridge, { version: 'test' })) as Record<string, any>;
  messages = [];
  chrome.runtime.onMessage = {
    addListener: (l: (m: unknown) => void) => messages.push(l),
    removeListener: (l: (m: unknown) => void) => messages.splice(messages.indexOf(l), 1),
  };
  captures = 0;
  chrome.windows = { getLastFocused: async () => ({ id: 1 }) };
  chrome.tabs = {
    captureVisibleTab: (_id: unknown, _options: unknown, callback: (url: string) => void) => {
      captures += 1;
      callback('');
    },
  };
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<MainScreen />, root));
  await eventually(() => expect($('app-root')?.getAttribute('data-ready')).toBe('true'));
}

// The listeners set their state at once; act draws it.
function post(message: unknown) {
  for (const l of [...messages]) act(() => l(message));
}

function type(id: string, text: string) {
  const el = $<HTMLInputElement>(id)!;
  act(() => {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  resetFeedback();
  scanner.showScanner.mockClear();
  // Failed captures and unavailable screens are logged; their messages are checked on screen.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  resetFeedback();
  vi.restoreAllMocks();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('the guide on the main screen', () => {
  it('shows in place of an empty list, under the app title, without the add button', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    expect($('list-empty')!.querySelector('[data-testid="onboarding-guide"]')).not.toBeNull();
    expect(title()).toBe(translate('en', 'app.title'));
    expect($('guide-back')).toBeNull();
    expect($('add-account-button')).toBeNull();
  });

  it('does not show while there are accounts', async () => {
    await mount({ [ACCOUNTS_KEY]: [account('a', A)] });
    expect($('onboarding-guide')).toBeNull();
    expect($('account-list')).not.toBeNull();
  });

  it('titles the header with the open path and its back button leaves the path, focus back on its card', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click(card('ga'));
    expect($('onboarding-path')!.dataset.path).toBe('ga');
    expect(title()).toBe(ENGLISH['onboarding.ga.label']);
    click($('guide-back'));
    expect($('onboarding-path')).toBeNull();
    expect(title()).toBe(translate('en', 'app.title'));
    expect($('guide-back')).toBeNull();
    expect(document.activeElement).toBe(card('ga'));
  });

  it('the settings page takes the header over an open path and gives it back', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click($('onboarding-asked'));
    click($('settings-button'));
    expect(title()).toBe(translate('en', 'header.settings'));
    click($('settings-back'));
    expect(title()).toBe(ENGLISH['onboarding.asked.label']);
  });

  it('closes an open path when the list gets accounts, and does not reopen it when they go', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click(card('move'));
    expect(title()).toBe(ENGLISH['onboarding.move.label']);
    // Written elsewhere (the palette, a restore): only the storage change tells.
    await (globalThis as any).chrome.storage.local.set({ [ACCOUNTS_KEY]: [account('a', A)], [ACCOUNTS_REV_KEY]: 2 });
    await eventually(() => expect($('account-list')).not.toBeNull());
    expect($('onboarding-guide')).toBeNull();
    expect($('onboarding-path')).toBeNull();
    expect(title()).toBe(translate('en', 'app.title'));
    expect($('guide-back')).toBeNull();
    await (globalThis as any).chrome.storage.local.set({ [ACCOUNTS_KEY]: [], [ACCOUNTS_REV_KEY]: 3 });
    await eventually(() => expect($('onboarding-guide')).not.toBeNull());
    expect($('onboarding-path')).toBeNull();
  });

  it("the start's guide stands still (it is the first picture); a guide that comes back later comes in", async () => {
    const entering = () =>
      [...root.querySelectorAll('[data-testid="onboarding-card"]')].map((c) =>
        c.parentElement!.classList.contains('anim-sheet'),
      );
    await mount({ [ACCOUNTS_KEY]: [] });
    expect(entering()).toEqual([false, false, false, false]);
    await (globalThis as any).chrome.storage.local.set({ [ACCOUNTS_KEY]: [account('a', A)], [ACCOUNTS_REV_KEY]: 2 });
    await eventually(() => expect($('onboarding-guide')).toBeNull());
    await (globalThis as any).chrome.storage.local.set({ [ACCOUNTS_KEY]: [], [ACCOUNTS_REV_KEY]: 3 });
    await eventually(() => expect(entering()).toEqual([true, true, true, true]));
  });

  it('"I have a secret key" opens the add sheet on its manual tab; the typed account replaces the guide', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click(card('manual'));
    expect($('add-manual-panel')).not.toBeNull();
    expect(captures).toBe(0);
    type('add-name', 'octo');
    type('add-secret', B);
    await act(async () => void $('add-submit')!.click());
    await eventually(() => expect(root.querySelectorAll('[data-testid="account-row"]')).toHaveLength(1));
    expect($('add-account-dialog')).toBeNull();
    expect((data.local[ACCOUNTS_KEY] as AccountRecord[]).map((a) => a.secret)).toEqual([B]);
    expect($('onboarding-guide')).toBeNull();
    expect(root.querySelectorAll('[data-testid="account-row"]')).toHaveLength(1);
  });

  it.each([
    ['the scan button', () => click($('onboarding-scan-page'))],
    ['the main button of a path', () => (click(card('new')), click($('onboarding-main')))],
  ])('%s opens the sheet on its QR tab and scans the screen at once', async (_what, act) => {
    await mount({ [ACCOUNTS_KEY]: [] });
    act();
    // A capture that gave nothing says so in the sheet.
    await eventually(() => expect($('add-error')).not.toBeNull());
    expect($('add-qr-panel')).not.toBeNull();
    expect(captures).toBe(1);
  });

  it('the add button opens the sheet without a scan, after a scan from the guide', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click($('onboarding-scan-page'));
    await eventually(() => expect($('add-error')).not.toBeNull());
    click(root.querySelector<HTMLElement>('[data-testid="add-account-dialog"] [data-ui="header"] button'));
    await (globalThis as any).chrome.storage.local.set({ [ACCOUNTS_KEY]: [account('a', A)], [ACCOUNTS_REV_KEY]: 2 });
    await eventually(() => expect($('add-account-button')).not.toBeNull());
    click($('add-account-button'));
    await eventually(() => expect($('add-qr-panel')).not.toBeNull());
    // A scan asked for now is the second: the sheet made none of its own.
    expect($('add-error')).toBeNull();
    click($('add-scan-screen'));
    await eventually(() => expect($('add-error')).not.toBeNull());
    expect(captures).toBe(2);
  });

  it.each([
    [null, true],
    ['github.com', true],
    [new URL(SITE_ORIGIN).hostname, false],
    [`www.${new URL(SITE_ORIGIN).hostname}`, false],
    ['', true],
  ])('with the site %j in front, the scan button shows: %s', async (site, shown) => {
    await mount({ [ACCOUNTS_KEY]: [] });
    if (site !== null) post({ type: 'popout-site', site });
    expect($('onboarding-scan-page') !== null).toBe(shown);
  });

  it.each([
    ['camera', () => (click(card('ga')), click($('onboarding-main')))],
    ['image', () => (click(card('ga')), click($('onboarding-image')))],
  ])('opens the scanner in %s mode', async (mode, act) => {
    await mount({ [ACCOUNTS_KEY]: [] });
    act();
    await eventually(() => expect(scanner.showScanner.mock.calls).toEqual([[mode]]));
  });

  const links = [A, B, 'MFRGGZDFMZTWQ2LK']
    .map((secret, i) => `otpauth://totp/Site:user${i}?secret=${secret}&issuer=Site`)
    .join('\n');
  const stored = () => (data.local[ACCOUNTS_KEY] as AccountRecord[]) ?? [];
  const answerPrompt = async (text: string) => {
    const field = document.querySelector<HTMLTextAreaElement | HTMLInputElement>(
      '[data-testid="dialog"] textarea, [data-testid="dialog"] input',
    )!;
    act(() => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const buttons = document.querySelectorAll<HTMLButtonElement>('[data-testid="dialog"] button');
    click(buttons[buttons.length - 1]);
  };
  const askedToPaste = () =>
    eventually(() =>
      expect(document.querySelector('[data-testid="dialog"]')?.textContent).toContain('Paste otpauth:// links'),
    );

  it('paste: three links become three accounts, with a success toast', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click(card('move'));
    click($('onboarding-paste'));
    await askedToPaste();
    await answerPrompt(links);
    await eventually(() => expect(document.body.textContent).toContain('3 accounts added.'));
    expect(stored().map((a) => a.name)).toEqual(['user0', 'user1', 'user2']);
    expect(document.querySelector('[data-testid="toast"]')!.getAttribute('data-kind')).toBe('success');
  });

  it('paste: a cancelled dialog imports nothing and says nothing', async () => {
    await mount({ [ACCOUNTS_KEY]: [] });
    click(card('move'));
    click($('onboarding-paste'));
    await askedToPaste();
    click(document.querySelector<HTMLButtonElement>('[data-testid="dialog"] button')!);
    await eventually(() => expect(document.querySelector('[data-testid="dialog"]')).toBeNull());
    expect(stored()).toEqual([]);
    // Pasted links afterwards are the one import and the one toast.
    click($('onboarding-paste'));
    await askedToPaste();
    await answerPrompt(links);
    await eventually(() => expect(document.body.textContent).toContain('3 accounts added.'));
    expect(stored()).toHaveLength(3);
    expect(document.querySelectorAll('[data-testid="toast"]')).toHaveLength(1);
  });

  it('import: opens the file chooser; the chosen file is imported', async () => {
    const opened = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      const file = new File(
        [JSON.stringify({ services: [{ name: 'Site', secret: A, otp: { account: 'me', tokenType: 'TOTP' } }] })],
        'x.2fas',
      );
      Object.defineProperty(this, 'files', { value: [file], configurable: true });
      this.dispatchEvent(new Event('change'));
    });
    try {
      await mount({ [ACCOUNTS_KEY]: [] });
      click(card('move'));
      click($('onboarding-main'));
      await eventually(() => expect(document.body.textContent).toContain('1 account added.'));
      expect(opened).toHaveBeenCalledTimes(1);
      expect(document.querySelector<HTMLInputElement>('[data-testid="import-file-input"]')!.accept).toBe(
        'application/json,text/plain,image/*,.maFile,.2fas,.xml',
      );
      expect(stored().map((a) => [a.name, a.secret])).toEqual([['me', A]]);
    } finally {
      opened.mockRestore();
    }
  });
});
