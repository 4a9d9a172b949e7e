import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { chromeLocalStore, setLocalStore } from '../codes/storage';

// The worker itself is tested on its own; here its answers are given.
const worker = vi.hoisted(() => ({ read: vi.fn() }));
vi.mock('./read-large', () => ({ readLargeFile: worker.read, LARGE_IMPORT_CHARS: 10 }));
const { runImport } = await import('./dispatcher');
const { ImportRejectedError } = await import('./errors');

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';

describe('runImport with a file read in the worker', () => {
  let host: FakeHost;
  const stored = () => host.local()[ACCOUNTS_KEY] as AccountRecord[];
  beforeEach(async () => {
    setLocalStore(chromeLocalStore);
    host = await installFakeHost({ [ACCOUNTS_KEY]: [account('a', A, { name: 'mine' })], [ACCOUNTS_REV_KEY]: 1 });
    worker.read.mockReset();
  });
  afterEach(() => {
    delete (globalThis as { chrome?: unknown }).chrome;
  });

  it('merges the accounts it read, with its counts, without reading them again', async () => {
    worker.read.mockResolvedValue({
      usable: [account('x', B, { name: 'new' }), account('y', A, { name: 'same' })],
      unreadable: 2,
      unsupported: 1,
    });
    expect(await runImport('{"anything": true}', async () => null, 'big.json')).toEqual({
      added: 1,
      updated: 0,
      alreadyHere: 1,
      unreadable: 2,
      unsupported: 1,
    });
    expect(
      stored()
        .map((a) => a.name)
        .sort(),
    ).toEqual(['mine', 'new']);
  });

  it('its refusal is the import refusal', async () => {
    worker.read.mockRejectedValue(new ImportRejectedError('encrypted', 'Bitwarden'));
    await expect(runImport('{"encrypted": true}', async () => null)).rejects.toMatchObject({
      reason: 'encrypted',
      app: 'Bitwarden',
    });
  });

  it('a file it hands back is read on the page', async () => {
    worker.read.mockResolvedValue(null);
    const file = JSON.stringify({ services: [{ name: 'S', secret: B, otp: { tokenType: 'TOTP' } }] });
    expect(await runImport(file, async () => null)).toMatchObject({ added: 1 });
  });
});
