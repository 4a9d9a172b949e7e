import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { cloudKeysOf, openCopy } from '../stand-ins/cloud-keys.mjs';
import { startCloudServer } from '../stand-ins/cloud-server.mjs';
import {
  answerDialog,
  appReady,
  find,
  makeHome,
  readRows,
  sleep,
  startSession,
  totp,
  trustStandIns,
  waitFor,
} from './harness.mjs';

const CODE = 'ABCDE-FGHJK-LMNPQ-RSTUV';
const KEYS = cloudKeysOf(CODE);
const ACCOUNTS = [
  ['mail', 'Mail', 'alice@mail.example', 'JBSWY3DPEHPK3PXP'],
  ['bank', 'Bank', 'alice', 'GEZDGNBVGY3TQOJQ'],
].map(([id, issuer, name, secret]) => ({
  id,
  issuer,
  name,
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
}));
const LATER = {
  id: 'chat',
  issuer: 'Chat',
  name: 'al',
  secret: 'MFRGGZDFMZTWQ2LK',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
};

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

// Pressed from the page: a toast may lie over the button.
async function press(driver, s) {
  await find(driver, s);
  const pressed = await driver.executeScript(
    `const b = document.querySelector(arguments[0]); if (!b || b.disabled) return false; b.scrollIntoView({ block: 'center' }); b.click(); return true;`,
    s,
  );
  assert.ok(pressed, `${s} could not be pressed`);
}
async function typeInto(driver, s, text) {
  const input = await find(driver, s);
  await input.clear();
  await input.sendKeys(text);
}
const view = (driver) =>
  driver.executeScript(`return document.querySelector('[data-testid="cloud-backup"]')?.dataset.view ?? null;`);
const waitView = (driver, wanted) =>
  waitFor(async () => (await view(driver)) === wanted, 20000, `the cloud block's ${wanted} view`);
const waitToast = (driver, text) =>
  waitFor(
    async () =>
      (
        await driver.executeScript(
          `return [...document.querySelectorAll('[data-testid="toast"]')].map((e) => e.textContent);`,
        )
      ).some((t) => t.includes(text)),
    20000,
    `the toast ${text}`,
  );

const ok = (reply) => {
  assert.equal(reply.err, undefined, reply.err);
  return reply.ok;
};

async function liveCodes(driver, count) {
  await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="account-row"]'))).length === count,
    10000,
    `${count} rows`,
  );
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
    env = { ...trustStandIns(certDir, server), VELOTIDE_TEST_API_ORIGIN: server.origin };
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
    assert.deepEqual(
      sent.map((r) => r.path),
      ['/v1/backup/list', '/v1/backup/upload', '/v1/backup/upload', '/v1/backup/list', '/v1/backup/get'],
    );
    assert.deepEqual(
      server.log.filter((r) => r.method !== 'POST'),
      [],
      'no preflight or other method',
    );
    for (const r of sent) {
      assert.match(String(r.headers['content-type']), /^text\/plain/);
      assert.equal(r.headers.cookie, undefined, `no cookie on ${r.path}`);
      assert.equal(r.headers.origin, 'velotide://app');
    }
    assert.deepEqual(
      sent.map((r) => Object.keys(r.json)),
      [
        ['iid'],
        ['iid', 'kid', 'auth', 'data', 'claim'],
        ['iid', 'kid', 'auth', 'data'],
        ['iid'],
        ['iid', 'id', 'auth'],
      ],
    );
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
    // Nothing changed since: a later load uploads nothing. The server has the
    // upload before the page has noted it; until then a check finds the
    // upload still running ("skipped") and leaves everything as it is.
    ok(await inPage(driver, 'return accounts.listAccounts();'));
    const later = await waitFor(
      async () => {
        const r = ok(await inPage(driver, 'return cloud.autoUploadCloudCopy(await accounts.listAccounts());'));
        return r === 'skipped' ? null : r;
      },
      15000,
      'the automatic upload noted by the page',
    );
    assert.equal(later, 'unchanged');
    assert.equal(server.requests('/v1/backup/upload').length, 1);
  });

  it('an endless reply is cut off at the reply cap, and a redirect of a POST is not followed', async () => {
    const driver = sessions[0].driver;
    server.log.length = 0;
    server.inject({ path: '/v1/backup/list', endless: true });
    const started = Date.now();
    const refused = await inPage(driver, 'return cloud.listCloudCopies();');
    assert.match(String(refused.err), /^ApiError: .*internal \(status 200\)/);
    assert.ok(Date.now() - started < 10000, `refused after ${Date.now() - started} ms, not within the time limit`);
    const [endless] = server.requests('/v1/backup/list');
    // The page cancels the body and the stand-in sees the connection go. What
    // it sent by then is the cap and what the engine's network process read
    // ahead on loopback meanwhile (118 to 465 MiB here), not an endless stream.
    // Either the connection is closed, or nothing more is taken from it.
    let seen = -1;
    await waitFor(
      async () => {
        if (endless.closedAt !== undefined) return true;
        const before = endless.sent;
        await sleep(2000);
        const still = endless.sent === before && before === seen;
        seen = endless.sent;
        return still;
      },
      60000,
      'the endless reply cancelled',
    );
    const settled = endless.sent;
    assert.equal(ok(await inPage(driver, 'return 1;')), 1);
    await sleep(1000);
    assert.equal(endless.sent, settled);

    server.log.length = 0;
    server.inject({ path: '/v1/backup/list', redirect: `${server.origin}/v1/backup/list?moved` });
    const redirected = await inPage(driver, 'return cloud.listCloudCopies();');
    assert.match(String(redirected.err), /^ApiError: .*network \(status 0\)/);
    assert.deepEqual(
      server.requests().map((r) => r.path),
      ['/v1/backup/list'],
      'the redirect was not followed',
    );
    // The client works as before afterwards.
    assert.equal(ok(await inPage(driver, 'return cloud.listCloudCopies();')).kid, KEYS.kid);
  });

  it('two windows: turned on and backed up in the first, the second finds the copies with its proof, restores them and sees turning off', async () => {
    // Two fresh installations of one person, each its own owner until it proves otherwise.
    for (const s of sessions.splice(0)) await s.close();
    server.reset();
    const first = await open();
    const second = await open();
    ok(await inPage(first, 'await accounts.addAccounts(args[0]);', [...ACCOUNTS, LATER]));
    await find(first, '[data-testid="account-row"]');

    // First window: turn on with the offered code typed back, then back up now.
    await press(first, '[data-testid="settings-button"]');
    await waitView(first, 'off');
    await press(first, '[data-testid="cloud-turn-on"]');
    const code = await waitFor(
      async () => {
        const shown = (await (await find(first, '[data-testid="cloud-setup-code"]')).getText()).trim();
        return /^[A-Z2-9]{5}(-[A-Z2-9]{5}){3}$/.test(shown) ? shown : null;
      },
      10000,
      'the offered code',
    );
    const keys = cloudKeysOf(code);
    await typeInto(first, '[data-testid="cloud-setup-confirm"]', code);
    await press(first, '[data-testid="cloud-setup-finish"]');
    await waitView(first, 'on');
    await press(first, '[data-testid="cloud-backup-now"]');
    await waitFor(() => server.requests('/v1/backup/upload').length === 2, 10000, 'the second copy');
    const [claimed, backedUp] = server.requests('/v1/backup/upload');
    assert.equal(claimed.json.claim, true);
    assert.equal(backedUp.json.claim, undefined);
    assert.equal(openCopy(backedUp.json.data, keys.enc).accounts.length, 3);

    // Second window: nothing is listed until the typed code's proof links it.
    await press(second, '[data-testid="settings-button"]');
    await waitView(second, 'off');
    await press(second, '[data-testid="cloud-find-open"]');
    await typeInto(second, '[data-testid="cloud-find-code"]', code.toLowerCase());
    await press(second, '[data-testid="cloud-find-submit"]');
    await waitFor(
      async () =>
        (
          await second.findElements(
            By.css(
              '[data-testid="cloud-find"] [data-testid="cloud-copy"], [data-testid="cloud-find"] [data-testid="cloud-copy-restore"]',
            ),
          )
        ).length > 0,
      15000,
      'the copies found',
    );
    const proven = server.requests('/v1/backup/list').find((r) => r.json.ownerProof);
    assert.deepEqual(Object.keys(proven.json), ['iid', 'ownerProof']);
    assert.equal(proven.json.ownerProof.kid, keys.kid);
    assert.ok(
      !JSON.stringify(server.log.map((r) => r.text)).includes(code.replace(/-/g, '')),
      'the code itself never leaves',
    );
    await press(second, '[data-testid="cloud-find"] [data-testid="cloud-copy-restore"]');
    await answerDialog(second, 'Restore');
    await waitToast(second, '3 accounts restored.');
    const get = server.requests('/v1/backup/get').at(-1);
    assert.equal(get.json.auth, keys.auth);

    // The same live codes in both windows.
    await press(second, '[data-testid="settings-button"]');
    await press(first, '[data-testid="settings-button"]');
    const here = await liveCodes(first, 3);
    const there = await liveCodes(second, 3);
    for (const { t, codes } of [here, there]) {
      assert.deepEqual(codes, [...ACCOUNTS, LATER].map((a) => [a.id, totp(a.secret, t, { period: 30 })]).sort());
    }

    // Linked for good: the block asks the second for the code, without a proof, and it backs up too.
    await press(second, '[data-testid="settings-button"]');
    await waitView(second, 'codeNeeded');
    await typeInto(second, '[data-testid="cloud-code-input"]', code);
    await press(second, '[data-testid="cloud-code-continue"]');
    await waitView(second, 'on');

    // Turned off in the first window: the second sees it the next time it lists.
    await press(first, '[data-testid="settings-button"]');
    await waitView(first, 'on');
    await press(first, '[data-testid="cloud-turn-off"]');
    await answerDialog(first, 'Delete copies');
    await waitView(first, 'off');
    await press(second, '[data-testid="settings-button"]');
    await press(second, '[data-testid="settings-button"]');
    await waitView(second, 'off');
    // The block's check makes it stop using the code the server no longer keeps; the code stays stored.
    await waitFor(
      async () => ok(await inPage(second, 'return (await cloud.cloudCodeState()).kind;')) === 'none',
      10000,
      'the code set aside',
    );
    assert.equal(ok(await inPage(second, 'return (await cloud.cloudCodeState()).keptKid ?? null;')), keys.kid);
    assert.equal(ok(await inPage(second, 'return cloud.isCloudBackupActive();')), false);
    // Turned on again with the same code: the second takes its kept code up by itself.
    ok(await inPage(first, 'await cloud.turnOnCloudBackup(args[0]);', code));
    await press(second, '[data-testid="settings-button"]');
    await press(second, '[data-testid="settings-button"]');
    await waitView(second, 'on');
    assert.equal(ok(await inPage(second, 'return (await cloud.cloudCodeState()).kid;')), keys.kid);
  });
});
