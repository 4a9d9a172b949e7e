import { afterEach, describe, expect, it } from 'vitest';
import { isNativeFailure, native, on } from './native';

afterEach(() => {
  delete window.__velotide_ipc;
});

function recordInvokes(reply: (cmd: string) => Promise<unknown> = async () => null) {
  const calls: [string, unknown][] = [];
  window.__velotide_ipc = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return reply(cmd);
    },
    listen: async (event, cb) => {
      cb({ event, id: 1, payload: undefined } as never);
      return async () => null;
    },
  };
  return calls;
}

describe('native', () => {
  it.each([
    [() => native.deviceOpen('Unlock'), 'device_open', { reason: 'Unlock', rect: null }],
    [
      () => native.deviceOpen('Unlock', { x: 1, y: 2, width: 3, height: 4 }),
      'device_open',
      { reason: 'Unlock', rect: { x: 1, y: 2, width: 3, height: 4 } },
    ],
    [() => native.insertCode('123456', true), 'insert_code', { code: '123456', copy: true }],
    [() => native.settings(), 'app_settings', undefined],
    [() => native.quit(), 'quit_app', undefined],
    [() => native.saveDownload('a.json', 'e30='), 'save_download', { name: 'a.json', contents: 'e30=' }],
    [() => native.setHotkey('Cmd+Shift+KeyK'), 'set_hotkey', { raw: 'Cmd+Shift+KeyK' }],
    [() => native.hideWindow(true), 'hide_window', { restore: true }],
  ])('%s invokes %s with %o', async (call, cmd, args) => {
    const calls = recordInvokes();
    await call();
    expect(calls).toEqual([[cmd, args]]);
  });

  it('log resolves even when the host cannot be reached', async () => {
    await expect(native.log('x')).resolves.toBeNull();
    recordInvokes(async () => Promise.reject('gone'));
    await expect(native.log('x')).resolves.toBeNull();
  });

  it('other failures reach the caller unchanged', async () => {
    recordInvokes(async () => Promise.reject({ code: 'cancelled', message: 'User cancelled' }));
    await expect(native.deviceOpen('x')).rejects.toEqual({ code: 'cancelled', message: 'User cancelled' });
  });

  it('on hands the handler null for events without payload', async () => {
    recordInvokes();
    const seen: unknown[] = [];
    await on('window-hidden', (p) => seen.push(p));
    expect(seen).toEqual([null]);
  });
});

describe('isNativeFailure', () => {
  it.each([
    ['a text', undefined, false],
    [null, undefined, false],
    [{ code: 5 }, undefined, false],
    [{ code: 'missing', message: 'm' }, undefined, true],
    [{ code: 'missing', message: 'm' }, 'cancelled', false],
    [{ code: 'cancelled', message: 'm' }, 'cancelled', true],
  ])('%o with %s → %s', (value, code, expected) => {
    expect(isNativeFailure(value, code)).toBe(expected);
  });
});
