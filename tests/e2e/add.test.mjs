import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { SEEDED, appReady, closeApp, openApp, readCode, rowIds, startSession } from './harness.mjs';
import { totp } from './otp.mjs';

// Typed the way people copy keys: lower case, in groups.
const TYPED = 'mfrg gzdf mztw q2lk';
const SECRET = 'MFRGGZDFMZTWQ2LK';

describe('adding an account through the sheet', () => {
  let home;
  let session;
  let addedId;

  before(async () => {
    // One account, so that the list and its add button show; a temporary
    // folder that is a file, so that the screen capture fails.
    ({ home, session } = await openApp({
      data: { velotide_accounts: [SEEDED], velotide_accounts_rev: 1 },
      prepare: (h) => writeFileSync(join(h.root, 'not-a-folder'), ''),
      env: (h) => ({ TMPDIR: join(h.root, 'not-a-folder') }),
    }));
  });

  after(() => closeApp({ home, session }));

  it('opens from the add button on the QR tab, whose screen scan reports its failure with the two choices', async () => {
    const { driver } = session;
    await driver.wait(until.elementLocated(By.css('[data-testid="add-account-button"]')), 10000);
    await driver.findElement(By.css('[data-testid="add-account-button"]')).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="add-qr-panel"]')), 5000);
    await driver.findElement(By.css('[data-testid="add-scan-screen"]')).click();
    const error = await driver.wait(until.elementLocated(By.css('[data-testid="add-error"][role="alert"]')), 10000);
    assert.ok((await error.getText()).length > 0);
    assert.equal(await error.getAttribute('data-key'), 'addAccount.errorScreenHint');
    await driver.findElement(By.css('[data-testid="add-choices"]'));
    // "Type the key instead" leads to the manual tab without the message.
    await driver.findElement(By.css('[data-testid="add-choice-type"]')).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="add-manual-panel"]')), 5000);
    assert.equal((await driver.findElements(By.css('[data-testid="add-error"]'))).length, 0);
  });

  it('refuses a six-digit code in place of the secret, then saves the typed account', async () => {
    const { driver } = session;
    const name = await driver.findElement(By.css('[data-testid="add-name"]'));
    const secret = await driver.findElement(By.css('[data-testid="add-secret"]'));
    await name.sendKeys('ana@example.org');
    await secret.sendKeys('123 456');
    await driver.findElement(By.css('[data-testid="add-submit"]')).click();
    const error = await driver.wait(until.elementLocated(By.css('[data-testid="add-error"]')), 5000);
    assert.equal(await error.getAttribute('data-key'), 'addAccount.errorSecretIsCode');
    assert.equal(await secret.getAttribute('aria-invalid'), 'true');

    await secret.clear();
    await secret.sendKeys(TYPED);
    await driver.findElement(By.css('[data-testid="add-submit"]')).click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="add-account-dialog"]'))).length === 0,
      10000,
    );
    await driver.wait(async () => (await rowIds(driver)).length === 2, 10000);
    const ids = await rowIds(driver);
    // New accounts come first.
    assert.equal(ids[1], 'seeded');
    addedId = ids[0];
    const toast = await driver.wait(until.elementLocated(By.xpath(`//*[contains(text(), 'Account added')]`)), 5000);
    assert.ok(await toast.isDisplayed());
  });

  it('shows a live code equal to an independent TOTP computation', async () => {
    const read = await readCode(session.driver, addedId);
    assert.match(read.text, /ana@example\.org/);
    assert.equal(read.code, totp(SECRET, Math.floor(read.now / 1000)));
  });

  it('keeps the account, stored in normalised form, across a restart with the same data folder', async () => {
    const stored = JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'));
    const record = stored.velotide_accounts.find((a) => a.id === addedId);
    assert.deepEqual(
      {
        name: record.name,
        issuer: record.issuer,
        secret: record.secret,
        algorithm: record.algorithm,
        digits: record.digits,
        period: record.period,
      },
      { name: 'ana@example.org', issuer: '', secret: SECRET, algorithm: 'SHA1', digits: 6, period: 30 },
    );

    await session.close();
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
    const { driver } = session;
    await driver.wait(async () => (await rowIds(driver)).length === 2, 10000);
    assert.deepEqual(await rowIds(driver), [addedId, 'seeded']);
    const read = await readCode(driver, addedId);
    assert.equal(read.code, totp(SECRET, Math.floor(read.now / 1000)));
  });
});
