import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  getURL,
  installChromeShim,
  installExtras,
  jsonSanitize,
  postRuntimeMessage,
  type AreaName,
  type StorageBridge,
  type StorageChanges,
} from './chrome';

// A host store in memory, answering like the host commands do.
function fakeBridge() {
  const data: Record<string, Record<string, unknown>> = { local: {}, sync: {}, session: {} };
  let emit: (area: AreaName, changes: StorageChanges) => void = () => {};
  const calls: unknown[] = [];
  const bridge: StorageBridge = {
    get: async (area, keys) => {
      calls.push(['get', area, keys]);
      const all = data[area];
      if (keys === null) return { ...all };
      return Object.fromEntries(keys.filter((k) => k in all).map((k) => [k, all[k]]));
    },
    set: async (area, items) => {
      calls.push(['set', area, items]);
      Object.assign(data[area], items);
      return null;
    },
    remove: async (area, keys) => {
      calls.push(['remove', area, keys]);
      for (const k of keys) delete data[area][k];
      return null;
    },
    subscribe: async (cb) => {
      emit = cb;
      return () => {};
    },
  };
  return { bridge, data, calls, emit: (area: AreaName, changes: StorageChanges) => emit(area, changes) };
}

type Chrome = Record<string, any>;
const chrome = () => (globalThis as { chrome?: Chrome }).chrome as Chrome;

afterEach(() => {
  delete (globalThis as { chrome?: unknown }).chrome;
  delete window.__velotide_ipc;
});

describe('jsonSanitize', () => {
  it.each([
    [{ when: new Date(0) }, { when: {} }],
    [new Date(0), {}],
    [{ f: () => 1, n: null }, { n: null }],
    [
      [1, undefined, () => 1],
      [1, null, null],
    ],
    [{ nested: { d: new Date(), u: undefined } }, { nested: { d: {} } }],
    [
      [{ a: 1 }, { b: [{ c: 2 }, { when: new Date(0) }] }],
      [{ a: 1 }, { b: [{ c: 2 }, { when: {} }] }],
    ],
    [
      [{ a: 1, n: NaN }, { b: [{ c: 2 }] }],
      [{ a: 1, n: null }, { b: [{ c: 2 }] }],
    ],
  ])('%o → %o', (input, expected) => {
    expect(jsonSanitize(input)).toEqual(expected);
  });

  it('is undefined for what JSON cannot carry', () => {
    expect(jsonSanitize(undefined)).toBeUndefined();
    expect(jsonSanitize(() => 1)).toBeUndefined();
  });
});

describe('storage areas', () => {
  let fake: ReturnType<typeof fakeBridge>;
  beforeEach(async () => {
    fake = fakeBridge();
    await installChromeShim(fake.bridge, { version: '1.15.2' });
  });

  it('get with defaults puts stored keys over the sanitised defaults', async () => {
    fake.data.local.b = 5;
    await expect(chrome().storage.local.get({ a: 1, b: 2 })).resolves.toEqual({ a: 1, b: 5 });
    await expect(chrome().storage.local.get({ d: new Date(), f: () => 1 })).resolves.toEqual({ d: {} });
    expect(fake.calls.at(-1)).toEqual(['get', 'local', ['d', 'f']]);
  });

  it.each([
    [undefined, null],
    [null, null],
    ['a', ['a']],
    [
      ['a', 'b'],
      ['a', 'b'],
    ],
  ])('get(%o) asks the host for %o', async (keys, sent) => {
    await chrome().storage.sync.get(keys);
    expect(fake.calls.at(-1)).toEqual(['get', 'sync', sent]);
  });

  it('get of a missing key resolves {} and calls the callback with the result', async () => {
    const cb = vi.fn();
    await expect(chrome().storage.local.get('missing', cb)).resolves.toEqual({});
    expect(cb).toHaveBeenCalledWith({});
  });

  it('set sanitises values and drops what JSON cannot carry', async () => {
    await chrome().storage.local.set({ when: new Date(), f: () => 1, n: null, u: undefined });
    expect(fake.calls.at(-1)).toEqual(['set', 'local', { when: {}, n: null }]);
  });

  it('remove sends a key and its one-element array alike', async () => {
    await chrome().storage.session.remove('a');
    await chrome().storage.session.remove(['a']);
    expect(fake.calls.slice(-2)).toEqual([
      ['remove', 'session', ['a']],
      ['remove', 'session', ['a']],
    ]);
  });

  it('a host failure rejects with its text and skips the callback', async () => {
    fake.bridge.set = async () => Promise.reject('disk full');
    const cb = vi.fn();
    await expect(chrome().storage.local.set({ a: 1 }, cb)).rejects.toBe('disk full');
    expect(cb).not.toHaveBeenCalled();
  });

  it('onChanged: a listener added twice runs twice; an empty change set calls nobody', () => {
    const seen: unknown[] = [];
    const l = (changes: StorageChanges, area: AreaName) => seen.push([area, changes]);
    chrome().storage.onChanged.addListener(l);
    chrome().storage.onChanged.addListener(l);
    expect(chrome().storage.onChanged.hasListener(l)).toBe(true);
    fake.emit('local', { a: { newValue: 1 } });
    fake.emit('local', {});
    expect(seen).toEqual([
      ['local', { a: { newValue: 1 } }],
      ['local', { a: { newValue: 1 } }],
    ]);
    chrome().storage.onChanged.removeListener(l);
    fake.emit('sync', { b: { oldValue: 2 } });
    expect(seen).toHaveLength(3);
  });

  it('a listener added during a delivery waits for the next one', () => {
    const late = vi.fn();
    chrome().storage.onChanged.addListener(() => chrome().storage.onChanged.addListener(late));
    fake.emit('local', { a: { newValue: 1 } });
    expect(late).not.toHaveBeenCalled();
    fake.emit('local', { a: { newValue: 2 } });
    expect(late).toHaveBeenCalledTimes(1);
  });

  it('runtime basics', async () => {
    expect(chrome().runtime.id).toBe('desktop');
    expect(chrome().runtime.getManifest()).toEqual({ manifest_version: 3, name: 'Velotide', version: '1.15.2' });
    const cb = vi.fn();
    const info = await chrome().runtime.getPlatformInfo(cb);
    expect(cb).toHaveBeenCalledWith(info);
    expect(info.os).toBe('mac');
  });
});

describe('extras', () => {
  const passkeyCeremony = vi.fn(async () => undefined);
  const scanner = vi.fn();
  const notify = vi.fn();
  let invokes: [string, unknown][];
  let reply: (cmd: string) => Promise<unknown>;

  beforeEach(async () => {
    invokes = [];
    reply = async () => null;
    window.__velotide_ipc = {
      invoke: (cmd: string, args?: Record<string, unknown>) => {
        invokes.push([cmd, args]);
        return reply(cmd);
      },
      listen: async () => async () => null,
    };
    passkeyCeremony.mockClear();
    scanner.mockClear();
    notify.mockClear();
    await installChromeShim(fakeBridge().bridge, { version: '1.15.2' });
    installExtras({ passkeyCeremony, scanner, notify });
  });

  it('getURL resolves against the page origin', () => {
    expect(getURL('/scan.html?mode=image')).toBe(`${location.origin}/scan.html?mode=image`);
    expect(getURL('passkey.html')).toBe(`${location.origin}/passkey.html`);
  });

  it.each([
    [getURL('passkey.html?mode=register'), 'passkey', 'register'],
    [getURL('passkey.html'), 'passkey', 'unlock'],
    [getURL('scan.html?mode=image'), 'scanner', 'image'],
    [getURL('scan.html'), 'scanner', 'camera'],
    ['HTTPS://example.com/x', 'open', 'HTTPS://example.com/x'],
    ['mailto:a@b.c', 'open', 'mailto:a@b.c'],
    ['ftp://example.com', 'none', ''],
    [undefined, 'none', ''],
  ])('tabs.create(%s) → %s', async (url, road, arg) => {
    const cb = vi.fn();
    await expect(chrome().tabs.create(url === undefined ? {} : { url }, cb)).resolves.toEqual({ id: 0 });
    expect(cb).toHaveBeenCalledWith({ id: 0 });
    expect(passkeyCeremony.mock.calls).toEqual(road === 'passkey' ? [[arg]] : []);
    expect(scanner.mock.calls).toEqual(road === 'scanner' ? [[arg]] : []);
    expect(invokes).toEqual(road === 'open' ? [['open_url', { url: arg }]] : []);
  });

  it('an address no browser opened is said in the window', async () => {
    const refused = new Promise<void>((resolve) => {
      reply = async () => {
        resolve();
        return Promise.reject({ code: 'failed', message: 'could not open https://example.com/faq' });
      };
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      await chrome().tabs.create({ url: 'https://example.com/faq' });
      await refused;
      await vi.waitFor(() => expect(notify).toHaveBeenCalledWith('desktop.ui.noBrowser'), { timeout: 10_000 });
      // The failure itself still goes to the log.
      await vi.waitFor(() => expect(unhandled).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });

  it('windows and tabs that do not exist on the desktop reject', async () => {
    await expect(chrome().windows.create()).rejects.toThrow('No browser windows on the desktop');
    await expect(chrome().tabs.get(1)).rejects.toThrow('No tabs on the desktop');
    await expect(chrome().windows.getCurrent()).resolves.toEqual({
      id: 1,
      type: 'popup',
      focused: true,
      state: 'normal',
    });
    expect(chrome().windows.WINDOW_ID_CURRENT).toBe(-2);
    await expect(chrome().tabs.query({})).resolves.toEqual([]);
  });

  it('captureVisibleTab: a failure sets lastError for the callback, then clears it', async () => {
    reply = async () => Promise.reject('desktop.ui.scan.permission');
    let seen: unknown;
    const done = new Promise<void>((resolve) => {
      const r = chrome().tabs.captureVisibleTab({}, (png: string) => {
        seen = [png, chrome().runtime.lastError];
        resolve();
      });
      expect(r).toBeUndefined();
    });
    await done;
    expect(seen).toEqual(['', { message: 'desktop.ui.scan.permission' }]);
    expect(chrome().runtime.lastError).toBeUndefined();
    expect(notify).toHaveBeenCalledWith('desktop.ui.scan.permission');
  });

  it('captureVisibleTab without a callback resolves the address; object failures use their message', async () => {
    reply = async () => 'data:image/png;base64,AAAA';
    await expect(chrome().tabs.captureVisibleTab()).resolves.toBe('data:image/png;base64,AAAA');
    reply = async () => Promise.reject({ code: 'failed', message: 'no screen' });
    await expect(chrome().tabs.captureVisibleTab()).resolves.toBe('');
    expect(chrome().runtime.lastError).toEqual({ message: 'no screen' });
    reply = async () => Promise.reject(42);
    await chrome().tabs.captureVisibleTab();
    expect(chrome().runtime.lastError).toEqual({ message: 'Screen capture failed' });
  });

  it('runtime messages reach every listener once; sendMessage delivers nothing', async () => {
    const l = vi.fn();
    chrome().runtime.onMessage.addListener(l);
    chrome().runtime.onMessage.addListener(l);
    await expect(chrome().runtime.sendMessage({ type: 'x' })).resolves.toBeUndefined();
    expect(l).not.toHaveBeenCalled();
    postRuntimeMessage({ type: 'popout-site', site: 'example.com' });
    expect(l).toHaveBeenCalledTimes(1);
    expect(l.mock.calls[0].slice(0, 2)).toEqual([{ type: 'popout-site', site: 'example.com' }, { id: 'desktop' }]);
    chrome().runtime.onMessage.removeListener(l);
  });

  it('installs the passkey placeholders the web view lacks (a null one counts as lacking)', async () => {
    expect(typeof (globalThis as Record<string, unknown>).PublicKeyCredential).toBe('function');
    const credentials = (navigator as unknown as { credentials?: { get?: () => Promise<unknown> } | null }).credentials;
    expect(typeof credentials?.get).toBe('function');
    await expect(credentials!.get!()).rejects.toMatchObject({ name: 'NotSupportedError' });
    expect(chrome().i18n.getUILanguage()).toBe(navigator.language);
  });
});
