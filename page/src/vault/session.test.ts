import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { clearVaultKeys, deriveVaultKeys, type Bytes } from './crypto';
import { toBase64 } from '../lib/bytes';
import {
  autoLockDelay,
  checkAutoLock,
  getMasterKey,
  isUnlocked,
  isVaultSessionChange,
  lockVault,
  onVaultLocked,
  peekMasterKey,
  readAutoLockMinutes,
  readSession,
  setAutoLockMinutes,
  stageHandoff,
  startSession,
  takeStagedMasterKey,
  touchVaultActivity,
  writeSession,
} from './session';

const NOW = 1_750_000_000_000;
const MK: Bytes = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const MK_TEXT = toBase64(MK);
const MINUTE = 60_000;

let host: FakeHost;

async function launch(local: Record<string, unknown> = {}) {
  host = await installFakeHost(local);
  // A launched page: nothing in memory, nothing in the session area.
  await writeSession(null);
}

const stored = () => host.data.session.vault_session as { mk: string; lastActivity: number } | undefined;
const keyText = (key: Bytes | null) => (key ? toBase64(key) : null);

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  await launch();
});

afterEach(() => {
  vi.useRealTimers();
  clearVaultKeys();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('idle expiry', () => {
  it.each([
    [15, 15 * MINUTE, MK_TEXT],
    [15, 15 * MINUTE + 1, null],
    [5, 5 * MINUTE + 1, null],
    [60, 59 * MINUTE, MK_TEXT],
    [60, 60 * MINUTE + 1, null],
    [-1, 10 * 24 * 60 * MINUTE, MK_TEXT],
  ])('with %i minutes a session last used %i ms ago gives the key: %s', async (minutes, age, expected) => {
    await launch({ vault_autolock_minutes: minutes });
    host.data.session.vault_session = { mk: MK_TEXT, lastActivity: NOW - age };
    expect(keyText(await getMasterKey())).toBe(expected);
    expect(stored()?.mk).toBe(expected ?? undefined);
  });

  it.each([
    ['absent', undefined],
    ['not a number', 'soon'],
  ])('auto-lock minutes %s read as 15', async (_name, value) => {
    await launch(value === undefined ? {} : { vault_autolock_minutes: value });
    expect(await readAutoLockMinutes()).toBe(15);
    host.data.session.vault_session = { mk: MK_TEXT, lastActivity: NOW - 15 * MINUTE - 1 };
    expect(await getMasterKey()).toBeNull();
  });

  it.each([
    ['in the future (the clock moved back)', NOW + 1000],
    ['not a number', 'yesterday'],
  ])('a last use %s counts as expired', async (_name, lastActivity) => {
    host.data.session.vault_session = { mk: MK_TEXT, lastActivity };
    expect(await checkAutoLock()).toBe(true);
    expect(stored()).toBeUndefined();
  });

  it('asking isUnlocked moves the last use; peekMasterKey does not', async () => {
    await startSession(MK);
    vi.setSystemTime(NOW + 5 * MINUTE);
    expect(keyText(await peekMasterKey())).toBe(MK_TEXT);
    expect(stored()?.lastActivity).toBe(NOW);
    expect(await isUnlocked()).toBe(true);
    expect(stored()?.lastActivity).toBe(NOW + 5 * MINUTE);
    vi.setSystemTime(NOW + 10 * MINUTE);
    await touchVaultActivity();
    expect(stored()?.lastActivity).toBe(NOW + 10 * MINUTE);
  });

  it('activity keeps the vault open past its idle time; idleness then locks it', async () => {
    await startSession(MK);
    for (let t = 10; t <= 60; t += 10) {
      vi.setSystemTime(NOW + t * MINUTE);
      expect(await isUnlocked()).toBe(true);
    }
    vi.setSystemTime(NOW + 75 * MINUTE + 1);
    expect(await checkAutoLock()).toBe(true);
    expect(await isUnlocked()).toBe(false);
  });

  it('checkAutoLock answers false for a live session without writing', async () => {
    await startSession(MK);
    const writes = host.writes.length;
    vi.setSystemTime(NOW + MINUTE);
    expect(await checkAutoLock()).toBe(false);
    expect(host.writes.length).toBe(writes);
    expect(stored()?.lastActivity).toBe(NOW);
  });
});

describe('autoLockDelay', () => {
  it.each([
    ['15 minutes, just used', 15, 0, 15 * MINUTE + 1],
    ['15 minutes, used 10 minutes ago', 15, 10 * MINUTE, 5 * MINUTE + 1],
    ['15 minutes, exactly at its idle time', 15, 15 * MINUTE, 1],
    ['15 minutes, past its idle time', 15, 15 * MINUTE + 1, 0],
    ['5 minutes, used 1 minute ago', 5, MINUTE, 4 * MINUTE + 1],
    ['never by time', -1, 10 * 24 * 60 * MINUTE, null],
  ])('%s: %s', async (_name, minutes, age, expected) => {
    await launch({ vault_autolock_minutes: minutes });
    host.data.session.vault_session = { mk: MK_TEXT, lastActivity: NOW - age };
    const delay = await autoLockDelay();
    expect(delay).toBe(expected);
    // At that moment, and not a millisecond before, the check locks.
    if (delay) {
      vi.setSystemTime(NOW + delay - 1);
      expect(await checkAutoLock()).toBe(false);
      vi.setSystemTime(NOW + delay);
      expect(await checkAutoLock()).toBe(true);
    }
  });

  it('is 0 without a session, and null for a memory-only session of "every time"', async () => {
    expect(await autoLockDelay()).toBe(0);
    await launch({ vault_autolock_minutes: 0 });
    await startSession(MK);
    expect(await autoLockDelay()).toBeNull();
  });
});

describe('"every time" (0 minutes)', () => {
  it('the key is never written to the session area and stays in memory', async () => {
    await launch({ vault_autolock_minutes: 0 });
    await startSession(MK);
    expect(stored()).toBeUndefined();
    vi.setSystemTime(NOW + 24 * 60 * MINUTE);
    expect(keyText(await getMasterKey())).toBe(MK_TEXT);
    expect(stored()).toBeUndefined();
    expect(host.writes.filter((w) => w.area === 'session')).toEqual([]);
  });

  it('a stored session found in this mode counts as expired and is removed', async () => {
    await launch({ vault_autolock_minutes: 0 });
    host.data.session.vault_session = { mk: MK_TEXT, lastActivity: NOW };
    expect(await getMasterKey()).toBeNull();
    expect(stored()).toBeUndefined();
  });

  it('switching from 15 to 0 removes the stored session at once and the vault stays unlocked', async () => {
    await startSession(MK);
    expect(stored()?.mk).toBe(MK_TEXT);
    await setAutoLockMinutes(0);
    expect(host.local().vault_autolock_minutes).toBe(0);
    expect(stored()).toBeUndefined();
    expect(keyText(await getMasterKey())).toBe(MK_TEXT);
    // Back to 15: the next refresh stores it again.
    await setAutoLockMinutes(15);
    expect(stored()).toBeUndefined();
    expect(await isUnlocked()).toBe(true);
    expect(stored()?.mk).toBe(MK_TEXT);
  });
});

describe('locking', () => {
  it('forgets the session, the remembered keys and any hand-off', async () => {
    await startSession(MK);
    await stageHandoff(MK, 'register');
    const keys = await deriveVaultKeys(MK);
    await lockVault();
    expect(stored()).toBeUndefined();
    expect(host.data.session.vault_handoff).toBeUndefined();
    expect(await readSession()).toBeNull();
    expect(await isUnlocked()).toBe(false);
    expect(await deriveVaultKeys(MK)).not.toBe(keys);
  });

  it('tells its listeners after the session and the hand-off are gone, also for an expired session', async () => {
    const seen: unknown[] = [];
    const stop = onVaultLocked(() => seen.push([stored(), host.data.session.vault_handoff]));
    try {
      await startSession(MK);
      await stageHandoff(MK, 'register');
      await lockVault();
      expect(seen).toEqual([[undefined, undefined]]);
      await startSession(MK);
      vi.setSystemTime(NOW + 16 * MINUTE);
      expect(await getMasterKey()).toBeNull();
      expect(seen).toHaveLength(2);
    } finally {
      stop();
    }
    await lockVault();
    expect(seen).toHaveLength(2);
  });

  it('a refresh that started before a lock cannot undo it', async () => {
    await startSession(MK);
    const refresh = getMasterKey();
    const lock = lockVault();
    await Promise.all([refresh, lock]);
    expect(stored()).toBeUndefined();
    expect(await isUnlocked()).toBe(false);
  });

  it('after a restart the vault is locked even with auto-lock off', async () => {
    await launch({ vault_autolock_minutes: -1 });
    await startSession(MK);
    expect(await isUnlocked()).toBe(true);
    // A new launch: fresh page memory and an empty session area.
    vi.resetModules();
    const fresh = await import('./session');
    host.data.session = {};
    expect(await fresh.isUnlocked()).toBe(false);
    expect(await fresh.getMasterKey()).toBeNull();
  });
});

describe('storage failures never unlock', () => {
  it('a failed write of the session keeps the key in memory only', async () => {
    host.failSets = 1;
    await startSession(MK);
    expect(stored()).toBeUndefined();
    expect(await readSession()).toEqual({ state: { mk: MK_TEXT, lastActivity: NOW }, persisted: false });
    expect(keyText(await getMasterKey())).toBe(MK_TEXT);
  });

  it('a failed read of the session falls back to the memory copy', async () => {
    await startSession(MK);
    host.failGets = 1;
    expect(await readSession()).toEqual({ state: { mk: MK_TEXT, lastActivity: NOW }, persisted: false });
    await lockVault();
    host.failGets = 1;
    expect(await readSession()).toBeNull();
  });

  it('a lock whose removal of the stored session fails still locks', async () => {
    await startSession(MK);
    host.failRemoves = 1;
    await lockVault();
    expect(stored()?.mk).toBe(MK_TEXT);
    expect(await isUnlocked()).toBe(false);
    expect(await getMasterKey()).toBeNull();
    // The next unlock stores its own session again.
    await startSession(MK);
    expect(await isUnlocked()).toBe(true);
    expect(stored()?.lastActivity).toBe(NOW);
  });

  it('without a session area the session lives in memory', async () => {
    const chrome = (globalThis as { chrome?: { storage: Record<string, unknown> } }).chrome!;
    delete chrome.storage.session;
    await startSession(MK);
    expect(await readSession()).toEqual({ state: { mk: MK_TEXT, lastActivity: NOW }, persisted: false });
    await stageHandoff(MK, 'register');
    expect(await takeStagedMasterKey('register')).toBeNull();
    await lockVault();
    expect(await isUnlocked()).toBe(false);
  });
});

describe('hand-off', () => {
  it('staged for "register": an "unlock" within 120 s leaves it, "register" takes it once', async () => {
    await stageHandoff(MK, 'register');
    expect(host.data.session.vault_handoff).toEqual({ mk: MK_TEXT, stagedAt: NOW, purpose: 'register' });
    vi.setSystemTime(NOW + 120_000);
    expect(await takeStagedMasterKey('unlock')).toBeNull();
    expect(host.data.session.vault_handoff).toBeDefined();
    expect(keyText(await takeStagedMasterKey('register'))).toBe(MK_TEXT);
    expect(await takeStagedMasterKey('register')).toBeNull();
    // Taking it for the registration starts no session.
    expect(await isUnlocked()).toBe(false);
  });

  it.each([
    ['"register" asked by "unlock" after 120 s', 'register', 'unlock', 120_001],
    ['"register" asked by "register" after 120 s', 'register', 'register', 120_001],
    ['an unknown purpose asked by "unlock"', 'other', 'unlock', 0],
    ['a time in the future', 'register', 'register', -1],
  ])('%s is removed and gives nothing', async (_name, staged, asked, later) => {
    host.data.session.vault_handoff = { mk: MK_TEXT, stagedAt: NOW, purpose: staged };
    vi.setSystemTime(NOW + later);
    expect(await takeStagedMasterKey(asked as 'register' | 'unlock')).toBeNull();
    expect(host.data.session.vault_handoff).toBeUndefined();
  });

  it.each([
    ['no hand-off', undefined],
    ['a key that is no text', { mk: 7, stagedAt: NOW, purpose: 'unlock' }],
  ])('%s gives nothing', async (_name, value) => {
    if (value !== undefined) host.data.session.vault_handoff = value;
    expect(await takeStagedMasterKey('unlock')).toBeNull();
  });

  it('an "unlock" hand-off starts a session', async () => {
    host.data.session.vault_handoff = { mk: MK_TEXT, stagedAt: NOW - 1000, purpose: 'unlock' };
    expect(keyText(await takeStagedMasterKey('unlock'))).toBe(MK_TEXT);
    expect(stored()).toEqual({ mk: MK_TEXT, lastActivity: NOW });
    expect(await isUnlocked()).toBe(true);
  });

  it('a hand-off without a time counts as staged at 0, so expired', async () => {
    host.data.session.vault_handoff = { mk: MK_TEXT, purpose: 'register' };
    expect(await takeStagedMasterKey('register')).toBeNull();
  });
});

describe('isVaultSessionChange', () => {
  const s = (mk: string, lastActivity = NOW) => ({ mk, lastActivity });
  it.each([
    [
      'a move of lastActivity alone',
      'session',
      { vault_session: { oldValue: s('a'), newValue: s('a', NOW + 1) } },
      false,
    ],
    ['a new session', 'session', { vault_session: { newValue: s('a') } }, true],
    ['a removed session', 'session', { vault_session: { oldValue: s('a') } }, true],
    ['another key', 'session', { vault_session: { oldValue: s('a'), newValue: s('b') } }, true],
    ['a staged hand-off', 'session', { vault_handoff: { newValue: { mk: 'a' } } }, true],
    ['a removed hand-off', 'session', { vault_handoff: { oldValue: { mk: 'a' } } }, true],
    ['another session key', 'session', { activeGroup: { newValue: 'x' } }, false],
    ['the same key in the local area', 'local', { vault_session: { newValue: s('a') } }, false],
  ])('%s: %s', (_name, area, changes, expected) => {
    expect(isVaultSessionChange(area, changes)).toBe(expected);
  });
});
