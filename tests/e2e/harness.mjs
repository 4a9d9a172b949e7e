// Drives the real binary: plain processes, or through WebKitWebDriver.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { createServer as netServer } from 'node:net';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';
import { Builder, By, until } from 'selenium-webdriver';

const run = promisify(execFile);

export const BIN = process.env.VELOTIDE_BIN;
if (!BIN) throw new Error('VELOTIDE_BIN must name the test build of the app');
export const BUNDLE_ID = process.env.VELOTIDE_BUNDLE_ID ?? 'app.velotide.desktop';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A private home: data, state, cache and config folders of its own.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'velotide-e2e-'));
  const dirs = {
    root,
    data: join(root, 'data'),
    state: join(root, 'state'),
    cache: join(root, 'cache'),
    config: join(root, 'config'),
  };
  for (const d of [dirs.data, dirs.state, dirs.cache, dirs.config]) mkdirSync(d, { recursive: true });
  dirs.env = {
    HOME: root,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
  };
  dirs.appData = join(dirs.data, BUNDLE_ID);
  dirs.logFile = join(dirs.state, BUNDLE_ID, 'app.log');
  // The web view's helper processes can still be writing for a while after
  // the app exits (longer on a loaded machine): a home that will not go yet
  // is left for a later try, since a leftover temporary folder is no fault
  // of what was tested.
  dirs.remove = () => {
    const attempt = () => rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    try {
      attempt();
    } catch {
      setTimeout(() => {
        try {
          attempt();
        } catch {
          // left in the temporary folder
        }
      }, 5000).unref();
    }
  };
  return dirs;
}

// A copy of the test build in a stable folder (under the user's home, never
// a temporary one): what the app counts as installed must not hang on where
// the tree was checked out. `remove` deletes it.
export function stableCopy() {
  const parent = join(homedir(), '.cache');
  mkdirSync(parent, { recursive: true });
  const folder = mkdtempSync(join(parent, 'velotide-e2e-bin-'));
  const program = join(folder, 'velotide');
  copyFileSync(BIN, program);
  chmodSync(program, 0o755);
  return { program, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export function launch(home, extraEnv = {}) {
  const child = spawn(BIN, [], {
    env: { ...process.env, ...home.env, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

export async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  return child.exited;
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// X windows titled "Velotide", optionally of one process and only mapped ones.
export async function windows({ pid, visible = false } = {}) {
  const args = ['search', '--all'];
  if (visible) args.push('--onlyvisible');
  if (pid) args.push('--pid', String(pid));
  args.push('--name', '^Velotide$');
  try {
    const { stdout } = await run('xdotool', args);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export async function freePort() {
  const srv = netServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// A loopback web server that records every request it gets.
export async function loopbackServer(routes = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const body = routes[req.url.split('?')[0]];
    res.writeHead(body === undefined ? 404 : 200, {
      'Content-Type': 'text/html',
      'Access-Control-Allow-Origin': '*',
    });
    res.end(body ?? 'not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((r) => server.close(r)) };
}

// One session start at a time on the machine. WebKitWebDriver takes a free
// port for the app's inspector server, frees it and starts the app, which
// binds it later: two starts side by side (files run in parallel) can be
// handed the same port, and then both drivers talk to one app. The lock
// (flock(1): released when this process goes, however it goes) is held from
// the driver's port to the moment the app listens on its inspector port.
async function startLock() {
  const holder = spawn('flock', [join(tmpdir(), 'velotide-e2e-session.lock'), '-c', 'echo locked; exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`flock ended (${code}) before taking the lock`)));
  });
  let held = true;
  return () => {
    if (held) holder.stdin.end();
    held = false;
  };
}

// When a process started (clock ticks since boot), which tells it from a
// later one given the same pid.
function startOf(pid) {
  return readFileSync(`/proc/${pid}/stat`, 'utf8')
    .replace(/^.*\) /s, '')
    .split(' ')[19];
}

// The app the driver started and the inspector port it was given.
function driverApp(driverPid) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const ppid = readFileSync(`/proc/${pid}/stat`, 'utf8')
        .replace(/^.*\) /s, '')
        .split(' ')[1];
      if (Number(ppid) !== driverPid) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const inspector = env.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='));
      if (inspector) return { pid: Number(pid), port: Number(inspector.split(':').pop()), start: startOf(pid) };
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Who listens on a loopback TCP port: true when it is `pid`, false when
// another process, null when nobody yet.
function listenerIs(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f[1]?.endsWith(`:${hex}`) && f[3] === '0A')
    .map((f) => f[9]);
  if (!inodes.length) return null;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return '';
      }
    });
  } catch {
    return false;
  }
  return inodes.some((inode) => fds.includes(`socket:[${inode}]`));
}

// Starts WebKitWebDriver and a session whose browser is the app (the test
// build, or another copy of it given as `binary`).
export async function startSession(home, extraEnv = {}, { binary = BIN } = {}) {
  const unlock = await startLock();
  try {
    return await startSessionLocked(home, extraEnv, binary, unlock);
  } finally {
    unlock();
  }
}

async function startSessionLocked(home, extraEnv, binary, unlock) {
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    // Settings ask the cloud backup server for copies: without a stand-in of
    // its own a test points it at a closed loopback port, so nothing leaves
    // the machine and the refusal comes at once.
    env: {
      ...process.env,
      ...home.env,
      VELOTIDE_AUTOMATION: '1',
      VELOTIDE_TEST_API_ORIGIN: 'https://127.0.0.1:1',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProc.output = '';
  driverProc.stdout.on('data', (d) => (driverProc.output += d));
  driverProc.stderr.on('data', (d) => (driverProc.output += d));
  await waitFor(
    async () => {
      try {
        const r = await fetch(`http://127.0.0.1:${port}/status`);
        return r.ok;
      } catch {
        return false;
      }
    },
    15000,
    'WebKitWebDriver',
  );
  const building = new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'velotide',
      'webkitgtk:browserOptions': { binary, args: [] },
    })
    .build();
  // The lock goes once the app holds its inspector port; a port that another
  // process took meanwhile ends the start here rather than in a stranger's app.
  let settled = false;
  const built = Promise.resolve(building).finally(() => (settled = true));
  try {
    await waitFor(
      () => {
        if (settled) return true;
        const app = driverApp(driverProc.pid);
        if (!app) return false;
        const mine = listenerIs(app.pid, app.port);
        if (mine === false) throw new Error(`the app's inspector port ${app.port} is held by another process`);
        return mine;
      },
      60000,
      'the app listening on its inspector port',
    );
  } catch (e) {
    built.catch(() => {});
    driverProc.kill('SIGTERM');
    throw e;
  }
  unlock();
  const driver = await built;
  const close = async () => {
    const app = driverApp(driverProc.pid);
    try {
      await withTimeout(driver.quit(), 10000, 'session end');
    } catch {
      /* the app may already be gone */
    }
    // A driver or app that outlives the session keeps the test file from
    // ending: asked to go, then made to.
    const exited =
      driverProc.exitCode !== null || driverProc.signalCode !== null
        ? Promise.resolve()
        : new Promise((r) => driverProc.once('exit', r));
    driverProc.kill('SIGTERM');
    await withTimeout(exited, 5000, 'the driver to exit').catch(() => driverProc.kill('SIGKILL'));
    if (app) {
      const alive = () => {
        try {
          const [state, , ...rest] = readFileSync(`/proc/${app.pid}/stat`, 'utf8')
            .replace(/^.*\) /s, '')
            .split(' ');
          return state !== 'Z' && rest[17] === app.start;
        } catch {
          return false;
        }
      };
      if (
        await waitFor(() => !alive(), 5000, 'the app to exit').then(
          () => false,
          () => true,
        )
      )
        process.kill(app.pid, 'SIGKILL');
    }
  };
  return { driver, close, driverProc };
}

// Calls a host command from the page and answers {ok} or {err}.
export async function hostCall(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__velotide_ipc.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
    cmd,
    args,
  );
}

// The window's _NET_WM_WINDOW_OPACITY as a fraction; 1 when unset.
export async function opacity(win) {
  const { stdout } = await run('xprop', ['-id', win, '_NET_WM_WINDOW_OPACITY']);
  const m = stdout.match(/= (\d+)/);
  return m ? Number(m[1]) / 0xffffffff : 1;
}

export async function geometry(win) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', win]);
  const v = Object.fromEntries(
    stdout
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  );
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

export async function xdotool(...args) {
  return run('xdotool', args.map(String));
}

export async function closeButton(win) {
  return run(process.env.VELOTIDE_X11_CLOSE, [win]);
}

// The window's pixels as the X server has them (xwd; 32 bits a pixel, as
// Xvfb's 24-bit screen gives): at(x, y) answers [r, g, b].
export async function windowPixels(win) {
  const { stdout: xwd } = await run('xwd', ['-silent', '-id', String(win)], {
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  const u32 = (o) => xwd.readUInt32BE(o);
  const [headerSize, width, height, byteOrder, bpp, bytesPerLine, ncolors] = [
    u32(0),
    u32(16),
    u32(20),
    u32(28),
    u32(44),
    u32(48),
    u32(76),
  ];
  if (bpp !== 32) throw new Error(`only 32-bit window dumps are read, not ${bpp}`);
  const data = headerSize + ncolors * 12;
  const at = (x, y) => {
    const p = data + y * bytesPerLine + x * 4;
    const pixel = byteOrder === 0 ? xwd.readUInt32LE(p) : xwd.readUInt32BE(p);
    return [(pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255];
  };
  return { width, height, at };
}

// The app's tray item and menus over D-Bus (tests/tools/tray_client).
export async function trayClient(...args) {
  const { stdout } = await run(process.env.VELOTIDE_TRAY_CLIENT, args.map(String));
  return stdout.trim() ? JSON.parse(stdout) : null;
}

export async function windowPid(win) {
  const { stdout } = await run('xdotool', ['getwindowpid', win]);
  return Number(stdout.trim());
}

// Native dialogs (GtkMessageDialog, titled "Velotide") are answered by the
// name of their button over the accessibility bus, which the session's D-Bus
// starts on demand, never by keys pressed blind.
const DIALOG_BUTTON = fileURLToPath(new URL('./dialog-button.py', import.meta.url));
const dialogButton = (pid, ...args) =>
  run('/usr/bin/python3', [DIALOG_BUTTON, String(pid), 'Velotide', ...args, '--timeout', '30']);

// Clicks the button named `label` of the dialog that `pid` shows, once it is there.
export async function pressDialogButton(pid, label) {
  await dialogButton(pid, 'press', label);
}

// Presses `key` in the dialog that `pid` shows, once it is the active window
// with a button focused; returns that button's name.
export async function keyInDialog(pid, key) {
  const [win] = await waitFor(
    async () => {
      const w = await windows({ pid, visible: true });
      return w.length ? w : null;
    },
    30000,
    'the dialog',
  );
  await run('xdotool', ['windowfocus', '--sync', win]);
  const { stdout } = await dialogButton(pid, 'focused');
  await run('xdotool', ['key', '--clearmodifiers', key]);
  return stdout.trim();
}

// Records the named host events in the page, in arrival order, as window.__events.
export async function recordEvents(driver, names) {
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__events = [];
     Promise.all(arguments[0].map((n) => window.__velotide_ipc.listen(n, () => window.__events.push(n)))).then(() => done());`,
    names,
  );
}

// The boot has finished when the main screen has drawn its first settled
// state; run_mode still answers "normal" in a plain run.
export async function appReady(driver) {
  const { By, until } = await import('selenium-webdriver');
  await driver.wait(until.elementLocated(By.css('[data-testid="app-root"][data-ready="true"]')), 20000);
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__velotide_ipc.invoke('run_mode').then(done, (e) => done('error: ' + e));`);
}

// Helper processes of a test, their output collected.
export function startChild(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  child.exited = new Promise((r) => child.on('exit', r));
  return child;
}

export async function stopChild(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await child?.exited;
}

export async function startOpenbox() {
  const wm = startChild('openbox', ['--sm-disable']);
  await waitFor(
    async () => {
      try {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
        return /window id/.test(stdout);
      } catch {
        return false;
      }
    },
    10000,
    'openbox',
  );
  return wm;
}

// The window the window manager reports active.
export async function activeWindow() {
  const { stdout } = await run('xdotool', ['getactivewindow']);
  return stdout.trim();
}

import { totp } from './otp.mjs';

export { totp };

// Every code of `secret` from the second `start` (epoch seconds) to the next
// second: a code about to expire is replaced by the next one, so any of the
// seconds a pick spanned is right, and nothing else.
export function codesSince(secret, start) {
  const codes = new Set();
  for (let s = start; s <= Math.floor(Date.now() / 1000) + 1; s++) codes.add(totp(secret, s));
  return codes;
}

// The desktop entry that names the type sink's application id.
export function writeSinkDesktopEntry(home) {
  mkdirSync(join(home.data, 'applications'), { recursive: true });
  writeFileSync(
    join(home.data, 'applications', 'app.velotide.test.sink.desktop'),
    '[Desktop Entry]\nType=Application\nName=Velotide Type Sink\nExec=true\n',
  );
}

// The small application with one text field (tests/tools/type_sink); typed()
// reads what its field holds.
export async function startTypeSink(home) {
  const file = join(home.root, 'sink.txt');
  const child = startChild(process.env.VELOTIDE_TYPE_SINK, [file], home.env);
  await waitFor(() => child.output.includes('ready'), 10000, 'the sink');
  const win = await waitFor(
    async () => {
      try {
        const { stdout } = await run('xdotool', [
          'search',
          '--onlyvisible',
          '--pid',
          String(child.pid),
          '--name',
          '^Type Sink$',
        ]);
        return stdout.trim().split('\n')[0];
      } catch {
        return null;
      }
    },
    10000,
    'the sink window',
  );
  const typed = () => {
    try {
      return readFileSync(file, 'utf8');
    } catch {
      return '';
    }
  };
  const bringForward = async () => {
    await xdotool('windowactivate', '--sync', win);
    await waitFor(async () => (await activeWindow()) === win, 5000, 'the sink in front');
  };
  return { child, win, typed, bringForward };
}

export async function hideWindow(driver) {
  await hostCall(driver, 'hide_window', { restore: false });
  await waitFor(async () => (await windows({ visible: true })).length === 0, 5000, 'hidden');
}

// An X window dump (32 bits per pixel, as Xvfb's 24-bit screen gives) as a PNG.
function xwdToPng(xwd) {
  const u32 = (o) => xwd.readUInt32BE(o);
  const [headerSize, width, height, byteOrder, bpp, bytesPerLine, ncolors] = [
    u32(0),
    u32(16),
    u32(20),
    u32(28),
    u32(44),
    u32(48),
    u32(76),
  ];
  if (bpp !== 32) throw new Error('only 32-bit window dumps are read');
  const data = headerSize + ncolors * 12;
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) {
    const out = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const p = data + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? xwd.readUInt32LE(p) : xwd.readUInt32BE(p);
      rows[out + 1 + x * 3] = (pixel >> 16) & 255;
      rows[out + 2 + x * 3] = (pixel >> 8) & 255;
      rows[out + 3 + x * 3] = pixel & 255;
    }
  }
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([Buffer.from(type), body])));
    return Buffer.concat([len, Buffer.from(type), body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A screenshot of the window from the X server into dir (nothing when dir is
// empty): the driver's own screenshot does not come back on the settings page.
export async function windowShot(dir, name) {
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await sleep(300);
  const [win] = await windows({ visible: true });
  const { stdout } = await run('xwd', ['-silent', '-id', win], { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  writeFileSync(join(dir, `${name}.png`), xwdToPng(stdout));
}

// The texts of the QR codes the app's window shows, read from the window's
// pixels as the X server has them by the host's detector (the screen scan
// leaves the app's own window out of its pictures).
export async function windowQrCodes(driver) {
  const [win] = await windows({ visible: true });
  const { stdout } = await run('xwd', ['-silent', '-id', win], { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  const png = xwdToPng(stdout).toString('base64');
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     import('/test/accounts-probe.js')
       .then((m) => m.decodeQrImage(new Blob([bytes], { type: 'image/png' })))
       .then((text) => done(text === null ? [] : [text]), (e) => done({ failed: String(e) }));`,
    png,
  );
}

// Both themes of what is on screen; the theme is put back afterwards.
export async function themeShots(driver, dir, name) {
  if (!dir) return;
  await windowShot(dir, `${name}-light`);
  await driver.executeScript(
    `document.documentElement.classList.add('dark'); document.querySelector('[data-testid="app-root"]').classList.add('dark');`,
  );
  await sleep(200);
  await windowShot(dir, `${name}-dark`);
  await driver.executeScript(
    `document.documentElement.classList.remove('dark'); document.querySelector('[data-testid="app-root"]').classList.remove('dark');`,
  );
  await sleep(100);
}

// A fresh home and a session of the app that has finished its boot, for the
// tests of a describe block: `({ home, session } = await openApp())` before
// them, `closeApp({ home, session })` after. `data` is written as the data
// file first, `prepare(home)` readies anything else before the start; `env`
// may be a function of the home.
export async function openApp({ data, env = {}, binary, prepare } = {}) {
  const home = homeWith(data);
  await prepare?.(home);
  const session = await startReady(home, typeof env === 'function' ? env(home) : env, binary ? { binary } : {});
  return { home, session };
}

// A session on `home` whose page has started normally.
export async function startReady(home, extraEnv = {}, options = {}) {
  const session = await startSession(home, extraEnv, options);
  const mode = await appReady(session.driver);
  if (mode !== 'normal') throw new Error(`the app started in mode ${mode}`);
  return session;
}

// A fresh home whose data file holds `data`, when given.
export function homeWith(data) {
  const home = makeHome();
  if (data) writeData(home, data);
  return home;
}

// The data file of `home`, holding `data`.
export function writeData(home, data) {
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'storage-local.json'), JSON.stringify(data));
}

// Ends the session, then what was started beside it (child processes,
// objects holding one as `child`, stand-ins with close(); missing ones are
// passed over), and removes the home.
export async function closeApp({ home, session } = {}, ...beside) {
  await session?.close();
  for (const b of beside) {
    if (typeof b?.close === 'function') await b.close();
    else await stopChild(b?.child ?? b);
  }
  home?.remove();
}

// The account a few lists start with.
export const SEEDED = {
  id: 'seeded',
  name: 'octo@example.com',
  issuer: 'GitHub',
  secret: 'GEZDGNBVGY3TQOJQ',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000,
};

// Runs an async function body in the page with the test build's account
// modules as `m` and vault modules as `v`, and answers its result (or
// {failed, name} when it throws).
export const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.all([import('/test/accounts-probe.js'), import('/test/vault-probe.js')])
       .then(([m, v]) => (async (m, v, ...args) => { ${body} })(m, v, ...Array.from(arguments).slice(0, -1)))
       .then(done, (e) => done({ failed: String(e), name: e && e.name }));`,
    ...args,
  );

// The open-at-login offer that follows the first accounts of an install: a
// question from a stable folder, a notice from a transient one (a clone
// under /tmp). Waits for whichever comes and answers the question "Not Now",
// as a person would before going on.
export async function declineLoginOffer(driver, ms = 10000) {
  const outcome = await waitFor(
    () =>
      driver.executeScript(`
    const dialog = document.querySelector('[data-testid="dialog"]');
    if (dialog && dialog.textContent.includes('Open Velotide when you log in?')) return 'question';
    return [...document.querySelectorAll('[data-testid="toast"]')].some((t) => t.textContent.includes('temporary place')) ? 'notice' : null;`),
    ms,
    'the open-at-login offer',
  );
  if (outcome === 'question') {
    const [no] = await driver.findElements(By.xpath(`//*[@data-testid="dialog"]//button[normalize-space()='Not Now']`));
    await no.click();
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="dialog"]'))).length === 0,
      5000,
      'the question closed',
    );
  }
  return outcome;
}

export const css = (selector) => By.css(selector);
// The element `selector` names, once it is there.
export const find = (driver, selector, ms = 15000) => driver.wait(until.elementLocated(css(selector)), ms);

// Presses the open dialog's button labelled `label`.
export async function answerDialog(driver, label) {
  await find(driver, '[data-testid="dialog"]');
  const clicked = await driver.executeScript(
    `const b = [...document.querySelectorAll('[data-testid="dialog"] button')].find((x) => x.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    label,
  );
  assert.ok(clicked, `no dialog button ${label}`);
}

// The rows' ids and codes, read away from a period boundary.
export const readRows = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const take = () => {
      const ms = Date.now() % 1000;
      if (ms < 150 || ms > 700) return setTimeout(take, 50);
      done({ now: Date.now(), rows: [...document.querySelectorAll('[data-testid="account-row"]')].map((row) => ({
        id: row.dataset.accountId, code: row.querySelector('[data-testid="account-code"]')?.dataset.code ?? null })) });
    };
    take();`);

// The environment that has the test build trust the HTTPS stand-ins'
// certificate, written into `home`.
export function trustStandIns(home, standIn) {
  const cert = join(home.root, 'stand-in.pem');
  writeFileSync(cert, standIn.certPem);
  return { VELOTIDE_TEST_TLS_CERT: cert };
}

// The ids of the account rows, top to bottom.
export const rowIds = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => r.dataset.accountId)`,
  );

// The row's code, its text and the time they were read, inside one second and
// away from its edges.
export function readCode(driver, id) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const take = () => {
       const ms = Date.now() % 1000;
       if (ms < 150 || ms > 700) return setTimeout(take, 50);
       const row = document.querySelector('[data-account-id="' + arguments[0] + '"]');
       const code = row && row.querySelector('[data-testid="account-code"]');
       done({ now: Date.now(), code: code ? code.dataset.code : null, text: row ? row.textContent : '' });
     };
     take();`,
    id,
  );
}

// The first toast whose text matches, with its kind; what toasts did show is
// told when none matches in time.
export async function toastText(driver, pattern, ms = 20000) {
  const shown = [];
  const toast = await driver
    .wait(async () => {
      for (const t of await driver.findElements(By.css('[data-testid="toast"]'))) {
        const text = await t.getText();
        if (!shown.includes(text)) shown.push(text);
        if (pattern.test(text)) return t;
      }
      return null;
    }, ms)
    .catch(async () => {
      const dialog = await driver.executeScript(
        `return document.querySelector('[data-testid="dialog"]')?.textContent ?? null`,
      );
      throw new Error(`no toast matching ${pattern}; toasts seen: ${JSON.stringify(shown)}; dialog: ${dialog}`);
    });
  return { text: await toast.getText(), kind: await toast.getAttribute('data-kind') };
}

// How many elements match, counted in one script in the page: a find through
// WebDriver can fail with a stale element when one goes away while it runs.
export async function countOf(driver, selector) {
  return driver.executeScript('return document.querySelectorAll(arguments[0]).length', selector);
}
