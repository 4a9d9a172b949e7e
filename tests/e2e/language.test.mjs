import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { appReady, makeHome, startSession, waitFor } from './harness.mjs';

const run = promisify(execFile);

const ACCOUNT = {
  id: 'acct-lang', name: 'ana@example.com', issuer: 'Example', secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1_700_000_000_000,
};

async function clipboard() {
  try {
    return (await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 3000 })).stdout;
  } catch {
    return null;
  }
}

// The code and the countdown as drawn: their characters in the order they
// stand on the screen from left to right, with the code they stand for.
const DRAWN = `
  const inOrder = (el) => {
    const node = el.firstChild;
    const chars = [];
    for (let i = 0; i < node.length; i += 1) {
      if (!node.data[i].trim()) continue;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      chars.push([range.getBoundingClientRect().left, node.data[i]]);
    }
    return chars.sort((a, b) => a[0] - b[0]).map((c) => c[1]).join('');
  };
  const code = document.querySelector('[data-testid="account-code"]');
  const ring = document.querySelector('[data-testid="countdown-ring"]');
  return { code: code.dataset.code, drawn: inOrder(code), remaining: ring.dataset.remaining,
    ringDrawn: inOrder(ring.querySelector('span')), dir: document.documentElement.dir };`;

const setLocal = (driver, items) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     chrome.storage.local.set(arguments[0]).then(() => done(null), (e) => done(String(e)));`,
    items,
  );

describe('language and theme follow the stored choice', () => {
  let home;
  let session;

  before(async () => {
    home = makeHome();
    mkdirSync(home.appData, { recursive: true });
    writeFileSync(join(home.appData, 'storage-local.json'),
      JSON.stringify({ velotide_accounts: [ACCOUNT], velotide_accounts_rev: 1 }));
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
  });

  after(async () => {
    await session?.close();
    home?.remove();
  });

  it('Arabic lays the document out right to left, and back', async () => {
    const { driver } = session;
    const doc = () => driver.executeScript('return [document.documentElement.lang, document.documentElement.dir]');
    assert.equal((await doc())[1] === 'rtl', false);
    assert.equal(await setLocal(driver, { language: 'ar' }), null);
    await waitFor(async () => (await doc())[1] === 'rtl', 5000, 'dir=rtl');
    assert.equal((await doc())[0], 'ar');
    await setLocal(driver, { language: 'en' });
    await waitFor(async () => (await doc())[1] !== 'rtl', 5000, 'left to right again');
  });

  it('in Arabic the code and the countdown are drawn left to right, as the code is copied', async () => {
    const { driver } = session;
    assert.equal(await setLocal(driver, { language: 'ar' }), null);
    await waitFor(async () => (await driver.executeScript(DRAWN)).dir === 'rtl', 5000, 'dir=rtl');
    try {
      for (let attempt = 0; ; attempt += 1) {
        const before = await driver.executeScript(DRAWN);
        assert.match(before.code, /^\d{6}$/);
        assert.equal(before.drawn, before.code, 'the drawn digit groups read as the code');
        assert.equal(before.ringDrawn, before.remaining);
        await driver.findElement(By.css('[data-row-action]')).click();
        const copied = await waitFor(clipboard, 5000, 'the copied code');
        const after = await driver.executeScript(DRAWN);
        // A period that ended in between changes the code: read again.
        if (after.code !== before.code && attempt < 2) continue;
        assert.equal(copied, before.drawn);
        break;
      }
    } finally {
      await setLocal(driver, { language: 'en' });
    }
    await waitFor(async () => (await driver.executeScript(DRAWN)).dir !== 'rtl', 5000, 'left to right again');
    const english = await driver.executeScript(DRAWN);
    assert.equal(english.drawn, english.code);
  });

  it('dark mode follows the stored choice', async () => {
    const { driver } = session;
    const dark = () => driver.executeScript('return document.documentElement.classList.contains("dark")');
    const background = () => driver.executeScript('return getComputedStyle(document.body).backgroundColor');
    const light = await background();
    await setLocal(driver, { darkMode: true });
    await waitFor(dark, 5000, 'dark class');
    await waitFor(async () => (await background()) !== light, 5000, 'dark background');
    await setLocal(driver, { darkMode: false });
    await waitFor(async () => !(await dark()), 5000, 'light again');
  });
});
