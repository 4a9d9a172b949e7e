import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { cloudKeysOf, openCopy } from '../stand-ins/cloud-keys.mjs';
import { startCloudServer } from '../stand-ins/cloud-server.mjs';
import { appReady, makeHome, startSession, totp, waitFor } from './harness.mjs';

const CODE = 'ABCDE-FGHJK-LMNPQ-RSTUV';
const KEYS = cloudKeysOf(CODE);
const ACCOUNTS = [
  ['mail', 'Mail', 'alice@mail.example', 'JBSWY3DPEHPK3PXP'],
  ['bank', 'Bank', 'alice', 'GEZDGNBVGY3TQOJQ'],
].map(([id, issuer, name, secret]) => ({ id, issuer, name, secret, algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 }));
const LATER = { id: 'chat', issuer: 'Chat', name: 'al', secret: 'MFRGGZDFMZTWQ2LK', algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 };

// Runs `body` in the page with the cloud, account and vault modules at hand
// (as cloud, accounts); answers {ok} or {err}.
const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     Promise.all([import('/test/cloud-probe.js'), import('/test/accounts-probe.js')])
       .then(([cloud, accounts]) => (async () => { ${body} })())
       .then((ok) => done({ ok: ok === undefined ? null : ok }), (e) => done({ err: String(e && e.name) + ': ' + String(e && e.message) }));`,
    ...args,
  );

const ok = (reply) => {
  assert.equal(reply.err, undefined, reply.err);
  return reply.ok;
};

const readRows = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const take = () => {
      const ms = Date.now() % 1000;
      if (ms < 150 || ms > 700) return setTimeout(take, 50);
      done({ now: Date.now(), rows: [...document.querySelectorAll('[data-testid="account-row"]')].map((row) => ({
        id: row.dataset.accountId, code: row.querySelector('[data-testid="account-code"]')?.dataset.code ?? null })) });
    };
    take();`);

async function liveCodes(driver, count) {
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid="account-row"]'))).length === count, 10000, `${count} rows`);
  const { now, rows } = await readRows(driver);
  return { t: Math.floor(now / 1000), codes: rows.map((r) => [r.id, r.code]).sort() };
}

describe('cloud backup against the loopback stand-in', () => {
  let server;
  const homes = [];
  const sessions = [];
  let env;

  async function open() {
    const home = makeHome();
    homes.push(home);
    const session = await startSession(home, env);
    sessions.push(session);
    await appReady(session.driver);
    await session.driver.wait(until.elementLocated(By.css('[data-testid="app-root"]')), 10000);
    ok(await inPage(session.driver, `await chrome.storage.local.set({ desktop_login_offered: true });`));
    return session.driver;
  }

  before(async () => {
    server = await startCloudServer();
    const certDir = makeHome();
    homes.push(certDir);
    const cert = join(certDir.root, 'stand-in.pem');
    writeFileSync(cert, server.certPem);
    env = { VELOTIDE_TEST_TLS_CERT: cert, VELOTIDE_TEST_API_ORIGIN: server.origin };
  });

  after(async () => {
    for (const s of sessions) await s.close();
    await server?.close();
    for (const h of homes) h.remove();
  });

  it('the page calls the stand-in with text/plain POSTs, keys in order, no cookies, and uploads what the code opens', async () => {
    const driver = await open();
    assert.equal(ok(await inPage(driver, 'return cloud.apiOrigin();')), server.origin);
    ok(await inPage(driver, 'await accounts.addAccounts(args[0]);', ACCOUNTS));
    server.inject({ setCookie: 'velotide_session=abc; Path=/; SameSite=None; Secure', times: 10 });
    ok(await inPage(driver, 'await cloud.turnOnCloudBackup(args[0]);', CODE));
    ok(await inPage(driver, 'await cloud.backUpNow();'));
    const listed = ok(await inPage(driver, 'return cloud.listCloudCopies();'));
    assert.equal(listed.kid, KEYS.kid);
    assert.equal(listed.copies.length, 2);
    assert.ok(listed.copies.every((c) => c.thisDevice));
    const restored = ok(await inPage(driver, 'return cloud.restoreCloudCopy(args[0]);', listed.copies[0].id));
    assert.deepEqual(restored, { added: 0, skipped: 2, unreadable: 0 });

    const sent = server.requests();
    assert.deepEqual(sent.map((r) => r.path), ['/v1/backup/list', '/v1/backup/upload', '/v1/backup/upload', '/v1/backup/list', '/v1/backup/get']);
    assert.deepEqual(server.log.filter((r) => r.method !== 'POST'), [], 'no preflight or other method');
    for (const r of sent) {
      assert.match(String(r.headers['content-type']), /^text\/plain/);
      assert.equal(r.headers.cookie, undefined, `no cookie on ${r.path}`);
      assert.equal(r.headers.origin, 'velotide://app');
    }
    assert.deepEqual(sent.map((r) => Object.keys(r.json)), [
      ['iid'],
      ['iid', 'kid', 'auth', 'data', 'claim'],
      ['iid', 'kid', 'auth', 'data'],
      ['iid'],
      ['iid', 'id', 'auth'],
    ]);
    assert.equal(sent[1].json.claim, true);
    assert.deepEqual([sent[1].json.kid, sent[1].json.auth], [KEYS.kid, KEYS.auth]);
    for (const upload of [sent[1], sent[2]]) {
      const payload = openCopy(upload.json.data, KEYS.enc);
      assert.equal(payload.format, 'velotide-cloud-backup');
      assert.equal(payload.kid, KEYS.kid);
      assert.deepEqual(payload.accounts.map((a) => a.secret).sort(), ACCOUNTS.map((a) => a.secret).sort());
    }
    assert.ok(!sent.some((r) => /ABCDE|RSTUV/.test(r.text)), 'the code itself never leaves');
  });

  it('a change of the list is uploaded by itself once the list has loaded', async () => {
    const driver = sessions[0].driver;
    server.log.length = 0;
    ok(await inPage(driver, 'await accounts.addAccounts([args[0]]);', LATER));
    const upload = await waitFor(() => server.requests('/v1/backup/upload')[0], 15000, 'the automatic upload');
    assert.equal(upload.json.claim, undefined);
    assert.equal(openCopy(upload.json.data, KEYS.enc).accounts.length, 3);
    // Nothing changed since: a later load uploads nothing.
    ok(await inPage(driver, 'return accounts.listAccounts();'));
    assert.equal(ok(await inPage(driver, 'return cloud.autoUploadCloudCopy(await accounts.listAccounts());')), 'unchanged');
    assert.equal(server.requests('/v1/backup/upload').length, 1);
  });

  it('a second installation finds the copies with its proof, restores them with the code, and learns of turning off', async () => {
    const first = sessions[0].driver;
    const second = await open();
    // Unknown to the owner until it proves it holds the code.
    assert.deepEqual(ok(await inPage(second, 'return cloud.listCloudCopies();')), { copies: [], kid: null });
    const found = ok(await inPage(second, 'return cloud.listCloudCopies(await cloud.ownerProofForCode(args[0]));', 'abcde fghjk lmnpq rstuv'));
    assert.equal(found.kid, KEYS.kid);
    assert.equal(found.copies.length, 3);
    assert.ok(found.copies.every((c) => !c.thisDevice));
    const proofRequest = server.requests('/v1/backup/list').at(-1);
    assert.deepEqual(Object.keys(proofRequest.json), ['iid', 'ownerProof']);
    assert.deepEqual(Object.keys(proofRequest.json.ownerProof), ['kid', 'proof']);
    const restored = ok(await inPage(second, 'return cloud.restoreCloudCopy(args[0], { typed: args[1] });', found.copies[0].id, CODE));
    assert.deepEqual(restored, { added: 3, skipped: 0, unreadable: 0 });
    // The same live codes in both windows.
    const here = await liveCodes(first, 3);
    const there = await liveCodes(second, 3);
    for (const { t, codes } of [here, there]) {
      assert.deepEqual(codes, [...ACCOUNTS, LATER].map((a) => [a.id, totp(a.secret, t, { period: 30 })]).sort());
    }
    // Linked for good: later lists carry no proof and still see the copies.
    assert.equal(ok(await inPage(second, 'return cloud.listCloudCopies();')).kid, KEYS.kid);
    // It backs up too, once it holds the code.
    ok(await inPage(second, 'await cloud.useExistingCloudCode(args[0]);', CODE));
    assert.equal(ok(await inPage(second, 'return (await cloud.cloudCodeState()).kind;')), 'ready');

    // Turned off in the first window: every copy goes, and the second forgets its code.
    const deleted = ok(await inPage(first, 'return cloud.turnOffCloudBackup();'));
    assert.ok(deleted >= 3, `deleted ${deleted}`);
    assert.equal(ok(await inPage(first, 'return (await cloud.cloudCodeState()).kind;')), 'none');
    ok(await inPage(second, 'await cloud.checkCloudCode();'));
    assert.equal(ok(await inPage(second, 'return (await cloud.cloudCodeState()).kind;')), 'none');
    assert.equal(ok(await inPage(second, 'return cloud.isCloudBackupActive();')), false);
    assert.deepEqual(ok(await inPage(second, 'return cloud.listCloudCopies();')), { copies: [], kid: null });
  });
});
