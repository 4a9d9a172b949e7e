// Quick insert over the browsers Debian ships: Firefox ESR and Chromium
// showing a login page of a real-looking site from a loopback server. The
// shortcut opens the palette with that site's account first and Enter types
// its current code into the page's field, read back from the page. Firefox
// shows its pages over AT-SPI once the session's accessibility is on, which
// the palette offers to do; Chromium also needs --force-renderer-accessibility,
// and without it the palette falls back to the application's own choice.
// A missing browser fails these tests: nothing here is skipped.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  activeWindow,
  appReady,
  hideWindow,
  startChild,
  themeShots,
  startOpenbox,
  startSession,
  stopChild,
  codesSince,
  waitFor,
  windows,
  xdotool,
  homeWith,
} from './harness.mjs';

const run = promisify(execFile);
const SHOTS = process.env.VELOTIDE_SHOTS ?? '';

const GITHUB = {
  id: 'acct-github',
  issuer: 'GitHub',
  name: 'octo@example.com',
  secret: 'GEZDGNBVGY3TQOJQ',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000,
};
const GOOGLE = { ...GITHUB, id: 'acct-google', issuer: 'Google', name: 'ana@example.com', secret: 'JBSWY3DPEHPK3PXP' };
const HOSTS = ['github.com', 'accounts.google.com'];

// Pages with neutral titles, so that only the address tells the site. The
// field reports what it holds, numbered: the reports may overtake each other.
const PAGES = {
  '/login': 'Sign in',
  '/welcome': 'Welcome',
  '/framed': 'Framed',
  '/held': 'Held',
};
// "/framed" holds another site's page in an iframe; "/held" is answered only
// when the test releases it (a tab still loading).
const page = (title, port) => `<!doctype html><meta charset="utf-8"><title>${title}</title>
<body>${title === 'Framed' ? `<iframe src="https://accounts.google.com:${port}/welcome"></iframe>` : ''}<form onsubmit="return false"><input id="otp" autocomplete="one-time-code" autofocus></form>
<script>
  const field = document.getElementById('otp');
  let n = 0;
  field.addEventListener('input', () => fetch('/typed', { method: 'POST', body: JSON.stringify([Date.now(), ++n, field.value]) }));
</script>`;

// A throwaway CA and a certificate of the mapped host names signed by it: the
// browsers are given the CA through their own certificate stores.
function makeCertificates(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  ssl(
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-days',
    '1',
    '-subj',
    '/CN=Velotide test CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
  );
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=github.com', '-keyout', 'site.key', '-out', 'site.csr');
  writeFileSync(
    join(dir, 'site.ext'),
    `subjectAltName=${HOSTS.map((h) => `DNS:${h}`).join(',')}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`,
  );
  ssl(
    'x509',
    '-req',
    '-in',
    'site.csr',
    '-CA',
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-CAcreateserial',
    '-days',
    '1',
    '-extfile',
    'site.ext',
    '-out',
    'site.pem',
  );
  return {
    ca: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'site.key')),
    cert: readFileSync(join(dir, 'site.pem')),
  };
}

async function siteServer(certs) {
  const typed = new Map();
  const seen = new Map();
  const held = [];
  const server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    const path = new URL(req.url, 'https://x').pathname;
    if (req.method === 'POST' && path === '/typed') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        // The newest report of the newest page.
        const [time, n, value] = JSON.parse(body);
        const last = seen.get(host);
        if (!last || time > last[0] || (time === last[0] && n > last[1])) {
          seen.set(host, [time, n]);
          typed.set(host, value);
        }
        res.end();
      });
      return;
    }
    if (PAGES[path]) {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      const answer = () => res.end(page(PAGES[path], server.address().port));
      if (path === '/held') {
        // Asked for anew each time, never from a cache.
        res.setHeader('cache-control', 'no-store');
        held.push({ url: `https://${host}:${server.address().port}${req.url}`, answer });
      } else {
        answer();
      }
      return;
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const release = () => held.splice(0).forEach((h) => h.answer());
  return {
    port: server.address().port,
    typed,
    held,
    release,
    close: () => {
      release();
      return new Promise((r) => server.close(r));
    },
  };
}

// The session's accessibility switch on the accessibility bus.
async function accessibilityBus(on) {
  const args = ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method'];
  if (on === undefined) {
    const { stdout } = await run('gdbus', [
      ...args,
      'org.freedesktop.DBus.Properties.Get',
      'org.a11y.Status',
      'IsEnabled',
    ]);
    return stdout.includes('true');
  }
  await run('gdbus', [...args, 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', `<${on}>`]);
  return on;
}

function installed(command) {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The visible window of a process whose title starts with `title`.
async function browserWindow(pid, title, ms = 60000) {
  return waitFor(
    async () => {
      try {
        const { stdout } = await run('xdotool', [
          'search',
          '--onlyvisible',
          '--pid',
          String(pid),
          '--name',
          `^${title}`,
        ]);
        return stdout.trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    },
    ms,
    `the browser window "${title}"`,
  );
}

// A fresh Firefox profile that trusts the CA and resolves every name to
// loopback; the first-start pages are turned off as a returning user has them.
function firefoxProfile(home, certs, name) {
  const dir = join(home.root, name);
  mkdirSync(dir, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${dir}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${dir}`, '-t', 'C,,', '-n', 'velotide-test-ca', '-i', certs.ca]);
  writeFileSync(
    join(dir, 'user.js'),
    [
      'user_pref("network.dns.forceResolve", "127.0.0.1");',
      'user_pref("browser.aboutwelcome.enabled", false);',
      'user_pref("browser.startup.homepage_override.mstone", "ignore");',
      'user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);',
      'user_pref("browser.shell.checkDefaultBrowser", false);',
      'user_pref("browser.tabs.warnOnClose", false);',
      '',
    ].join('\n'),
  );
  return dir;
}

// Started again with the same profile, it hands its addresses to the
// running one, as a link opened from another application does.
function startFirefox(home, profile, urls) {
  return startChild('firefox-esr', ['--profile', profile, ...urls], home.env);
}

// Chromium's user store of certificates is $HOME/.pki/nssdb.
function trustForChromium(home, certs) {
  const db = join(home.root, '.pki', 'nssdb');
  mkdirSync(db, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${db}`, '-t', 'C,,', '-n', 'velotide-test-ca', '-i', certs.ca]);
}

// A profile folder that has been started before (no first-run pages).
// --no-sandbox: as root Chromium refuses to start without it;
// --password-store=basic: the setup's keyring would ask for a new password;
// --host-resolver-rules: the test's mapping of the sites to loopback.
function startChromium(home, name, urls, extra = []) {
  const dir = join(home.root, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'First Run'), '');
  const rules = HOSTS.map((h) => `MAP ${h} 127.0.0.1`).join(', ');
  return startChild(
    'chromium',
    [
      '--no-sandbox',
      '--password-store=basic',
      `--user-data-dir=${dir}`,
      `--host-resolver-rules=${rules}`,
      ...extra,
      ...urls,
    ],
    home.env,
  );
}

describe('quick insert over real browsers', () => {
  let home;
  let wm;
  let session;
  let certs;
  let server;
  let wasOn;

  const hostEvents = (name) =>
    session.driver.executeScript(
      'return window.__events.filter((e) => e.name === arguments[0]).map((e) => e.payload)',
      name,
    );
  // When the page had the first event of that name, in ms of its clock.
  const eventTime = (name) =>
    session.driver.executeScript('return window.__events.find((e) => e.name === arguments[0])?.t ?? null', name);

  // The palette over `win` of `browser`: its "palette-open" target and its
  // "site" answer, once the account rows are drawn.
  async function openPalette(browser, win) {
    const { driver } = session;
    await hideWindow(driver);
    await xdotool('windowactivate', '--sync', win);
    await waitFor(async () => (await activeWindow()) === win, 10000, 'the browser in front');
    await driver.executeScript('window.__events.length = 0');
    await xdotool('key', 'super+shift+2');
    const [target] = await waitFor(
      async () => {
        const e = await hostEvents('palette-open');
        return e.length ? e : null;
      },
      10000,
      'palette-open',
    );
    assert.equal(target.pid, browser.pid);
    const [site] = await waitFor(
      async () => {
        const e = await hostEvents('site');
        return e.length ? e : null;
      },
      20000,
      'site',
    );
    const ours = await waitFor(async () => (await windows({ visible: true }))[0], 10000, 'the palette window');
    await waitFor(async () => (await activeWindow()) === ours, 10000, 'the palette active');
    await waitFor(async () => (await firstRow()) !== null, 10000, 'the account rows');
    const lookup = (await eventTime('site')) - (await eventTime('palette-open'));
    return { target, site, lookup };
  }

  async function closePalette() {
    await xdotool('key', 'Escape');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
  }

  // The tab look-up's time, from "palette-open" to "site" as the page has
  // them: the median of 20 openings, each reading `url`.
  async function lookupMedian(name, browser, win, url) {
    const started = Date.now();
    const times = [];
    for (let i = 0; i < 20; i++) {
      const { site, lookup } = await openPalette(browser, win);
      assert.equal(site.url, url, `opening ${i + 1}`);
      times.push(lookup);
      await closePalette();
    }
    times.sort((a, b) => a - b);
    const median = (times[9] + times[10]) / 2;
    console.log(
      `${name}: tab look-up median ${median.toFixed(0)} ms over 20 openings (${times[0].toFixed(0)}-${times[19].toFixed(0)} ms); ${((Date.now() - started) / 1000).toFixed(1)} s`,
    );
  }

  const firstRow = () =>
    session.driver.executeScript(
      'return document.querySelector("[data-testid=palette] [data-account-id]")?.getAttribute("data-account-id") ?? null',
    );
  const selectedRow = () =>
    session.driver.executeScript(
      'return document.querySelector("[data-testid=palette] [data-selected=true] [data-account-id]")?.getAttribute("data-account-id") ?? null',
    );
  const rowIds = () =>
    session.driver.executeScript(
      'return [...document.querySelectorAll("[data-testid=palette] [data-account-id]")].map((e) => e.getAttribute("data-account-id")).join(",")',
    );
  const notice = () =>
    session.driver.executeScript('return document.querySelector("[data-testid=palette-sites-off]") !== null');

  // Enter types the code of the first row into the page of `host`.
  async function enterTypes(host, account) {
    server.typed.delete(host);
    const start = Math.floor(Date.now() / 1000);
    const before = await rowIds();
    // What Enter picks: the selected row.
    await waitFor(async () => (await selectedRow()) === account.id, 5000, `${account.issuer} selected`);
    await xdotool('key', 'Return');
    await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
    await waitFor(() => server.typed.get(host)?.length === 6, 15000, `the code typed into ${host}`).catch(async (e) => {
      const result = await session.driver.executeScript('return window.__lastInsert ?? null').catch(() => null);
      throw new Error(
        `${e.message}: the field holds ${JSON.stringify(server.typed.get(host))}, active ${await activeWindow()}, ${result}`,
      );
    });
    const expected = codesSince(account.secret, start);
    if (!expected.has(server.typed.get(host))) {
      const events = await session.driver.executeScript('return JSON.stringify(window.__events)').catch(() => null);
      assert.fail(
        `typed ${server.typed.get(host)}, expected one of ${[...expected]}; rows before Enter ${before}, events ${events}`,
      );
    }
    // Emptied for the next code: the page's field keeps the focus.
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => server.typed.get(host) === '', 10000, 'the field emptied');
  }

  before(async () => {
    for (const browser of ['firefox-esr', 'chromium', 'certutil'])
      assert.ok(installed(browser), `${browser} is not installed (scripts/setup installs it)`);
    // Both browsers were last used on Google: the choice they fall back to.
    const used = { accounts: { [GOOGLE.id]: { n: 3, t: Date.now() } }, titles: {} };
    home = homeWith({
      velotide_accounts: [GOOGLE, GITHUB],
      velotide_accounts_rev: 1,
      desktop_app_usage: { 'firefox-esr': used, chromium: used },
    });
    certs = makeCertificates(home.root);
    trustForChromium(home, certs);
    server = await siteServer(certs);
    wasOn = await accessibilityBus();
    await accessibilityBus(false);
    wm = await startOpenbox();
    session = await startSession(home);
    assert.equal(await appReady(session.driver), 'normal');
    await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__events = [];
      Promise.all(['palette-open', 'site'].map((n) => window.__velotide_ipc.listen(n, (e) => window.__events.push({ name: n, payload: e.payload, t: performance.now() }))))
        .then(() => done());`);
  });

  after(async () => {
    await session?.close();
    await server?.close();
    await stopChild(wm);
    if (wasOn !== undefined) await accessibilityBus(wasOn).catch(() => null);
    home?.remove();
  });

  describe('Firefox ESR', () => {
    let firefox;
    let win;
    let url;

    before(async () => {
      url = `https://github.com:${server.port}/login`;
      firefox = startFirefox(home, firefoxProfile(home, certs, 'firefox'), [url]);
      win = await browserWindow(firefox.pid, 'Sign in');
    });

    after(async () => {
      await stopChild(firefox);
    });

    it("with the session's accessibility off: the app's own choice, and the palette offers to turn it on", async () => {
      const { target, site } = await openPalette(firefox, win);
      assert.equal(target.bundleId, 'firefox-esr');
      assert.deepEqual(site, { pid: firefox.pid, url: null, accessibility: false });
      await waitFor(notice, 5000, 'the notice');
      assert.equal(await firstRow(), GOOGLE.id);
      if (!SHOTS) return;
      await themeShots(session.driver, SHOTS, 'palette-sites-off-en');
      // German: the language is read when the palette opens.
      const language = (value) =>
        session.driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
        (arguments[0] ? chrome.storage.local.set({ language: arguments[0] }) : chrome.storage.local.remove('language')).then(() => done());`,
          value,
        );
      await language('de');
      await xdotool('key', 'Escape');
      await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
      await openPalette(firefox, win);
      await waitFor(notice, 5000, 'the notice');
      await themeShots(session.driver, SHOTS, 'palette-sites-off-de');
      await language(null);
      await xdotool('key', 'Escape');
      await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
      await openPalette(firefox, win);
      await waitFor(notice, 5000, 'the notice');
    });

    it('"Turn on" switches it on; the open palette gets the site\'s account first and Enter types its code into the page', async () => {
      const { driver } = session;
      await driver.executeScript('window.__events.length = 0');
      const clicked = Date.now();
      await driver.findElement(By.css('[data-testid="palette-sites-off"] button')).click();
      const [answer] = await waitFor(
        async () => {
          const e = await hostEvents('site');
          return e.length ? e : null;
        },
        20000,
        'the look-up once accessibility is on',
      );
      console.log(`Firefox: site read ${Date.now() - clicked} ms after "Turn on"`);
      assert.equal(await accessibilityBus(), true);
      // Read while the palette stayed open: no other opening.
      assert.deepEqual(answer, { pid: firefox.pid, url });
      assert.equal((await windows({ visible: true })).length, 1, 'the palette still open');
      assert.equal((await hostEvents('palette-open')).length, 0);
      // The browser was told of a focus change, and the focus stayed here.
      assert.equal(await activeWindow(), (await windows({ visible: true }))[0]);
      await waitFor(async () => !(await notice()), 5000, 'the notice gone');
      await waitFor(async () => (await firstRow()) === GITHUB.id, 5000, 'GitHub first');
      assert.equal(await notice(), false);
      await enterTypes('github.com', GITHUB);
      assert.equal(await activeWindow(), win);
    });

    it('opened again, the site is read at once', async () => {
      const { site } = await openPalette(firefox, win);
      assert.deepEqual(site, { pid: firefox.pid, url });
      await waitFor(async () => (await firstRow()) === GITHUB.id, 5000, 'GitHub first');
      assert.equal(await notice(), false);
      await enterTypes('github.com', GITHUB);
    });

    it("the tab look-up's time", async () => {
      await lookupMedian('Firefox', firefox, win, url);
    });
  });

  describe('Chromium', () => {
    let chromium;
    let forced;

    after(async () => {
      await stopChild(chromium);
    });

    before(async () => {
      // Chromium reads the switch when it starts.
      await accessibilityBus(true);
    });

    it("started as a user starts it, its pages stay unread: the app's own choice, never another site's", async () => {
      chromium = startChromium(home, 'chromium-plain', [`https://github.com:${server.port}/login`]);
      const win = await browserWindow(chromium.pid, 'Sign in');
      const { target, site } = await openPalette(chromium, win);
      assert.equal(target.bundleId, 'chromium');
      assert.deepEqual(site, { pid: chromium.pid, url: null, accessibility: true });
      assert.equal(await firstRow(), GOOGLE.id);
      assert.equal(await notice(), false, 'accessibility is on: nothing more the palette can switch');
      await xdotool('key', 'Escape');
      await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
      await stopChild(chromium);
    });

    it("with --force-renderer-accessibility: the site's account first, and Enter types its code into the page", async () => {
      const url = `https://github.com:${server.port}/login`;
      chromium = startChromium(home, 'chromium', [url], ['--force-renderer-accessibility']);
      const win = await browserWindow(chromium.pid, 'Sign in');
      forced = { win, url };
      // The page's tree is built after the window shows.
      const { site } = await waitFor(
        async () => {
          const opened = await openPalette(chromium, win);
          if (opened.site.url) return opened;
          await xdotool('key', 'Escape');
          await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
          return null;
        },
        30000,
        'the site read from Chromium',
      );
      assert.deepEqual(site, { pid: chromium.pid, url });
      await waitFor(async () => (await firstRow()) === GITHUB.id, 5000, 'GitHub first');
      await enterTypes('github.com', GITHUB);
    });

    it("the tab look-up's time", async () => {
      await lookupMedian('Chromium', chromium, forced.win, forced.url);
    });
  });

  // The front window of two, the browser's own pages, a private window and
  // another site in an iframe: the front page's site or none, never another's.
  const EDGES = [
    {
      name: 'Firefox ESR',
      start: (urls) => startFirefox(home, firefoxProfile(home, certs, 'firefox-edges'), urls),
      // Its own shortcut for an empty window; a link from another
      // application for a page (keys typed into a new window's bar under
      // load may reach it before the bar takes them).
      newWindow: {
        keys: 'ctrl+n',
        open: (url) => startFirefox(home, join(home.root, 'firefox-edges'), ['--new-window', url]),
      },
      privateWindow: { open: (url) => startFirefox(home, join(home.root, 'firefox-edges'), ['--private-window', url]) },
    },
    {
      name: 'Chromium',
      start: (urls) => startChromium(home, 'chromium-edges', urls, ['--force-renderer-accessibility']),
      // A link from another application: the running Chromium opens it.
      newWindow: { keys: 'ctrl+n', open: (url) => startChromium(home, 'chromium-edges', ['--new-window', url]) },
      privateWindow: { open: (url) => startChromium(home, 'chromium-edges', ['--incognito', url]) },
    },
  ];

  for (const edge of EDGES) {
    describe(`${edge.name}: edge cases`, () => {
      let browser;
      let first;
      const login = () => `https://github.com:${server.port}/login`;

      // The site the palette reads over `win`, once the browser's tree is
      // there (a page's tree may come after its window).
      async function siteOver(win, expected) {
        let last;
        try {
          return await waitFor(
            async () => {
              const { site } = await openPalette(browser, win);
              last = site;
              if (site.url === expected) return site;
              await xdotool('key', 'Escape');
              await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the palette hidden');
              return null;
            },
            30000,
            `the site ${expected}`,
          );
        } catch (error) {
          assert.fail(`${error.message}; last answer ${JSON.stringify(last)}`);
        }
      }

      // A new window from the browser's own shortcut; `url` typed into its
      // address bar when given.
      async function openWindow(how, title, url) {
        const before = new Set(await browserWindows());
        const named = async (prefix) => {
          for (const w of await browserWindows()) {
            if (before.has(w)) continue;
            try {
              if ((await run('xdotool', ['getwindowname', w])).stdout.startsWith(prefix)) return w;
            } catch {
              // gone meanwhile
            }
          }
          return null;
        };
        await xdotool('windowactivate', '--sync', first);
        if (url && how.open) {
          await how.open(url).exited;
          const win = await waitFor(() => named(title), 30000, `the window "${title}"`);
          // A window opened from outside may stay behind (focus stealing).
          await xdotool('windowactivate', '--sync', win);
          await waitFor(async () => (await activeWindow()) === win, 10000, 'the new window in front');
          return win;
        }
        await xdotool('key', how.keys);
        const win = await waitFor(() => named(''), 30000, 'a new window');
        await waitFor(async () => (await activeWindow()) === win, 10000, 'the new window in front');
        const titled = async () => (await run('xdotool', ['getwindowname', win])).stdout.startsWith(title);
        if (url) {
          // Typed into the address bar; keys typed before the bar takes them
          // are lost, so the address is typed again, into the bar taken
          // afresh, until the page comes.
          await waitFor(
            async () => {
              await xdotool('key', 'ctrl+l');
              await xdotool('type', '--delay', '20', url);
              await xdotool('key', 'Return');
              return waitFor(titled, 8000, `the window "${title}"`).catch(() => false);
            },
            40000,
            `the window "${title}"`,
          );
        }
        await waitFor(titled, 30000, `the window "${title}"`);
        return win;
      }

      async function browserWindows() {
        try {
          const { stdout } = await run('xdotool', [
            'search',
            '--onlyvisible',
            '--pid',
            String(browser.pid),
            '--name',
            '.',
          ]);
          return stdout.trim().split('\n').filter(Boolean);
        } catch {
          return [];
        }
      }

      before(async () => {
        // Chromium reads the switch when it starts.
        await accessibilityBus(true);
        browser = edge.start([login()]);
        first = await browserWindow(browser.pid, 'Sign in');
        await siteOver(first, login());
        await closePalette();
      });

      after(async () => {
        await stopChild(browser);
      });

      it("the browser's own new-tab page in front: no site, the app's own choice", async () => {
        const win = await openWindow(edge.newWindow, '');
        const { site } = await openPalette(browser, win);
        assert.equal(site.url, null);
        assert.equal(await firstRow(), GOOGLE.id);
        await closePalette();
        await xdotool('key', 'ctrl+w');
      });

      it("two windows: the front one's site wins", async () => {
        const url = `https://accounts.google.com:${server.port}/welcome`;
        const win = await openWindow(edge.newWindow, 'Welcome', url);
        await siteOver(win, url);
        await waitFor(async () => (await firstRow()) === GOOGLE.id, 5000, 'Google first');
        await closePalette();
        await siteOver(first, login());
        await waitFor(async () => (await firstRow()) === GITHUB.id, 5000, 'GitHub first');
        await closePalette();
        await siteOver(win, url);
        await closePalette();
      });

      it("a page with another site in an iframe: the page's site", async () => {
        const url = `https://github.com:${server.port}/framed`;
        const win = await openWindow(edge.newWindow, 'Framed', url);
        await siteOver(win, url);
        await waitFor(async () => (await firstRow()) === GITHUB.id, 5000, 'GitHub first');
        await closePalette();
      });

      it('a private window: its own site, or none', async () => {
        const url = login();
        const win = await openWindow(edge.privateWindow, 'Sign in', url);
        const { site } = await openPalette(browser, win);
        assert.ok(site.url === url || site.url === null, `site ${site.url}`);
        const expected = site.url ? GITHUB.id : GOOGLE.id;
        await waitFor(async () => (await firstRow()) === expected, 5000, `${expected} first`);
        console.log(`${edge.name}, private window: ${site.url ?? 'no site'}`);
        await closePalette();
      });

      // Another site's page asked for and not yet answered: the address is in
      // the bar and the tab shows loading, over the previous page or a new
      // tab's. Last: the front window is left on that site.
      const LOADING = [
        { name: 'in a new window', window: async () => openWindow(edge.newWindow, '') },
        { name: 'over the page still shown', window: async () => first },
      ];
      for (const [i, loading] of LOADING.entries()) {
        it(`a tab not yet loaded, ${loading.name}: the loading site's or none, never the page shown`, async () => {
          const url = `https://accounts.google.com:${server.port}/held?${i}`;
          const win = await loading.window();
          // Typed into the bar again while the browser has not asked for it
          // (keys typed before a new window takes them are lost).
          await waitFor(
            async () => {
              await xdotool('windowactivate', '--sync', win);
              await waitFor(async () => (await activeWindow()) === win, 10000, 'the window in front');
              await xdotool('key', 'ctrl+l');
              await xdotool('type', '--delay', '20', url);
              await xdotool('key', 'Return');
              return waitFor(() => server.held.some((h) => h.url === url), 5000, 'the page asked for').catch(
                () => false,
              );
            },
            30000,
            'the page asked for',
          );
          const { site } = await openPalette(browser, win);
          assert.ok(site.url === null || site.url === url, `site ${site.url}`);
          await waitFor(async () => (await firstRow()) === GOOGLE.id, 5000, 'Google first');
          console.log(`${edge.name}, a tab not yet loaded ${loading.name}: ${site.url ?? 'no site'}`);
          await closePalette();
          // Once answered, its own site.
          server.release();
          await siteOver(win, url);
          await waitFor(async () => (await firstRow()) === GOOGLE.id, 5000, 'Google first');
          await closePalette();
        });
      }
    });
  }
});
