// The page's one door to the host: each method invokes one host command
// with its argument keys; failures reach the caller unchanged.
import { invoke, listen } from './ipc';

export interface NativeFailure {
  code: string;
  message: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Target {
  pid: number;
  name: string;
  bundleId: string;
  title: string;
  url: string;
}

export interface PermissionState {
  accessibility: boolean;
  screen: boolean;
}

export interface AppSettings {
  openAtLogin: boolean;
  hotkey: string;
  hotkeyRaw: string;
  hotkeyDefault: string;
  hotkeyRegistered: boolean;
  edition: string;
  inApplications: boolean;
}

export const native = {
  deviceStatus: () => invoke<unknown>('device_status'),
  deviceCreate: (secret: string) => invoke<null>('device_create', { secret }),
  deviceOpen: (reason: string, rect?: Rect | null) => invoke<string>('device_open', { reason, rect: rect ?? null }),
  deviceGlyphMove: (rect: Rect | null) => invoke<null>('device_glyph_move', { rect }),
  chromeExtensionData: () => invoke<unknown[]>('chrome_extension_data'),
  windowButtons: (visible: boolean) => invoke<null>('window_buttons', { visible }),
  windowReady: () => invoke<null>('window_ready'),
  pageDrawn: () => invoke<null>('page_drawn'),
  discardPage: (ifShown: boolean) => invoke<null>('discard_page', { ifShown }),
  deviceCancel: () => invoke<null>('device_cancel'),
  deviceDelete: () => invoke<null>('device_delete'),
  paletteTarget: () => invoke<Target | null>('palette_target'),
  insertCode: (code: string, copy: boolean) => invoke<'typed' | 'copied'>('insert_code', { code, copy }),
  hideWindow: (restore: boolean) => invoke<null>('hide_window', { restore }),
  copyText: (text: string) => invoke<null>('copy_text', { text }),
  permissions: () => invoke<PermissionState>('permissions'),
  requestPermission: (kind: string) => invoke<boolean>('request_permission', { kind }),
  enableSiteReading: () => invoke<null>('enable_site_reading'),
  scanScreen: () => invoke<string[]>('scan_screen'),
  settings: () => invoke<AppSettings>('app_settings'),
  setMenuLabels: (labels: Record<string, string>) => invoke<null>('set_menu_labels', { labels }),
  setHotkey: (raw: string) => invoke<string>('set_hotkey', { raw }),
  pauseHotkey: (paused: boolean) => invoke<null>('pause_hotkey', { paused }),
  setOpenAtLogin: (enabled: boolean) => invoke<null>('set_open_at_login', { enabled }),
  quit: () => invoke<null>('quit_app'),
  focusWindow: () => invoke<null>('focus_window'),
  saveDownload: (name: string, contents: string) => invoke<string>('save_download', { name, contents }),
  openUrl: (url: string) => invoke<null>('open_url', { url }),
  // Logging never fails for its caller.
  log: (message: string) => invoke<null>('log_event', { message }).catch(() => null),
};

export function isNativeFailure(value: unknown, code?: string): value is NativeFailure {
  if (value === null || typeof value !== 'object') return false;
  const c = (value as { code?: unknown }).code;
  if (typeof c !== 'string') return false;
  return code === undefined || c === code;
}

// Subscribes to a host event; the handler gets the payload alone.
export function on<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => Promise<unknown>> {
  return listen<T>(event, (payload) => handler((payload ?? null) as T));
}
