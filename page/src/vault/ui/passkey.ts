// The passkey page: a small window of its own where the browser allows one,
// else a tab (on the desktop the tab is the device-key ceremony).
type Mode = 'unlock' | 'register';

interface ExtensionApi {
  runtime: { getURL(path: string): string };
  windows?: { create(options: Record<string, unknown>): Promise<unknown> };
  tabs: { create(options: { url: string }): Promise<unknown> };
}

export const PASSKEY_WINDOW = { width: 440, height: 580 } as const;

export function isWebAuthnAvailable(): boolean {
  const g = globalThis as { PublicKeyCredential?: unknown; navigator?: { credentials?: unknown } };
  return typeof g.PublicKeyCredential === 'function' && g.navigator?.credentials != null;
}

export async function openPasskeyWindow(mode: Mode): Promise<void> {
  const api = (globalThis as unknown as { chrome: ExtensionApi }).chrome;
  const url = api.runtime.getURL(`passkey.html?mode=${mode}`);
  try {
    if (!api.windows) throw new Error('no windows');
    await api.windows.create({ url, type: 'popup', focused: true, ...PASSKEY_WINDOW });
  } catch {
    await api.tabs.create({ url });
  }
}
