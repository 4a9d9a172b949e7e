// The page's start, in a fixed order; a failing step ends the boot.
import { hostStorageBridge, installChromeShim, installExtras, type StorageBridge } from './compat/chrome';
import { translateDocument } from './i18n';
import { invoke } from './ipc';
import { toast } from './ui/feedback';

export const PAGE_VERSION = '1.15.2';

export interface DesktopShell {
  passkeyCeremony: (mode: 'register' | 'unlock') => Promise<unknown>;
  showScanner: (mode: 'camera' | 'image') => Promise<unknown>;
  startDesktop: () => Promise<void> | void;
}

// The later pieces of the page, loaded by the boot in its order.
export interface BootModules {
  loadDesktop: () => Promise<DesktopShell>;
  setSyncPreference: (enabled: boolean) => Promise<unknown>;
  applyTouchIdStrings: () => Promise<unknown> | unknown;
  loadApp: () => Promise<unknown>;
}

type Log = (message: string) => Promise<unknown>;

export function errorLine(event: { message?: string; filename?: string; lineno?: number }): string {
  return `error: ${event.message} at ${event.filename}:${event.lineno}`;
}

export function rejectionLine(reason: unknown): string {
  if (reason instanceof Error) return `unhandled: ${reason.name}: ${reason.message}`;
  let text: string | undefined;
  try {
    text = JSON.stringify(reason);
  } catch {
    text = String(reason);
  }
  return `unhandled: ${text}`;
}

export function installErrorHooks(log: Log, target: Window = window) {
  target.addEventListener('error', (e) => void log(errorLine(e)).catch(() => {}));
  target.addEventListener('unhandledrejection', (e) => void log(rejectionLine(e.reason)).catch(() => {}));
}

export async function boot(modules: BootModules, bridge: StorageBridge = hostStorageBridge) {
  await installChromeShim(bridge, { version: PAGE_VERSION });
  const { native } = await import('./native');
  installErrorHooks(native.log);
  const desktop = await modules.loadDesktop();
  installExtras({
    passkeyCeremony: desktop.passkeyCeremony,
    scanner: (mode) => void desktop.showScanner(mode),
    notify: (key) => void toast('info', translateDocument(key)),
  });
  // A first start writes this to the disk, and nothing before the first
  // picture reads it: the boot goes on meanwhile and ends with its outcome.
  const syncOff = modules.setSyncPreference(false);
  syncOff.catch(() => {});
  await invoke('run_mode');
  await invoke('app_settings');
  await invoke('selftest_phase');
  await modules.applyTouchIdStrings();
  await modules.loadApp();
  await desktop.startDesktop();
  await syncOff;
}
