import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUNDLE_ID, closeApp, hostCall, makeHome, sleep, startSession, stop, waitFor, windows } from './harness.mjs';

const run = promisify(execFile);

describe('desktop services and settings commands', () => {
  let home;
  let session;
  const entry = () => join(home.config, 'autostart', `${BUNDLE_ID}.desktop`);

  before(async () => {
    home = makeHome();
    session = await startSession(home);
    await waitFor(async () => (await windows({ visible: true })).length === 1, 20000, 'the window');
  });

  after(() => closeApp({ home, session }));

  it('an X11 session with XTEST grants both permissions; other kinds ask as accessibility', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'permissions'), { ok: { accessibility: true, screen: true } });
    for (const kind of ['accessibility', 'camera', 'screen']) {
      assert.deepEqual(await hostCall(driver, 'request_permission', { kind }), { ok: true }, kind);
    }
  });

  it('set_open_at_login writes and removes the autostart entry, and app_settings follows', async () => {
    const { driver } = session;
    assert.equal(existsSync(entry()), false);
    assert.deepEqual(await hostCall(driver, 'set_open_at_login', { enabled: true }), { ok: null });
    const text = readFileSync(entry(), 'utf8');
    assert.match(text, /^Exec=env VELOTIDE_LAUNCHED_AT_LOGIN=1 \S+$/m);
    assert.equal((await hostCall(driver, 'app_settings')).ok.openAtLogin, true);

    // The entry's command starts the app hidden, as a login would.
    const argv = text.match(/^Exec=(.*)$/m)[1].split(' ');
    const other = makeHome();
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...other.env }, stdio: 'ignore' });
    try {
      await waitFor(async () => (await windows({ pid: child.pid })).length > 0, 20000, 'its window');
      await sleep(1500);
      assert.deepEqual(await windows({ pid: child.pid, visible: true }), [], 'no window shown');
      assert.equal(child.exitCode, null, 'still running in the tray');
    } finally {
      child.exited = new Promise((r) => child.on('exit', r));
      await stop(child);
      other.remove();
    }

    assert.deepEqual(await hostCall(driver, 'set_open_at_login', { enabled: false }), { ok: null });
    assert.equal(existsSync(entry()), false);
    assert.equal((await hostCall(driver, 'app_settings')).ok.openAtLogin, false);
  });

  it('selftest_finish answers null; window_buttons answers null and then changes the window', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'selftest_finish', { passed: false, report: 'x' }), { ok: null });
    await hostCall(driver, 'focus_window');
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'the window');
    // The window manager's hints: flags, then the allowed functions
    // (1 all, 2 resize, 4 move, 8 minimise, 16 maximise, 32 close).
    const functions = async () => {
      const { stdout } = await run('xprop', ['-id', win, '_MOTIF_WM_HINTS']);
      const m = stdout.match(/= (\w+), (\w+)/);
      return m && Number(m[1]) & 1 ? Number(m[2]) : null;
    };
    assert.deepEqual(await hostCall(driver, 'window_buttons', { visible: false }), { ok: null });
    await waitFor(async () => (await functions()) === (2 | 4), 5000, 'buttons hidden');
    assert.deepEqual(await hostCall(driver, 'window_buttons', { visible: true }), { ok: null });
    await waitFor(async () => (await functions()) === 1, 5000, 'buttons shown');
  });
});
