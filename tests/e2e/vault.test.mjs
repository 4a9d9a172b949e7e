import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appReady,
  closeApp,
  inPage,
  openApp,
  startSession,
  trayClient,
  waitFor,
  windowPid,
  windows,
} from './harness.mjs';

const PASSWORD = 'a long vault password 7';
const ACCOUNTS = [
  ['mail', 'JBSWY3DPEHPK3PXP', 'alice@mail.example'],
  ['bank', 'GEZDGNBVGY3TQOJQ', 'alice-at-bank'],
  ['code', 'MFRGGZDFMZTWQ2LK', 'alice-codes'],
].map(([id, secret, name], i) => ({
  id,
  name,
  issuer: `Issuer ${id}`,
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000 + i,
}));

const byId = (list) => [...list].sort((a, b) => (a.id < b.id ? -1 : 1));

describe('vault in the web view', () => {
  let home;
  let session;
  const dataFile = () => readFileSync(join(home.appData, 'storage-local.json'), 'utf8');

  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('turning protection on over stored accounts leaves no secret in the data file', async () => {
    const result = await inPage(
      session.driver,
      `
      for (const a of args[0]) await m.addAccount(a);
      const prepared = await v.enableVault(args[1]);
      await prepared.commit();
      return { code: prepared.recoveryCode, unlocked: await v.isUnlocked(), accounts: await m.listAccounts() };`,
      ACCOUNTS,
      PASSWORD,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.match(result.code, /^[A-NP-Z2-9]{5}(-[A-NP-Z2-9]{5}){3}$/);
    assert.equal(result.unlocked, true);
    assert.deepEqual(byId(result.accounts), byId(ACCOUNTS));

    const text = dataFile();
    for (const a of ACCOUNTS) {
      for (const clear of [a.secret, a.name, a.issuer])
        assert.ok(!text.includes(clear), `${clear} is in the data file`);
    }
    const stored = JSON.parse(text);
    assert.equal(stored.vault_meta.iterations, 600000);
    assert.deepEqual(
      stored.velotide_accounts.map((r) => Object.keys(r)),
      ACCOUNTS.map(() => ['id', 'v', 'fp', 'enc']),
    );
    assert.ok(stored.velotide_accounts.every((r) => r.v === stored.vault_meta.vaultId && r.enc.startsWith('v1.')));
  });

  it("the tray's Lock item locks; the accounts cannot be read until the password unlocks", async () => {
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    await trayClient(await windowPid(win), 'click', 'Lock');
    await waitFor(
      async () => (await inPage(session.driver, `return v.peekMasterKey().then((k) => k === null);`)) === true,
      5000,
      'the lock',
    );
    const locked = await inPage(
      session.driver,
      `
      try { await m.listAccounts(); return 'read'; } catch (e) { return e.name; }`,
    );
    assert.equal(locked, 'VaultLockedError');

    const wrong = await inPage(
      session.driver,
      `
      try { await v.unlockWithPassword('not the password'); return 'unlocked'; } catch (e) { return [e.name, e.message]; }`,
    );
    assert.deepEqual(wrong, ['WrongPasswordError', 'Incorrect password']);

    const accounts = await inPage(
      session.driver,
      `await v.unlockWithPassword(args[0]); return m.listAccounts();`,
      PASSWORD,
    );
    assert.deepEqual(byId(accounts), byId(ACCOUNTS));
  });

  it('the app starts locked, and the password opens the same accounts', async () => {
    await session.close();
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
    const result = await inPage(
      session.driver,
      `
      const before = await v.isUnlocked();
      await v.unlockWithPassword(args[0]);
      return { before, accounts: await m.listAccounts() };`,
      PASSWORD,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.before, false);
    assert.deepEqual(byId(result.accounts), byId(ACCOUNTS));
  });

  it('turning protection off writes the accounts back in the clear', async () => {
    const result = await inPage(
      session.driver,
      `
      await v.disableVault(args[0]);
      return { unlocked: await v.isUnlocked(), accounts: await m.listAccounts() };`,
      PASSWORD,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.unlocked, false);
    assert.deepEqual(byId(result.accounts), byId(ACCOUNTS));
    const stored = JSON.parse(dataFile());
    assert.equal(stored.vault_meta, undefined);
    assert.deepEqual(byId(stored.velotide_accounts), byId(ACCOUNTS));
  });
});
