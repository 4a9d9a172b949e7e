import { browserApi, type BrowserStorageArea } from '../compat/browser-api';

/** The local key-value area the clock check keeps its state in. */
export interface LocalStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  remove(key: string): Promise<void>;
}

function chromeLocal(): BrowserStorageArea | null {
  return browserApi()?.storage?.local ?? null;
}

/** The extension-style local area, looked up at each call since it is installed at boot. */
export const chromeLocalStore: LocalStore = {
  async get(key) {
    const area = chromeLocal();
    if (!area) throw new Error('storage unavailable');
    return (await area.get(key))[key];
  },
  async set(key, value) {
    const area = chromeLocal();
    if (!area) throw new Error('storage unavailable');
    await area.set({ [key]: value });
  },
  async remove(key) {
    const area = chromeLocal();
    if (!area) throw new Error('storage unavailable');
    await area.remove(key);
  },
};

/** An in-memory store, for tests and for pages without storage. */
export class MemoryStore implements LocalStore {
  readonly data = new Map<string, unknown>();
  async get(key: string) {
    return structuredClone(this.data.get(key));
  }
  async set(key: string, value: unknown) {
    this.data.set(key, structuredClone(value));
  }
  async remove(key: string) {
    this.data.delete(key);
  }
}

let store: LocalStore = chromeLocalStore;

export function localStore(): LocalStore {
  return store;
}

export function setLocalStore(next: LocalStore): void {
  store = next;
}
