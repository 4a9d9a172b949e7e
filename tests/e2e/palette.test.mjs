// The quick-insert palette on the page, end to end: the shortcut over an
// application in front opens it with the stored account, Enter types the
// current code into that application, Escape gives the front back, and the
// account picked there comes first the next time.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  activeWindow,
  appReady,
  closeApp,
  codesSince,
  hideWindow,
  homeWith,
  hostCall,
  startOpenbox,
  startReady,
  startSession,
  startTypeSink,
  waitFor,
  windowPid,
  windows,
  writeSinkDesktopEntry,
  xdotool,
} from './harness.mjs';

const ACCOUNT = {
  id: 'acct-sink',
  issuer: 'Sink Service',
  name: 'ana@example.com',
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000,
};

const OTHER = {
  ...ACCOUNT,
  id: 'acct-other',
  issuer: 'Other Service',
  name: 'bo@example.org',
  secret: 'GEZDGNBVGY3TQOJQ',
};

describe('the quick-insert palette', () => {
  let home;
  let wm;
  let session;
  let sink;

  // Opens the palette over the sink and waits until its account row is drawn.
  async function openPalette(keys = 'super+shift+2') {
    const { driver } = session;
    await hideWindow(driver);
    await sink.bringForward();
    await xdotool('key', keys);
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'the palette window');
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'the palette active');
    await waitFor(
      async () =>
        (await driver.findElements(By.css(`[data-testid="palette"] [data-account-id="${ACCOUNT.id}"]`))).length === 1,
      5000,
      'the account row in the palette',
    );
    await waitFor(
      async () => driver.executeScript('return document.activeElement?.closest("[data-testid=palette]") !== null'),
      5000,
      'the search field focused',
    );
    return ours;
  }

  before(async () => {
    home = homeWith({ velotide_accounts: [ACCOUNT, OTHER], velotide_accounts_rev: 1 });
    writeSinkDesktopEntry(home);
    wm = await startOpenbox();
    session = await startReady(home);
    sink = await startTypeSink(home);
  });

  after(() => closeApp({ home, session }, sink, wm));

  it('the shortcut shows the palette over the application in front, and Enter types the current code there', async () => {
    const { driver } = session;
    await openPalette();
    const subtitle = await driver.executeScript(
      'return document.querySelector("[data-testid=palette-subtitle]").textContent',
    );
    assert.equal(subtitle, 'Velotide Type Sink · Type Sink');
    const start = Math.floor(Date.now() / 1000);
    await xdotool('key', 'Return');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'the palette hidden');
    await waitFor(() => sink.typed().length === 6, 8000, 'the code typed');
    const expected = codesSince(ACCOUNT.secret, start);
    assert.ok(expected.has(sink.typed()), `typed ${sink.typed()}, expected one of ${[...expected]}`);
    assert.equal(await activeWindow(), sink.win);
    assert.equal(await driver.executeScript('return document.querySelector("[data-testid=palette]")'), null);
  });

  it('Escape hides the palette and gives the focus back to the application', async () => {
    const { driver } = session;
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => sink.typed() === '', 3000, 'field emptied');
    await openPalette();
    await xdotool('key', 'Escape');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'the palette hidden');
    await waitFor(async () => (await activeWindow()) === sink.win, 5000, 'the sink in front again');
    assert.equal(sink.typed(), '', 'nothing typed');
    assert.equal(await driver.executeScript('return document.querySelector("[data-testid=palette]")'), null);
  });

  it('another application taking the focus hides the palette, but never the main window', async () => {
    const { driver } = session;
    await openPalette();
    await xdotool('windowactivate', '--sync', sink.win);
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'the palette hidden');
    assert.equal(await driver.executeScript('return document.querySelector("[data-testid=palette]")'), null);

    await hostCall(driver, 'focus_window');
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'the main window');
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'the main window active');
    await xdotool('windowactivate', '--sync', sink.win);
    await new Promise((r) => setTimeout(r, 600));
    assert.equal((await windows({ visible: true }))[0], ours, 'the main window stays');
    await hideWindow(driver);
  });

  it('the footer leads to the shortcut screen, which records a combination with Super as Cmd', async () => {
    const { driver } = session;
    const ours = await openPalette();
    await driver.findElement(By.css('[data-testid="palette-shortcut"]')).click();
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="shortcut-screen"]'))).length === 1,
      5000,
      'the shortcut screen',
    );
    assert.equal(await driver.executeScript('return document.querySelector("[data-testid=palette]")'), null);
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'our window active');
    const label = () =>
      driver.executeScript('return document.querySelector("[data-testid=shortcut-label]").textContent');
    // The label is filled once the host's settings have answered.
    await waitFor(async () => (await label()) === 'Shift+Super+2', 5000, 'the current shortcut');

    await driver.findElement(By.css('[data-testid="shortcut-record"]')).click();
    await waitFor(async () => (await label()) === '…', 3000, 'recording');
    await xdotool('key', 'super+alt+k');
    await waitFor(async () => (await label()) === 'Alt+Super+K', 5000, 'the new shortcut');
    let settings = (await hostCall(driver, 'app_settings')).ok;
    assert.equal(settings.hotkeyRaw, 'Cmd+Alt+KeyK');
    assert.equal(settings.hotkeyRegistered, true);
    const stored = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      chrome.storage.local.get('desktop_hotkey').then((v) => done(v.desktop_hotkey));`);
    assert.equal(stored, 'Cmd+Alt+KeyK');

    // Backspace while recording goes back to the default.
    await driver.findElement(By.css('[data-testid="shortcut-record"]')).click();
    await waitFor(async () => (await label()) === '…', 3000, 'recording again');
    await xdotool('key', 'BackSpace');
    await waitFor(async () => (await label()) === 'Shift+Super+2', 5000, 'the default again');
    settings = (await hostCall(driver, 'app_settings')).ok;
    assert.equal(settings.hotkeyRaw, 'Cmd+Shift+Digit2');
    assert.equal(settings.hotkeyRegistered, true);
  });

  it('the account picked for the application comes first at the next opening', async () => {
    const { driver } = session;
    await hideWindow(driver);
    await sink.bringForward();
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => sink.typed() === '', 3000, 'field emptied');
    await openPalette();
    const rows = () =>
      driver.executeScript(
        'return [...document.querySelectorAll("[data-testid=palette] [data-account-id]")].map((r) => r.dataset.accountId)',
      );
    assert.notEqual((await rows())[0], OTHER.id);
    await xdotool('key', 'Down');
    await waitFor(
      async () =>
        driver.executeScript(
          `return !!document.querySelector('[data-selected="true"] [data-account-id="${OTHER.id}"]')`,
        ),
      3000,
      'the second account selected',
    );
    const start = Math.floor(Date.now() / 1000);
    await xdotool('key', 'Return');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'the palette hidden');
    await waitFor(() => sink.typed().length === 6, 8000, 'the code typed');
    const expected = codesSince(OTHER.secret, start);
    assert.ok(expected.has(sink.typed()), `typed ${sink.typed()}, the second account's code`);

    await openPalette();
    const suggested = await driver.executeScript(`
      const s = document.querySelector('[data-testid=palette-suggested]');
      return s && { heading: s.querySelector('h2').textContent, ids: [...s.querySelectorAll('[data-account-id]')].map((r) => r.dataset.accountId) };`);
    assert.deepEqual(suggested, { heading: 'Suggested · Velotide Type Sink', ids: [OTHER.id] });
    assert.deepEqual((await rows()).slice(0, 2), [OTHER.id, ACCOUNT.id]);
    await xdotool('key', 'Escape');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'the palette hidden');
  });

  it('a shortcut recorded on the shortcut screen still opens the palette after a restart', async () => {
    let { driver } = session;
    await openPalette();
    // Clicked in the page: the last pick's toast may lie over the footer.
    await driver.executeScript('document.querySelector("[data-testid=palette-shortcut]").click()');
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="shortcut-screen"]'))).length === 1,
      5000,
      'the shortcut screen',
    );
    const label = () =>
      driver.executeScript('return document.querySelector("[data-testid=shortcut-label]")?.textContent');
    await waitFor(async () => (await label()) === 'Shift+Super+2', 5000, 'the current shortcut');
    await driver.findElement(By.css('[data-testid="shortcut-record"]')).click();
    await waitFor(async () => (await label()) === '…', 3000, 'recording');
    await xdotool('key', 'super+alt+j');
    await waitFor(async () => (await label()) === 'Alt+Super+J', 5000, 'the new shortcut');

    // Quit, wait for the app to be gone, and start it again on the same home.
    const pids = await Promise.all((await windows()).map(windowPid));
    await session.close();
    const running = (pid) => {
      try {
        return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        return false;
      }
    };
    await waitFor(() => !pids.some(running), 15000, 'the app to exit');
    session = await startSession(home);
    ({ driver } = session);
    assert.equal(await appReady(driver), 'normal');
    await waitFor(
      async () => (await hostCall(driver, 'app_settings')).ok?.hotkeyRaw === 'Cmd+Alt+KeyJ',
      10000,
      'the stored shortcut applied',
    );
    assert.equal((await hostCall(driver, 'app_settings')).ok.hotkeyRegistered, true);

    // The new keys open the palette over the application in front.
    await openPalette('super+alt+j');
    assert.equal((await hostCall(driver, 'palette_target')).ok?.pid, sink.child.pid);
  });
});
