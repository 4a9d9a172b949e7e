// Drives the real binary: plain processes, or through WebKitWebDriver.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

const run = promisify(execFile);

export const BIN = process.env.VELOTIDE_BIN;
if (!BIN) throw new Error('VELOTIDE_BIN must name the test build of the app');
export const BUNDLE_ID = process.env.VELOTIDE_BUNDLE_ID ?? 'app.velotide.desktop';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A private home: data, state, cache and config folders of its own.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'velotide-e2e-'));
  const dirs = { root, data: join(root, 'data'), state: join(root, 'state'), cache: join(root, 'cache'), config: join(root, 'config') };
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

// Starts WebKitWebDriver and a session whose browser is the app (the test
// build, or another copy of it given as `binary`).
export async function startSession(home, extraEnv = {}, { binary = BIN } = {}) {
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...home.env, VELOTIDE_AUTOMATION: '1', ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProc.output = '';
  driverProc.stdout.on('data', (d) => (driverProc.output += d));
  driverProc.stderr.on('data', (d) => (driverProc.output += d));
  await waitFor(async () => {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      return r.ok;
    } catch {
      return false;
    }
  }, 15000, 'WebKitWebDriver');
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'velotide',
      'webkitgtk:browserOptions': { binary, args: [] },
    })
    .build();
  const close = async () => {
    try {
      await withTimeout(driver.quit(), 10000, 'session end');
    } catch {
      /* the app may already be gone */
    }
    driverProc.kill('SIGTERM');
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
  const v = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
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
  const { stdout: xwd } = await run('xwd', ['-silent', '-id', String(win)], { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  const u32 = (o) => xwd.readUInt32BE(o);
  const [headerSize, width, height, byteOrder, bpp, bytesPerLine, ncolors] = [u32(0), u32(16), u32(20), u32(28), u32(44), u32(48), u32(76)];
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
  await waitFor(async () => {
    try {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return /window id/.test(stdout);
    } catch {
      return false;
    }
  }, 10000, 'openbox');
  return wm;
}

// The window the window manager reports active.
export async function activeWindow() {
  const { stdout } = await run('xdotool', ['getactivewindow']);
  return stdout.trim();
}

export { totp } from './otp.mjs';

// The desktop entry that names the type sink's application id.
export function writeSinkDesktopEntry(home) {
  mkdirSync(join(home.data, 'applications'), { recursive: true });
  writeFileSync(join(home.data, 'applications', 'app.velotide.test.sink.desktop'),
    '[Desktop Entry]\nType=Application\nName=Velotide Type Sink\nExec=true\n');
}

// The small application with one text field (tests/tools/type_sink); typed()
// reads what its field holds.
export async function startTypeSink(home) {
  const file = join(home.root, 'sink.txt');
  const child = startChild(process.env.VELOTIDE_TYPE_SINK, [file], home.env);
  await waitFor(() => child.output.includes('ready'), 10000, 'the sink');
  const win = await waitFor(async () => {
    try {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Type Sink$']);
      return stdout.trim().split('\n')[0];
    } catch {
      return null;
    }
  }, 10000, 'the sink window');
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
