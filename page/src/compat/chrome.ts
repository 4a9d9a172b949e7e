// The browser-extension interface the page was written against, rebuilt on
// host commands and events: storage areas, runtime, tabs, windows, action
// and i18n.
import { invoke, listen } from '../ipc';
import type { AreaName } from './browser-api';

export type { AreaName };
// `omitted`: the host left out values too large to send with the event.
export type StorageChange = { oldValue?: unknown; newValue?: unknown; omitted?: true };
export type StorageChanges = Record<string, StorageChange>;
type Callback<T> = (value: T) => void;

export interface StorageBridge {
  get(area: AreaName, keys: string[] | null): Promise<Record<string, unknown>>;
  set(area: AreaName, items: Record<string, unknown>): Promise<unknown>;
  remove(area: AreaName, keys: string[]): Promise<unknown>;
  subscribe(callback: (area: AreaName, changes: StorageChanges) => void): Promise<unknown>;
}

export const hostStorageBridge: StorageBridge = {
  get: (area, keys) => invoke<Record<string, unknown>>('storage_get', { area, keys }),
  set: (area, items) => invoke('storage_set', { area, items }),
  remove: (area, keys) => invoke('storage_remove', { area, keys }),
  subscribe: (callback) =>
    listen<{ area: AreaName; changes: StorageChanges }>('storage-changed', (payload) =>
      callback(payload.area, payload.changes),
    ),
};

// Whether a Date is anywhere in the value (each object looked at once).
function holdsDate(value: unknown, seen = new Set<object>()): boolean {
  if (value instanceof Date) return true;
  if (value === null || typeof value !== 'object' || seen.has(value)) return false;
  seen.add(value);
  for (const v of Array.isArray(value) ? value : Object.values(value)) if (holdsDate(v, seen)) return true;
  return false;
}

// A JSON round trip, except that a Date becomes {} (not its ISO text).
export function jsonSanitize(value: unknown): unknown {
  // The replacer only where a Date is: it made writing ten thousand accounts
  // several times slower.
  const text = holdsDate(value)
    ? JSON.stringify(value, function (this: Record<string, unknown>, key: string, v: unknown) {
        const original = key === '' ? value : this[key];
        return original instanceof Date ? {} : v;
      })
    : JSON.stringify(value);
  return text === undefined ? undefined : JSON.parse(text);
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

export function makeStorageArea(bridge: StorageBridge, area: AreaName) {
  return {
    async get(keys?: string | string[] | Record<string, unknown> | null, callback?: Callback<Record<string, unknown>>) {
      let result: Record<string, unknown>;
      if (keys === null || keys === undefined) {
        result = await bridge.get(area, null);
      } else if (typeof keys === 'string') {
        result = await bridge.get(area, [keys]);
      } else if (Array.isArray(keys)) {
        result = await bridge.get(area, keys);
      } else {
        const found = await bridge.get(area, Object.keys(keys));
        const defaults = (jsonSanitize(keys) ?? {}) as Record<string, unknown>;
        result = { ...defaults, ...found };
      }
      callback?.(result);
      return result;
    },
    async set(items: Record<string, unknown>, callback?: Callback<null>) {
      const clean: Record<string, unknown> = {};
      for (const key of Object.keys(items)) {
        const v = jsonSanitize(items[key]);
        if (v !== undefined) clean[key] = v;
      }
      await bridge.set(area, clean);
      callback?.(null);
      return null;
    },
    async remove(keys: string | string[], callback?: Callback<null>) {
      await bridge.remove(area, Array.isArray(keys) ? keys : [keys]);
      callback?.(null);
      return null;
    },
  };
}

export type StorageArea = ReturnType<typeof makeStorageArea>;
type ChangeListener = (changes: StorageChanges, area: AreaName) => void;
type MessageListener = (message: unknown, sender: { id: string }, sendResponse: () => void) => void;

const messageListeners = new Set<MessageListener>();

export function postRuntimeMessage(message: unknown): void {
  for (const l of [...messageListeners]) l(message, { id: 'desktop' }, () => {});
}

export function getURL(path: string): string {
  return new URL(path.replace(/^\//, ''), `${location.origin}/`).href;
}

export async function installChromeShim(bridge: StorageBridge, { version }: { version: string }) {
  const listeners: ChangeListener[] = [];
  await bridge.subscribe((area, changes) => {
    if (!changes || Object.keys(changes).length === 0) return;
    for (const l of [...listeners]) l(changes, area);
  });
  const platform = () => ({
    os: 'mac',
    arch: navigator.userAgent.includes('Intel') ? 'x86-64' : 'arm',
    nacl_arch: 'arm',
  });
  const chrome: Record<string, unknown> = {
    storage: {
      local: makeStorageArea(bridge, 'local'),
      sync: makeStorageArea(bridge, 'sync'),
      session: makeStorageArea(bridge, 'session'),
      onChanged: {
        addListener: (l: ChangeListener) => void listeners.push(l),
        removeListener: (l: ChangeListener) => {
          const i = listeners.indexOf(l);
          if (i >= 0) listeners.splice(i, 1);
        },
        hasListener: (l: ChangeListener) => listeners.includes(l),
      },
    },
    runtime: {
      id: 'desktop',
      lastError: undefined as { message: string } | undefined,
      getManifest: () => ({ manifest_version: 3, name: 'Velotide', version }),
      getPlatformInfo: (callback?: Callback<ReturnType<typeof platform>>) => {
        const info = platform();
        callback?.(info);
        return Promise.resolve(info);
      },
    },
  };
  (globalThis as { chrome?: unknown }).chrome = chrome;
  return chrome;
}

export interface Extras {
  passkeyCeremony: (mode: 'register' | 'unlock') => unknown;
  scanner: (mode: 'camera' | 'image') => void;
  // Shows a translated "desktop.ui." failure of a screen capture.
  notify?: (key: string) => void;
}

const WINDOW = Object.freeze({ id: 1, type: 'popup', focused: true, state: 'normal' });

export function installExtras({ passkeyCeremony, scanner, notify }: Extras) {
  const chrome = (globalThis as { chrome?: Record<string, any> }).chrome;
  if (!chrome) throw new Error('chrome shim not installed');
  const runtime = chrome.runtime;
  runtime.getURL = getURL;
  runtime.sendMessage = async () => undefined;
  runtime.onMessage = {
    addListener: (l: MessageListener) => void messageListeners.add(l),
    removeListener: (l: MessageListener) => void messageListeners.delete(l),
    hasListener: (l: MessageListener) => messageListeners.has(l),
  };

  const tabs = {
    create(properties: { url?: string } = {}, callback?: Callback<{ id: number }>) {
      const url = properties.url ?? '';
      const origin = location.origin;
      const path = url.startsWith(origin) ? new URL(url).pathname.replace(/^\//, '') + new URL(url).search : url;
      const mode = () => new URL(url, `${origin}/`).searchParams.get('mode');
      if (path.startsWith('passkey.html')) {
        void passkeyCeremony(mode() === 'register' ? 'register' : 'unlock');
      } else if (path.startsWith('scan.html')) {
        scanner(mode() === 'image' ? 'image' : 'camera');
      } else if (/^(https?:|mailto:)/i.test(url)) {
        // Not awaited: a refusal is said in the window and still reaches the
        // log through the unhandled-rejection handler.
        void invoke('open_url', { url }).catch((failure: unknown) => {
          notify?.('desktop.ui.noBrowser');
          throw failure;
        });
      }
      const tab = { id: 0 };
      callback?.(tab);
      return Promise.resolve(tab);
    },
    query(_query?: unknown, callback?: Callback<unknown[]>) {
      callback?.([]);
      return Promise.resolve([]);
    },
    get: () => Promise.reject(new Error('No tabs on the desktop')),
    captureVisibleTab(...args: unknown[]) {
      const callback = args.find((a) => typeof a === 'function') as Callback<string> | undefined;
      const capture = invoke<string>('capture_screen_png').then(
        (png) => png,
        (failure: unknown) => {
          const message =
            typeof failure === 'string'
              ? failure
              : typeof (failure as { message?: unknown })?.message === 'string'
                ? (failure as { message: string }).message
                : 'Screen capture failed';
          if (message.startsWith('desktop.ui.')) notify?.(message);
          runtime.lastError = { message };
          return '';
        },
      );
      if (!callback) return capture;
      void capture.then((result) => {
        callback(result);
        runtime.lastError = undefined;
      });
      return undefined;
    },
  };

  chrome.tabs = tabs;
  chrome.windows = {
    WINDOW_ID_CURRENT: -2,
    getLastFocused: async () => WINDOW,
    getCurrent: async () => WINDOW,
    get: async () => WINDOW,
    create: () => Promise.reject(new Error('No browser windows on the desktop')),
    update: async () => undefined,
  };
  chrome.action = {
    setBadgeText: async () => undefined,
    setBadgeBackgroundColor: async () => undefined,
    setPopup: async () => undefined,
    openPopup: async () => undefined,
  };
  chrome.i18n = { getUILanguage: () => navigator.language };

  // The web view has no passkeys; the shared code only tests for the name.
  const g = globalThis as Record<string, unknown>;
  if (typeof g.PublicKeyCredential === 'undefined') {
    g.PublicKeyCredential = function PublicKeyCredential() {};
  }
  const nav = navigator as unknown as { credentials?: unknown };
  if (nav.credentials == null) {
    Object.defineProperty(navigator, 'credentials', {
      value: Object.freeze({
        create: () => Promise.reject(new DOMException('Not supported', 'NotSupportedError')),
        get: () => Promise.reject(new DOMException('Not supported', 'NotSupportedError')),
        store: () => Promise.reject(new DOMException('Not supported', 'NotSupportedError')),
        preventSilentAccess: () => Promise.resolve(),
      }),
      configurable: true,
    });
  }
}
