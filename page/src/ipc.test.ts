import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './ipc';

afterEach(() => {
  delete window.__velotide_ipc;
});

describe('host bridge client', () => {
  it('rejects with a text when the host bridge is missing', async () => {
    await expect(invoke('run_mode')).rejects.toBe('host bridge unavailable');
    await expect(listen('show-main', () => {})).rejects.toBe('host bridge unavailable');
  });

  it('passes the command and arguments through and hands listeners the payload only', async () => {
    const seen: unknown[] = [];
    const invokeSpy = vi.fn(async (cmd: string) => (cmd === 'run_mode' ? 'normal' : null));
    window.__velotide_ipc = {
      invoke: invokeSpy,
      listen: async (event, cb) => {
        cb({ event, id: 1, payload: { area: 'local' } } as never);
        return async () => null;
      },
    };
    await expect(invoke('run_mode', { a: 1 })).resolves.toBe('normal');
    expect(invokeSpy).toHaveBeenCalledWith('run_mode', { a: 1 });
    await listen('storage-changed', (p) => seen.push(p));
    expect(seen).toEqual([{ area: 'local' }]);
  });
});
