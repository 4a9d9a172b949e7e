import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { setVaultCrypto, setVaultSession } from '../accounts/vault-port';
import { registerVault } from '../vault/register';
import { lockVault, startSession, writeSession } from '../vault/session';
import { createVault, writeVaultMeta } from '../vault/vault';
import type { Target } from '../native';
import { appSuggestion, migrateAppUsage, recordDomainUse, rememberAppChoice } from './suggest';

vi.mock('../vault/crypto', async (original) => ({
  ...(await original<typeof import('../vault/crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const front: Target = {
  pid: 3,
  name: 'Ledger Book',
  bundleId: 'org.example.LedgerBook',
  title: 'Quarter report',
  url: '',
};

let host: FakeHost;
let masterKey: Awaited<ReturnType<typeof createVault>>['masterKeyBytes'];

beforeEach(async () => {
  host = await installFakeHost({
    desktop_app_usage: { 'org.example.ledgerbook': { accounts: { 'acct-plain': { n: 3, t: 1 } }, titles: {} } },
  });
  await writeSession(null);
  registerVault();
  const made = await createVault('correct horse 1');
  await writeVaultMeta(made.meta);
  masterKey = made.masterKeyBytes;
  await startSession(masterKey);
});

afterEach(async () => {
  await lockVault();
  setVaultCrypto(null);
  setVaultSession(null);
});

const onDisk = () => JSON.stringify(host.local());

describe('memories under a vault', () => {
  it('the per-app memory is sealed with the data key, readable only while unlocked', async () => {
    await migrateAppUsage();
    await rememberAppChoice(front, 'acct-picked');
    expect(onDisk()).not.toMatch(/ledgerbook|acct-plain|acct-picked|quarter/i);
    expect((host.local().desktop_app_usage as { enc: string }).enc).toMatch(/^v1\.[A-Za-z0-9+/=]+\.[A-Za-z0-9+/=]+$/);
    expect(await appSuggestion(front, ['acct-plain', 'acct-picked'])).toEqual({
      primary: 'acct-picked',
      others: ['acct-plain'],
    });
    await lockVault();
    expect(await appSuggestion(front, ['acct-plain', 'acct-picked'])).toEqual({ primary: null, others: null });
  });

  it('a locked vault drops the plain memory rather than keep it in the clear', async () => {
    await lockVault();
    await migrateAppUsage();
    await rememberAppChoice(front, 'acct-picked');
    expect(host.local().desktop_app_usage).toBeUndefined();
    await startSession(masterKey);
    expect(await appSuggestion(front, ['acct-plain', 'acct-picked'])).toEqual({ primary: null, others: null });
  });

  it('the per-site memory never reaches the data file', async () => {
    await recordDomainUse('login.example.com', 'acct-picked', 'site');
    await recordDomainUse('example.com', 'acct-picked');
    expect(onDisk()).not.toMatch(/example\.com|acct-picked/);
    expect(host.data.session.accountUsageByDomain).toEqual({ 'example.com': { 'acct-picked': { s: 1, c: 1 } } });
  });
});
