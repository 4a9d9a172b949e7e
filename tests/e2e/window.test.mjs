import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appReady,
  closeButton,
  geometry,
  hostCall,
  makeHome,
  opacity,
  sleep,
  startChild,
  startSession,
  stopChild,
  waitFor,
  windowPid,
  windows,
  xdotool,
} from './harness.mjs';
import { descendants } from '../bench/common.mjs';

describe('the main window', () => {
  let home;
  let session;
  let win;
  const urlLog = () => join(home.root, 'opened-urls');
  const boundsFile = () => join(home.appData, 'window.json');

  before(async () => {
    home = makeHome();
    // Missing keys count as no bounds: the window is centred.
    mkdirSync(home.appData, { recursive: true });
    writeFileSync(join(home.appData, 'window.json'), '{"x":1}');
    session = await startSession(home, { VELOTIDE_TEST_OPEN_URL_LOG: join(home.root, 'opened-urls') });
    win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    // The start's own reveal (the page's window_ready once its screen has
    // settled and been drawn twice) is over before a showing is timed: two
    // frames and a host call later than the settling, it has reached the host.
    await appReady(session.driver);
    await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => window.__velotide_ipc.invoke('run_mode').then(done, done)));`);
    await waitFor(async () => (await opacity(win)) === 1, 10000, "the start's reveal");
  });

  after(async () => {
    await session?.close();
    home?.remove();
  });

  // The engine's processes under the app, with their environment at start.
  const webProcesses = (pid) => {
    const all = descendants(pid);
    return all.flatMap((p) => {
      try {
        const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
        if (!comm.startsWith('WebKit')) return [];
        return [{ comm, env: readFileSync(`/proc/${p}/environ`, 'utf8').split('\0') }];
      } catch {
        return [];
      }
    });
  };

  it('without a GPU render node the engine skips its GPU buffer probe, in every one of its processes', async (t) => {
    const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
    if (gpu || process.env.WEBKIT_DISABLE_DMABUF_RENDERER !== undefined) {
      t.skip('a GPU is present or the environment decides');
      return;
    }
    const procs = webProcesses(await windowPid(win));
    assert.ok(
      procs.some((p) => p.comm.startsWith('WebKitWebProces')),
      `a web process: ${procs.map((p) => p.comm)}`,
    );
    for (const p of procs) assert.ok(p.env.includes('WEBKIT_DISABLE_DMABUF_RENDERER=1'), p.comm);
  });

  it('opens centred at 400 x 640 when "window.json" holds no valid bounds', async () => {
    const g = await geometry(win);
    assert.equal(g.width, 400);
    assert.equal(g.height, 640);
    assert.equal(g.x, (1280 - 400) / 2);
    assert.equal(g.y, (1024 - 640) / 2);
  });

  it('a move as the main window rewrites "window.json" in the compact form', async () => {
    await xdotool('windowmove', win, 100, 150);
    await waitFor(
      () => {
        try {
          return readFileSync(boundsFile(), 'utf8') === '{"x":100,"y":150,"width":400,"height":640}';
        } catch {
          return false;
        }
      },
      5000,
      'window.json',
    );
    await xdotool('windowmove', win, 120, 160);
    await waitFor(
      () => readFileSync(boundsFile(), 'utf8') === '{"x":120,"y":160,"width":400,"height":640}',
      5000,
      'rewrite',
    );
  });

  it('resize_window clamps to 300..800 and keeps the configured minimum', async () => {
    assert.deepEqual(await hostCall(session.driver, 'resize_window', { width: 1000, height: 'x' }), {
      err: 'invalid args `height` for command `resize_window`: [json.exception.type_error.302] type must be number, but is string',
    });
    assert.deepEqual(await hostCall(session.driver, 'resize_window', { width: 1000, height: 100 }), { ok: null });
    await waitFor(async () => (await geometry(win)).width === 800, 5000, 'resize');
    const g = await geometry(win);
    assert.equal(g.height, 420, 'the minimum height holds');
    await hostCall(session.driver, 'resize_window', { width: 400, height: 640 });
    await waitFor(async () => (await geometry(win)).height === 640, 5000, 'resize back');
  });

  it('the close button hides the window, emits "window-hidden" and does not quit', async () => {
    const { driver } = session;
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__hidden = 0;
      window.__velotide_ipc.listen('window-hidden', () => window.__hidden++).then(() => done());`);
    await closeButton(win);
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'hidden');
    await waitFor(async () => (await driver.executeScript('return window.__hidden')) === 1, 5000, 'window-hidden');
    assert.deepEqual(await hostCall(driver, 'run_mode'), { ok: 'normal' }, 'still running');
  });

  it('shown again, it starts transparent and is opaque 400 ms later without window_ready', async () => {
    const { driver } = session;
    // Every change of the opacity as the X server reports it, so that a slow
    // look cannot miss the transparent moment; GDK removes the property for
    // full opacity.
    const seen = [];
    const spy = startChild('xprop', ['-spy', '-id', win, '_NET_WM_WINDOW_OPACITY']);
    spy.stdout.on('data', (d) => {
      const at = Date.now();
      for (const line of d.toString().split('\n')) {
        const m = line.match(/= (\d+)$/);
        if (m) seen.push({ value: Number(m[1]) / 0xffffffff, at });
        else if (/not found/.test(line)) seen.push({ value: 1, at });
      }
    });
    try {
      // Its first report is the state while hidden.
      await waitFor(() => seen.length > 0, 5000, 'the first opacity report');
      const askedAt = Date.now();
      assert.deepEqual(await hostCall(driver, 'focus_window'), { ok: null });
      await waitFor(async () => (await windows({ visible: true })).length === 1, 5000, 'shown');
      const opaque = (await waitFor(() => seen.findIndex((s, i) => i > 0 && s.value === 1) + 1, 5000, 'opaque')) - 1;
      assert.equal(seen[opaque - 1].value, 0, `transparent before: ${JSON.stringify(seen)}`);
      // Reported no earlier than the reveal delay after the showing was asked for.
      assert.ok(seen[opaque].at - askedAt >= 250, `opaque ${seen[opaque].at - askedAt} ms after the showing`);
    } finally {
      await stopChild(spy);
    }
    // Already visible: no transparency on the next focus.
    await hostCall(driver, 'focus_window');
    await sleep(100);
    assert.equal(await opacity(win), 1);
  });

  it('hide_window hides and window_ready reveals at once', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'hide_window', { restore: true }), { ok: null });
    await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'hidden');
    await hostCall(driver, 'focus_window');
    await waitFor(async () => (await windows({ visible: true })).length === 1, 5000, 'shown');
    await hostCall(driver, 'window_ready');
    await waitFor(async () => (await opacity(win)) === 1, 300, 'revealed by window_ready');
  });

  it('open_url opens web and mail addresses unchanged and refuses the rest', async () => {
    const { driver } = session;
    for (const url of ['HTTPS://Example.com/Path?q=1', 'mailto:help@example.com']) {
      assert.deepEqual(await hostCall(driver, 'open_url', { url }), { ok: null });
    }
    for (const url of ['file:///etc/passwd', 'ftp://example.com', 'javascript:alert(1)', '']) {
      assert.deepEqual(await hostCall(driver, 'open_url', { url }), { err: 'Only web and mail links open from here' });
    }
    assert.equal(readFileSync(urlLog(), 'utf8'), 'HTTPS://Example.com/Path?q=1\nmailto:help@example.com\n');
  });

  it('app_settings reports the shortcut and the edition', async () => {
    const { ok } = await hostCall(session.driver, 'app_settings');
    // Key order as the page sees it (the driver's own transport may reorder).
    const keys = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__velotide_ipc.invoke('app_settings').then((v) => done(Object.keys(v)));`);
    assert.deepEqual(keys, [
      'openAtLogin',
      'hotkey',
      'hotkeyRaw',
      'hotkeyDefault',
      'hotkeyRegistered',
      'edition',
      'inApplications',
    ]);
    assert.equal(ok.hotkey, 'Shift+Super+2');
    assert.equal(ok.hotkeyRaw, 'Cmd+Shift+Digit2');
    assert.equal(ok.edition, 'direct');
    assert.equal(ok.openAtLogin, false);
    // True or false by where the build lies; tray.test.mjs runs a copy from a
    // stable folder and checks the true case.
    assert.equal(typeof ok.inApplications, 'boolean');
  });
});
