import { afterEach, describe, expect, it, vi } from 'vitest';
import { captureVisibleTab } from './capture';

const host = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../ipc', () => ({ invoke: host.invoke }));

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
  it('asks the host directly when the page has no browser interface', async () => {
    host.invoke.mockResolvedValueOnce('data:image/png;base64,AAAA');
    await expect(captureVisibleTab()).resolves.toBe('data:image/png;base64,AAAA');
    expect(host.invoke).toHaveBeenCalledWith('capture_screen_png');
    host.invoke.mockRejectedValueOnce('desktop.ui.screen.ask');
    await expect(captureVisibleTab()).rejects.toBe('desktop.ui.screen.ask');
    host.invoke.mockResolvedValueOnce('');
    await expect(captureVisibleTab()).rejects.toThrow('Failed to capture tab');
  });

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
