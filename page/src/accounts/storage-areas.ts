// The extension-style storage areas, looked up at each call since the boot
// installs them.

export interface Area {
  get(keys: string | string[] | null): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<unknown>;
  remove(keys: string | string[]): Promise<unknown>;
}

function area(name: 'local' | 'session'): Area {
  const chrome = (globalThis as { chrome?: { storage?: Record<string, Area | undefined> } }).chrome;
  const found = chrome?.storage?.[name];
  if (!found) throw new Error('chrome shim not installed');
  return found;
}

export const local = (): Area => area('local');
export const session = (): Area => area('session');

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
