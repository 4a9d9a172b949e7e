import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { appReady, makeHome, startSession, waitFor } from './harness.mjs';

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
