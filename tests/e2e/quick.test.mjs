// Quick insert end to end under a window manager: the global shortcut, the
// palette over a foreign application, typing into it and the clipboard.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import {
  activeWindow,
  closeApp,
  hideWindow,
  hostCall,
  launch,
  makeHome,
  sleep,
  startChild,
  startOpenbox,
  startSession,
  startTypeSink,
  stop,
  stopChild,
  waitFor,
  windows,
  writeSinkDesktopEntry,
  xdotool,
} from './harness.mjs';

const run = promisify(execFile);
// How long a foreign window left for ours still counts as the target here.
const FRONT_MEMORY_MS = 4000;
const CLEAR_MS = 3000;

// Another client holding a key combination on the root window.
async function holdGrab(mask, keysym) {
  const g = startChild(process.env.VELOTIDE_X11_GRAB, [mask, keysym]);
  await waitFor(() => g.output.includes('grabbed') || g.exitCode !== null, 5000, 'grab');
  assert.ok(g.output.includes('grabbed'), `x11_grab failed: ${g.output}`);
  return g;
}

// The clipboard's text, or null when nothing offers it (no owner, or the
// target is not offered). Any other failure of the tool (no display, a
// timeout) throws, so that it never reads as a cleared clipboard.
async function clipboard(target) {
  const args = ['-o', '-selection', 'clipboard'];
  if (target) args.push('-t', target);
  try {
    const { stdout } = await run('xclip', args, { timeout: 10000 });
    return stdout;
  } catch (e) {
    if (!e.killed && e.signal == null && e.code === 1 && /^Error: target \S+ not available$/m.test(e.stderr ?? ''))
      return null;
    throw new Error(`xclip ${args.join(' ')} failed: ${e.message}`);
  }
}

// Records the page's events of these names in window.__events.
async function record(driver, names) {
  await driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    window.__events = [];
    Promise.all(arguments[0].map((n) => window.__velotide_ipc.listen(n, (e) => window.__events.push({ name: n, payload: e.payload }))))
      .then(() => done());`,
    names,
  );
}
const events = (driver, name) =>
  driver.executeScript('return window.__events.filter((e) => e.name === arguments[0]).map((e) => e.payload)', name);
const clearEvents = (driver) => driver.executeScript('window.__events.length = 0');

// The page hides the palette when the window loses the focus, unless a file
// chooser is open: a chooser that counts as open (the click alone, no dialog)
// keeps it up while these checks move the focus about. The window's next
// focus ends it.
async function keepPaletteThroughBlur(driver) {
  await driver.executeScript(() => {
    const input = document.createElement('input');
    input.type = 'file';
    document.body.appendChild(input);
    input.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    input.remove();
  });
}

describe('quick insert', () => {
  let home;
  let wm;
  let session;
  let sink;
  let sinkWin;
  let typed;
  let bringSinkForward;

  async function startSink() {
    ({ child: sink, win: sinkWin, typed, bringForward: bringSinkForward } = await startTypeSink(home));
  }

  async function pressShortcut(keys = 'super+shift+2') {
    await xdotool('key', keys);
  }

  const hide = () => hideWindow(session.driver);

  // The palette open over the sink, whatever the test before left.
  async function openOverSink() {
    const { driver } = session;
    if (
      (await hostCall(driver, 'palette_target')).ok?.pid === sink.pid &&
      (await windows({ visible: true })).length === 1
    )
      return;
    await hide();
    await bringSinkForward();
    await pressShortcut();
    await waitFor(
      async () => (await hostCall(driver, 'palette_target')).ok?.pid === sink.pid,
      5000,
      'the palette over the sink',
    );
    await waitFor(async () => (await windows({ visible: true })).length === 1, 5000, 'the palette shown');
  }

  before(async () => {
    home = makeHome();
    writeSinkDesktopEntry(home);
    wm = await startOpenbox();
    session = await startSession(home, {
      VELOTIDE_TEST_CLIPBOARD_CLEAR_MS: String(CLEAR_MS),
      VELOTIDE_TEST_FRONT_MEMORY_MS: String(FRONT_MEMORY_MS),
    });
    await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    await record(session.driver, ['palette-open', 'site', 'window-hidden']);
    await startSink();
  });

  after(() => closeApp({ home, session }, sink, wm));

  it('the shortcut opens the palette over the application in front', async () => {
    const { driver } = session;
    await hide();
    await bringSinkForward();
    await clearEvents(driver);
    await pressShortcut();
    const [target] = await waitFor(
      async () => {
        const e = await events(driver, 'palette-open');
        return e.length ? e : null;
      },
      5000,
      'palette-open',
    );
    assert.deepEqual(target, {
      pid: sink.pid,
      name: 'Velotide Type Sink',
      bundleId: 'app.velotide.test.sink',
      title: 'Type Sink',
      url: '',
    });
    // The window shows; "site" answers null for an application that is no browser.
    await waitFor(async () => (await windows({ visible: true })).length === 1, 5000, 'the palette shown');
    const [site] = await waitFor(
      async () => {
        const e = await events(driver, 'site');
        return e.length ? e : null;
      },
      5000,
      'site',
    );
    assert.deepEqual(site, { pid: sink.pid, url: null });
    assert.deepEqual((await hostCall(driver, 'palette_target')).ok, target);
    assert.equal((await events(driver, 'palette-open')).length, 1, 'one press, one opening: the release is ignored');
  });

  it('the palette is centred on the monitor under the pointer, and its frame is not remembered', async () => {
    const { driver } = session;
    await hide();
    // As the main window (a second launch opens it), somewhere else.
    const second = launch(home);
    assert.equal((await second.exited).code, 0);
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'shown');
    const boundsFile = join(home.appData, 'window.json');
    // Moved until the move sticks: the window manager may still be placing it.
    await waitFor(
      async () => {
        await xdotool('windowmove', win, 30, 40);
        await sleep(200);
        try {
          return JSON.parse(readFileSync(boundsFile, 'utf8')).x === 30;
        } catch {
          return false;
        }
      },
      5000,
      'main window bounds',
    );
    const remembered = readFileSync(boundsFile, 'utf8');
    await hide();
    await bringSinkForward();
    await xdotool('mousemove', 1000, 900);
    await clearEvents(driver);
    await pressShortcut();
    await waitFor(async () => (await events(driver, 'palette-open')).length === 1, 5000, 'palette-open');
    await waitFor(async () => (await windows({ visible: true })).length === 1, 5000, 'shown');
    // The frame's outer corner, centred (xwininfo: xdotool's geometry is off
    // under a reparenting window manager).
    const outer = async () => {
      const { stdout } = await run('xwininfo', ['-id', win]);
      const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
      const { stdout: ext } = await run('xprop', ['-id', win, '_NET_FRAME_EXTENTS']);
      const [left, right, top, bottom] = (ext.match(/= (.*)/)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
      return {
        x: num('Absolute upper-left X') - left,
        y: num('Absolute upper-left Y') - top,
        width: num('Width') + left + right,
        height: num('Height') + top + bottom,
      };
    };
    const g = await waitFor(
      async () => {
        const o = await outer();
        return o.x !== 30 - 0 && o.y > 100 ? o : null;
      },
      3000,
      'moved',
    );
    assert.equal(g.x, Math.floor((1280 - g.width) / 2));
    assert.equal(g.y, Math.floor((1024 - g.height) / 2));
    assert.equal(readFileSync(boundsFile, 'utf8'), remembered, 'palette moves are not saved');
  });

  it('a window without _NET_WM_PID: the pid from the X server, the id from its lower-case class', async () => {
    const { driver } = session;
    await hide();
    const bare = startChild(process.env.VELOTIDE_X11_BARE, ['Bare Tool', 'BareTool']);
    try {
      const id = await waitFor(() => bare.output.trim() || null, 5000, 'the bare window');
      const bareWin = String(Number(id));
      await xdotool('windowactivate', '--sync', bareWin);
      await waitFor(async () => (await activeWindow()) === bareWin, 5000, 'bare in front');
      await clearEvents(driver);
      await pressShortcut();
      const [target] = await waitFor(
        async () => {
          const e = await events(driver, 'palette-open');
          return e.length ? e : null;
        },
        5000,
        'palette-open',
      );
      assert.deepEqual(target, { pid: bare.pid, name: 'BareTool', bundleId: 'baretool', title: 'Bare Tool', url: '' });
    } finally {
      await stopChild(bare);
    }
  });

  it('a held shortcut opens the palette once, whatever the auto-repeat', async () => {
    const { driver } = session;
    await hide();
    await bringSinkForward();
    await clearEvents(driver);
    await xdotool('keydown', 'super+shift+2');
    await sleep(1500); // held long enough for the auto-repeat to start
    await xdotool('keyup', 'super+shift+2');
    await waitFor(async () => (await events(driver, 'palette-open')).length >= 1, 5000, 'palette-open');
    assert.equal((await hostCall(driver, 'palette_target')).ok.pid, sink.pid);
    // One more press after the release: once its opening is seen, every key
    // event of the hold before it has been handled.
    await hide();
    await bringSinkForward();
    await pressShortcut();
    await waitFor(async () => (await events(driver, 'palette-open')).length >= 2, 5000, 'the later press');
    assert.equal((await events(driver, 'palette-open')).length, 2, 'the hold opened the palette once');
  });

  it('insert_code hides the palette and types into the target, with the shortcut keys still held', async () => {
    const { driver } = session;
    await openOverSink();
    await clearEvents(driver);
    await xdotool('keydown', 'super+shift');
    try {
      assert.deepEqual(await hostCall(driver, 'insert_code', { code: '2B7Q90', copy: false }), { ok: 'typed' });
    } finally {
      await xdotool('keyup', 'super+shift');
    }
    assert.equal(typed(), '2B7Q90');
    assert.equal((await windows({ visible: true })).length, 0);
    assert.equal((await events(driver, 'window-hidden')).length, 1);
    assert.equal(await activeWindow(), sinkWin);
    assert.deepEqual(await hostCall(driver, 'palette_target'), { ok: null }, 'the target was taken');
    assert.equal(await events(driver, 'palette-open').then((e) => e.length), 0, 'typing did not open the palette');
  });

  for (const layout of ['fr', 'ru']) {
    it(`typing follows the keyboard layout (${layout})`, async () => {
      const { driver } = session;
      await bringSinkForward();
      await xdotool('key', 'ctrl+a', 'BackSpace');
      await waitFor(() => typed() === '', 3000, 'field emptied');
      await run('setxkbmap', [layout]);
      try {
        await pressShortcut();
        await waitFor(async () => (await hostCall(driver, 'palette_target')).ok?.pid === sink.pid, 5000, 'palette');
        assert.deepEqual(await hostCall(driver, 'insert_code', { code: '2B7Q90', copy: false }), { ok: 'typed' });
        assert.equal(typed(), '2B7Q90');
      } finally {
        await run('setxkbmap', ['us']);
      }
    });
  }

  it('hide_window with restore gives the front back to the target', async () => {
    const { driver } = session;
    await bringSinkForward();
    await pressShortcut();
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'palette');
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'the palette active');
    // Another window was active in between, so the window manager alone
    // would hand the focus to it.
    await keepPaletteThroughBlur(driver);
    const other = startChild(process.env.VELOTIDE_X11_BARE, ['Other', 'Other']);
    try {
      const otherWin = String(Number(await waitFor(() => other.output.trim() || null, 5000, 'other window')));
      await xdotool('windowactivate', '--sync', otherWin);
      await xdotool('windowactivate', '--sync', ours);
      await waitFor(async () => (await activeWindow()) === ours, 5000, 'the palette active again');
      assert.deepEqual(await hostCall(driver, 'hide_window', { restore: true }), { ok: null });
      await waitFor(async () => (await activeWindow()) === sinkWin, 5000, 'the sink in front again');
      assert.deepEqual(await hostCall(driver, 'palette_target'), { ok: null });
    } finally {
      await stopChild(other);
    }
  });

  it('while our window is active, the last foreign window is the target', async () => {
    const { driver } = session;
    await hostCall(driver, 'focus_window');
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'shown');
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'ours in front');
    await clearEvents(driver);
    await pressShortcut();
    const e = await waitFor(
      async () => {
        const v = await events(driver, 'palette-open');
        return v.length ? v : null;
      },
      5000,
      'palette-open',
    );
    assert.equal(e[0].pid, sink.pid);
    await hide();
  });

  it('a foreign window left longer ago than the bound is no target: the code is copied, not typed', async () => {
    const { driver } = session;
    const before = typed();
    await hostCall(driver, 'focus_window');
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'shown');
    await waitFor(async () => (await activeWindow()) === ours, 5000, 'ours in front');
    const since = Date.now();
    await waitFor(
      async () => Date.now() - since > FRONT_MEMORY_MS + 500,
      FRONT_MEMORY_MS + 5000,
      'the remembered window to age',
    );
    await clearEvents(driver);
    await pressShortcut();
    const e = await waitFor(
      async () => {
        const v = await events(driver, 'palette-open');
        return v.length ? v : null;
      },
      5000,
      'palette-open',
    );
    assert.equal(e[0], null, 'no target');
    await keepPaletteThroughBlur(driver);
    assert.deepEqual(await hostCall(driver, 'insert_code', { code: '271828', copy: false }), { ok: 'copied' });
    assert.equal(typed(), before, 'nothing typed into the window left long ago');
    assert.equal(await clipboard(), '271828');
  });

  it('copy asked: the target comes back but the code is copied, with the password-manager hint', async () => {
    const { driver } = session;
    const before = typed();
    await bringSinkForward();
    await pressShortcut();
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 5000, 'palette');
    // Another window active in between: only the re-activation brings the sink back.
    await keepPaletteThroughBlur(driver);
    const other = startChild(process.env.VELOTIDE_X11_BARE, ['Other', 'Other']);
    try {
      const otherWin = String(Number(await waitFor(() => other.output.trim() || null, 5000, 'other window')));
      await xdotool('windowactivate', '--sync', otherWin);
      await xdotool('windowactivate', '--sync', ours);
      assert.deepEqual(await hostCall(driver, 'insert_code', { code: '314159', copy: true }), { ok: 'copied' });
      assert.equal(await activeWindow(), sinkWin, 'the application was still activated');
    } finally {
      await stopChild(other);
    }
    assert.equal(typed(), before, 'nothing typed');
    assert.equal(await clipboard(), '314159');
    const targets = await clipboard('TARGETS');
    assert.match(targets, /^x-kde-passwordManagerHint$/m);
    assert.match(targets, /^UTF8_STRING$/m);
    assert.equal(await clipboard('x-kde-passwordManagerHint'), 'secret');
  });

  it('without a target the code is copied, and the clipboard is cleared after the delay', async () => {
    const { driver } = session;
    // The copy is made between these two times.
    const asked = Date.now();
    assert.deepEqual(await hostCall(driver, 'insert_code', { code: '271828', copy: false }), { ok: 'copied' });
    const answered = Date.now();
    // Read until it goes, noting when each read began and ended.
    const reads = [];
    await waitFor(
      async () => {
        const start = Date.now();
        const text = await clipboard();
        reads.push({ start, end: Date.now(), text });
        return text === null;
      },
      CLEAR_MS + 10000,
      'the clearing',
    );
    assert.deepEqual([...new Set(reads.map((r) => r.text))], ['271828', null]);
    // Every read that ended before the delay could have run out still found it...
    const early = reads.filter((r) => r.end < asked + CLEAR_MS);
    assert.ok(early.length > 0, 'read before the delay');
    assert.deepEqual(
      early.filter((r) => r.text !== '271828'),
      [],
      'cleared before the delay',
    );
    // ...and one of them began well into the delay, however slow the reads.
    const late = reads.filter((r) => r.text === '271828' && r.start >= answered + CLEAR_MS / 2);
    assert.ok(
      late.length > 0,
      `still there halfway through the delay: ${JSON.stringify(reads.map((r) => [r.start - answered, r.text]))}`,
    );
  });

  it('a later copy is left alone by the earlier clearing', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'copy_text', { text: 'first' }), { ok: null });
    const firstDone = Date.now();
    await sleep(1500); // the second copy comes well inside the first one's delay
    const t1 = Date.now();
    assert.deepEqual(await hostCall(driver, 'copy_text', { text: 'second' }), { ok: null });
    // Read until it goes; the reads before that say when it was still there.
    const seen = [];
    await waitFor(
      async () => {
        const at = Date.now();
        const text = await clipboard();
        seen.push({ at, text });
        return text === null;
      },
      CLEAR_MS + 10000,
      'the second clearing',
    );
    const present = seen.filter((s) => s.text !== null);
    assert.deepEqual([...new Set(present.map((s) => s.text))], ['second']);
    // Read after the first copy's clearing was due, and still there.
    assert.ok(present.at(-1).at >= firstDone + CLEAR_MS + 200, 'the first clearing left the second copy');
    // Gone no earlier than the second copy's own delay.
    assert.ok(Date.now() - t1 >= CLEAR_MS, 'the second clearing came after its delay');
  });

  it('something copied by another application is never cleared', async () => {
    const { driver } = session;
    await hostCall(driver, 'copy_text', { text: 'ours' });
    const other = startChild('xclip', ['-quiet', '-i', '-selection', 'clipboard']);
    other.stdin.end('theirs');
    try {
      await waitFor(async () => (await clipboard()) === 'theirs', 3000, 'their copy');
      await sleep(CLEAR_MS + 500);
      assert.equal(await clipboard(), 'theirs');
    } finally {
      await stopChild(other);
    }
  });

  it('set_hotkey: refusals, a shortcut taken by another client, and a change that works', async () => {
    const { driver } = session;
    assert.deepEqual(await hostCall(driver, 'set_hotkey', {}), { err: 'command set_hotkey missing required key raw' });
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Ctrl+Alt+ArrowLeft' }), {
      err: 'desktop.ui.hotkey.system',
    });
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'KeyA' }), { err: 'desktop.ui.hotkey.needModifier' });
    const grab = await holdGrab('0xC', 't'); // Control+Alt+T
    try {
      assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Ctrl+Alt+KeyT' }), {
        err: 'desktop.ui.hotkey.taken',
      });
    } finally {
      await stopChild(grab);
    }
    assert.match(
      readFileSync(home.logFile, 'utf8'),
      /^\d+ hotkey Ctrl\+Alt\+T refused: taken by another X client \(BadAccess\)$/m,
    );
    let s = (await hostCall(driver, 'app_settings')).ok;
    assert.equal(s.hotkeyRaw, 'Cmd+Shift+Digit2');
    assert.equal(s.hotkeyRegistered, true);

    // The old shortcut still opens the palette.
    await bringSinkForward();
    await clearEvents(driver);
    await pressShortcut();
    await waitFor(async () => (await events(driver, 'palette-open')).length === 1, 5000, 'old shortcut');
    await hide();

    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Ctrl+Alt+KeyK' }), { ok: 'Ctrl+Alt+K' });
    s = (await hostCall(driver, 'app_settings')).ok;
    assert.equal(s.hotkeyRaw, 'Ctrl+Alt+KeyK');
    assert.equal(s.hotkey, 'Ctrl+Alt+K');
    await bringSinkForward();
    await clearEvents(driver);
    await pressShortcut();
    await sleep(700);
    assert.equal((await events(driver, 'palette-open')).length, 0, 'the old shortcut is let go');
    await pressShortcut('ctrl+alt+k');
    await waitFor(async () => (await events(driver, 'palette-open')).length === 1, 5000, 'new shortcut');
    await hide();
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Cmd+Shift+Digit2' }), { ok: 'Shift+Super+2' });
  });

  it('pause_hotkey lets the keys through until resumed', async () => {
    const { driver } = session;
    await bringSinkForward();
    await clearEvents(driver);
    assert.deepEqual(await hostCall(driver, 'pause_hotkey', { paused: true }), { ok: null });
    await pressShortcut();
    await sleep(700);
    assert.equal((await events(driver, 'palette-open')).length, 0);
    assert.deepEqual(await hostCall(driver, 'pause_hotkey', { paused: false }), { ok: null });
    await bringSinkForward();
    await pressShortcut();
    await waitFor(async () => (await events(driver, 'palette-open')).length === 1, 5000, 'resumed');
    assert.equal((await hostCall(driver, 'app_settings')).ok.hotkeyRegistered, true);
  });

  it('the target gone: the code is copied', async () => {
    const { driver } = session;
    // The palette is open over the sink; the sink quits.
    await openOverSink();
    await stopChild(sink);
    assert.deepEqual(await hostCall(driver, 'insert_code', { code: '161803', copy: false }), { ok: 'copied' });
    assert.equal(await clipboard(), '161803');
  });
});

describe('the shortcut held by another client at start', () => {
  let home;
  let session;
  let grab;

  before(async () => {
    home = makeHome();
    grab = await holdGrab('0x41', '2'); // Super(Mod4)+Shift+2
    session = await startSession(home);
    await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
  });

  after(() => closeApp({ home, session }, grab));

  it('start-up goes on, logs the refusal and reports the shortcut unregistered', async () => {
    const { driver } = session;
    const log = readFileSync(home.logFile, 'utf8');
    const lines = log.split('\n').filter((l) => l.includes('hotkey'));
    assert.deepEqual(
      lines.map((l) => l.replace(/^\d+ /, '')),
      ['hotkey Shift+Super+2 unavailable: taken by another X client (BadAccess)'],
    );
    assert.equal((await hostCall(driver, 'app_settings')).ok.hotkeyRegistered, false);
    // Asking again while it is still held fails with the facility's text and stays false.
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Cmd+Shift+Digit2' }), {
      err: 'taken by another X client (BadAccess)',
    });
    assert.equal((await hostCall(driver, 'app_settings')).ok.hotkeyRegistered, false);
    await stopChild(grab);
    assert.deepEqual(await hostCall(driver, 'set_hotkey', { raw: 'Cmd+Shift+Digit2' }), { ok: 'Shift+Super+2' });
    assert.equal((await hostCall(driver, 'app_settings')).ok.hotkeyRegistered, true);
  });
});

describe('the tab address helper', () => {
  it('reads the address of the document a web view shows, over AT-SPI', async () => {
    const home = makeHome();
    const app = launch(home);
    try {
      await waitFor(async () => (await windows({ pid: app.pid, visible: true })).length === 1, 20000, 'the window');
      const helper = join(dirname(process.env.VELOTIDE_BIN), 'velotide-tab-url');
      // The app's own page stands in for a browser's document.
      const out = await waitFor(
        async () => {
          try {
            const { stdout } = await run(helper, ['--pid', String(app.pid), '--app-id', 'firefox'], { timeout: 10000 });
            return stdout;
          } catch {
            return null;
          }
        },
        15000,
        'the helper',
      );
      assert.equal(out, 'velotide://app/window.html\n');
      // Another process's documents are not reported.
      await assert.rejects(
        run(helper, ['--pid', String(process.pid), '--app-id', 'firefox'], { timeout: 10000 }),
        (e) => e.code === 1 && e.stdout === '',
      );
    } finally {
      await stop(app);
      home.remove();
    }
  });
});
