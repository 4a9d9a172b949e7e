// Quick insert from whatever the window was last left on: the palette comes
// above the shortcut and move screens, which come back afterwards, and a
// vault that locks every time the window closes is unlocked right after the
// shortcut and goes on to the palette and the typed code. Each pick types
// into another process's text field and is checked against a TOTP worked out
// here. Screenshots go to VELOTIDE_SHOTS when it names a folder.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { benchAccounts } from '../bench/common.mjs';
import {
  SEEDED,
  activeWindow,
  closeApp,
  closeButton,
  codesSince,
  hideWindow,
  homeWith,
  inPage,
  startOpenbox,
  startReady,
  startTypeSink,
  themeShots,
  trayClient,
  waitFor,
  windowPid,
  windows,
  writeSinkDesktopEntry,
  xdotool,
} from './harness.mjs';

// How many accounts the list holds, the one typed for among them.
const ACCOUNT_COUNT = Number(process.env.VELOTIDE_QUICK_ACCOUNTS) || 500;
const SHOTS = process.env.VELOTIDE_SHOTS ?? '';
const PASSWORD = 'quickvault2468';

function seededAccounts() {
  const list = benchAccounts(ACCOUNT_COUNT - 1);
  list.splice(Math.floor(list.length / 2), 0, SEEDED);
  return list;
}

// "github" typed into the open palette finds the seeded account alone, and
// Enter types its current code into the sink.
async function pickGithub(driver, sink) {
  await xdotool('type', '--delay', '30', 'github');
  await waitFor(
    async () =>
      (await driver.executeScript(
        'return [...document.querySelectorAll(\'[data-testid="palette"] [data-account-id]\')].map((r) => r.dataset.accountId).join()',
      )) === SEEDED.id,
    10000,
    'github alone in the palette',
  );
  const start = Math.floor(Date.now() / 1000);
  await xdotool('key', 'Return');
  await waitFor(() => sink.typed().length === 6, 10000, 'the code typed');
  const expected = codesSince(SEEDED.secret, start);
  assert.ok(expected.has(sink.typed()), `typed ${sink.typed()}, expected one of ${[...expected]}`);
}

function seededHome() {
  const home = homeWith({ velotide_accounts: seededAccounts(), velotide_accounts_rev: 1, desktop_login_offered: true });
  writeSinkDesktopEntry(home);
  return home;
}

const paletteFocused = (driver) =>
  driver.executeScript(
    'return document.activeElement?.matches(\'[data-testid="palette"] input[type="search"]\') === true',
  );

// What a person sees in the middle of the window belongs to the palette, and
// no other full-window screen shows.
const topLayer = (driver) =>
  driver.executeScript(`
    const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    const shown = (id) => { const el = document.querySelector('[data-testid="' + id + '"]'); return !!el && el.getClientRects().length > 0; };
    return { palette: !!hit?.closest('[data-testid="palette"]'), shortcut: shown('shortcut-screen'), move: shown('move-screen') };`);

const screenShown = (driver, id) =>
  driver.executeScript(
    `const el = document.querySelector('[data-testid="${id}"]'); return !!el && el.getClientRects().length > 0;`,
  );

describe('quick insert over the screens the window was left on', () => {
  let home;
  let wm;
  let session;
  let sink;
  let win;
  let pid;

  before(async () => {
    home = seededHome();
    wm = await startOpenbox();
    session = await startReady(home);
    win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
    sink = await startTypeSink(home);
  });

  after(() => closeApp({ home, session }, sink, wm));

  // The tray item opens its screen in the main window, which is then closed
  // with its close button.
  async function leaveOn(item, screen) {
    const { driver } = session;
    await hideWindow(driver);
    await trayClient(pid, 'click', item);
    await waitFor(async () => screenShown(driver, screen), 10000, screen);
    await waitFor(async () => (await activeWindow()) === win, 5000, 'the main window in front');
  }

  async function close() {
    await closeButton(win);
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'closed');
  }

  // The shortcut over the sink, "github" in the palette, Enter: the code typed.
  async function insertGithub(shotName) {
    const { driver } = session;
    await sink.bringForward();
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => sink.typed() === '', 3000, 'the field emptied');
    await xdotool('key', 'super+shift+2');
    await waitFor(async () => (await activeWindow()) === win, 5000, 'the palette window active');
    await waitFor(async () => paletteFocused(driver), 15000, 'the search field focused');
    assert.deepEqual(await topLayer(driver), { palette: true, shortcut: false, move: false });
    if (shotName) await themeShots(driver, SHOTS, shotName);
    await pickGithub(driver, sink);
    assert.equal(await activeWindow(), sink.win);
  }

  it('left on the shortcut screen while it recorded: the shortcut works, the palette is on top, and the screen comes back', async () => {
    const { driver } = session;
    await leaveOn('Change Shortcut…', 'shortcut-screen');
    await driver.executeScript('document.querySelector(\'[data-testid="shortcut-record"]\').click()');
    await waitFor(
      async () =>
        (await driver.executeScript(
          'return document.querySelector(\'[data-testid="shortcut-label"]\').textContent',
        )) === '…',
      5000,
      'recording',
    );
    await close();
    await insertGithub(SHOTS ? 'palette-over-shortcut-en' : '');
    // Opened again, the window shows the screen it was left on, no longer recording.
    await trayClient(pid, 'click', 'Open Velotide');
    await waitFor(async () => screenShown(driver, 'shortcut-screen'), 5000, 'the shortcut screen back');
    assert.equal(
      await driver.executeScript('return document.querySelector(\'[data-testid="shortcut-label"]\').textContent'),
      'Shift+Super+2',
    );
  });

  it('left on the move screen: the palette is on top, and the screen comes back', async () => {
    const { driver } = session;
    await leaveOn('Move from the Chrome Extension…', 'move-screen');
    await close();
    await insertGithub();
    await trayClient(pid, 'click', 'Open Velotide');
    await waitFor(async () => screenShown(driver, 'move-screen'), 5000, 'the move screen back');
  });

  it('the palette over the shortcut screen in German', async () => {
    if (!SHOTS) return;
    const { driver } = session;
    await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: 'de' }).then(() => done());",
    );
    await waitFor(
      async () => (await driver.executeScript('return document.documentElement.lang')) === 'de',
      10000,
      'German',
    );
    await leaveOn('Tastenkürzel ändern …', 'shortcut-screen');
    await close();
    await insertGithub('palette-over-shortcut-de');
    await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: 'en' }).then(() => done());",
    );
  });
});

describe('quick insert with a vault that locks every time the window closes', () => {
  let home;
  let wm;
  let session;
  let sink;
  let win;
  let pid;

  before(async () => {
    home = seededHome();
    wm = await startOpenbox();
    session = await startReady(home);
    win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
    // The first choice offered once a vault is set up.
    const made = await inPage(
      session.driver,
      `
      await (await v.enableVault(args[0])).commit();
      await v.setAutoLockMinutes(0);
      return v.readAutoLockMinutes();`,
      PASSWORD,
    );
    assert.equal(made, 0, JSON.stringify(made));
    sink = await startTypeSink(home);
  });

  after(() => closeApp({ home, session }, sink, wm));

  const unlockField = (driver) => driver.executeScript('return !!document.getElementById("vault-unlock-password")');

  // The shortcut over the sink, the password typed as soon as the window is
  // in front, then "github" and Enter in the palette that follows.
  async function unlockAndInsert(shotName) {
    const { driver } = session;
    await waitFor(async () => unlockField(driver), 10000, 'locked by the closing');
    await sink.bringForward();
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => sink.typed() === '', 3000, 'the field emptied');
    await xdotool('key', 'super+shift+2');
    await waitFor(async () => (await activeWindow()) === win, 5000, 'our window active');
    if (shotName) {
      await waitFor(
        async () => driver.executeScript('return document.activeElement?.id === "vault-unlock-password"'),
        5000,
        'the field focused',
      );
      await themeShots(driver, SHOTS, shotName);
    }
    await xdotool('type', '--delay', '30', PASSWORD);
    // Every key reached the field (a busy page may still be taking them),
    // and the field is what shows there.
    const field = () =>
      driver.executeScript(`
      const field = document.getElementById('vault-unlock-password');
      const r = field.getBoundingClientRect();
      return { value: field.value, onTop: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === field };`);
    await waitFor(async () => (await field()).value === PASSWORD, 5000, 'the password in the field').catch(() => {});
    assert.deepEqual(await field(), { value: PASSWORD, onTop: true });
    await xdotool('key', 'Return');
    await waitFor(
      async () =>
        driver.executeScript(
          'return document.activeElement?.matches(\'[data-testid="palette"] input[type="search"]\') === true',
        ),
      20000,
      'the palette after the unlock',
    );
    assert.equal(await topLayerPalette(driver), true);
    await pickGithub(driver, sink);
    // Typed, the window's closing locks the vault again.
    await waitFor(async () => unlockField(driver), 10000, 'locked again');
  }

  const topLayerPalette = (driver) =>
    driver.executeScript(
      'return !!document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest(\'[data-testid="palette"]\')',
    );

  it('from the main window: the password field has the focus, and the unlock leads to the palette and the typed code', async () => {
    await hideWindow(session.driver);
    await unlockAndInsert(SHOTS ? 'lock-focus-en' : '');
  });

  it('from the shortcut screen: the unlock screen shows above it, and the unlock leads to the palette and the typed code', async () => {
    const { driver } = session;
    await hideWindow(driver);
    await trayClient(pid, 'click', 'Change Shortcut…');
    await waitFor(async () => screenShown(driver, 'shortcut-screen'), 10000, 'the shortcut screen');
    await closeButton(win);
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'closed');
    await waitFor(async () => unlockField(driver), 10000, 'locked by the closing');
    await unlockAndInsert();
  });

  it('the lock screen with its focused field in German', async () => {
    if (!SHOTS) return;
    const { driver } = session;
    await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: 'de' }).then(() => done());",
    );
    await waitFor(
      async () => (await driver.executeScript('return document.documentElement.lang')) === 'de',
      10000,
      'German',
    );
    await unlockAndInsert('lock-focus-de');
  });
});
