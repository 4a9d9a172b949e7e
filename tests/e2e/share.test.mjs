import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { decodeShareLink } from '../share/reference-decoder.mjs';
import { BIN, closeApp, openApp, sleep, waitFor, windowQrCodes } from './harness.mjs';
import { totp } from './otp.mjs';

const run = promisify(execFile);
const SECRET = 'JBSWY3DPEHPK3PXP';
const ACCOUNTS = [
  {
    id: 'acct-0',
    name: 'octocat',
    issuer: 'GitHub',
    secret: SECRET,
    algorithm: 'SHA1',
    digits: 6,
    period: 30,
    createdAt: 1_700_000_000_000,
  },
  // The largest link: 15-second, 10-digit codes for an hour, with long texts.
  {
    id: 'acct-2',
    name: 'N'.repeat(70),
    issuer: 'I'.repeat(70),
    secret: 'MFRGGZDFMZTWQ2LK',
    algorithm: 'SHA1',
    digits: 10,
    period: 15,
    createdAt: 1_700_000_000_002,
  },
  {
    id: 'acct-1',
    name: 'gaben',
    issuer: 'Steam',
    secret: 'GEZDGNBVGY3TQOJQ',
    type: 'steam',
    digits: 5,
    period: 30,
    createdAt: 1_700_000_000_001,
  },
];

// The key text the app was built with: the build's own settings, else the defaults.
function keyInfo() {
  const built = join(dirname(BIN), 'generated', 'settings.json');
  const file = existsSync(built) ? built : fileURLToPath(new URL('../../settings.json', import.meta.url));
  return JSON.parse(readFileSync(file, 'utf8')).shareKeyInfo;
}

async function clipboard() {
  try {
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 3000 });
    return stdout;
  } catch {
    return null;
  }
}

async function screenshot(driver, path) {
  writeFileSync(path, Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function openRowMenu(driver, id) {
  await driver
    .actions()
    .contextClick(await driver.findElement(By.css(`[data-account-id="${id}"]`)))
    .perform();
  await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="context-menu"]'))).length > 0,
    5000,
    'row menu',
  );
  return driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="context-menu"] button')].map((b) => b.textContent.trim())`,
  );
}

async function menuItem(driver, label) {
  for (const b of await driver.findElements(By.css('[data-testid="context-menu"] button')))
    if ((await b.getAttribute('textContent')).trim() === label) return b;
  throw new Error(`no menu item ${label}`);
}

// The row's code, read at least 2 s away from a step change so both sides agree on the step.
async function rowCodeNow(driver, id) {
  await waitFor(
    () => {
      const into = Date.now() % 30_000;
      return into > 2000 && into < 27_000;
    },
    30_000,
    'the middle of a step',
  );
  const at = Date.now();
  const shown = await driver.executeScript(
    `return document.querySelector('[data-account-id="${id}"] [data-testid="account-code"]').textContent`,
  );
  return { at, code: shown.replace(/\D/g, '') };
}

const visible = async (driver, testId) => (await driver.findElements(By.css(`[data-testid="${testId}"]`))).length > 0;

describe('share links in the real window', () => {
  let home;
  let session;

  before(async () => {
    ({ home, session } = await openApp({
      data: { velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1, vaultPrompt: { dismissedForever: true } },
    }));
  });
  after(() => closeApp({ home, session }));

  it('a Steam row offers no sharing', async () => {
    const { driver } = session;
    const items = await openRowMenu(driver, 'acct-1');
    assert.ok(!items.includes('Share codes'), items.join(', '));
    assert.ok(items.includes('Edit account'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => !(await visible(driver, 'context-menu')), 5000, 'menu closed');
    const button = await driver.executeScript(
      `return !!document.querySelector('[data-account-id="acct-1"] button[aria-label="Share codes"]')`,
    );
    assert.equal(button, false);
  });

  it('shares 15 minutes from the row menu; the copied link reads back as the row live code', async () => {
    const { driver } = session;
    const items = await openRowMenu(driver, 'acct-0');
    assert.ok(items.includes('Share codes'), items.join(', '));
    await (await menuItem(driver, 'Share codes')).click();
    await driver.wait(async () => visible(driver, 'share-form'), 5000, 'share sheet');
    assert.equal(
      await driver.findElement(By.css('[data-testid="share-label"]')).getAttribute('value'),
      'GitHub: octocat',
    );
    await screenshot(driver, '/tmp/velotide-share-form-light.png');

    await driver.findElement(By.css('[data-testid="share-duration-900"]')).click();
    assert.match(await driver.findElement(By.css('[data-testid="share-intro"]')).getText(), /for 15 min\./);
    const madeAt = Date.now();
    await driver.findElement(By.css('[data-testid="share-create"]')).click();
    await driver.wait(async () => visible(driver, 'share-result'), 10_000, 'share result');
    const madeBy = Date.now();
    await sleep(300);
    await screenshot(driver, '/tmp/velotide-share-result-light.png');

    const shown = await driver.findElement(By.css('[data-testid="share-link"]')).getAttribute('value');
    await driver.findElement(By.css('[data-testid="share-copy"]')).click();
    await driver.wait(
      async () => (await driver.findElement(By.css('[data-testid="share-copy"]')).getText()).includes('Link copied'),
      5000,
      'copied',
    );
    await screenshot(driver, '/tmp/velotide-share-copied-light.png');
    const copied = await waitFor(clipboard, 5000, 'the clipboard');
    assert.equal(copied, shown);

    const opened = await decodeShareLink(copied, { keyInfo: keyInfo() });
    assert.equal(opened.name, 'GitHub: octocat');
    assert.equal(opened.issuer, '');
    assert.deepEqual([opened.period, opened.digits, opened.count], [30, 6, 31]);
    // The step before the one the link was made in, which may have turned while it was made.
    assert.ok(
      opened.startCounter >= Math.floor(madeAt / 30_000) - 1 && opened.startCounter <= Math.floor(madeBy / 30_000) - 1,
      `start counter ${opened.startCounter} for a link made from ${madeAt} to ${madeBy}`,
    );
    const live = await rowCodeNow(driver, 'acct-0');
    assert.equal(opened.codeAt(live.at), live.code);
    assert.equal(live.code, totp(SECRET, Math.floor(live.at / 1000)));
    // Nothing past the end.
    assert.equal(opened.codeAt((opened.startCounter + opened.count) * 30_000), null);

    // The drawn code holds the same link.
    assert.deepEqual(await windowQrCodes(driver), [shown]);

    const until = await driver.findElement(By.css('[data-testid="share-valid-until"]')).getText();
    assert.match(until, /^Works until \d\d:\d\d/);
    await driver.findElement(By.css('[data-testid="share-done"]')).click();
    await driver.wait(async () => !(await visible(driver, 'share-dialog')), 5000, 'sheet closed');
  });

  it('the row share button, in the dark, with a password', async () => {
    const { driver } = session;
    await driver.findElement(By.css('[data-testid="theme-toggle"]')).click();
    await driver.wait(
      async () => driver.executeScript(`return document.documentElement.classList.contains('dark')`),
      5000,
      'dark',
    );
    await driver
      .actions()
      .move({ origin: await driver.findElement(By.css('[data-account-id="acct-0"]')) })
      .perform();
    await driver.findElement(By.css('[data-account-id="acct-0"] button[aria-label="Share codes"]')).click();
    await driver.wait(async () => visible(driver, 'share-form'), 5000, 'share sheet');
    await driver.findElement(By.css('[data-testid="share-password"]')).sendKeys('correct horse');
    await sleep(300);
    await screenshot(driver, '/tmp/velotide-share-form-dark.png');
    await driver.findElement(By.css('[data-testid="share-create"]')).click();
    await driver.wait(async () => visible(driver, 'share-result'), 15_000, 'share result');
    assert.equal(
      await driver.findElement(By.css('[data-testid="share-password-reminder"]')).getText(),
      'Send the password separately.',
    );
    await sleep(300);
    await screenshot(driver, '/tmp/velotide-share-result-dark.png');
    const link = await driver.findElement(By.css('[data-testid="share-link"]')).getAttribute('value');
    const opened = await decodeShareLink(link, { password: 'correct horse' });
    assert.equal(opened.flags, 1);
    assert.equal(opened.count, 121);
    const live = await rowCodeNow(driver, 'acct-0');
    assert.equal(opened.codeAt(live.at), live.code);
    await driver.findElement(By.css('[data-testid="share-done"]')).click();
    await driver.wait(async () => !(await visible(driver, 'share-dialog')), 5000, 'sheet closed');
  });

  it('the largest link is one QR code that reads back from the screen', async () => {
    const { driver } = session;
    await openRowMenu(driver, 'acct-2');
    await (await menuItem(driver, 'Share codes')).click();
    await driver.wait(async () => visible(driver, 'share-form'), 5000, 'share sheet');
    const label = await driver.findElement(By.css('[data-testid="share-label"]')).getAttribute('value');
    assert.equal(Buffer.byteLength(label), 64);
    await driver.findElement(By.css('[data-testid="share-create"]')).click();
    await driver.wait(async () => visible(driver, 'share-result'), 10_000, 'share result');
    const link = await driver.findElement(By.css('[data-testid="share-link"]')).getAttribute('value');
    const opened = await decodeShareLink(link, { keyInfo: keyInfo() });
    assert.deepEqual([opened.period, opened.digits, opened.count, opened.name], [15, 10, 241, label]);
    assert.deepEqual(await windowQrCodes(driver), [link]);
    await driver.findElement(By.css('[data-testid="share-done"]')).click();
    await driver.wait(async () => !(await visible(driver, 'share-dialog')), 5000, 'sheet closed');
  });
});
