import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeApp, hostCall, openApp, trayClient, waitFor, windowPid, windows } from './harness.mjs';

const ENGLISH = [
  'Open Velotide',
  'Insert a Code…  Shift+Super+2',
  'Scan QR Code on Screen',
  'Lock',
  null,
  'Move from the Chrome Extension…',
  'Change Shortcut…',
  'Typing Codes Needs an X11 Session with XTEST',
  'Open at Login',
  'Check for Updates…',
  null,
  'Quit Velotide',
];
const FRENCH = [
  'Ouvrir Velotide',
  'Insérer un code…  Shift+Super+2',
  'Scanner le code QR à l’écran',
  'Verrouiller',
  null,
  'Transférer depuis l’extension Chrome…',
  'Modifier le raccourci…',
  'Taper les codes nécessite une session X11 avec XTEST',
  'Ouvrir à la connexion',
  'Rechercher les mises à jour…',
  null,
  'Quitter Velotide',
];
const MENU_KEYS = ['open', 'insert', 'scan', 'lock', 'move', 'shortcut', 'typing', 'updates', 'login', 'quit'];

const labels = async (pid) => (await trayClient(pid, 'layout')).map((i) => (i.type === 'separator' ? null : i.label));

describe('the desktop shell', () => {
  let home;
  let session;
  let pid;

  before(async () => {
    ({ home, session } = await openApp());
    pid = await windowPid(await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window'));
  });

  after(() => closeApp({ home, session }));

  it('sends the tray labels again when the language changes', async () => {
    const { driver } = session;
    const stale = Object.fromEntries(MENU_KEYS.map((k) => [k, `stale ${k}`]));
    assert.deepEqual(await hostCall(driver, 'set_menu_labels', { labels: stale }), { ok: null });
    assert.equal((await labels(pid))[0], 'stale open');
    const stored = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       chrome.storage.local.set({ language: 'fr' }).then(() => done(null), (e) => done(String(e)));`,
    );
    assert.equal(stored, null);
    await waitFor(async () => (await labels(pid)).join('|') === FRENCH.join('|'), 5000, "the page's French labels");
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       chrome.storage.local.set({ language: 'en' }).then(() => done(null), (e) => done(String(e)));`,
    );
    await waitFor(async () => (await labels(pid)).join('|') === ENGLISH.join('|'), 5000, "the page's English labels");
  });

  it('the header keeps its own padding, with no band for window buttons the window manager draws itself', async () => {
    const padding = await session.driver.executeScript(
      'return getComputedStyle(document.querySelector(\'[data-ui="header"]\')).paddingTop',
    );
    assert.equal(padding, '16px');
  });

  it('a download from the page lands in Downloads, owner-only and whole, and the toast names only the file', async () => {
    const { driver } = session;
    await driver.executeScript(`
      const bytes = new Uint8Array(100 * 1024).map((_, i) => (i * 7) & 255);
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([bytes]));
      a.download = 'velotide-backup.json';
      a.click();
      URL.revokeObjectURL(a.href);`);
    const file = join(home.root, 'Downloads', 'velotide-backup.json');
    await waitFor(() => existsSync(file) && statSync(file).size === 100 * 1024, 5000, 'the saved file');
    const saved = readFileSync(file);
    assert.ok(
      saved.every((b, i) => b === ((i * 7) & 255)),
      'every byte as sent',
    );
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const toast = await waitFor(
      () =>
        driver.executeScript(
          'return [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.textContent).join("|") || null',
        ),
      5000,
      'the toast',
    );
    assert.match(toast, /velotide-backup\.json/);
    assert.ok(!toast.includes(home.root), toast);
  });

  it('window.close() from the page hides the window and the app keeps running', async () => {
    const { driver } = session;
    assert.equal((await windows({ pid, visible: true })).length, 1);
    await driver.executeScript('window.close()');
    await waitFor(async () => (await windows({ pid, visible: true })).length === 0, 5000, 'hidden');
    assert.ok((await windows({ pid })).length > 0, 'the window still exists, unmapped');
    assert.doesNotThrow(() => process.kill(pid, 0));
    assert.deepEqual(await hostCall(driver, 'run_mode'), { ok: 'normal' });
  });
});
