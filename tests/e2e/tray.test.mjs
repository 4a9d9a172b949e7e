import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import {
  appReady,
  BIN,
  BUNDLE_ID,
  hostCall,
  launch,
  makeHome,
  recordEvents,
  sleep,
  stableCopy,
  startChild,
  startSession,
  stop,
  stopChild,
  trayClient,
  waitFor,
  windowPid,
  windows,
  xdotool,
} from './harness.mjs';

const run = promisify(execFile);

const DEFAULTS = [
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
const MOVE_TEXT =
  'Velotide is running from a temporary place (an AppImage, a removable disk or a temporary folder), so it cannot open at login. Move it to a permanent folder first.';

const labels = (layout) => layout.map((i) => (i.type === 'separator' ? null : i.label));
const item = (layout, label) => layout.find((i) => i.label === label);
const checked = async (pid) => item(await trayClient(pid, 'layout'), 'Open at Login')['toggle-state'] === 1;

async function nameHasOwner(name) {
  const { stdout } = await run('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.freedesktop.DBus',
    '--object-path',
    '/org/freedesktop/DBus',
    '--method',
    'org.freedesktop.DBus.NameHasOwner',
    name,
  ]);
  return stdout.includes('true');
}

describe('the tray and the application menu', () => {
  let home;
  let session;
  let win;
  let pid;
  const visible = async () => (await windows({ pid, visible: true })).length;
  const events = () => session.driver.executeScript('return window.__events');

  before(async () => {
    home = makeHome();
    session = await startSession(home);
    win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
    await recordEvents(session.driver, [
      'show-main',
      'window-hidden',
      'lock-now',
      'scan-screen',
      'show-move',
      'show-shortcut',
      'palette-open',
    ]);
  });

  after(async () => {
    await session?.close();
    home?.remove();
  });

  it('starts with no tray host and exports the item and its English menu', async () => {
    assert.equal(await nameHasOwner('org.kde.StatusNotifierWatcher'), false, 'no tray host on this session');
    const props = await trayClient(pid, 'props');
    assert.equal(props.Menu, '/MenuBar');
    assert.equal(props.ItemIsMenu, false, 'a left click activates instead of opening the menu');
    assert.equal(props.ToolTip[2], 'Velotide');
    const [[width, height, pixels]] = props.IconPixmap;
    assert.deepEqual([width, height, pixels.bytes], [36, 36, 36 * 36 * 4]);
    assert.ok(pixels.clear > 0 && pixels.solid > 0, 'a picture with an alpha channel');
    const layout = await trayClient(pid, 'layout');
    assert.deepEqual(labels(layout), DEFAULTS);
    const typing = item(layout, 'Typing Codes Needs an X11 Session with XTEST');
    assert.equal(typing.visible, false, 'XTEST is there: nothing to say');
    assert.equal(typing.enabled, false, 'nothing to allow');
    assert.equal(item(layout, 'Open at Login')['toggle-type'], 'checkmark');
    assert.equal(await checked(pid), false);
    for (const i of layout) assert.equal(i.shortcut, undefined, 'no item has a keyboard shortcut');
  });

  it('registers with a tray host that appears later', async () => {
    const { stdout } = await run(process.env.VELOTIDE_TRAY_CLIENT, ['watcher'], { timeout: 25000 });
    assert.equal(stdout.trim(), `org.kde.StatusNotifierItem-${pid}-1`);
  });

  it('Activate hides the shown window and shows the hidden one', async () => {
    assert.equal(await visible(), 1);
    await trayClient(pid, 'activate');
    await waitFor(async () => (await visible()) === 0, 5000, 'hidden');
    await trayClient(pid, 'activate');
    await waitFor(async () => (await visible()) === 1, 5000, 'shown');
    await waitFor(async () => (await events()).join() === 'window-hidden,show-main', 5000, 'events');
  });

  it('"Lock" with no password set emits "lock-now" and shows the window saying why nothing locks', async () => {
    await hostCall(session.driver, 'hide_window', { restore: false });
    await waitFor(async () => (await visible()) === 0, 5000, 'hidden');
    await session.driver.executeScript('window.__events = []');
    await trayClient(pid, 'click', 'Lock');
    await waitFor(async () => (await events()).includes('lock-now'), 5000, 'lock-now');
    await waitFor(async () => (await visible()) === 1, 5000, 'the window shows');
    const toast = await waitFor(
      () =>
        session.driver.executeScript(
          `return [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent).join('|')`,
        ),
      5000,
      'the toast',
    );
    assert.match(toast, /No password is set, so there is nothing to lock\./);
    assert.deepEqual(await events(), ['lock-now']);
  });

  it('the insert item opens the window as the palette', async () => {
    await hostCall(session.driver, 'hide_window', { restore: false });
    await waitFor(async () => (await visible()) === 0, 5000, 'hidden');
    await session.driver.executeScript('window.__events = []');
    await trayClient(pid, 'click', 'Insert a Code…  Shift+Super+2');
    await waitFor(async () => (await visible()) === 1, 5000, 'the palette shows');
    await waitFor(async () => (await events()).length === 1, 5000, 'palette-open');
    assert.deepEqual(await events(), ['palette-open']);
  });

  it('"Open Velotide" opens the window; scan, move and shortcut open it before their events', async () => {
    const cases = [
      ['Open Velotide', ['show-main']],
      ['Scan QR Code on Screen', ['show-main', 'scan-screen']],
      ['Move from the Chrome Extension…', ['show-main', 'show-move']],
      ['Change Shortcut…', ['show-main', 'show-shortcut']],
    ];
    for (const [label, expected] of cases) {
      await hostCall(session.driver, 'hide_window', { restore: false });
      await waitFor(async () => (await visible()) === 0, 5000, 'hidden');
      await session.driver.executeScript('window.__events = []');
      await trayClient(pid, 'click', label);
      await waitFor(async () => (await visible()) === 1, 5000, `${label} shows the window`);
      await waitFor(async () => (await events()).length === expected.length, 5000, `${label} events`);
      assert.deepEqual(await events(), expected, label);
    }
  });

  it('set_menu_labels renames the items it names and keeps the rest', async () => {
    const { driver } = session;
    assert.deepEqual(
      await hostCall(driver, 'set_menu_labels', {
        labels: { quit: 'Beenden', login: 'Beim Anmelden öffnen', insert: 'Code einfügen…', nothing: 'x' },
      }),
      { ok: null },
    );
    let now = labels(await trayClient(pid, 'layout'));
    assert.deepEqual(
      now,
      DEFAULTS.map(
        (l) =>
          ({
            'Quit Velotide': 'Beenden',
            'Open at Login': 'Beim Anmelden öffnen',
            'Insert a Code…  Shift+Super+2': 'Code einfügen…  Shift+Super+2',
          })[l] ?? l,
      ),
    );
    assert.deepEqual(
      await hostCall(driver, 'set_menu_labels', { labels: { open: 'Öffnen', shortcut: 'Kürzel ändern…' } }),
      { ok: null },
    );
    now = labels(await trayClient(pid, 'layout'));
    assert.equal(now[0], 'Öffnen');
    assert.equal(now[6], 'Kürzel ändern…');
    assert.equal(now[11], 'Beenden', 'a key left out leaves its item unchanged');
    assert.match(
      (await hostCall(driver, 'set_menu_labels', { labels: { quit: 3 } })).err,
      /^invalid args `labels` for command `set_menu_labels`: /,
    );
    assert.deepEqual(
      await hostCall(driver, 'set_menu_labels', {
        labels: {
          quit: 'Quit Velotide',
          login: 'Open at Login',
          insert: 'Insert a Code…',
          open: 'Open Velotide',
          shortcut: 'Change Shortcut…',
        },
      }),
      { ok: null },
    );
    assert.deepEqual(labels(await trayClient(pid, 'layout')), DEFAULTS);
  });

  it('the login check item follows set_open_at_login', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'set_open_at_login', { enabled: true }), { ok: null });
    assert.equal(await checked(pid), true);
    assert.deepEqual(await hostCall(driver, 'set_open_at_login', { enabled: false }), { ok: null });
    assert.equal(await checked(pid), false);
  });

  it('copy, cut, paste and select-all work in a page text field through the keyboard', async () => {
    const { driver } = session;
    await trayClient(pid, 'click', 'Open Velotide');
    await waitFor(async () => (await visible()) === 1, 5000, 'shown');
    await driver.executeScript(`
      const f = document.createElement('input');
      f.id = 'edit-probe';
      f.value = 'hello world';
      document.body.prepend(f);
      f.focus();
      f.setSelectionRange(0, 0);`);
    await xdotool('windowfocus', '--sync', win);
    const state = () =>
      driver.executeScript(`const f = document.getElementById('edit-probe');
      return [f.value, f.selectionStart, f.selectionEnd, document.activeElement === f];`);
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await waitFor(async () => (await state()).join() === 'hello world,0,11,true', 5000, 'all selected');
    await xdotool('key', '--clearmodifiers', 'ctrl+c');
    await xdotool('key', '--clearmodifiers', 'ctrl+x');
    await waitFor(async () => (await state())[0] === '', 5000, 'cut');
    await xdotool('key', '--clearmodifiers', 'ctrl+v');
    await xdotool('key', '--clearmodifiers', 'ctrl+v');
    await waitFor(async () => (await state())[0] === 'hello worldhello world', 5000, 'pasted twice');
  });

  it('the application menu holds Quit and the Edit items, published on the window', async () => {
    const prop = async (name) => (await run('xprop', ['-id', win, name])).stdout.split('"')[1];
    const bus = await prop('_GTK_UNIQUE_BUS_NAME');
    const menubar = await prop('_GTK_MENUBAR_OBJECT_PATH');
    const actions = await prop('_GTK_APPLICATION_OBJECT_PATH');
    const [groups] = await trayClient('menus', bus, menubar);
    const menu = (g, m) => groups.find(([a, b]) => a === g && b === m)[2];
    const top = menu(0, 0);
    assert.deepEqual(
      top.map((i) => i.label),
      ['Velotide', 'Edit'],
    );
    assert.deepEqual(
      menu(...top[0][':submenu']).map((i) => i.label),
      ['Quit Velotide'],
    );
    const edit = menu(...top[1][':submenu']).map((s) => menu(...s[':section']).map((i) => i.label));
    assert.deepEqual(edit, [
      ['Undo', 'Redo'],
      ['Cut', 'Copy', 'Paste', 'Select All'],
    ]);

    // Its Select All acts on the page's focused field.
    const { driver } = session;
    await driver.executeScript(
      `const f = document.getElementById('edit-probe'); f.focus(); f.setSelectionRange(0, 0);`,
    );
    await trayClient('action', bus, actions, 'select-all');
    await waitFor(
      async () =>
        (await driver.executeScript(
          `const f = document.getElementById('edit-probe'); return f.selectionEnd - f.selectionStart;`,
        )) === 22,
      5000,
      'selected',
    );
  });
});

describe('the insert item while another program holds the shortcut', () => {
  let home;
  let session;
  let grab;
  let pid;
  const insertItem = async () => labels(await trayClient(pid, 'layout'))[1];

  before(async () => {
    home = makeHome();
    // Super(Mod4)+Shift+2, grabbed on the root window before the app starts.
    grab = startChild(process.env.VELOTIDE_X11_GRAB, ['0x41', '2']);
    await waitFor(() => grab.output.includes('grabbed') || grab.exitCode !== null, 5000, 'the grab');
    assert.ok(grab.output.includes('grabbed'), `x11_grab failed: ${grab.output}`);
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
  });

  after(async () => {
    await session?.close();
    await stopChild(grab);
    home?.remove();
  });

  it("says that the shortcut is not active, in the page's language, and stops saying it once the shortcut is ours", async () => {
    const { driver } = session;
    await waitFor(
      async () => (await insertItem()) === 'Insert a Code…  Shift+Super+2 (not active: used by another app)',
      10000,
      'the English item',
    );
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: 'de' }).then(() => done());`,
    );
    await waitFor(
      async () => (await insertItem()) === 'Code einfügen …  Shift+Super+2 (nicht aktiv: von einer anderen App belegt)',
      10000,
      'the German item',
    );
    await stopChild(grab);
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Cmd+Shift+Digit2' }), { ok: 'Shift+Super+2' });
    assert.equal(await insertItem(), 'Code einfügen …  Shift+Super+2');
  });
});

describe('"Open at Login" from a stable folder', () => {
  // A copy of the build in a folder under the home, so the case holds
  // wherever the tree was checked out (a clone under /tmp is transient).
  let copy;
  let home;
  let session;
  let pid;
  const visible = async () => (await windows({ pid, visible: true })).length;
  const entry = () => join(home.config, 'autostart', `${BUNDLE_ID}.desktop`);

  before(async () => {
    copy = stableCopy();
    home = makeHome();
    session = await startSession(home, {}, { binary: copy.program });
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
  });

  after(async () => {
    await session?.close();
    home?.remove();
    copy?.remove();
  });

  it('app_settings counts the folder as installed', async () => {
    assert.equal((await hostCall(session.driver, 'app_settings')).ok.inApplications, true);
  });

  it('writes the autostart entry with the absolute path, and removes it', async () => {
    const { driver } = session;
    await hostCall(driver, 'hide_window', { restore: false });
    await waitFor(async () => (await visible()) === 0, 5000, 'hidden');
    assert.equal(existsSync(entry()), false);
    await trayClient(pid, 'click', 'Open at Login');
    await waitFor(async () => existsSync(entry()), 5000, 'entry written');
    await waitFor(async () => checked(pid), 5000, 'check mark on');
    const exec = readFileSync(entry(), 'utf8')
      .split('\n')
      .find((l) => l.startsWith('Exec='));
    const program = realpathSync(copy.program);
    assert.ok(exec.endsWith(` ${program}`) || exec.endsWith(` "${program}"`), exec);
    assert.equal(await visible(), 0, 'no alert');
    await trayClient(pid, 'click', 'Open at Login');
    await waitFor(async () => !existsSync(entry()), 5000, 'entry removed');
    await waitFor(async () => !(await checked(pid)), 5000, 'check mark off');
  });
});

describe('the tray of a plain launch', () => {
  it('"Quit Velotide" ends the app with status 0', async () => {
    const home = makeHome();
    try {
      const child = launch(home);
      await waitFor(async () => (await windows({ pid: child.pid, visible: true })).length === 1, 20000, 'the window');
      await trayClient(child.pid, 'click', 'Quit Velotide').catch(() => {});
      const { code } = await child.exited;
      assert.equal(code, 0);
    } finally {
      home.remove();
    }
  });

  it('"Open at Login" from a transient place (a copy in a temporary folder) is refused with the move alert', async () => {
    const home = makeHome();
    const transient = join(home.root, 'velotide');
    copyFileSync(BIN, transient);
    chmodSync(transient, 0o755);
    const entry = join(home.config, 'autostart', `${BUNDLE_ID}.desktop`);
    const app = spawn(transient, [], { env: { ...process.env, ...home.env }, stdio: 'ignore' });
    app.exited = new Promise((r) => app.on('exit', (code) => r({ code })));
    try {
      await waitFor(async () => (await windows({ pid: app.pid, visible: true })).length === 1, 20000, 'the window');
      await trayClient(app.pid, 'click', 'Open at Login');
      await waitFor(
        async () => (await windows({ pid: app.pid, visible: true })).length === 2,
        5000,
        'the alert beside the window',
      );
      assert.equal(await checked(app.pid), false);
      assert.equal(existsSync(entry), false);
    } finally {
      await stop(app);
      home.remove();
    }
  });
});
