import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { identityHash } from '../../accounts/marks';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../../accounts/store';
import { account, installFakeHost, type FakeHost } from '../../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../../codes/storage';
import { ENGLISH } from '../../i18n';
import { mergeDesktopWording } from '../../i18n/wording';
import {
  derivePasswordKey,
  importDataKey,
  newMasterKey,
  newSalt,
  sealPayload,
  wrapMasterKey,
} from '../../vault/crypto';
import { toBase64 } from '../../lib/bytes';
import { eventually, tick } from '../../test-support/wait';

const host = vi.hoisted(() => ({
  found: [] as unknown[],
  native: { chromeExtensionData: vi.fn(async () => [] as unknown[]) },
}));
vi.mock('../../native', async (original) => ({
  ...(await original<typeof import('../../native')>()),
  native: host.native,
}));

mergeDesktopWording('en', ENGLISH as Record<string, string>);
const {
  collectExtensionRecords,
  moveProfile,
  openExtensionProfile,
  profileFromFound,
  readExtensionProfiles,
  WrongExtensionPasswordError,
} = await import('./move-data');
const { moveContainer, offerMove, showMoveScreen, MOVE_OFFERED_KEY } = await import('./move');

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
const C = 'MFRGGZDFMZTWQ2LK';
const D = 'KRSXG5CTMVRXEZLU';
const ITER = 100_000;

let store: FakeHost;
const stored = () => (store.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];

beforeEach(async () => {
  setLocalStore(chromeLocalStore);
  store = await installFakeHost({ [ACCOUNTS_KEY]: [], [ACCOUNTS_REV_KEY]: 0 });
  host.native.chromeExtensionData.mockImplementation(async () => host.found);
  host.found = [];
  document.body.appendChild(moveContainer!);
});
afterEach(() => {
  act(() => render(null, moveContainer!));
  delete (globalThis as { chrome?: unknown }).chrome;
});

// An extension profile whose accounts sit under the extension's vault.
async function lockedArea(password: string, plain: Record<string, unknown>[], vaultId = 'vault-1') {
  const salt = newSalt();
  const master = newMasterKey();
  const key = await derivePasswordKey(password, salt, ITER);
  const dataKey = await importDataKey(master);
  const records = [];
  for (const r of plain) {
    const { id, ...rest } = r;
    records.push({ id, v: vaultId, fp: `fp-${id}`, enc: await sealPayload(rest, dataKey) });
  }
  return {
    velotide_accounts: records,
    vault_meta: {
      vaultId,
      iterations: ITER,
      salt: toBase64(salt),
      wrappedByPassword: await wrapMasterKey(master, key),
    },
  };
}

describe('collecting the extension records', () => {
  it('keeps the local list only when sync is off, even with chunks', () => {
    const local = { syncEnabled: false, velotide_accounts: [account('a', A), account('b', B), account('c', C)] };
    const sync = { velotide_accounts_0: [account('d', D)] };
    expect(collectExtensionRecords(local, sync).map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(collectExtensionRecords({ ...local, syncEnabled: true }, sync).map((r) => r.id)).toEqual([
      'a',
      'b',
      'c',
      'd',
    ]);
  });

  it('reads sync chunks in numeric order when the local list is empty, ids once', () => {
    const sync = {
      velotide_accounts_10: [account('ten', A)],
      velotide_accounts_1: [account('one', B), account('zero', B)],
      velotide_accounts_0: [account('zero', C)],
      velotide_accounts: 'not a list',
    };
    expect(collectExtensionRecords({ velotide_accounts: [] }, sync).map((r) => r.id)).toEqual(['zero', 'one', 'ten']);
  });

  it('reports an iteration count outside the backup bounds as unreadable', () => {
    for (const [iterations, bad] of [
      [99_999, true],
      [5_000_001, true],
      [1.5, true],
      ['600000', true],
      [100_000, false],
      [5_000_000, false],
      [0, false],
      [undefined, false],
    ] as const) {
      const p = profileFromFound({
        browser: 'Chrome',
        profile: 'Default',
        local: {
          velotide_accounts: [account('a', A)],
          vault_meta: { vaultId: 'v', salt: 's', wrappedByPassword: 'w', iterations },
        },
        sync: {},
        error: null,
      });
      expect(p!.error !== null, String(iterations)).toBe(bad);
    }
  });
});

describe('opening and moving a profile', () => {
  it('opens a locked profile with its password and refuses a wrong one', async () => {
    const area = await lockedArea('hunter22', [account('a', A), account('b', B)]);
    area.velotide_accounts.push({ id: 'other', v: 'another-vault', fp: 'x', enc: 'v1.x.y' });
    const p = profileFromFound({ browser: 'Chrome', profile: 'Default', local: area, sync: {}, error: null })!;
    expect(p.locked).toBe(true);
    await expect(openExtensionProfile(p, 'wrong')).rejects.toBeInstanceOf(WrongExtensionPasswordError);
    await expect(openExtensionProfile(p)).rejects.toBeInstanceOf(WrongExtensionPasswordError);
    const opened = await openExtensionProfile(p, 'hunter22');
    expect(opened.accounts.map((a) => [a.id, a.secret])).toEqual([
      ['a', A],
      ['b', B],
    ]);
    expect(opened.skipped).toBe(1);
  });

  it('never brings back an account deleted in the extension, with or without its vault', async () => {
    const deleted = { [await identityHash(B)]: 1 };
    const plain = profileFromFound({
      browser: 'Chrome',
      profile: 'Default',
      local: { velotide_accounts: [account('a', A), account('b', `${B.toLowerCase()}`)], deletedIdentities: deleted },
      sync: {},
      error: null,
    })!;
    expect((await openExtensionProfile(plain)).accounts.map((a) => a.id)).toEqual(['a']);

    const area = await lockedArea('pw123456', [account('a', A), account('b', B)]);
    const locked = profileFromFound({
      browser: 'Chrome',
      profile: 'Default',
      local: { ...area, deletedIdentities: deleted },
      sync: {},
      error: null,
    })!;
    expect((await openExtensionProfile(locked, 'pw123456')).accounts.map((a) => a.id)).toEqual(['a']);
  });

  it('a wrong password reaches the caller instead of a generic failure', async () => {
    const area = await lockedArea('right-one', [account('a', A)]);
    const p = profileFromFound({ browser: 'Chrome', profile: 'Default', local: area, sync: {}, error: null })!;
    await expect(moveProfile(p, 'nope', 'en')).rejects.toBeInstanceOf(WrongExtensionPasswordError);
  });

  it('moving twice adds nothing the second time', async () => {
    const p = profileFromFound({
      browser: 'Chrome',
      profile: 'Default',
      local: { velotide_accounts: [account('a', A)] },
      sync: {},
      error: null,
    })!;
    expect(await moveProfile(p, undefined, 'en')).toEqual({
      ok: true,
      added: 1,
      message: '1 account added.',
      skipped: 0,
    });
    expect(await moveProfile(p, undefined, 'en')).toEqual({
      ok: true,
      added: 0,
      message: 'These accounts are already in your list — nothing was added.',
      skipped: 0,
    });
  });

  it('keeps only profiles with records or an error', async () => {
    host.found = [
      { browser: 'Chrome', profile: 'Empty', local: {}, sync: {}, error: null },
      {
        browser: 'Brave',
        profile: 'Busy',
        local: {},
        sync: {},
        error: 'the browser kept changing it while it was read',
      },
      { browser: 'Edge', profile: 'Default', local: { velotide_accounts: [account('a', A)] }, sync: {}, error: null },
    ];
    expect((await readExtensionProfiles()).map((p) => p.key)).toEqual(['Brave/Busy', 'Edge/Default']);
  });
});

// ---- the screen ---------------------------------------------------------------------

async function until(check: () => boolean) {
  await eventually(() => expect(check()).toBe(true));
}
const all = (id: string) => [...moveContainer!.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const q = (id: string) => all(id)[0];

describe('the move screen', () => {
  it('asks for the password, keeps the field on a wrong one, then moves', async () => {
    host.found = [
      {
        browser: 'Chrome',
        profile: 'Default',
        local: await lockedArea('letmein1', [account('a', A)]),
        sync: {},
        error: null,
      },
    ];
    await act(() => showMoveScreen());
    await until(() => !!q('move-button'));
    expect(moveContainer!.textContent).toContain('Password-protected');
    await act(() => q('move-button')!.click());
    const field = q('move-password') as HTMLInputElement;
    expect(field).toBeTruthy();
    expect(stored()).toEqual([]);

    await act(() => {
      field.value = 'wrong';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => q('move-button')!.click());
    await until(() => q('move-error')?.textContent === 'Wrong password');
    expect(q('move-password')).toBeTruthy();

    await act(() => {
      const f = q('move-password') as HTMLInputElement;
      f.value = 'letmein1';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => q('move-button')!.click());
    await until(() => !!q('move-moved'));
    expect(q('move-message')!.textContent).toBe('1 account added.');
    expect(stored().map((a) => a.secret)).toEqual([A]);
    expect(q('move-close')!.textContent).toBe('Close');
  });

  it('puts two profiles named Default into groups named with their browsers', async () => {
    host.found = [
      {
        browser: 'Chrome',
        profile: 'Default',
        local: { velotide_accounts: [account('a', A), account('g', C, { group: 'Mine' })] },
        sync: {},
        error: null,
      },
      { browser: 'Brave', profile: 'Default', local: { velotide_accounts: [account('b', B)] }, sync: {}, error: null },
    ];
    await act(() => showMoveScreen());
    await until(() => all('move-button').length === 2);
    for (const button of all('move-button')) await act(() => button.click());
    await until(() => all('move-moved').length === 2);
    const groups = Object.fromEntries(stored().map((a) => [a.secret, a.group]));
    expect(groups).toEqual({ [A]: 'Chrome · Default', [C]: 'Mine', [B]: 'Brave · Default' });
  });

  it('shows a profile the browser kept changing with its text and no move', async () => {
    host.found = [
      {
        browser: 'Brave',
        profile: 'Work',
        local: {},
        sync: {},
        error: 'the browser kept changing it while it was read',
      },
    ];
    await act(() => showMoveScreen());
    await until(() => !!q('move-button'));
    expect((q('move-button') as HTMLButtonElement).disabled).toBe(true);
    expect(q('move-error')!.textContent).toBe(
      'Brave was changing this profile while it was read. Quit Brave and try again.',
    );
  });

  it('says so when no extension data is found', async () => {
    await act(() => showMoveScreen());
    await until(() => !!q('move-none'));
  });
});

describe('offering the move', () => {
  it('opens once at a first start with the extension present', async () => {
    host.found = [
      { browser: 'Chrome', profile: 'Default', local: { velotide_accounts: [account('a', A)] }, sync: {}, error: null },
    ];
    await act(() => offerMove());
    await until(() => !!q('move-screen'));
    expect(store.local()[MOVE_OFFERED_KEY]).toBe(true);
  });

  it('does not open over a list that has accounts, and leaves the flag unset', async () => {
    store.data.local[ACCOUNTS_KEY] = [account('x', D)];
    host.found = [
      { browser: 'Chrome', profile: 'Default', local: { velotide_accounts: [account('a', A)] }, sync: {}, error: null },
    ];
    // The offer has decided once its promise is done.
    await act(() => offerMove());
    await tick();
    expect(q('move-screen')).toBeUndefined();
    expect(store.local()[MOVE_OFFERED_KEY]).toBeUndefined();
  });
});
