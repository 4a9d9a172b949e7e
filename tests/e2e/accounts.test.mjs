import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { createHash } from 'node:crypto';
import { By, until } from 'selenium-webdriver';
import { appReady, closeApp, openApp, startSession } from './harness.mjs';

// Runs an async function body in the page with the account modules of the
// test build as `m`, and returns its result.
const withAccounts = (driver, body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     import('/test/accounts-probe.js')
       .then((m) => (async (m, ...args) => { ${body} })(m, ...Array.from(arguments).slice(0, -1)))
       .then(done, (e) => done({ failed: String(e), name: e && e.name }));`,
    ...args,
  );

async function booted(driver) {
  assert.equal(await appReady(driver), 'normal');
}

const account = (id, secret) => ({
  id,
  name: id,
  issuer: 'Example',
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
});

describe('account store in the web view', () => {
  let home;
  let session;

  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('two transactions started together both land, in order, revision raised by exactly 2', async () => {
    const result = await withAccounts(
      session.driver,
      `
      let events = [];
      chrome.storage.onChanged.addListener((changes, area) => {
        if (m.isAccountsChange(area, changes)) events.push(changes.velotide_accounts_rev.newValue);
        if (changes.e2e_marker) events.push('marker');
      });
      await chrome.storage.local.set({ velotide_accounts: [args[0]], velotide_accounts_rev: 5 });
      // The seeding write's own event arrives first; start counting after it.
      while (!events.includes(5)) await new Promise((r) => setTimeout(r, 20));
      events = [];
      const answers = await Promise.all([m.addAccount(args[1]), m.addAccount(args[2])]);
      const stored = await chrome.storage.local.get(['velotide_accounts', 'velotide_accounts_rev']);
      // A later write's event comes after every event of the two before it.
      await chrome.storage.local.set({ e2e_marker: 1 });
      const end = Date.now() + 10000;
      while (!events.includes('marker') && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      return { answers, ids: stored.velotide_accounts.map((a) => a.id), rev: stored.velotide_accounts_rev,
               events, webLocks: typeof navigator.locks?.request === 'function' };`,
      account('a', 'JBSWY3DPEHPK3PXP'),
      account('b', 'GEZDGNBVGY3TQOJQ'),
      account('c', 'MFRGGZDFMZTWQ2LK'),
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.deepEqual(result.answers, [true, true]);
    assert.deepEqual(result.ids, ['c', 'b', 'a']);
    assert.equal(result.rev, 7);
    assert.deepEqual(result.events, [6, 7, 'marker']);
  });

  it('a shrinking write is refused with its text and the data file keeps the list', async () => {
    const result = await withAccounts(
      session.driver,
      `
      try {
        await m.runAccountTransaction((accounts) => ({ accounts: accounts.slice(1), result: null }));
        return { failed: 'no refusal' };
      } catch (e) {
        const stored = await chrome.storage.local.get(['velotide_accounts', 'velotide_accounts_rev']);
        return { message: e.message, count: stored.velotide_accounts.length, rev: stored.velotide_accounts_rev };
      }`,
    );
    assert.deepEqual(result, { message: 'Refusing to save 2 accounts over 3 already stored', count: 3, rev: 7 });
  });

  it('the list survives a restart of the app', async () => {
    await session.close();
    session = await startSession(home);
    await booted(session.driver);
    const ids = await withAccounts(session.driver, `return (await m.listAccounts()).map((a) => a.id);`);
    assert.deepEqual(ids, ['c', 'b', 'a']);
  });

  it('a deletion leaves the SHA-256 mark of its secret in the data file', async () => {
    const result = await withAccounts(
      session.driver,
      `
      await m.deleteAccount('b');
      const stored = await chrome.storage.local.get(['velotide_accounts', 'deletedIdentities']);
      return { ids: stored.velotide_accounts.map((a) => a.id), marks: Object.keys(stored.deletedIdentities ?? {}) };`,
    );
    const hash = createHash('sha256').update('GEZDGNBVGY3TQOJQ').digest('base64');
    assert.deepEqual(result, { ids: ['c', 'a'], marks: [hash] });
  });

  it('boot wrote the sync preference off through the store', async () => {
    assert.equal(await withAccounts(session.driver, `return m.isSyncEnabled();`), false);
  });
});
