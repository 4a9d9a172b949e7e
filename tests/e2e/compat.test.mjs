import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { appReady, closeApp, inPage, openApp, startSession, waitFor } from './harness.mjs';

async function booted(driver) {
  assert.equal(await appReady(driver), 'normal');
}

describe('chrome.storage against the real host', () => {
  let home;
  let session;

  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('boot wrote the sync preference off', async () => {
    assert.deepEqual(await inPage(session.driver, `return chrome.storage.local.get('syncEnabled');`), {
      syncEnabled: false,
    });
  });

  it('set, get with defaults, and the change delivered to onChanged', async () => {
    const { driver } = session;
    await inPage(
      driver,
      `
      window.__changes = [];
      // Only this test's keys: the page's own writes (the clock check's answer) may land meanwhile.
      chrome.storage.onChanged.addListener((changes, area) => {
        if (['greeting', 'when', 'f', 's'].some((k) => k in changes)) window.__changes.push({ area, changes });
      });
      await chrome.storage.local.set({ greeting: 'hello', when: new Date(0), f: () => 1 });`,
    );
    assert.deepEqual(await inPage(driver, `return chrome.storage.local.get({ greeting: 'x', missing: 7, when: 1 });`), {
      greeting: 'hello',
      missing: 7,
      when: {},
    });
    await waitFor(
      async () => (await driver.executeScript('return window.__changes.length')) >= 1,
      5000,
      'storage-changed',
    );
    const [first] = await driver.executeScript('return window.__changes');
    assert.equal(first.area, 'local');
    assert.deepEqual(first.changes.greeting, { newValue: 'hello' });
    assert.deepEqual(first.changes.when, { newValue: {} });
    assert.ok(!('f' in first.changes));
    // Writing the same value again changes nothing and announces nothing.
    await inPage(driver, `await chrome.storage.local.set({ greeting: 'hello' });`);
    await inPage(driver, `await chrome.storage.session.set({ s: 1 });`);
    await waitFor(
      async () => (await driver.executeScript('return window.__changes.length')) === 2,
      5000,
      'session change',
    );
    const changes = await driver.executeScript('return window.__changes');
    assert.equal(changes[1].area, 'session');
  });

  it('the local area survives a restart; session does not', async () => {
    await session.close();
    session = await startSession(home);
    await booted(session.driver);
    assert.deepEqual(await inPage(session.driver, `return chrome.storage.local.get(['greeting', 'when']);`), {
      greeting: 'hello',
      when: {},
    });
    assert.deepEqual(await inPage(session.driver, `return chrome.storage.session.get(null);`), {});
  });
});
