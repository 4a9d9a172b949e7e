// The extension-style storage areas, looked up at each call since the boot
// installs them.
import { browserApi, type BrowserStorageArea } from '../compat/browser-api';

export type Area = BrowserStorageArea;

function area(name: 'local' | 'session'): Area {
  const found = browserApi()?.storage?.[name];
  if (!found) throw new Error('chrome shim not installed');
  return found;
}

export const local = (): Area => area('local');
export const session = (): Area => area('session');

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
