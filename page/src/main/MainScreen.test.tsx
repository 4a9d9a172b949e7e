import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountRecord } from './records';
import { eventually, tick } from '../test-support/wait';

// The clock check would reach the network; the screen only needs its answers.
vi.mock('../codes/time-sync', () => import('../test-support/time-sync-stub'));
// Counts the list reads; each still reads the store.
const listReads = vi.hoisted(() => ({ count: 0 }));
vi.mock('./accounts-source', async (original) => {
  const real = await original<typeof import('./accounts-source')>();
  return {
    ...real,
    listAccounts: () => {
      listReads.count++;
      return real.listAccounts();
    },
  };
});

const { AccountListPane, MainScreen, showSuggestedBlock, isPrintableKey, useAccountList } =
  await import('./MainScreen');

// Without these properties the UI framework would listen under the wrong event names.
for (const name of ['ondragstart', 'ondragover', 'ondrop', 'ondragleave', 'ondragend']) {
  if (!(name in HTMLElement.prototype))
    Object.defineProperty(HTMLElement.prototype, name, { value: null, writable: true });
}

function acct(i: number, extra: Partial<AccountRecord> = {}): AccountRecord {
  return {
    id: `a${i}`,
    issuer: `Service ${i}`,
    name: `user${i}`,
    // Distinct secrets: the store keeps one account per secret.
    secret: `JBSWY3DPEHPK3P${'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[i % 26]}${'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[Math.floor(i / 26) % 26]}`,
    algorithm: 'SHA1',
    digits: 6,
    period: 30,
    createdAt: i,
    ...extra,
  };
}

type Listener = (changes: Record<string, { newValue?: unknown }>, area: string) => void;
function installChrome(local: Record<string, unknown>) {
  const listeners: Listener[] = [];
  const areaOf = (data: Record<string, unknown>) => ({
    async get(keys: string | string[] | null) {
      const list = keys === null ? Object.keys(data) : Array.isArray(keys) ? keys : [keys];
      return Object.fromEntries(list.filter((k) => k in data).map((k) => [k, structuredClone(data[k])]));
    },
    async set(items: Record<string, unknown>) {
      Object.assign(data, structuredClone(items));
      const changes = Object.fromEntries(Object.entries(items).map(([k, v]) => [k, { newValue: v }]));
      for (const l of listeners) l(changes, 'local');
    },
    async remove(keys: string | string[]) {
      for (const k of Array.isArray(keys) ? keys : [keys]) delete data[k];
    },
  });
  (globalThis as { chrome?: unknown }).chrome = {
    storage: {
      local: areaOf(local),
      session: areaOf({}),
      onChanged: {
        addListener: (l: Listener) => listeners.push(l),
        removeListener: (l: Listener) => listeners.splice(listeners.indexOf(l), 1),
      },
    },
    runtime: { onMessage: { addListener() {}, removeListener() {} } },
  };
}

const prefs = {
  language: 'en',
  darkMode: false,
  uiStyle: 'classic' as const,
  viewMode: 'normal' as const,
  sortOrder: 'manual' as const,
  showAvatars: false,
  suggestions: true,
  popupSize: 'medium' as const,
};

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const pane = (count: number, extra: Partial<Parameters<typeof AccountListPane>[0]> = {}) => {
  const accounts = Array.from({ length: count }, (_, i) => acct(i));
  return (
    <AccountListPane
      view="list"
      accounts={accounts}
      totalCount={count}
      prefs={prefs}
      query=""
      group={null}
      suggestedId="a2"
      currentSite="example.com"
      heldCount={0}
      failed={false}
      onRetry={() => {}}
      onClearFilters={() => {}}
      onMenu={() => {}}
      {...extra}
    />
  );
};

describe('the Suggested block', () => {
  it('shows with 5 accounts, beside the chip on the row', () => {
    act(() => render(pane(5), host));
    const block = host.querySelector('[data-testid="suggested-block"]');
    expect(block).not.toBeNull();
    expect(block!.textContent).toContain('Suggested');
    expect(block!.textContent).toContain('example.com');
    const chipped = [...host.querySelectorAll('[data-testid="account-row"]')].filter(
      (r) => !r.closest('[data-testid="suggested-block"]') && r.textContent!.includes('Suggested'),
    );
    expect(chipped.map((r) => r.getAttribute('data-account-id'))).toEqual(['a2']);
  });

  it('does not show with 4 accounts: only the chip marks the account', () => {
    act(() => render(pane(4), host));
    expect(host.querySelector('[data-testid="suggested-block"]')).toBeNull();
    expect(host.querySelector('[data-account-id="a2"]')!.textContent).toContain('Suggested');
  });

  it('does not show while searching or filtering', () => {
    act(() => render(pane(6, { query: 'serv' }), host));
    expect(host.querySelector('[data-testid="suggested-block"]')).toBeNull();
    expect(showSuggestedBlock({ suggested: true, query: '', group: 'Work', selecting: false, total: 9 })).toBe(false);
    expect(showSuggestedBlock({ suggested: true, query: '', group: null, selecting: true, total: 9 })).toBe(false);
    expect(showSuggestedBlock({ suggested: true, query: '', group: null, selecting: false, total: 5 })).toBe(true);
  });
});

describe('isPrintableKey', () => {
  it.each([
    [{ key: 'a', ctrlKey: false, metaKey: false, altKey: false }, true],
    [{ key: 'é', ctrlKey: false, metaKey: false, altKey: false }, true],
    [{ key: 'a', ctrlKey: true, metaKey: false, altKey: false }, false],
    [{ key: 'a', ctrlKey: false, metaKey: true, altKey: false }, false],
    [{ key: 'a', ctrlKey: false, metaKey: false, altKey: true }, false],
    [{ key: 'Enter', ctrlKey: false, metaKey: false, altKey: false }, false],
    [{ key: 'ArrowDown', ctrlKey: false, metaKey: false, altKey: false }, false],
  ])('%j → %s', (e, expected) => {
    expect(isPrintableKey(e)).toBe(expected);
  });
});

describe('the main screen', () => {
  const writeText = vi.fn<(text: string) => Promise<void>>();
  beforeEach(() => {
    writeText.mockReset().mockResolvedValue();
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });

  async function mount(accounts: AccountRecord[], local: Record<string, unknown> = {}) {
    installChrome({ velotide_accounts: accounts, velotide_accounts_rev: 1, ...local });
    act(() => render(<MainScreen />, host));
    await eventually(() =>
      expect(host.querySelector('[data-testid="app-root"]')?.getAttribute('data-ready')).toBe('true'),
    );
  }
  const key = (target: EventTarget, k: string) =>
    act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));

  it('its first frame has the mirrored style and theme, before the local area answers', async () => {
    localStorage.setItem('uiStyle', 'apple');
    localStorage.setItem('darkModeMirror', '1');
    try {
      installChrome({ velotide_accounts: [], velotide_accounts_rev: 1 });
      act(() => render(<MainScreen />, host));
      const top = host.firstElementChild!;
      expect([...top.classList]).toEqual(expect.arrayContaining(['theme-apple', 'dark']));
      expect(document.documentElement.classList.contains('dark')).toBe(true);
      // The local area is the truth once it answers (here: nothing stored, so light classic).
      await eventually(() => {
        const now = host.firstElementChild!;
        expect(now.classList.contains('dark')).toBe(false);
        expect(now.classList.contains('theme-classic')).toBe(true);
      });
    } finally {
      localStorage.clear();
      document.documentElement.classList.remove('dark');
    }
  });

  it('counts the list as loading from the vault opening until its accounts are read', async () => {
    installChrome({ velotide_accounts: [acct(1), acct(2)], velotide_accounts_rev: 1 });
    // What each render of a screen using the list sees, as (loading, loaded, count).
    const seen: string[] = [];
    function Probe({ locked }: { locked: boolean }) {
      const list = useAccountList(locked);
      seen.push(`${list.loading} ${list.loaded} ${list.accounts.length}`);
      return null;
    }
    act(() => render(<Probe locked={true} />, host));
    await tick();
    seen.length = 0;
    act(() => render(<Probe locked={false} />, host));
    await eventually(() => expect(seen.at(-1)).toBe('false true 2'));
    // An empty list that is not loading would show the first-account guide.
    expect(seen.filter((s) => s === 'false false 0')).toEqual([]);
    expect(seen.at(-1)).toBe('false true 2');
  });

  describe('reloads join the list read under way', () => {
    // Each case: what happens while the first reload's read is under way, the
    // reads that make, the ids listed after, and what the first reload answers
    // (null when a change overtook its read); the later reloads answer the ids.
    type Reload = () => Promise<AccountRecord[] | null>;
    const cases: Array<{
      name: string;
      during: (reload: Reload) => Array<Promise<AccountRecord[] | null>>;
      reads: number;
      ids: string;
      first: string | null;
    }> = [
      { name: 'a second reload shares it', during: (reload) => [reload()], reads: 1, ids: 'a1 a2', first: 'a1 a2' },
      {
        name: 'a change starts a read of its own, which a later reload joins',
        during: (reload) => {
          void chrome().storage.local.set({ velotide_accounts: [acct(1), acct(2), acct(3)], velotide_accounts_rev: 2 });
          return [reload(), reload()];
        },
        reads: 2,
        ids: 'a1 a2 a3',
        first: null,
      },
    ];
    const chrome = () =>
      (
        globalThis as unknown as {
          chrome: { storage: { local: { set(items: Record<string, unknown>): Promise<void> } } };
        }
      ).chrome;
    it.each(cases)('$name', async ({ during, reads, ids, first: firstAnswer }) => {
      installChrome({ velotide_accounts: [acct(1), acct(2)], velotide_accounts_rev: 1 });
      let list!: ReturnType<typeof useAccountList>;
      function Probe() {
        list = useAccountList(false);
        return null;
      }
      act(() => render(<Probe />, host));
      await eventually(() => expect(list.loaded && !list.loading).toBe(true));
      listReads.count = 0;
      const first = list.reload();
      const later = during(list.reload);
      const answers = await Promise.all([first, ...later]);
      await eventually(() => expect(list.accounts.map((a) => a.id).join(' ')).toBe(ids));
      expect(listReads.count).toBe(reads);
      expect(answers.map((a) => a && a.map((x) => x.id).join(' '))).toEqual([firstAnswer, ...later.map(() => ids)]);
    });
  });

  it('lists every account and marks itself ready', async () => {
    await mount([acct(1), acct(2), acct(3)]);
    await eventually(() => expect(host.querySelectorAll('[data-testid="account-row"]')).toHaveLength(3));
    expect(host.querySelector('[data-testid="app-root"]')!.getAttribute('data-ready')).toBe('true');
  });

  // What the list pane shows above its first row, and where the clock warning is.
  const layout = () => {
    const pane = host.querySelector('[data-ui="list-pane"]')!;
    const firstRow = pane.querySelector('[data-testid="account-row"]')!;
    const above = [...pane.querySelectorAll('[data-testid], [data-ui="banner"]')]
      .filter((el) => el.compareDocumentPosition(firstRow) & Node.DOCUMENT_POSITION_FOLLOWING)
      .map((el) => el.getAttribute('data-testid') ?? el.getAttribute('data-ui'));
    const warning = host.querySelector('[data-testid="clock-warning"]');
    return {
      above,
      warningInPane: warning ? pane.contains(warning) : null,
      warningAfterPane: warning ? !!(pane.compareDocumentPosition(warning) & Node.DOCUMENT_POSITION_FOLLOWING) : null,
    };
  };

  it('a clock warning that comes after the screen has settled takes its place at the foot: the rows and the notice above them stay', async () => {
    const { timeSync } = await import('../codes/time-sync');
    let listener: ((result: unknown) => void) | null = null;
    let offset: number | null = null;
    const spies = [
      vi.spyOn(timeSync, 'subscribeClockCheck').mockImplementation(((l: (result: unknown) => void) => {
        listener = l;
        return () => {};
      }) as never),
      vi.spyOn(timeSync, 'clockWarningOffset').mockImplementation(() => Promise.resolve(offset)),
    ];
    try {
      await mount([acct(1), acct(2), acct(3), acct(4)]);
      const settled = layout();
      expect(settled.above).toContain('backup-reminder');
      offset = 300;
      act(() => listener!({ synced: false, confident: true, offsetMs: 300_000, offsetSeconds: 300 }));
      await eventually(() =>
        expect(host.querySelector('[data-testid="clock-warning"]')?.textContent).toContain('5 min'),
      );
      expect(layout()).toEqual({ above: settled.above, warningInPane: false, warningAfterPane: true });
    } finally {
      spies.forEach((s) => s.mockRestore());
    }
  });

  it('checks the clock only once the screen has settled, so its stored answer holds up none of the first reads', async () => {
    const { timeSync } = await import('../codes/time-sync');
    const readyWhenChecked: (string | null | undefined)[] = [];
    const spy = vi.spyOn(timeSync, 'checkClock').mockImplementation(() => {
      readyWhenChecked.push(host.querySelector('[data-testid="app-root"]')?.getAttribute('data-ready'));
      return Promise.resolve({ synced: true, confident: true, offsetMs: 0, offsetSeconds: 0 });
    });
    try {
      await mount([acct(1), acct(2), acct(3)]);
      await eventually(() => expect(readyWhenChecked).toEqual(['true']));
    } finally {
      spy.mockRestore();
    }
  });

  it('a printable key outside a text field focuses the search box', async () => {
    await mount([acct(1), acct(2)]);
    const search = host.querySelector('input[type="search"]') as HTMLInputElement;
    (document.activeElement as HTMLElement | null)?.blur();
    key(document.body, 'g');
    expect(document.activeElement).toBe(search);
  });

  it('Enter in the search box copies the first row; ArrowDown moves to it; ArrowUp from the first row returns', async () => {
    await mount([acct(1, { issuer: 'Alpha' }), acct(2, { issuer: 'Beta' }), acct(3, { issuer: 'Alpine' })]);
    const search = host.querySelector('input[type="search"]') as HTMLInputElement;
    search.focus();
    act(() => {
      search.value = 'al';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const rows = host.querySelectorAll('[data-testid="account-row"]');
    expect(rows).toHaveLength(2);
    key(search, 'Enter');
    await eventually(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(writeText.mock.calls[0][0]).toMatch(/^\d{6}$/);
    expect(host.querySelector('[data-account-id="a1"] [data-testid="copied"]')).not.toBeNull();

    key(search, 'ArrowDown');
    const actions = host.querySelectorAll<HTMLElement>('[data-row-action]');
    expect(document.activeElement).toBe(actions[0]);
    key(actions[0], 'ArrowDown');
    expect(document.activeElement).toBe(actions[1]);
    key(actions[1], 'ArrowDown');
    expect(document.activeElement).toBe(actions[1]);
    key(actions[1], 'ArrowUp');
    expect(document.activeElement).toBe(actions[0]);
    key(actions[0], 'ArrowUp');
    expect(document.activeElement).toBe(search);
  });

  it('while a dialog is open the main column is inert and typing does not reach the search box', async () => {
    const { confirmDialog, resetFeedback } = await import('../ui/feedback');
    await mount([acct(1), acct(2)]);
    const search = host.querySelector('input[type="search"]') as HTMLInputElement;
    (document.activeElement as HTMLElement | null)?.blur();
    act(() => void confirmDialog({ title: 'Sure?', confirmLabel: 'Yes', cancelLabel: 'No' }));
    expect(host.querySelector('[data-ui="app-column"]')!.hasAttribute('inert')).toBe(true);
    const focused = document.activeElement;
    key(focused ?? document.body, 'g');
    expect(document.activeElement).not.toBe(search);
    act(() => resetFeedback());
    expect(host.querySelector('[data-ui="app-column"]')!.hasAttribute('inert')).toBe(false);
  });

  it('Enter in an empty search box copies nothing', async () => {
    await mount([acct(1), acct(2)]);
    const search = host.querySelector('input[type="search"]') as HTMLInputElement;
    search.focus();
    key(search, 'Enter');
    // A later Enter with a query copies its row: once that copy is seen, an
    // earlier one would have been too.
    act(() => {
      search.value = 'user2';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    key(search, 'Enter');
    await eventually(() => expect(host.querySelector('[data-account-id="a2"] [data-testid="copied"]')).not.toBeNull());
    expect(writeText).toHaveBeenCalledTimes(1);
  });

  it('a stored filter on a group that is gone falls back to all and is cleared, once the list has loaded', async () => {
    await mount([acct(1, { group: 'Work' }), acct(2)], { activeGroup: 'Old' });
    await eventually(() => {
      expect(host.querySelectorAll('[data-testid="account-row"]')).toHaveLength(2);
      expect(host.querySelector('[data-testid="group-tab"][aria-pressed="true"]')?.textContent).toBe('All2');
    });
    const chrome = (
      globalThis as unknown as { chrome: { storage: { local: { get(k: string): Promise<Record<string, unknown>> } } } }
    ).chrome;
    await eventually(async () => expect(await chrome.storage.local.get('activeGroup')).toEqual({}));
  });

  it('keeps a stored filter on a group that exists', async () => {
    await mount([acct(1, { group: 'Work' }), acct(2)], { activeGroup: 'Work' });
    await eventually(() => expect(host.querySelectorAll('[data-testid="account-row"]')).toHaveLength(1));
    expect(host.querySelector('[data-testid="group-tab"][aria-pressed="true"]')?.textContent).toBe('Work1');
  });

  it('shows the held-records screen when only records of another vault are stored', async () => {
    await mount([{ id: 'x', v: 'other', fp: 'f', enc: 'v1.a.b' } as unknown as AccountRecord]);
    await eventually(() => expect(host.querySelector('[data-testid="held-screen"]')).not.toBeNull());
    const held = host.querySelector('[data-testid="held-screen"]')!;
    expect(held.textContent).toContain('Accounts from another password');
    expect(held.textContent).toContain('1 account was saved with a different password');
  });

  it('the held-records screen offers the file import, which opens the chooser', async () => {
    const chooser = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {});
    try {
      await mount([{ id: 'x', v: 'other', fp: 'f', enc: 'v1.a.b' } as unknown as AccountRecord]);
      const button = [...host.querySelectorAll<HTMLButtonElement>('[data-testid="held-screen"] button')].find((b) =>
        /import from/i.test(b.textContent ?? ''),
      )!;
      act(() => button.click());
      await eventually(() => expect(chooser).toHaveBeenCalledTimes(1));
      expect((chooser.mock.contexts[0] as HTMLInputElement).dataset.testid).toBe('import-file-input');
    } finally {
      chooser.mockRestore();
    }
  });

  it('opens the settings page in place of the list, and the back button returns', async () => {
    await mount([acct(1)]);
    act(() => (host.querySelector('[data-testid="settings-button"]') as HTMLButtonElement).click());
    expect(host.querySelector('[data-testid="settings-page"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="account-row"]')).toBeNull();
    expect(host.querySelector('input[type="search"]')).toBeNull();
    act(() => (host.querySelector('[data-testid="settings-back"]') as HTMLButtonElement).click());
    expect(host.querySelectorAll('[data-testid="account-row"]')).toHaveLength(1);
  });

  const rowsShown = () =>
    [...host.querySelectorAll<HTMLElement>('[data-testid="account-row"]')].map((r) => r.dataset.accountId);
  const click = async (el: Element | null) => {
    if (!el) throw new Error('nothing to click');
    await act(async () => (el as HTMLElement).click());
  };
  const menuItem = (label: string) =>
    [...document.querySelectorAll('[data-testid="context-menu"] button')].find((b) => b.textContent === label) ?? null;
  const storedNames = () =>
    (chrome().storage.local.get(['velotide_accounts']) as Promise<{ velotide_accounts: AccountRecord[] }>).then((r) =>
      r.velotide_accounts.map((a) => a.name),
    );
  const chrome = () =>
    (globalThis as unknown as { chrome: { storage: { local: { get(k: string[]): Promise<unknown> } } } }).chrome;

  it('the row menu starts the selection mode; select all and none; Escape leaves it', async () => {
    await mount([acct(1), acct(2), acct(3)]);
    const row = host.querySelector('[data-account-id="a2"]')!;
    act(
      () =>
        void row.dispatchEvent(
          new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }),
        ),
    );
    await click(menuItem('Select'));
    const status = () => host.querySelector('[data-testid="select-status"]')?.textContent ?? null;
    await eventually(() => expect(status()).toBe('1 selected'));
    expect(host.querySelector('[data-testid="add-account-button"]')).toBeNull();
    await click(host.querySelector('[data-testid="select-all"]'));
    await eventually(() =>
      expect([status(), host.querySelector('[data-testid="select-all"]')!.textContent]).toEqual([
        '3 selected',
        'Select none',
      ]),
    );
    await click(host.querySelector('[data-account-id="a1"] [role="checkbox"]'));
    await eventually(() => expect(status()).toBe('2 selected'));
    key(document.body, 'Escape');
    expect(status()).toBeNull();
    expect(host.querySelector('[data-testid="add-account-button"]')).not.toBeNull();
  });

  it('the edit button opens the sheet, and a saved name is stored', async () => {
    const { resetFeedback } = await import('../ui/feedback');
    await mount([acct(1), acct(2)]);
    await click(host.querySelector('[data-account-id="a2"] button[aria-label="Edit account"]'));
    await eventually(() => expect(host.querySelector('[data-testid="edit-name"]')).not.toBeNull());
    const name = host.querySelector<HTMLInputElement>('[data-testid="edit-name"]')!;
    act(() => {
      name.value = 'renamed';
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(host.querySelector('[data-testid="edit-save"]'));
    await eventually(() => expect(host.querySelector('[data-testid="edit-dialog"]')).toBeNull());
    await eventually(async () => expect(await storedNames()).toEqual(['user1', 'renamed']));
    await eventually(() =>
      expect(host.querySelector('[data-account-id="a2"] .truncate')!.textContent).toBe('Service 2: renamed'),
    );
    act(() => resetFeedback());
  });

  it('the delete button asks, deletes, and the undo puts the account back in place', async () => {
    const { feedbackState, resetFeedback } = await import('../ui/feedback');
    await mount([acct(1), acct(2), acct(3)]);
    await click(host.querySelector('[data-account-id="a2"] button[aria-label="Delete account"]'));
    await eventually(() => expect(feedbackState().dialog).toBeTruthy());
    act(() => feedbackState().dialog!.resolve(true));
    await eventually(() => expect(rowsShown()).toEqual(['a1', 'a3']));
    await eventually(() => expect(feedbackState().toasts.find((t) => t.action)).toBeTruthy());
    act(() =>
      feedbackState()
        .toasts.find((t) => t.action)!
        .action!.run(),
    );
    await eventually(() => expect(rowsShown()).toEqual(['a1', 'a2', 'a3']));
    act(() => resetFeedback());
  });

  const dragEvent = (type: string) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', {
      value: { setData() {}, getData: () => '', types: [], effectAllowed: 'all' },
    });
    return e;
  };
  const drag = async (from: Element, to: Element) => {
    act(() => void from.dispatchEvent(dragEvent('dragstart')));
    act(() => void to.dispatchEvent(dragEvent('dragover')));
    act(() => void to.dispatchEvent(dragEvent('drop')));
    act(() => void from.dispatchEvent(dragEvent('dragend')));
  };
  const row = (id: string) => host.querySelector(`[data-account-id="${id}"]`)!;

  it('dragging the first row onto the third stores second, third, first', async () => {
    await mount([acct(1), acct(2), acct(3)]);
    expect(row('a1').getAttribute('draggable')).toBe('true');
    await drag(row('a1'), row('a3'));
    await eventually(() => expect(rowsShown()).toEqual(['a2', 'a3', 'a1']));
  });

  it('a row dropped on a group chip moves into that group', async () => {
    const { resetFeedback } = await import('../ui/feedback');
    await mount([acct(1, { group: 'Work' }), acct(2)]);
    const work = [...host.querySelectorAll('[data-testid="group-tab"]')].find((c) =>
      c.textContent?.startsWith('Work'),
    )!;
    await drag(row('a2'), work);
    await eventually(async () => {
      const stored = (await chrome().storage.local.get(['velotide_accounts'])) as {
        velotide_accounts: AccountRecord[];
      };
      expect(stored.velotide_accounts.map((a) => a.group)).toEqual(['Work', 'Work']);
    });
    act(() => resetFeedback());
  });

  it('rows are not draggable while a search is on', async () => {
    await mount([acct(1), acct(2)]);
    const search = host.querySelector('input[type="search"]') as HTMLInputElement;
    act(() => {
      search.value = 'serv';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(row('a1').getAttribute('draggable')).not.toBe('true');
  });

  it('the share button and the row menu open the share sheet; Steam rows offer neither', async () => {
    await mount([acct(1), acct(2, { type: 'steam', digits: 5 })]);
    const shareButton = (id: string) =>
      host.querySelector(`[data-account-id="${id}"] button[aria-label="Share codes"]`);
    expect(shareButton('a2')).toBeNull();
    await click(shareButton('a1'));
    const sheet = () => host.querySelector('[data-testid="share-dialog"]');
    await eventually(() => expect(sheet()).not.toBeNull());
    expect(host.querySelector<HTMLInputElement>('[data-testid="share-label"]')!.value).toBe('Service 1: user1');
    expect(host.querySelector('[data-ui="app-column"]')!.hasAttribute('inert')).toBe(true);
    await click(host.querySelector('[data-testid="share-dialog"] button[aria-label="Back"]'));
    await eventually(() => expect(sheet()).toBeNull());

    const openMenu = (id: string) =>
      act(
        () =>
          void host
            .querySelector(`[data-account-id="${id}"]`)!
            .dispatchEvent(
              new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }),
            ),
      );
    openMenu('a2');
    expect(menuItem('Share codes')).toBeNull();
    key(document.body, 'Escape');
    openMenu('a1');
    await click(menuItem('Share codes'));
    await eventually(() => expect(sheet()).not.toBeNull());
  });

  it('the share sheet closes when its account goes away elsewhere, saying so once', async () => {
    const { feedbackState, resetFeedback } = await import('../ui/feedback');
    await mount([acct(1), acct(2)]);
    await click(host.querySelector('[data-account-id="a2"] button[aria-label="Share codes"]'));
    await eventually(() => expect(host.querySelector('[data-testid="share-dialog"]')).not.toBeNull());
    const local = (
      globalThis as unknown as { chrome: { storage: { local: { set(i: Record<string, unknown>): Promise<void> } } } }
    ).chrome.storage.local;
    await act(() => local.set({ velotide_accounts: [acct(1)], velotide_accounts_rev: 2 }));
    await eventually(() => expect(host.querySelector('[data-testid="share-dialog"]')).toBeNull());
    // A later change that shows: once drawn, a second notice would have come too.
    await act(() => local.set({ velotide_accounts: [acct(1, { issuer: 'Later' })], velotide_accounts_rev: 3 }));
    await eventually(() =>
      expect(host.querySelector('[data-account-id="a1"] .truncate')!.textContent).toBe('Later: user1'),
    );
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['info', 'That account is no longer in your list.'],
    ]);
    act(() => resetFeedback());
  });

  it('the edit sheet closes when its account goes away elsewhere, saying so once', async () => {
    const { feedbackState, resetFeedback } = await import('../ui/feedback');
    await mount([acct(1), acct(2)]);
    await click(host.querySelector('[data-account-id="a2"] button[aria-label="Edit account"]'));
    await eventually(() => expect(host.querySelector('[data-testid="edit-dialog"]')).not.toBeNull());
    const local = (
      globalThis as unknown as { chrome: { storage: { local: { set(i: Record<string, unknown>): Promise<void> } } } }
    ).chrome.storage.local;
    await act(() => local.set({ velotide_accounts: [acct(1)], velotide_accounts_rev: 2 }));
    await eventually(() => expect(host.querySelector('[data-testid="edit-dialog"]')).toBeNull());
    // A later change that shows: once drawn, a second notice would have come too.
    await act(() => local.set({ velotide_accounts: [acct(1, { issuer: 'Later' })], velotide_accounts_rev: 3 }));
    await eventually(() =>
      expect(host.querySelector('[data-account-id="a1"] .truncate')!.textContent).toBe('Later: user1'),
    );
    expect(feedbackState().toasts.map((t) => [t.kind, t.message, t.count])).toEqual([
      ['info', 'That account is no longer in your list.', undefined],
    ]);
    act(() => resetFeedback());
  });
});

describe('a long list', () => {
  // Reports only when told to, like a browser that has not laid the page out yet.
  const observed = new Set<Element>();
  let report: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;
  class HeldObserver {
    constructor(callback: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
      report = callback;
    }
    observe(el: Element) {
      observed.add(el);
    }
    unobserve(el: Element) {
      observed.delete(el);
    }
    disconnect() {}
  }
  // A fresh copy of the screen, so that its one observer is made from this class.
  let Pane = AccountListPane;
  let Blocks: (typeof import('./MainScreen'))['RowBlocks'];
  let live = () => 0;
  beforeAll(async () => {
    vi.stubGlobal('IntersectionObserver', HeldObserver);
    vi.resetModules();
    ({ AccountListPane: Pane, RowBlocks: Blocks } = await import('./MainScreen'));
    const { CodeTicker } = await import('./ticker');
    live = () => CodeTicker.size;
  });
  afterAll(() => vi.unstubAllGlobals());
  const longPane = (extra: Partial<Parameters<typeof AccountListPane>[0]> = {}) => (
    <Pane {...pane(100).props} {...extra} />
  );
  const blocks = () =>
    [...host.querySelector('[data-testid="account-list"]')!.children].filter((el) => observed.has(el));
  // Rows of the list itself, not of the suggestion above it.
  const rowCount = () => blocks().reduce((n, el) => n + el.querySelectorAll('[data-testid="account-row"]').length, 0);

  // A window that shows about seven rows: two blocks of five fill it.
  const height = Object.getOwnPropertyDescriptor(window, 'innerHeight');
  beforeEach(() => Object.defineProperty(window, 'innerHeight', { value: 640, configurable: true }));
  afterEach(() => height && Object.defineProperty(window, 'innerHeight', height));

  it('draws only the first screen until the observer reports, even when the list redraws meanwhile', async () => {
    act(() => render(longPane(), host));
    expect(rowCount()).toBe(10);
    // A redraw from above before any report (the suggestion arriving, say).
    act(() => render(longPane({ suggestedId: 'a40' }), host));
    // The suggestion drawn above the list is the sign that the redraw ran.
    await eventually(() => expect(host.querySelector('[data-account-id="a40"]')).not.toBeNull());
    expect(rowCount()).toBe(10);
    const held = blocks();
    expect(held).toHaveLength(20);
    // The blocks not drawn keep the place of their rows.
    expect(new Set(held.slice(2).map((el) => (el as HTMLElement).style.height))).toEqual(new Set(['380px']));
    act(() => report!([{ target: held[5], isIntersecting: true }]));
    expect(rowCount()).toBe(15);
    expect(held[5].querySelector('[data-account-id="a29"]')).not.toBeNull();
    expect(held[4].querySelector('[data-account-id]')).toBeNull();
    // A block drawn once stays drawn when it leaves the screen.
    act(() => report!([{ target: held[5], isIntersecting: false }]));
    expect(rowCount()).toBe(15);
  });

  it('a taller window draws more rows at first', () => {
    Object.defineProperty(window, 'innerHeight', { value: 1200, configurable: true });
    act(() => render(longPane(), host));
    expect(rowCount()).toBe(20);
  });

  it('a list of ten thousand mounts its blocks a slice at a time, keeping their place, until every one is there', async () => {
    act(() => render(<Pane {...pane(10_000).props} />, host));
    const first = blocks().length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(2_000);
    expect(rowCount()).toBe(10);
    const toCome = () => host.querySelector<HTMLElement>('[data-testid="rows-to-come"]');
    // Mounted blocks and the space kept for the rest make the whole list's height.
    expect(toCome()!.style.height).toBe(`${(10_000 - first * 5) * 76}px`);
    await eventually(() => expect(blocks()).toHaveLength(2_000), 20_000);
    expect(toCome()).toBeNull();
    expect(
      blocks()
        .map((el) => el.firstElementChild?.getAttribute('data-account-id') ?? (el as HTMLElement).style.height)
        .slice(0, 2),
    ).toEqual(['a0', 'a5']);
    expect(rowCount()).toBe(10);
  });

  it('mounting the later slices draws no row already drawn again', async () => {
    const accounts = Array.from({ length: 1_000 }, (_, i) => acct(i));
    const drawn: string[] = [];
    const row = (a: AccountRecord) => {
      drawn.push(a.id);
      return <div data-testid="account-row" data-account-id={a.id} />;
    };
    act(() =>
      render(
        <div data-testid="account-list">
          <Blocks accounts={accounts} first={2} rowHeight={76} row={row} />
        </div>,
        host,
      ),
    );
    await eventually(() => expect(blocks()).toHaveLength(200), 20_000);
    expect(host.querySelector('[data-testid="rows-to-come"]')).toBeNull();
    expect(drawn).toEqual(accounts.slice(0, 10).map((a) => a.id));
  });

  it('ticks only the rows of blocks in sight', async () => {
    act(() => render(longPane(), host));
    const held = blocks();
    const before = live();
    // The first report: of the two blocks drawn, only the first is on screen.
    act(() => report!(held.slice(0, 2).map((target, i) => ({ target, isIntersecting: i === 0 }))));
    const oneBlock = live();
    expect(oneBlock).toBeLessThan(before);
    act(() => report!([{ target: held[1], isIntersecting: true }]));
    expect(live()).toBe(before);
    act(() => report!([{ target: held[0], isIntersecting: false }]));
    expect(live()).toBe(oneBlock);
  });
});
