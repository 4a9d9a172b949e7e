import { afterEach, describe, expect, it, vi } from 'vitest';
import { boot, errorLine, installErrorHooks, rejectionLine, type BootModules } from './boot';
import { eventually } from './test-support/wait';
import type { StorageBridge } from './compat/chrome';
import { feedbackState, resetFeedback } from './ui/feedback';

afterEach(() => {
  resetFeedback();
  delete (globalThis as { chrome?: unknown }).chrome;
  delete window.__velotide_ipc;
});

function setup(fail?: string) {
  const order: string[] = [];
  window.__velotide_ipc = {
    invoke: async (cmd: string) => {
      order.push(cmd);
      if (cmd === fail) throw `Command ${cmd} not found`;
      if (cmd === 'capture_screen_png') throw 'desktop.ui.screen.ask';
      return cmd === 'run_mode' ? 'normal' : null;
    },
    listen: async () => async () => null,
  };
  const bridge: StorageBridge = {
    get: async () => ({}),
    set: async (_a, items) => void order.push(`set ${JSON.stringify(items)}`),
    remove: async () => null,
    subscribe: async () => void order.push('subscribe'),
  };
  const modules: BootModules = {
    loadDesktop: async () => {
      order.push('desktop');
      return {
        passkeyCeremony: async () => undefined,
        showScanner: async () => undefined,
        startDesktop: () => void order.push('startDesktop'),
      };
    },
    setSyncPreference: async (enabled) => (globalThis as any).chrome.storage.local.set({ syncEnabled: enabled }),
    applyTouchIdStrings: () => void order.push('wording'),
    loadApp: async () => void order.push('app'),
  };
  return { order, bridge, modules };
}

describe('boot', () => {
  it('runs every step in order', async () => {
    const { order, bridge, modules } = setup();
    await boot(modules, bridge);
    expect(order).toEqual([
      'subscribe',
      'desktop',
      'set {"syncEnabled":false}',
      'run_mode',
      'app_settings',
      'selftest_phase',
      'wording',
      'app',
      'startDesktop',
    ]);
  });

  it('a screen capture refused with a desktop key shows its translated text as an info toast', async () => {
    const { bridge, modules } = setup();
    modules.applyTouchIdStrings = async () => (await import('./i18n/desktop')).applyTouchIdStrings();
    await boot(modules, bridge);
    const chrome = (globalThis as any).chrome;
    expect(await chrome.tabs.captureVisibleTab()).toBe('');
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['info', 'Velotide can read the screen only in an X11 session. Log in with an X11 session, then try again.'],
    ]);
  });

  it('does not wait for the sync preference to be written before the page renders, and ends with its outcome', async () => {
    for (const outcome of ['written', 'failed'] as const) {
      const { order, bridge, modules } = setup();
      let finish!: () => void;
      let fail!: (e: unknown) => void;
      modules.setSyncPreference = () =>
        new Promise<void>((resolve, reject) => {
          order.push('sync write');
          finish = resolve;
          fail = reject;
        });
      let ended = false;
      const booted = boot(modules, bridge).finally(() => (ended = true));
      await eventually(() => expect(order.at(-1)).toBe('startDesktop'));
      expect(order.slice(order.indexOf('sync write'))).toEqual([
        'sync write',
        'run_mode',
        'app_settings',
        'selftest_phase',
        'wording',
        'app',
        'startDesktop',
      ]);
      expect(ended).toBe(false);
      if (outcome === 'written') {
        finish();
        await booted;
      } else {
        fail('cannot write');
        await expect(booted).rejects.toBe('cannot write');
      }
    }
  });

  it('a failing step ends the boot', async () => {
    const { order, bridge, modules } = setup('app_settings');
    await expect(boot(modules, bridge)).rejects.toBe('Command app_settings not found');
    expect(order).not.toContain('app');
    expect(order).not.toContain('startDesktop');
    expect(order.at(-1)).toBe('app_settings');
  });
});

describe('error hooks', () => {
  it.each([
    [new TypeError('x is undefined'), 'unhandled: TypeError: x is undefined'],
    ['Only web and mail links open from here', 'unhandled: "Only web and mail links open from here"'],
    [{ code: 'failed', message: 'm' }, 'unhandled: {"code":"failed","message":"m"}'],
  ])('rejection %o → %s', (reason, line) => {
    expect(rejectionLine(reason)).toBe(line);
  });

  it('error events become "error: <message> at <file>:<line>" and logging failures are swallowed', async () => {
    expect(errorLine({ message: 'boom', filename: 'velotide://app/assets/a.js', lineno: 3 })).toBe(
      'error: boom at velotide://app/assets/a.js:3',
    );
    const target = new EventTarget() as unknown as Window;
    const log = vi.fn(async () => Promise.reject('no host'));
    installErrorHooks(log, target);
    const ev = new Event('error') as Event & { message: string; filename: string; lineno: number };
    Object.assign(ev, { message: 'boom', filename: 'f.js', lineno: 7 });
    target.dispatchEvent(ev);
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith('error: boom at f.js:7'), { timeout: 10_000, interval: 5 });
  });
});
