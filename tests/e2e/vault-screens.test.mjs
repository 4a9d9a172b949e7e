import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { appReady, closeApp, css, find, openApp, startSession, totp } from './harness.mjs';

const PASSWORD = 'a long vault password 7';
const ACCOUNT = {
  id: 'mail',
  name: 'alice@mail.example',
  issuer: 'Issuer mail',
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
};

const click = async (driver, s, ms) => (await find(driver, s, ms)).click();
const type = async (driver, s, text) => (await find(driver, s)).sendKeys(text);

// The row's code, read away from a period boundary so the check compares like with like.
const readRow = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const take = () => {
      const ms = Date.now() % 1000;
      if (ms < 150 || ms > 700) return setTimeout(take, 50);
      const row = document.querySelector('[data-testid="account-row"]');
      done({ now: Date.now(), id: row.dataset.accountId, code: row.querySelector('[data-testid="account-code"]').dataset.code });
    };
    take();`);

describe('vault screens in the web view', () => {
  let home;
  let session;
  const dataFile = () => JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'));

  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('sets a password over a stored account through the settings', async () => {
    const { driver } = session;
    const added = await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      const account = arguments[0];
      // Already offered: the open-at-login question would cover the screen.
      chrome.storage.local.set({ desktop_login_offered: true })
        .then(() => import('/test/accounts-probe.js'))
        .then((m) => m.addAccount(account))
        .then(() => done('ok'), (e) => done(String(e)));`,
      ACCOUNT,
    );
    assert.equal(added, 'ok');
    await find(driver, '[data-testid="account-row"]');

    await click(driver, '[data-testid="settings-button"]');
    await click(driver, '[data-testid="vault-enable"]');
    await type(driver, '[data-testid="setup-password"]', PASSWORD);
    await type(driver, '[data-testid="setup-confirm"]', PASSWORD);
    await click(driver, '[data-testid="setup-continue"]');
    const code = await (await find(driver, '[data-testid="recovery-code"]', 20000)).getText();
    assert.match(code, /^[A-NP-Z2-9]{5}(-[A-NP-Z2-9]{5}){3}$/);
    // Typed back in lower case without dashes, as people do.
    await type(driver, '[data-testid="recovery-confirm"]', code.replaceAll('-', '').toLowerCase());
    await click(driver, '[data-testid="recovery-finish"]');
    await click(driver, '[data-testid="setup-done"]', 20000);
    await driver.wait(async () => (await driver.findElements(css('[data-testid="vault-setup"]'))).length === 0, 5000);

    const stored = dataFile();
    assert.equal(typeof stored.vault_meta?.vaultId, 'string');
    assert.ok(!JSON.stringify(stored).includes(ACCOUNT.secret), 'the secret is in the data file');
    assert.ok(!JSON.stringify(stored).includes(code.replaceAll('-', '')), 'the recovery code is in the data file');
  });

  it('after a restart the unlock screen shows; a wrong password is refused and the right one shows a live code', async () => {
    await session.close();
    session = await startSession(home);
    const { driver } = session;
    assert.equal(await appReady(driver), 'normal');
    await find(driver, '[data-testid="vault-unlock"]');
    assert.equal((await driver.findElements(css('[data-testid="account-row"]'))).length, 0);

    await type(driver, '[data-testid="unlock-password"]', 'not the password');
    await click(driver, '[data-testid="unlock-button"]');
    const error = await find(driver, '[data-testid="vault-error"]', 20000);
    assert.equal(await error.getText(), 'Wrong password');
    assert.equal(await (await find(driver, '[data-testid="unlock-password"]')).getAttribute('value'), '');

    await type(driver, '[data-testid="unlock-password"]', PASSWORD + Key.ENTER);
    await find(driver, '[data-testid="account-row"]', 20000);
    await driver.wait(async () => {
      const el = await driver.findElement(css('[data-testid="account-code"]'));
      return (await el.getAttribute('data-code')) !== null;
    }, 5000);
    const row = await readRow(driver);
    assert.equal(row.id, ACCOUNT.id);
    assert.equal(row.code, totp(ACCOUNT.secret, Math.floor(row.now / 1000), { period: 30 }));
  });
});
