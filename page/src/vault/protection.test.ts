import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addAccount } from '../accounts/operations';
import {
  ACCOUNTS_KEY,
  ACCOUNTS_REV_KEY,
  listAccounts,
  runAccountTransaction,
  sameAccountsIgnoringOrder,
  setVaultCrypto,
  VaultLockedError,
  withAccountsLock,
} from '../accounts/store';
import { setVaultSession } from '../accounts/vault-port';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { CLOUD_CODE_KEY, openCloudCodeRecord, type CloudCodeRecord } from '../cloud/code-store';
import {
  createVault,
  hasVault,
  readVaultMeta,
  unlockWithPassword,
  unlockWithRecoveryCode,
  changePassword,
  recoverWithCode,
  WrongPasswordError,
} from './vault';
import { deriveVaultKeys, fingerprintSecret, sealPayload } from './crypto';
import { toBase64 } from '../lib/bytes';
import { disableVault, enableVault } from './protection';
import { registerVault } from './register';
import { isUnlocked, lockVault, writeSession } from './session';

// The snapshot store, watched: what turning the vault on and off leaves there.
const snapshots = vi.hoisted(() => ({
  replaceSnapshots: vi.fn(async (_records: readonly unknown[]) => {}),
  wipeSnapshots: vi.fn(async () => {}),
}));
vi.mock('../backup/snapshots', () => snapshots);

// Opening can be made to give back something else than was sealed.
const tamper = vi.hoisted(() => ({ open: false }));
vi.mock('./crypto', async (original) => {
  const real = await original<typeof import('./crypto')>();
  return {
    ...real,
    // A quick count keeps these tests light; the real one is checked beside the crypto.
    PBKDF2_ITERATIONS: 1000,
    openPayload: async (text: string, key: CryptoKey) => {
      const value = await real.openPayload(text, key);
      return tamper.open && value !== null && typeof value === 'object' ? { ...value, name: 'altered' } : value;
    },
  };
});

const PASSWORD = 'correct horse 1';
const SECRETS = ['JBSWY3DPEHPK3PXP', 'GEZDGNBVGY3TQOJQ', 'MFRGGZDFMZTWQ2LK'];
const ACCOUNTS = SECRETS.map((s, i) => account(`id${i}`, s, { name: `user${i}@example.com`, issuer: `Issuer${i}` }));

let host: FakeHost;
const backups = snapshots;
const CLOUD_CODE = 'ABCDEFGHJKLMNPQRSTUV';

async function setup(local: Record<string, unknown> = {}) {
  host = await installFakeHost(local);
  await writeSession(null);
}

const stored = () => host.local()[ACCOUNTS_KEY] as Array<Record<string, unknown>>;
const fileText = () => JSON.stringify(host.data);
const same = (a: readonly unknown[], b: readonly unknown[]) => expect(sameAccountsIgnoringOrder(a, b)).toBe(true);

async function turnOn(password = PASSWORD) {
  const prepared = await enableVault(password);
  await prepared.commit();
  return prepared;
}

// The data file as a stop right after each write or removal would leave it.
function recordStates(): Array<Record<string, unknown>> {
  const states: Array<Record<string, unknown>> = [];
  const area = (
    globalThis as unknown as {
      chrome: { storage: { local: Record<'set' | 'remove', (...args: unknown[]) => Promise<unknown>> } };
    }
  ).chrome.storage.local;
  for (const name of ['set', 'remove'] as const) {
    const real = area[name].bind(area);
    area[name] = async (...args: unknown[]) => {
      const result = await real(...args);
      states.push(structuredClone(host.data.local));
      return result;
    };
  }
  return states;
}

// Runs a promise whose storage retries wait on timers, skipping the waits.
async function skippingWaits<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  const settled = promise.finally(() => (done = true));
  settled.catch(() => {});
  while (!done) {
    await vi.advanceTimersByTimeAsync(1000);
    await new Promise((r) => setImmediate(r));
  }
  return settled;
}

beforeEach(async () => {
  registerVault();
  for (const fn of Object.values(backups)) fn.mockClear();
  await setup({ [ACCOUNTS_KEY]: ACCOUNTS, [ACCOUNTS_REV_KEY]: 4 });
});

afterEach(async () => {
  await lockVault();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setVaultCrypto(null);
  setVaultSession(null);
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('turning protection on', () => {
  it('encrypts every account, leaves no secret or label in the clear, and reads back equal after an unlock', async () => {
    const { recoveryCode } = await turnOn();
    const meta = (await readVaultMeta())!;
    expect(stored().map((r) => Object.keys(r))).toEqual(ACCOUNTS.map(() => ['id', 'v', 'fp', 'enc']));
    expect(stored().map((r) => [r.id, r.v])).toEqual(ACCOUNTS.map((a) => [a.id, meta.vaultId]));
    for (const a of ACCOUNTS) {
      for (const text of [a.secret, a.name, a.issuer]) expect(fileText()).not.toContain(text);
    }
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(5);
    expect(meta.rev).toBe(1);
    expect(await isUnlocked()).toBe(true);
    same(await listAccounts(), ACCOUNTS);

    await lockVault();
    await expect(listAccounts()).rejects.toBeInstanceOf(VaultLockedError);
    await expect(addAccount(account('new', 'NBSWY3DPO5XXE3DE'))).rejects.toBeInstanceOf(VaultLockedError);
    await unlockWithPassword(PASSWORD);
    same(await listAccounts(), ACCOUNTS);
    await lockVault();
    await unlockWithRecoveryCode(recoveryCode);
    same(await listAccounts(), ACCOUNTS);
  });

  it('the fingerprints are those of the secrets under the vault key', async () => {
    await turnOn();
    const { fingerprintKey } = await deriveVaultKeys(await unlockWithPassword(PASSWORD));
    expect(stored().map((r) => r.fp)).toEqual(
      await Promise.all(SECRETS.map((s) => fingerprintSecret(fingerprintKey, s))),
    );
  });

  it('with a vault already there it fails and writes nothing', async () => {
    await turnOn();
    const writes = host.writes.length;
    await expect(enableVault('another password')).rejects.toThrow(/^Vault is already enabled$/);
    expect(host.writes.length).toBe(writes);
  });

  it('with no accounts at all it writes the metadata and an empty list', async () => {
    await setup();
    await turnOn();
    expect(await hasVault()).toBe(true);
    expect(host.local()[ACCOUNTS_KEY]).toEqual([]);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(1);
  });

  it('the preparation writes nothing; a second commit fails as switched on elsewhere', async () => {
    const prepared = await enableVault(PASSWORD);
    expect(host.writes).toEqual([]);
    await prepared.commit();
    const writes = host.writes.length;
    await expect(prepared.commit()).rejects.toThrow(
      /^Password protection was switched on somewhere else — nothing was changed$/,
    );
    expect(host.writes.length).toBe(writes);
  });

  it('of two prepared vaults only the first commit lands; the list stays readable under it', async () => {
    const first = await enableVault(PASSWORD);
    const second = await enableVault('another password');
    await second.commit();
    await expect(first.commit()).rejects.toThrow('switched on somewhere else');
    await lockVault();
    await expect(unlockWithPassword(PASSWORD)).rejects.toBeInstanceOf(WrongPasswordError);
    await unlockWithPassword('another password');
    same(await listAccounts(), ACCOUNTS);
  });

  it('accounts added between the preparation and the commit are encrypted too', async () => {
    const prepared = await enableVault(PASSWORD);
    const late = account('late', 'NBSWY3DPO5XXE3DE');
    await addAccount(late);
    await prepared.commit();
    same(await listAccounts(), [late, ...ACCOUNTS]);
    expect(fileText()).not.toContain(late.secret);
  });

  it('a change that waits for the lock during the commit lands after it, encrypted', async () => {
    const prepared = await enableVault(PASSWORD);
    const late = account('late', 'NBSWY3DPO5XXE3DE');
    const commit = prepared.commit();
    await Promise.all([commit, addAccount(late)]);
    same(await listAccounts(), [late, ...ACCOUNTS]);
    expect(stored().every((r) => typeof r.enc === 'string')).toBe(true);
    expect(host.local()[ACCOUNTS_REV_KEY]).toBe(6);
  });

  it("held records (another vault's and entries that are no records) stay unchanged at the end", async () => {
    const foreign = { id: 'f', v: 'otherVault00=', fp: 'fp-of-other', enc: 'v1.AAAA.BBBB' };
    await setup({ [ACCOUNTS_KEY]: [...ACCOUNTS, foreign, 42, 'junk'], [ACCOUNTS_REV_KEY]: 1 });
    await turnOn();
    expect(stored().slice(ACCOUNTS.length)).toEqual([foreign, 42, 'junk']);
    same(await listAccounts(), ACCOUNTS);
    // The same records make turning it off fail, with nothing changed.
    const before = structuredClone(host.data.local);
    await expect(disableVault(PASSWORD)).rejects.toThrow(
      /^Some records belong to a different vault — nothing was changed$/,
    );
    expect(host.data.local).toEqual(before);
  });

  it('clears the keys that live in the session area under a vault, and rewrites the snapshots and the cloud code', async () => {
    await setup({
      [ACCOUNTS_KEY]: ACCOUNTS,
      accountUsageByDomain: { 'example.com': {} },
      activeGroup: 'Work',
      [CLOUD_CODE_KEY]: { c: CLOUD_CODE },
    });
    await turnOn();
    expect(host.local().accountUsageByDomain).toBeUndefined();
    expect(host.local().activeGroup).toBeUndefined();
    expect(backups.replaceSnapshots).toHaveBeenCalledWith(stored());
    expect(backups.wipeSnapshots).not.toHaveBeenCalled();
    const meta = (await readVaultMeta())!;
    // No plain code stays beside the vault: it is sealed under the vault's key.
    const sealed = host.local()[CLOUD_CODE_KEY] as CloudCodeRecord;
    expect(Object.keys(sealed).sort()).toEqual(['v', 'w']);
    expect((sealed as { v: string }).v).toBe(meta.vaultId);
    expect(fileText()).not.toContain(CLOUD_CODE);
    const masterKey = await unlockWithPassword(PASSWORD);
    expect(await openCloudCodeRecord(sealed, masterKey, meta.vaultId)).toBe(CLOUD_CODE);
    expect(await openCloudCodeRecord(sealed, masterKey, 'anotherVault')).toBeNull();
  });

  it('snapshots that cannot be written are wiped, and the vault is on', async () => {
    backups.replaceSnapshots.mockRejectedValueOnce(new Error('disk full'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await turnOn();
    expect(error).toHaveBeenCalledWith(
      'Vault enabled, but the encrypted backup snapshots could not be written:',
      expect.any(Error),
    );
    expect(backups.wipeSnapshots).toHaveBeenCalledTimes(1);
    expect(await hasVault()).toBe(true);
  });

  it('an account that does not read back the same fails the preparation with nothing written', async () => {
    tamper.open = true;
    try {
      await expect(enableVault(PASSWORD)).rejects.toThrow(/^Encryption verification failed — no changes were made$/);
    } finally {
      tamper.open = false;
    }
    expect(host.writes).toEqual([]);
  });
});

describe('a failed step of turning it on loses nothing', () => {
  const failListWrites = (times: number) => {
    let left = times;
    host.beforeSet = (area, items) => {
      if (area === 'local' && ACCOUNTS_KEY in items && left > 0) {
        left--;
        throw new Error('disk full');
      }
    };
  };

  it.each([
    ['the list write fails: the clear list stays and the metadata goes', 3, ACCOUNTS, false],
    ['no list was stored: the metadata goes', 3, undefined, false],
    ['the list write and the restore fail: the metadata stays, the list is still the old one', 6, ACCOUNTS, true],
  ])('%s', async (_name, failures, initial, metaStays) => {
    await setup(initial === undefined ? {} : { [ACCOUNTS_KEY]: initial, [ACCOUNTS_REV_KEY]: 2 });
    const prepared = await enableVault(PASSWORD);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    failListWrites(failures);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(skippingWaits(prepared.commit())).rejects.toThrow('disk full');
    vi.useRealTimers();
    expect(await hasVault()).toBe(metaStays);
    expect(host.local()[ACCOUNTS_KEY]).toEqual(initial);
    if (metaStays) {
      expect(error).toHaveBeenCalledWith(
        'Vault rollback could not restore local accounts; keeping vault_meta so the encrypted records stay openable:',
        expect.any(Error),
      );
      await unlockWithPassword(PASSWORD);
    }
    same(await listAccounts(), initial ?? []);
  });

  it('the unlock after the write fails: the clear list is written back and the metadata goes', async () => {
    const prepared = await enableVault(PASSWORD);
    host.beforeSet = (area, items) => {
      if (area !== 'local' || !(ACCOUNTS_KEY in items)) return;
      // The unlock's read of the metadata, right after the list write, fails.
      host.failGets = 1;
      host.beforeSet = null;
    };
    await expect(prepared.commit()).rejects.toBe('storage read failed');
    expect(await hasVault()).toBe(false);
    expect(stored()).toEqual(ACCOUNTS);
    same(await listAccounts(), ACCOUNTS);
  });

  it('restored encrypted records keep the metadata', async () => {
    const foreign = { id: 'f', v: 'otherVault00=', fp: 'fp-of-other', enc: 'v1.AAAA.BBBB' };
    const initial = [...ACCOUNTS, foreign];
    await setup({ [ACCOUNTS_KEY]: initial });
    const prepared = await enableVault(PASSWORD);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    failListWrites(3);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(skippingWaits(prepared.commit())).rejects.toThrow('disk full');
    vi.useRealTimers();
    expect(warn).toHaveBeenCalledWith(
      'Vault rollback restored encrypted records; keeping vault_meta so they stay openable',
    );
    expect(await hasVault()).toBe(true);
    expect(host.local()[ACCOUNTS_KEY]).toEqual(initial);
    await unlockWithPassword(PASSWORD);
    same(await listAccounts(), ACCOUNTS);
  });
});

describe('turning protection off', () => {
  it('writes the list back in the clear, removes the metadata and locks', async () => {
    host.local()[CLOUD_CODE_KEY] = { c: CLOUD_CODE };
    await turnOn();
    expect(host.local()[CLOUD_CODE_KEY]).not.toEqual({ c: CLOUD_CODE });
    await disableVault(PASSWORD);
    expect(await hasVault()).toBe(false);
    expect(await isUnlocked()).toBe(false);
    expect(host.data.session.vault_session).toBeUndefined();
    same(stored(), ACCOUNTS);
    same(await listAccounts(), ACCOUNTS);
    expect(backups.replaceSnapshots).toHaveBeenLastCalledWith(stored());
    // The cloud code comes out of the vault with it.
    expect(host.local()[CLOUD_CODE_KEY]).toEqual({ c: CLOUD_CODE });
  });

  it('works while locked, with the password', async () => {
    await turnOn();
    await lockVault();
    await disableVault(PASSWORD);
    same(await listAccounts(), ACCOUNTS);
  });

  it('a wrong password fails with WrongPasswordError and changes nothing', async () => {
    await turnOn();
    const before = structuredClone(host.data.local);
    const writes = host.writes.length;
    await expect(disableVault('wrong password')).rejects.toBeInstanceOf(WrongPasswordError);
    expect(host.writes.length).toBe(writes);
    expect(host.data.local).toEqual(before);
    expect(await isUnlocked()).toBe(true);
  });

  it('without a vault it fails with "No vault configured"', async () => {
    await expect(disableVault(PASSWORD)).rejects.toThrow(/^No vault configured$/);
  });

  it('two records of the same normalised secret become one; plain records and other entries stay', async () => {
    await turnOn();
    const mk = await unlockWithPassword(PASSWORD);
    const keys = await deriveVaultKeys(mk);
    const meta = (await readVaultMeta())!;
    const { id: _id, ...padded } = account('dup', `${SECRETS[0]}====`);
    const duplicate = { id: 'dup', v: meta.vaultId, fp: 'x', enc: await sealPayload(padded, keys.dataKey) };
    const plain = account('plain', 'NBSWY3DPO5XXE3DE');
    host.data.local[ACCOUNTS_KEY] = [...stored(), duplicate, plain, 'junk'];
    await disableVault(PASSWORD);
    expect(stored().map((r) => (typeof r === 'object' ? r.id : r))).toEqual(['id0', 'id1', 'id2', 'plain', 'junk']);
  });

  it('a record of this vault that does not open fails it with nothing changed', async () => {
    await turnOn();
    const meta = (await readVaultMeta())!;
    host.data.local[ACCOUNTS_KEY] = [
      ...stored(),
      { id: 'bad', v: meta.vaultId, fp: 'x', enc: 'v1.AAAAAAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAA==' },
    ];
    const before = structuredClone(host.data.local);
    await expect(disableVault(PASSWORD)).rejects.toThrow(/^A record could not be opened — nothing was changed$/);
    expect(host.data.local).toEqual(before);
  });

  it('a vault replaced while the password was checked is left alone', async () => {
    await turnOn();
    let running!: Promise<void>;
    const metaReads = () => host.reads.filter((r) => r.area === 'local' && r.keys?.includes('vault_meta')).length;
    await withAccountsLock(async () => {
      const before = metaReads();
      running = disableVault(PASSWORD);
      running.catch(() => {});
      // Replaced once the turning off has read the vault it checks the password against.
      await vi.waitFor(() => expect(metaReads()).toBe(before + 1), { timeout: 10_000, interval: 5 });
      host.data.local.vault_meta = { ...(await readVaultMeta())!, vaultId: 'someoneElse=' };
    });
    await expect(running).rejects.toThrow(/^Password protection was changed somewhere else — nothing was changed$/);
    expect((host.local().vault_meta as { vaultId: string }).vaultId).toBe('someoneElse=');
  });

  it('snapshots that cannot be replaced are logged and the vault still goes', async () => {
    await turnOn();
    backups.replaceSnapshots.mockRejectedValueOnce(new Error('disk full'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await disableVault(PASSWORD);
    expect(error).toHaveBeenCalledWith(
      'Could not replace the encrypted snapshots while turning the vault off:',
      expect.any(Error),
    );
    expect(await hasVault()).toBe(false);
  });

  // Another writer puts an encrypted record back after the given clear writes.
  it.each([
    ['once: the next pass opens it', 1, false],
    ['at every write: the vault stays on and every record opens', Infinity, true],
  ])('records arriving encrypted %s', async (_name, times, stays) => {
    await turnOn();
    const late = account('late', 'NBSWY3DPO5XXE3DE');
    await addAccount(late);
    const sealedLate = stored().find((r) => r.id === 'late')!;
    let left = times;
    host.beforeSet = (area, items) => {
      const list = items[ACCOUNTS_KEY] as Array<Record<string, unknown>> | undefined;
      if (area !== 'local' || !Array.isArray(list) || left <= 0) return;
      if (list.some((r) => typeof r.enc === 'string')) return;
      left--;
      items[ACCOUNTS_KEY] = [...list.filter((r) => r.id !== 'late'), sealedLate];
    };
    const run = disableVault(PASSWORD);
    if (stays) {
      await expect(run).rejects.toThrow(/^Accounts kept arriving encrypted — password protection stays on$/);
      expect(await hasVault()).toBe(true);
    } else {
      await run;
      expect(await hasVault()).toBe(false);
      expect(stored().every((r) => typeof r.secret === 'string')).toBe(true);
    }
    host.beforeSet = null;
    if (stays) await unlockWithPassword(PASSWORD);
    expect((await listAccounts()).map((a) => a.secret).sort()).toEqual([...SECRETS, late.secret].sort());
  });
});

describe('a stop after any write or removal leaves every account readable', () => {
  it.each([
    [
      'turning protection on',
      3,
      async () => {
        const prepared = await enableVault(PASSWORD);
        return () => prepared.commit();
      },
    ],
    [
      'turning protection off',
      2,
      async () => {
        await turnOn();
        return () => disableVault(PASSWORD);
      },
    ],
  ])('%s', async (_name, writes, prepare) => {
    const run = await prepare();
    const states = recordStates();
    await run();
    expect(states.length).toBeGreaterThanOrEqual(writes);
    for (const state of states) {
      await setup(state);
      if (state.vault_meta) await unlockWithPassword(PASSWORD);
      same(await listAccounts(), ACCOUNTS);
    }
  });
});

describe('re-keying keeps every account', () => {
  it.each([
    [
      'a password change',
      async () => {
        await changePassword(PASSWORD, 'the new password');
        return () => unlockWithPassword('the new password');
      },
    ],
    [
      'a recovery',
      async (code: string) => {
        const prepared = await recoverWithCode(code, 'the new password');
        await prepared.commit();
        return () => unlockWithRecoveryCode(prepared.recoveryCode);
      },
    ],
  ])('after %s every stored record still opens', async (_name, rekey) => {
    const { recoveryCode } = await turnOn();
    const records = structuredClone(stored());
    const unlock = await rekey(recoveryCode);
    expect(stored()).toEqual(records);
    await lockVault();
    await unlock();
    same(await listAccounts(), ACCOUNTS);
    // A change of the list keeps working under the same master key.
    await runAccountTransaction((accounts) => ({ accounts: [...accounts].reverse(), result: null }));
    same(await listAccounts(), [...ACCOUNTS].reverse());
  });
});
