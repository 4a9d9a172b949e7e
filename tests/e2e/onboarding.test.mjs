import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { until } from 'selenium-webdriver';
import { closeApp, css, openApp } from './harness.mjs';

const SECRET = 'GEZDGNBVGY3TQOJQ';

const gone = (driver, selector) => async () => (await driver.findElements(css(selector))).length === 0;
const headerTitle = (driver) =>
  driver.executeScript(`return document.querySelector('[data-ui="header"] h1').textContent`);
const titled = (driver, text) =>
  driver.wait(async () => (await headerTitle(driver)) === text, 5000, `header title ${text}`);

describe('the onboarding guide on a fresh install', () => {
  let home;
  let session;

  // No data file at all: the first start of a new install.
  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('shows the guide with the screen scan and the four choices in place of the list', async () => {
    const { driver } = session;
    const guide = await driver.wait(until.elementLocated(css('[data-testid="onboarding-guide"]')), 10000);
    assert.match(await guide.getText(), /Let's add your first account/);
    assert.match(await guide.getText(), /Where are your codes right now\?/);
    // The desktop wording, not the browser's "on this page".
    assert.equal(
      await driver.findElement(css('[data-testid="onboarding-scan-page"]')).getText(),
      'Scan the QR code on screen',
    );
    const cards = await driver.findElements(css('[data-testid="onboarding-card"]'));
    assert.deepEqual(await Promise.all(cards.map((c) => c.getAttribute('data-path'))), ['new', 'ga', 'manual', 'move']);
    assert.equal((await driver.findElements(css('[data-testid="add-account-button"]'))).length, 0);
    assert.equal((await driver.findElements(css('[data-testid="account-list"]'))).length, 0);
  });

  it('opens a path under its own title and leaves it through the header', async () => {
    const { driver } = session;
    await driver.findElement(css('[data-testid="onboarding-card"][data-path="ga"]')).click();
    await driver.wait(until.elementLocated(css('[data-testid="onboarding-path"][data-path="ga"]')), 5000);
    await titled(driver, 'In Google Authenticator on my phone');
    assert.equal((await driver.findElements(css('[data-testid="onboarding-steps"] li'))).length, 4);
    await driver.findElement(css('[data-testid="guide-back"]')).click();
    await driver.wait(until.elementLocated(css('[data-testid="onboarding-guide"]')), 5000);
    await titled(driver, 'Velotide');
    const focused = await driver.executeScript('return document.activeElement && document.activeElement.dataset.path');
    assert.equal(focused, 'ga');
  });

  it('"I have a secret key" opens the add sheet on its manual tab', async () => {
    const { driver } = session;
    await driver.findElement(css('[data-testid="onboarding-card"][data-path="manual"]')).click();
    await driver.wait(until.elementLocated(css('[data-testid="add-manual-panel"]')), 5000);
    const tab = await driver.findElement(css('[data-testid="add-tab-manual"]'));
    assert.equal(await tab.getAttribute('aria-selected'), 'true');
  });

  it('the account added there replaces the guide with the list, and is stored', async () => {
    const { driver } = session;
    await driver.findElement(css('[data-testid="add-name"]')).sendKeys('first@example.org');
    await driver.findElement(css('[data-testid="add-secret"]')).sendKeys(SECRET.toLowerCase());
    await driver.findElement(css('[data-testid="add-submit"]')).click();
    await driver.wait(gone(driver, '[data-testid="add-account-dialog"]'), 10000);
    await driver.wait(until.elementLocated(css('[data-testid="account-row"]')), 10000);
    assert.ok(await gone(driver, '[data-testid="onboarding-guide"]')());
    await driver.findElement(css('[data-testid="add-account-button"]'));

    const stored = JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'));
    assert.deepEqual(
      stored.velotide_accounts.map((a) => [a.name, a.secret]),
      [['first@example.org', SECRET]],
    );
  });
});
