import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appReady, closeApp, openApp, startSession, waitFor } from './harness.mjs';

const SECRETS = ['JBSWY3DPEHPK3PXP', 'GEZDGNBVGY3TQOJQ', 'MFRGGZDFMZTWQ2LK', 'KRSXG5CTMVRXEZLU'];
const ACCOUNTS = ['GitHub', 'Slack', 'Linear', 'AWS'].map((issuer, i) => ({
  id: `acct-${i}`,
  name: `user${i}`,
  issuer,
  secret: SECRETS[i],
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000 + i,
}));

async function rows(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => [r.dataset.accountId, r.querySelector('.truncate').textContent])`,
  );
}

async function waitRows(driver, ids) {
  await driver.wait(
    async () => JSON.stringify((await rows(driver)).map(([id]) => id)) === JSON.stringify(ids),
    10000,
    `rows ${ids}`,
  );
}

async function rowMenu(driver, id, label) {
  const row = await driver.findElement(By.css(`[data-account-id="${id}"]`));
  await driver.actions().contextClick(row).perform();
  const item = await driver.wait(
    async () => {
      for (const b of await driver.findElements(By.css('[data-testid="context-menu"] button')))
        if ((await b.getAttribute('textContent')).trim() === label) return b;
      return false;
    },
    5000,
    `menu item ${label}`,
  );
  // The menu lies above any toast of the step before.
  await item.click();
}

async function confirm(driver) {
  const dialog = await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="dialog"]')))[0] ?? false,
    5000,
    'dialog',
  );
  const buttons = await dialog.findElements(By.css('button'));
  await buttons[buttons.length - 1].click();
}

async function toastButton(driver, message, label) {
  return driver.wait(
    async () => {
      for (const t of await driver.findElements(By.css('[data-testid="toast"]'))) {
        if (!(await t.getAttribute('textContent')).includes(message)) continue;
        for (const b of await t.findElements(By.css('button')))
          if ((await b.getAttribute('textContent')).trim() === label) return b;
      }
      return false;
    },
    5000,
    `toast ${message}`,
  );
}

describe('editing and deleting accounts in the real window', () => {
  let home;
  let session;
  const storedIds = () =>
    JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8')).velotide_accounts?.map((a) => a.id);

  before(async () => {
    // The password offer, the backup reminder and the open-at-login question
    // were answered already: the rows stay where the steps expect them.
    const backupReminder = {
      lastManualBackupDate: Date.now(),
      accountCountAtLastBackup: ACCOUNTS.length,
      snoozedUntil: null,
    };
    ({ home, session } = await openApp({
      data: {
        velotide_accounts: ACCOUNTS,
        velotide_accounts_rev: 1,
        vaultPrompt: { dismissedForever: true },
        backupReminder,
        desktop_login_offered: true,
      },
    }));
  });
  after(() => closeApp({ home, session }));

  it('renames an account in the edit sheet', async () => {
    const { driver } = session;
    await waitRows(driver, ['acct-0', 'acct-1', 'acct-2', 'acct-3']);
    await rowMenu(driver, 'acct-0', 'Edit account');
    const name = await driver.findElement(By.css('[data-testid="edit-name"]'));
    await name.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await name.sendKeys('octocat');
    await driver.findElement(By.css('[data-testid="edit-save"]')).click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="edit-dialog"]'))).length === 0,
      5000,
    );
    await driver.wait(async () => (await rows(driver))[0][1] === 'GitHub: octocat', 5000);
  });

  it('deletes an account, and the toast undo puts it back in its place', async () => {
    const { driver } = session;
    await rowMenu(driver, 'acct-1', 'Delete account');
    await confirm(driver);
    await waitRows(driver, ['acct-0', 'acct-2', 'acct-3']);
    await (await toastButton(driver, 'Account deleted', 'Undo')).click();
    await waitRows(driver, ['acct-0', 'acct-1', 'acct-2', 'acct-3']);
  });

  it('deletes another for good', async () => {
    const { driver } = session;
    await rowMenu(driver, 'acct-2', 'Delete account');
    await confirm(driver);
    await waitRows(driver, ['acct-0', 'acct-1', 'acct-3']);
    await waitFor(
      () => JSON.stringify(storedIds()) === JSON.stringify(['acct-0', 'acct-1', 'acct-3']),
      10000,
      'the data file',
    );
  });

  it('keeps all of it across a restart', async () => {
    await session.close();
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
    await waitRows(session.driver, ['acct-0', 'acct-1', 'acct-3']);
    assert.deepEqual(await rows(session.driver), [
      ['acct-0', 'GitHub: octocat'],
      ['acct-1', 'Slack: user1'],
      ['acct-3', 'AWS: user3'],
    ]);
  });
});
