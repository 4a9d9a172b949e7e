import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test-support/fake-host';
import { invoke } from '../../ipc';
import { enableVault } from '../protection';
import { registerVault } from '../register';
import {
  HOLD_LIMIT_MS,
  holdHideLock,
  lockVault,
  onSessionKeyChange,
  peekMasterKey,
  SESSION_KEY,
  setAutoLockMinutes,
  touchVaultActivity,
  writeSession,
} from '../session';
import { unlockWithPassword } from '../vault';
import { AUTO_LOCK_CHECK_MS, useVaultStatus, type VaultStatus } from './status';
import { eventuallyInFakeTime as eventually } from '../../test-support/wait';

vi.mock('../crypto', async (original) => ({
  ...(await original<typeof import('../crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const PASSWORD = 'correct horse 1';
const MINUTE = 60_000;
let host: FakeHost;
let root: HTMLElement;
let status: VaultStatus;

function Probe() {
  status = useVaultStatus();
  return null;
}

// Read behind any lock already asked for: session work runs one at a time.
const stillOpen = async () => expect(await peekMasterKey()).not.toBeNull();
// A hiding waits for held work with a timer of the hold's limit.
const waitsForHeldWork = (timers: ReturnType<typeof vi.spyOn>) =>
  expect(timers).toHaveBeenCalledWith(expect.any(Function), HOLD_LIMIT_MS);

const sessionWrites = () => host.writes.filter((w) => w.area === 'session' && SESSION_KEY in w.items).length;
const key = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
  host = await installFakeHost();
  registerVault();
  await writeSession(null);
  await (await enableVault(PASSWORD)).commit();
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(<Probe />, root));
  // Read, and the idle check planned.
  await eventually(() => {
    expect(status.enabled).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
  });
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

describe('the vault status', () => {
  it('knows an open vault, and a lock from anywhere shows as locked', async () => {
    expect([status.enabled, status.locked, status.autoLockMinutes]).toEqual([true, false, 15]);
    await lockVault();
    await eventually(() => expect(status.locked).toBe(true));
    await act(() => status.unlock(PASSWORD));
    expect(status.locked).toBe(false);
  });

  it('an idle vault locks at the next check, and the check stops once locked', async () => {
    vi.setSystemTime(Date.now() + 15 * MINUTE + 1);
    await act(async () => void vi.advanceTimersByTime(AUTO_LOCK_CHECK_MS));
    await eventually(() => {
      expect(status.locked).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  it('pressing keys keeps it open past its idle time, writing one activity per 30 s', async () => {
    for (let step = 0; step < 4; step++) {
      const before = sessionWrites();
      for (let i = 0; i < 5; i++) key();
      await eventually(() => expect(sessionWrites() - before).toBe(1));
      vi.setSystemTime(Date.now() + 10 * MINUTE);
    }
    await act(async () => void vi.advanceTimersByTime(AUTO_LOCK_CHECK_MS));
    // The check found it open and planned the next one.
    await eventually(async () => {
      expect(vi.getTimerCount()).toBe(1);
      await stillOpen();
    });
    expect(status.locked).toBe(false);
  });

  it('with "every time", a hidden page locks', async () => {
    await act(() => status.setAutoLockMinutes(0));
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    try {
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await eventually(() => expect(status.locked).toBe(true));
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it('with "every time", a page hidden to type a code locks once the typing has ended, not before', async () => {
    await act(() => status.setAutoLockMinutes(0));
    let typed!: () => void;
    const typing = holdHideLock(() => new Promise<void>((r) => (typed = r)));
    const timers = vi.spyOn(globalThis, 'setTimeout');
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    try {
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await eventually(() => waitsForHeldWork(timers));
      await stillOpen();
      expect(status.locked).toBe(false);
      typed();
      await typing;
      await eventually(() => expect(status.locked).toBe(true));
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it('held work that never ends keeps the vault open no longer than the limit', async () => {
    await act(() => status.setAutoLockMinutes(0));
    let end!: () => void;
    const stuck = holdHideLock(() => new Promise<void>((r) => (end = r)));
    const timers = vi.spyOn(globalThis, 'setTimeout');
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    try {
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await eventually(() => waitsForHeldWork(timers));
      await stillOpen();
      expect(status.locked).toBe(false);
      await act(async () => void vi.advanceTimersByTime(HOLD_LIMIT_MS));
      await eventually(() => expect(status.locked).toBe(true));
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
      // No later check waits for it.
      end();
      await stuck;
    }
  });
});

describe('a screen capture', () => {
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
    delete window.__velotide_ipc;
  });

  it.each(['scan_screen', 'capture_screen_png'])(
    'with "every time", %s takes the window out of sight without locking; a hiding after it locks',
    async (command) => {
      let answer: (value: unknown) => void = () => {};
      window.__velotide_ipc = { invoke: vi.fn(() => new Promise((r) => (answer = r))), listen: vi.fn() };
      await act(() => status.setAutoLockMinutes(0));
      const capture = invoke(command);
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      // A lock the hiding asked for would come before this read.
      await stillOpen();
      expect(status.locked).toBe(false);
      answer(command === 'scan_screen' ? [] : 'data:image/png;base64,');
      await act(async () => void (await capture));
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await eventually(() => expect(status.locked).toBe(true));
    },
  );
});

function setVisibility(state: 'hidden' | 'visible') {
  if (state === 'hidden') Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  else delete (document as { visibilityState?: unknown }).visibilityState;
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('the idle check of a hidden window', () => {
  afterEach(() => delete (document as { visibilityState?: unknown }).visibilityState);

  // Its check found the vault open and planned the next one, or locked it.
  const checked = async () => {
    if (status.locked) return;
    expect(vi.getTimerCount()).toBe(1);
    await stillOpen();
  };

  // Runs the next timer, waits for what it set off, and tells when it ran.
  async function nextTimer(): Promise<number> {
    await act(async () => void (await vi.advanceTimersToNextTimerAsync()));
    const at = Date.now();
    await eventually(checked);
    return at;
  }
  // The hiding planned the check at the deadline.
  const hidden = async () => {
    await act(async () => setVisibility('hidden'));
    await eventually(() => expect(vi.getTimerCount()).toBe(1));
  };

  it('wakes only at the idle deadline, and locks there', async () => {
    const deadline = Date.now() + 15 * MINUTE;
    vi.setSystemTime(Date.now() + 2 * MINUTE);
    await hidden();
    expect(await nextTimer()).toBe(deadline + 1);
    expect(status.locked).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a use while hidden moves the deadline: the check at the old one finds it open and waits for the new one', async () => {
    await hidden();
    await act(async () => void (await vi.advanceTimersByTimeAsync(10 * MINUTE)));
    await touchVaultActivity();
    const deadline = Date.now() + 15 * MINUTE;
    await nextTimer();
    expect(status.locked).toBe(false);
    expect(vi.getTimerCount()).toBe(1);
    expect(await nextTimer()).toBe(deadline + 1);
    expect(status.locked).toBe(true);
  });

  it('after hiding and showing again it still locks at its deadline', async () => {
    const deadline = Date.now() + 15 * MINUTE;
    await hidden();
    await act(async () => void (await vi.advanceTimersByTimeAsync(5 * MINUTE)));
    await act(async () => setVisibility('visible'));
    await eventually(checked);
    expect(status.locked).toBe(false);
    let at = 0;
    for (let i = 0; i < 40 && !status.locked; i++) {
      expect(vi.getTimerCount()).toBe(1);
      at = await nextTimer();
    }
    expect(at).toBe(deadline + 1);
    expect(status.locked).toBe(true);
  });

  it('a window shown after the clock passed the deadline unseen (a sleep) locks at once', async () => {
    await hidden();
    vi.setSystemTime(Date.now() + 16 * MINUTE);
    expect(status.locked).toBe(false);
    await act(async () => setVisibility('visible'));
    await eventually(() => expect(status.locked).toBe(true));
  });

  it('sets no timer at all while hidden when time never locks', async () => {
    await act(() => status.setAutoLockMinutes(-1));
    await act(async () => setVisibility('hidden'));
    // Reads the session and the minutes after the hiding's plan read them.
    await stillOpen();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('a session kept in memory only', () => {
  it('announces unlocking and locking though nothing reaches storage', async () => {
    await setAutoLockMinutes(0);
    await lockVault();
    const heard = vi.fn();
    const stop = onSessionKeyChange(heard);
    const writes = sessionWrites();
    await unlockWithPassword(PASSWORD);
    await lockVault();
    stop();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(sessionWrites()).toBe(writes);
  });
});
