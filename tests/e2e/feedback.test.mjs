import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { closeApp, openApp, SEEDED, trayClient, waitFor, windowPid, windows } from './harness.mjs';

const accounts = ['a', 'b', 'c'].map((id, i) => ({ ...SEEDED, id, name: `user${i}@example.com`, issuer: `Site ${i}` }));

// Raises toasts through the page's own module.
const raise = (driver, ...messages) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const messages = arguments[0];
     import('/test/accounts-probe.js').then((m) => { messages.forEach((text, i) => m.toast(i === 0 ? 'error' : 'info', text)); done(true); }, (e) => done(String(e)));`,
    messages,
  );

// The toasts' boxes, and which of a modal's controls any of them covers.
const CHECK = `
  const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const toasts = [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.getBoundingClientRect());
  const modal = [...document.querySelectorAll('[aria-modal="true"]')].filter(visible).at(-1);
  const controls = modal ? [...modal.querySelectorAll('button, input, textarea, select, a[href]')].filter(visible) : [];
  const hits = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const covered = controls.filter((c) => toasts.some((t) => hits(t, c.getBoundingClientRect()))).map((c) => c.outerHTML.slice(0, 80));
  const overlapping = toasts.some((t, i) => toasts.some((u, j) => i < j && hits(t, u)));
  // The element drawn at each toast's middle is that toast.
  const onTop = [...document.querySelectorAll('[data-testid="toast"]')].every((t) => {
    const r = t.getBoundingClientRect();
    return t.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  return { count: toasts.length, modal: !!modal, controls: controls.length, covered, overlapping, onTop };`;

describe('toasts and dialogs over every screen', () => {
  let app;
  before(async () => {
    app = await openApp({
      data: {
        velotide_accounts: accounts,
        velotide_accounts_rev: 1,
        desktop_login_offered: true,
      },
    });
  });
  after(() => closeApp(app));

  const check = () => app.session.driver.executeScript(CHECK);
  // Each check starts with no toast: a click dismisses one.
  const dismissAll = async () => {
    await app.session.driver.executeScript(
      `document.querySelectorAll('[data-testid="toast"]').forEach((t) => t.click())`,
    );
    await waitFor(async () => (await check()).count === 0, 5000, 'the toasts to go');
  };

  it("keeps three toasts clear of the password set-up's fields and buttons, and of each other", async () => {
    const { driver } = app.session;
    await driver.findElement(By.css('[data-testid="settings-button"]')).click();
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="vault-enable"]'))).length === 1,
      15000,
      'the settings page',
    );
    await driver.findElement(By.css('[data-testid="vault-enable"]')).click();
    await waitFor(async () => (await check()).modal, 10000, 'the set-up dialog');
    await raise(driver, 'Could not do the first thing', 'The second thing happened', 'A third thing happened as well');
    // Wait for the toasts to be placed (one frame after they show).
    const seen = await waitFor(
      async () => {
        const c = await check();
        return c.count === 3 && c.covered.length === 0 ? c : null;
      },
      5000,
      'toasts clear of the dialog',
    ).catch(async () => check());
    assert.ok(seen.controls >= 4, `the dialog's controls: ${seen.controls}`);
    assert.deepEqual(seen.covered, []);
    assert.equal(seen.overlapping, false);
    assert.equal(seen.onTop, true);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await check()).modal, 10000, 'the dialog to close');
    await driver.findElement(By.css('[data-testid="settings-back"]')).click();
  });

  it('draws each toast once while the scanner is open', async () => {
    const { driver } = app.session;
    await driver.executeScript(`document.querySelector('[data-testid="add-account-button"]').click()`);
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="add-camera"]'))).length === 1,
      10000,
      'the add sheet',
    );
    await driver.findElement(By.css('[data-testid="add-camera"]')).click();
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="scanner-screen"]'))).length === 1,
      15000,
      'the scanner',
    );
    await dismissAll();
    await raise(driver, 'Said once');
    await waitFor(async () => (await check()).count >= 1, 5000, 'the toast');
    const seen = await check();
    assert.equal(seen.count, 1);
    assert.equal(seen.onTop, true);
    await driver.findElement(By.css('[data-testid="scan-back"]')).click();
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="scanner-screen"]'))).length === 0,
      10000,
      'the scanner to close',
    );
  });
  it('shows a toast above the shortcut screen, once', async () => {
    const { driver } = app.session;
    const [win] = await windows({ visible: true });
    const pid = await windowPid(win);
    await trayClient(pid, 'click', 'Change Shortcut…');
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="shortcut-screen"]'))).length === 1,
      10000,
      'the shortcut screen',
    );
    await dismissAll();
    await raise(driver, 'Shown above the shortcut screen');
    const seen = await waitFor(
      async () => {
        const c = await check();
        return c.count >= 1 ? c : null;
      },
      5000,
      'the toast',
    );
    assert.equal(seen.count, 1);
    assert.equal(seen.onTop, true);
  });
});
