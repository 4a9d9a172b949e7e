import { invoke } from '../ipc';
import { browserApi } from '../compat/browser-api';

// A PNG of the screen through the browser interface; on the desktop the
// compatibility layer takes it with the host, and without that layer the host
// is asked directly.
export async function captureVisibleTab(): Promise<string> {
  const chrome = browserApi();
  if (!chrome?.windows || !chrome.tabs) {
    const png = await invoke<string>('capture_screen_png');
    if (!png) throw new Error('Failed to capture tab');
    return png;
  }
  const win = await chrome.windows.getLastFocused({ windowTypes: ['normal'] });
  const url = await new Promise<string>((resolve, reject) => {
    chrome.tabs!.captureVisibleTab(win?.id, { format: 'png' }, (result) => {
      const failure = chrome.runtime?.lastError;
      if (failure) reject(new Error(failure.message ?? 'Failed to capture tab'));
      else resolve(result);
    });
  });
  if (!url) throw new Error('Failed to capture tab');
  return url;
}

/** The capture as a file, for the same reading as a chosen image. */
export async function captureScreenFile(capture: () => Promise<string> = captureVisibleTab): Promise<File> {
  const url = await capture();
  const blob = await (await fetch(url)).blob();
  return new File([blob], 'screenshot.png', { type: 'image/png' });
}

/** The message for a capture that failed. */
export function screenFailureKey(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? '');
  return /activeTab|all_urls|permission/i.test(text) ? 'addAccount.errorNoAccess' : 'addAccount.errorScreenHint';
}
