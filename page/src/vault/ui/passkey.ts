import { browserApi } from '../../compat/browser-api';

// The passkey page: a small window of its own where the browser allows one,
// else a tab (on the desktop the tab is the device-key ceremony).
type Mode = 'unlock' | 'register';

export const PASSKEY_WINDOW = { width: 440, height: 580 } as const;

export function isWebAuthnAvailable(): boolean {
  const g = globalThis as { PublicKeyCredential?: unknown; navigator?: { credentials?: unknown } };
  return typeof g.PublicKeyCredential === 'function' && g.navigator?.credentials != null;
}

export async function openPasskeyWindow(mode: Mode): Promise<void> {
  const api = browserApi()!;
  const url = api.runtime!.getURL!(`passkey.html?mode=${mode}`);
  try {
    if (!api.windows?.create) throw new Error('no windows');
    await api.windows.create({ url, type: 'popup', focused: true, ...PASSKEY_WINDOW });
  } catch {
    await api.tabs!.create({ url });
  }
}
