import { afterEach, describe, expect, it, vi } from 'vitest';
import { captureVisibleTab } from './capture';

// The browser interface as the compatibility layer gives it: the callback
// runs with lastError set when the host refused.
function installTabs(answer: { png?: string; failure?: string }) {
  const runtime: { lastError?: { message: string } } = {};
  const getLastFocused = vi.fn(async () => ({ id: 7 }));
  const captureVisibleTab = vi.fn((_id: unknown, _options: unknown, callback: (v: string) => void) => {
    queueMicrotask(() => {
      if (answer.failure) runtime.lastError = { message: answer.failure };
      callback(answer.png ?? '');
      runtime.lastError = undefined;
    });
  });
  (globalThis as { chrome?: unknown }).chrome = { runtime, windows: { getLastFocused }, tabs: { captureVisibleTab } };
  return { getLastFocused, captureVisibleTab };
}

afterEach(() => {
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('captureVisibleTab', () => {
  it('captures the last focused window as PNG', async () => {
    const api = installTabs({ png: 'data:image/png;base64,iVBORw0KGgo=' });
    await expect(captureVisibleTab()).resolves.toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(api.captureVisibleTab.mock.calls[0].slice(0, 2)).toEqual([7, { format: 'png' }]);
  });

  it('rejects with the failure text', async () => {
    installTabs({ failure: 'desktop.ui.screen.denied' });
    await expect(captureVisibleTab()).rejects.toThrow('desktop.ui.screen.denied');
  });

  it('rejects an empty capture', async () => {
    installTabs({});
    await expect(captureVisibleTab()).rejects.toThrow('Failed to capture tab');
  });

  it('rejects without a browser interface', async () => {
    await expect(captureVisibleTab()).rejects.toThrow();
  });
});
