import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withAccountsLock } from '../accounts/lock';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { PBKDF2_ITERATIONS, wrapMasterKey, derivePasswordKey, normalizeRecoveryCode, type Bytes } from './crypto';
import { fromBase64, toBase64 } from '../lib/bytes';
import { isUnlocked, lockVault, takeStagedMasterKey, writeSession } from './session';
import {
  changePassword,
  createVault,
  enablePasskey,
  readPasskey,
  readVaultMeta,
  recoverWithCode,
  removePasskey,
  removeVaultMeta,
  stageMasterKey,
  unlockWithPasskey,
  unlockWithPassword,
  unlockWithRecoveryCode,
  verifyPassword,
  writeVaultMeta,
  WrongPasswordError,
  type VaultMeta,
} from './vault';

// A quick count keeps these tests light; the real one is checked beside the crypto.
vi.mock('./crypto', async (original) => ({
  ...(await original<typeof import('./crypto')>()),
  PBKDF2_ITERATIONS: 1000,
}));

const PASSWORD = 'correct horse 1';
const PRF: Bytes = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const hex = (b: Uint8Array | null) => (b ? toBase64(b) : null);

let host: FakeHost;

// A stored vault as createVault makes it.
async function storedVault(password = PASSWORD) {
  const made = await createVault(password);
  await writeVaultMeta(made.meta);
  return made;
}

beforeEach(async () => {
  host = await installFakeHost();
  await writeSession(null);
});

afterEach(async () => {
  await lockVault();
  vi.useRealTimers();
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('metadata', () => {
  it('createVault makes both slots and writes nothing', async () => {
    const { meta, masterKeyBytes, recoveryCode } = await createVault(PASSWORD);
    expect(host.writes).toEqual([]);
    expect(meta).toMatchObject({ v: 1, kdf: 'PBKDF2-SHA256', iterations: PBKDF2_ITERATIONS });
    expect(meta.vaultId).toMatch(/^[A-Za-z0-9+/]{11}=$/);
    expect(fromBase64(meta.salt)).toHaveLength(16);
    expect(fromBase64(meta.recoverySalt)).toHaveLength(16);
    expect(meta.salt).not.toBe(meta.recoverySalt);
    expect(masterKeyBytes).toHaveLength(32);
    expect(recoveryCode).toMatch(/^[A-NP-Z2-9]{5}(-[A-NP-Z2-9]{5}){3}$/);
    expect(meta.createdAt).toBe(meta.updatedAt);
    await writeVaultMeta(meta);
    expect(hex(await verifyPassword(PASSWORD))).toBe(hex(masterKeyBytes));
    expect(hex(await unlockWithRecoveryCode(recoveryCode.toLowerCase()))).toBe(hex(masterKeyBytes));
  });

  it('is stored with its fields in order, the revision and the time of the write', async () => {
    vi.useFakeTimers({ now: 5_000, toFake: ['Date'] });
    const { meta } = await createVault(PASSWORD);
    vi.setSystemTime(9_000);
    await writeVaultMeta({
      ...meta,
      passkey: { credentialId: 'c', prfSalt: '', wrapped: 'w', label: 'l', addedAt: 1 },
    });
    const stored = host.local().vault_meta as VaultMeta;
    expect(Object.keys(stored)).toEqual([
      'v',
      'vaultId',
      'kdf',
      'iterations',
      'salt',
      'wrappedByPassword',
      'recoverySalt',
      'wrappedByRecovery',
      'createdAt',
      'updatedAt',
      'rev',
      'passkey',
    ]);
    expect([stored.createdAt, stored.updatedAt, stored.rev]).toEqual([5_000, 9_000, 1]);
  });

  it('the revision starts at 1, rises by one a write, and starts again after a removal', async () => {
    const { meta } = await createVault(PASSWORD);
    const revs: number[] = [];
    for (let i = 0; i < 3; i++) revs.push((await writeVaultMeta(meta)).rev!);
    // A meta carrying its own, higher revision wins.
    revs.push((await writeVaultMeta({ ...meta, rev: 10 })).rev!);
    await removeVaultMeta();
    revs.push((await writeVaultMeta((await createVault(PASSWORD)).meta)).rev!);
    expect(revs).toEqual([1, 2, 3, 11, 1]);
  });

  it.each([
    ['not a number', 'seven'],
    ['unreadable', 'fail'],
  ])('a stored revision that is %s counts as 0', async (_name, stored) => {
    const { meta } = await createVault(PASSWORD);
    if (stored === 'fail') {
      await writeVaultMeta({ ...meta, rev: 4 });
      host.failGets = 1;
    } else {
      host.data.local.vault_meta = { ...meta, rev: stored };
    }
    expect((await writeVaultMeta(meta)).rev).toBe(1);
  });
});

describe('without a vault', () => {
  it.each([
    ['verifyPassword', () => verifyPassword(PASSWORD)],
    ['unlockWithPassword', () => unlockWithPassword(PASSWORD)],
    ['unlockWithRecoveryCode', () => unlockWithRecoveryCode('AAAAA-AAAAA-AAAAA-AAAAA')],
    ['changePassword', () => changePassword(PASSWORD, 'another one')],
    ['recoverWithCode', () => recoverWithCode('AAAAA-AAAAA-AAAAA-AAAAA', 'another one')],
    ['enablePasskey', () => enablePasskey(new Uint8Array(32), 'id', '', PRF, 'label')],
    ['unlockWithPasskey', () => unlockWithPasskey(PRF)],
  ])('%s fails with "No vault configured"', async (_name, run) => {
    await expect(run()).rejects.toThrow(/^No vault configured$/);
  });

  it('readPasskey answers null and removePasskey does nothing', async () => {
    expect(await readPasskey()).toBeNull();
    await removePasskey();
    expect(host.writes).toEqual([]);
  });
});

describe('unlocking', () => {
  it.each([
    ['a wrong password', (_code: string) => unlockWithPassword('wrong password')],
    ['the password in another case', (_code: string) => unlockWithPassword(PASSWORD.toUpperCase())],
    ['the recovery code as password', (code: string) => unlockWithPassword(code)],
    ['a wrong recovery code', (_code: string) => unlockWithRecoveryCode('ABCDE-FGHJK-LMNPQ-RSTUV')],
    ['a short recovery code', (_code: string) => unlockWithRecoveryCode('ABC')],
    ['the recovery code with an O for a 0', (code: string) => unlockWithRecoveryCode(`${code}O`)],
    ['the password as recovery code', (_code: string) => unlockWithRecoveryCode(PASSWORD)],
  ])('%s fails with WrongPasswordError and stays locked', async (_name, run) => {
    const { recoveryCode } = await storedVault();
    const failure = await run(recoveryCode).then(
      () => null,
      (e: Error) => e,
    );
    expect(failure).toBeInstanceOf(WrongPasswordError);
    expect([failure?.name, failure?.message]).toEqual(['WrongPasswordError', 'Incorrect password']);
    expect(await isUnlocked()).toBe(false);
  });

  it.each([
    ['as shown', (c: string) => c],
    ['in lower case with spaces', (c: string) => c.toLowerCase().replace(/-/g, ' ')],
    ['without dashes', (c: string) => c.replace(/-/g, '')],
  ])('the recovery code typed %s unlocks', async (_name, typed) => {
    const { masterKeyBytes, recoveryCode } = await storedVault();
    expect(hex(await unlockWithRecoveryCode(typed(recoveryCode)))).toBe(hex(masterKeyBytes));
    expect(await isUnlocked()).toBe(true);
  });

  it('verifyPassword answers the key without unlocking; unlockWithPassword starts a session', async () => {
    const { masterKeyBytes } = await storedVault();
    expect(hex(await verifyPassword(PASSWORD))).toBe(hex(masterKeyBytes));
    expect(await isUnlocked()).toBe(false);
    expect(hex(await unlockWithPassword(PASSWORD))).toBe(hex(masterKeyBytes));
    expect(await isUnlocked()).toBe(true);
    expect((host.data.session.vault_session as { mk: string }).mk).toBe(toBase64(masterKeyBytes));
  });

  it('a password and its NFKC form open the same slot', async () => {
    await storedVault('pass１２３４５');
    expect(await unlockWithPassword('pass12345')).toHaveLength(32);
  });
});

describe('changing the password', () => {
  it('the old password fails, the new one and the unchanged recovery code open, the passkey slot stays', async () => {
    const { masterKeyBytes, recoveryCode } = await storedVault();
    await enablePasskey(masterKeyBytes, 'macos-secure-enclave', '', PRF, 'Touch ID on this Mac');
    const before = (await readVaultMeta())!;
    await changePassword(PASSWORD, 'a new password');
    const after = (await readVaultMeta())!;
    expect(after.salt).not.toBe(before.salt);
    expect([after.recoverySalt, after.wrappedByRecovery, after.passkey]).toEqual([
      before.recoverySalt,
      before.wrappedByRecovery,
      before.passkey,
    ]);
    expect(after.rev).toBe(before.rev! + 1);
    expect(await isUnlocked()).toBe(true);
    await lockVault();
    await expect(verifyPassword(PASSWORD)).rejects.toBeInstanceOf(WrongPasswordError);
    expect(hex(await verifyPassword('a new password'))).toBe(hex(masterKeyBytes));
    expect(hex(await unlockWithRecoveryCode(recoveryCode))).toBe(hex(masterKeyBytes));
    expect(hex(await unlockWithPasskey(PRF))).toBe(hex(masterKeyBytes));
  });

  it('a wrong old password changes nothing', async () => {
    await storedVault();
    const writes = host.writes.length;
    await expect(changePassword('wrong password', 'a new password')).rejects.toBeInstanceOf(WrongPasswordError);
    expect(host.writes.length).toBe(writes);
  });

  it('a vault replaced meanwhile is not changed', async () => {
    await storedVault();
    const other = await createVault('other password');
    let running!: Promise<void>;
    // Another vault appears after the password was checked, before the write.
    const metaReads = () => host.reads.filter((r) => r.area === 'local' && r.keys?.includes('vault_meta')).length;
    await withAccountsLock(async () => {
      const before = metaReads();
      running = changePassword(PASSWORD, 'a new password');
      running.catch(() => {});
      // Replaced once the change has read the vault it checks the password against.
      await vi.waitFor(() => expect(metaReads()).toBe(before + 1), { timeout: 10_000, interval: 5 });
      host.data.local.vault_meta = other.meta;
    });
    await expect(running).rejects.toThrow('Password protection was changed somewhere else — nothing was changed');
    expect(host.local().vault_meta).toEqual(other.meta);
  });

  it('a vault made with another iteration count keeps its recovery slot openable', async () => {
    const masterKey = Uint8Array.from({ length: 32 }, (_, i) => i);
    const code = 'ABCDE-FGHJK-LMNPQ-RSTUV';
    const salt = new Uint8Array(16).fill(1);
    const recoverySalt = new Uint8Array(16).fill(2);
    const count = PBKDF2_ITERATIONS + 500;
    host.data.local.vault_meta = {
      v: 1,
      vaultId: 'AAAAAAAAAAA=',
      kdf: 'PBKDF2-SHA256',
      iterations: count,
      salt: toBase64(salt),
      wrappedByPassword: await wrapMasterKey(masterKey, await derivePasswordKey(PASSWORD, salt, count)),
      recoverySalt: toBase64(recoverySalt),
      wrappedByRecovery: await wrapMasterKey(
        masterKey,
        await derivePasswordKey(normalizeRecoveryCode(code), recoverySalt, count),
      ),
      createdAt: 1,
      updatedAt: 1,
      rev: 1,
    };
    await changePassword(PASSWORD, 'a new password');
    expect(hex(await verifyPassword('a new password'))).toBe(hex(masterKey));
    expect(hex(await unlockWithRecoveryCode(code))).toBe(hex(masterKey));
  });
});

describe('recovery with the code', () => {
  it('before the commit nothing changes; after it the old code and password fail, the new ones open, the passkey is gone', async () => {
    const { masterKeyBytes, recoveryCode } = await storedVault();
    await enablePasskey(masterKeyBytes, 'macos-secure-enclave', '', PRF, 'Touch ID on this Mac');
    const writes = host.writes.length;
    const prepared = await recoverWithCode(recoveryCode.toLowerCase(), 'the new password');
    expect(prepared.removesPasskey).toBe(true);
    expect(prepared.recoveryCode).not.toBe(recoveryCode);
    expect(host.writes.length).toBe(writes);
    expect(await isUnlocked()).toBe(false);
    expect(hex(await verifyPassword(PASSWORD))).toBe(hex(masterKeyBytes));

    await prepared.commit();
    expect(await isUnlocked()).toBe(true);
    const meta = (await readVaultMeta())!;
    expect(meta.passkey).toBeUndefined();
    expect(meta.iterations).toBe(PBKDF2_ITERATIONS);
    await lockVault();
    await expect(verifyPassword(PASSWORD)).rejects.toBeInstanceOf(WrongPasswordError);
    await expect(unlockWithRecoveryCode(recoveryCode)).rejects.toBeInstanceOf(WrongPasswordError);
    await expect(unlockWithPasskey(PRF)).rejects.toThrow('No passkey is registered for this vault');
    expect(hex(await verifyPassword('the new password'))).toBe(hex(masterKeyBytes));
    expect(hex(await unlockWithRecoveryCode(prepared.recoveryCode))).toBe(hex(masterKeyBytes));
  });

  it('says beforehand that no passkey slot goes when there is none', async () => {
    const { recoveryCode } = await storedVault();
    expect((await recoverWithCode(recoveryCode, 'the new password')).removesPasskey).toBe(false);
  });

  it('a wrong code fails with WrongPasswordError', async () => {
    await storedVault();
    await expect(recoverWithCode('ABCDE-FGHJK-LMNPQ-RSTUV', 'the new password')).rejects.toBeInstanceOf(
      WrongPasswordError,
    );
  });

  it('a commit called again while it runs or after it succeeded writes once; after a failure it tries again', async () => {
    const { recoveryCode } = await storedVault();
    const prepared = await recoverWithCode(recoveryCode, 'the new password');
    host.failSets = 1;
    await expect(prepared.commit()).rejects.toBe('storage write failed');
    const metaWrites = () => host.writes.filter((w) => 'vault_meta' in w.items).length;
    const before = metaWrites();
    const first = prepared.commit();
    const second = prepared.commit();
    expect(second).toBe(first);
    await first;
    await prepared.commit();
    expect(metaWrites()).toBe(before + 1);
  });
});

describe('passkey slot', () => {
  it('is stored with its fields, opens with the PRF bytes and starts a session', async () => {
    vi.useFakeTimers({ now: 42_000, toFake: ['Date'] });
    const { masterKeyBytes } = await storedVault();
    await enablePasskey(masterKeyBytes, 'macos-secure-enclave', '', PRF, 'Touch ID on this Mac');
    const slot = await readPasskey();
    expect(slot).toEqual({
      credentialId: 'macos-secure-enclave',
      prfSalt: '',
      wrapped: expect.stringMatching(/^v1\./),
      label: 'Touch ID on this Mac',
      addedAt: 42_000,
    });
    expect(hex(await unlockWithPasskey(PRF))).toBe(hex(masterKeyBytes));
    expect(await isUnlocked()).toBe(true);
  });

  it('other PRF bytes fail with WrongPasswordError', async () => {
    const { masterKeyBytes } = await storedVault();
    await enablePasskey(masterKeyBytes, 'macos-secure-enclave', '', PRF, 'Touch ID on this Mac');
    await expect(unlockWithPasskey(new Uint8Array(32))).rejects.toBeInstanceOf(WrongPasswordError);
    expect(await isUnlocked()).toBe(false);
  });

  it('a new slot replaces the earlier one, and removing it leaves the rest', async () => {
    const { masterKeyBytes } = await storedVault();
    await enablePasskey(masterKeyBytes, 'first', '', new Uint8Array(32).fill(1), 'one');
    await enablePasskey(masterKeyBytes, 'macos-secure-enclave', '', PRF, 'two');
    expect((await readPasskey())?.label).toBe('two');
    await expect(unlockWithPasskey(new Uint8Array(32).fill(1))).rejects.toBeInstanceOf(WrongPasswordError);
    await removePasskey();
    expect(await readPasskey()).toBeNull();
    await expect(unlockWithPasskey(PRF)).rejects.toThrow('No passkey is registered for this vault');
    expect(await verifyPassword(PASSWORD)).toHaveLength(32);
  });
});

describe('staging the key for the Touch ID registration', () => {
  it('a wrong password stages nothing; the right one hands the key over once', async () => {
    const { masterKeyBytes } = await storedVault();
    await expect(stageMasterKey('wrong password')).rejects.toBeInstanceOf(WrongPasswordError);
    expect(host.data.session.vault_handoff).toBeUndefined();
    await stageMasterKey(PASSWORD);
    expect(hex(await takeStagedMasterKey('register'))).toBe(hex(masterKeyBytes));
    expect(await takeStagedMasterKey('register')).toBeNull();
  });
});
