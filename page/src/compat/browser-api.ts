// The browser-extension interface as the page's code reads it: `chrome`,
// installed by the compatibility layer at boot (chrome.ts) and looked up at
// each use, since tests and the boot install it after modules load.

export type AreaName = 'local' | 'sync' | 'session';
export type StorageListener = (
  changes: Record<string, { oldValue?: unknown; newValue?: unknown }>,
  area: AreaName,
) => void;

export interface BrowserStorageArea {
  get(keys?: string | string[] | Record<string, unknown> | null): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<unknown>;
  remove(keys: string | string[]): Promise<unknown>;
}

export interface BrowserStorageEvents {
  addListener(listener: StorageListener): void;
  removeListener(listener: StorageListener): void;
}

type MessageListener = (message: unknown) => void;

export interface BrowserApi {
  storage?: {
    local?: BrowserStorageArea;
    sync?: BrowserStorageArea;
    session?: BrowserStorageArea;
    onChanged?: BrowserStorageEvents;
  };
  runtime?: {
    lastError?: { message?: string };
    getURL?(path: string): string;
    getManifest?(): { version?: unknown };
    onMessage?: { addListener(listener: MessageListener): void; removeListener(listener: MessageListener): void };
  };
  tabs?: {
    create(properties: { url: string }): unknown;
    captureVisibleTab(windowId: number | undefined, options: unknown, callback: (png: string) => void): void;
  };
  windows?: {
    getLastFocused(options?: unknown): Promise<{ id?: number }>;
    create?(options: Record<string, unknown>): Promise<unknown>;
  };
  i18n?: { getUILanguage(): string };
}

export function browserApi(): BrowserApi | undefined {
  return (globalThis as { chrome?: BrowserApi }).chrome;
}
