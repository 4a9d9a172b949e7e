import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyTouchIdStrings } from '../i18n/desktop';
import { feedbackState, resetFeedback } from '../ui/feedback';
import { errorText, guarded, operationsInFlight, readyAfter, setFailureHook } from './guard';
import { desktopState, resetDesktopState } from './state';

let calls: [string, unknown][] = [];

beforeAll(() => applyTouchIdStrings());

beforeEach(() => {
  calls = [];
  window.__velotide_ipc = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return null;
    },
    listen: async () => async () => null,
  };
  resetDesktopState();
  resetFeedback();
});

afterEach(() => {
  delete window.__velotide_ipc;
  resetFeedback();
});

const logged = () =>
  calls.filter(([cmd]) => cmd === 'log_event').map(([, args]) => (args as { message: string }).message);

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('errorText', () => {
  class Named extends Error {
    name = 'WrongPasswordError';
  }
  it.each([
    ['cancelled', { code: 'cancelled', message: 'User cancelled' }, 'Cancelled.'],
    [
      'lockout',
      { code: 'lockout', message: 'Biometry is locked out' },
      'Too many fingers did not match. Unlock with your computer’s login password, then the fingerprint works again.',
    ],
    [
      'invalid_key',
      { code: 'invalid_key', message: 'bad key' },
      'The key that lets your fingerprint or login password open these codes is not on this computer. Unlock with your password, then turn it on again in Settings.',
    ],
    [
      'missing',
      { code: 'missing', message: 'no key' },
      'The key that lets your fingerprint or login password open these codes is not on this computer. Unlock with your password, then turn it on again in Settings.',
    ],
    ['a desktop.ui. message', { code: 'failed', message: 'desktop.ui.cancelled' }, 'Cancelled.'],
    [
      'a keyring that cannot keep the key',
      { code: 'unavailable', message: 'desktop.ui.touchid.keyring' },
      'The keyring could not keep the unlock key. Check that your desktop has a default keyring and that it is unlocked, then try again.',
    ],
    ['another message', { code: 'failed', message: 'The disk is full' }, 'The disk is full'],
    ['an Error', new Named('Incorrect password'), 'Incorrect password'],
    ['a text', 'Command save_download not allowed', 'Command save_download not allowed'],
    ['a number', 42, '42'],
  ])('%s', (_what, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('guarded', () => {
  it('returns the result and leaves nothing behind', async () => {
    await expect(guarded('insert', async () => 'typed')).resolves.toBe('typed');
    expect(desktopState.busy).toBe(false);
    expect(logged()).toEqual([]);
    expect(feedbackState().toasts).toEqual([]);
  });

  it.each([
    [
      'a host failure',
      { code: 'denied', message: 'No permission' },
      'insert failed: denied No permission',
      'error',
      'No permission',
    ],
    [
      'a cancelled prompt',
      { code: 'cancelled', message: 'User cancelled' },
      'scan failed: cancelled User cancelled',
      'info',
      'Cancelled.',
    ],
    ['an Error', new TypeError('x is undefined'), 'scan failed: TypeError: x is undefined', 'error', 'x is undefined'],
    [
      'a text',
      'Command save_download not allowed',
      'scan failed: Command save_download not allowed',
      'error',
      'Command save_download not allowed',
    ],
  ])('logs and shows %s and answers undefined', async (_what, failure, line, kind, message) => {
    const operation = line.split(' ')[0];
    await expect(guarded(operation, async () => Promise.reject(failure))).resolves.toBeUndefined();
    expect(logged()).toEqual([line]);
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([[kind, message]]);
    expect(desktopState.busy).toBe(false);
  });

  it('a synchronous throw is handled the same way', async () => {
    await expect(
      guarded('insert', () => {
        throw new Error('boom');
      }),
    ).resolves.toBeUndefined();
    expect(logged()).toEqual(['insert failed: Error: boom']);
  });

  it('stays busy until the last of two overlapping operations ends', async () => {
    const first = deferred();
    const second = deferred();
    const a = guarded('touch id unlock', () => first.promise);
    const b = guarded('insert', () => second.promise);
    expect(desktopState.busy).toBe(true);
    expect(operationsInFlight()).toBe(2);
    first.resolve(null);
    await a;
    expect(desktopState.busy).toBe(true);
    second.reject({ code: 'cancelled', message: 'x' });
    await b;
    expect(desktopState.busy).toBe(false);
    expect(operationsInFlight()).toBe(0);
  });

  it("lets the operation's hook see the failure before it is shown; a failing hook changes nothing", async () => {
    const seen: unknown[] = [];
    setFailureHook('touch id unlock', (failure) => {
      seen.push(failure);
      expect(feedbackState().toasts).toEqual([]);
      throw new Error('hook broke');
    });
    try {
      await guarded('touch id unlock', async () => Promise.reject({ code: 'missing', message: 'gone' }));
      await guarded('insert', async () => Promise.reject({ code: 'missing', message: 'other' }));
    } finally {
      setFailureHook('touch id unlock', null);
    }
    expect(seen).toEqual([{ code: 'missing', message: 'gone' }]);
    expect(feedbackState().toasts).toHaveLength(1);
    expect(feedbackState().toasts[0].count).toBe(2);
  });
});

describe('readyAfter', () => {
  it('reports the window ready two animation frames after the work', async () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    try {
      const done = readyAfter(async () => calls.push(['work', undefined]));
      await vi.waitFor(() => expect(frames).toHaveLength(1), { timeout: 10_000 });
      expect(calls.map(([c]) => c)).toEqual(['work']);
      frames[0](0);
      await vi.waitFor(() => expect(frames).toHaveLength(2), { timeout: 10_000 });
      expect(calls.map(([c]) => c)).toEqual(['work']);
      frames[1](0);
      await done;
      expect(calls.map(([c]) => c)).toEqual(['work', 'window_ready']);
    } finally {
      raf.mockRestore();
    }
  });

  it('reports ready after a failed work too, and the failure still reaches the caller', async () => {
    await expect(readyAfter(async () => Promise.reject(new Error('no')))).rejects.toThrow('no');
    expect(calls.map(([c]) => c)).toEqual(['window_ready']);
  });
});
