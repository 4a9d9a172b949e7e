import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import {
  existsSync,
  linkSync,
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { makeRelease, makeSigningKey, startUpdateHost } from '../stand-ins/update-feed.mjs';
import {
  BIN,
  appReady,
  closeButton,
  freePort,
  hideWindow,
  makeHome,
  sleep,
  startSession,
  trayClient,
  trustStandIns,
  waitFor,
  windowPid,
  windows,
  xdotool,
} from './harness.mjs';

const run = promisify(execFile);
const FEED = '/desktop/latest.json';
const CHECK = 'Check for Updates…';
const OFFER = {
  title: 'A new version of Velotide is available',
  message: 'Version 1.0.1 is ready to install. Your codes stay as they are.',
  buttons: ['Install and Restart', 'Later'],
};
// The page's English texts, sent to the host as the dialog labels.
const FAILED = 'Could not update Velotide.';
const NOT_STARTED = 'The new version could not start, so Velotide went back to the version you had.';
const MANUAL = 'Version 1.0.1 is available, but this copy of Velotide cannot update itself.';

// Gone, or ended and not yet reaped by its parent.
const ended = (pid) => {
  try {
    return /^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
};

describe('updates from a signed feed', () => {
  let host;
  let key;
  let otherKey;
  const apps = [];

  before(async () => {
    host = await startUpdateHost();
    key = makeSigningKey();
    otherKey = makeSigningKey();
  });

  after(async () => {
    for (const app of apps) await app.stop();
    await host?.close();
    key?.remove();
    otherKey?.remove();
  });

  // The app run from an install folder of its own (or from the build
  // folder) in a fresh home, its update feed on the stand-in, its alerts recorded.
  async function startApp({ origin = host.origin, firstCheckMs = 3_600_000, fromBuild = false } = {}) {
    while (apps.length) await apps.pop().stop();
    const home = makeHome();
    const folder = fromBuild ? join(BIN, '..') : join(home.root, '.local', 'lib', 'velotide', 'velotide');
    const program = fromBuild ? BIN : join(folder, 'velotide');
    if (!fromBuild) {
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'velotide.install'), 'Velotide\n');
      try {
        linkSync(BIN, program);
      } catch {
        copyFileSync(BIN, program);
      }
    }
    const alertLog = join(home.root, 'alerts.jsonl');
    const marker = join(home.root, 'new-version-started.txt');
    const session = await startSession(
      home,
      {
        ...trustStandIns(home, host),
        VELOTIDE_TEST_UPDATE_ORIGIN: origin,
        VELOTIDE_TEST_UPDATE_PUBKEY: key.setting,
        VELOTIDE_TEST_UPDATE_FIRST_CHECK_MS: String(firstCheckMs),
        VELOTIDE_TEST_ALERT_LOG: alertLog,
        // Read by the release's stand-in program only.
        UPDATE_TEST_MARKER: marker,
        UPDATE_TEST_NEXT_BIN: BIN,
      },
      { binary: program },
    );
    await appReady(session.driver);
    const main = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    const pid = await windowPid(main);
    const app = {
      home,
      folder,
      program,
      pid,
      main,
      marker,
      session,
      // The processes of new versions it started.
      others: [],
      alerts: () =>
        existsSync(alertLog)
          ? readFileSync(alertLog, 'utf8')
              .split('\n')
              .filter(Boolean)
              .map((l) => JSON.parse(l))
          : [],
      log: () => (existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : ''),
      updateLines: () =>
        app
          .log()
          .split('\n')
          .filter((l) => /(update|installing)/.test(l))
          .map((l) => l.replace(/^\d+ /, '')),
      // The dialog window of the n-th alert (1-based), once it shows.
      async dialog(n) {
        await waitFor(async () => app.alerts().length >= n, 20000, `alert ${n}`);
        return waitFor(
          async () => (await windows({ pid, visible: true })).find((w) => w !== main),
          10000,
          `dialog ${n}`,
        );
      },
      async noDialog() {
        return (await windows({ pid, visible: true })).filter((w) => w !== main).length === 0;
      },
      async stop() {
        await session.close();
        for (const p of [pid, ...app.others]) {
          try {
            process.kill(p, 'SIGTERM');
          } catch {
            // already gone
          }
        }
        home.remove();
      },
    };
    apps.push(app);
    return app;
  }

  // Closing the dialog answers its last button: "Later", or the only "OK".
  const dismiss = async (dialog) => {
    await closeButton(dialog);
    await waitFor(async () => !(await windows({ visible: true })).includes(dialog), 5000, 'the dialog closed');
  };
  // Enter on the dialog presses its default, first button.
  const accept = async (dialog) => {
    await xdotool('windowfocus', '--sync', dialog);
    await xdotool('key', 'Return');
    await waitFor(async () => !(await windows({ visible: true })).includes(dialog), 5000, 'the dialog answered');
  };

  const folderState = (folder) =>
    readdirSync(folder)
      .sort()
      .map((n) => `${n}:${statSync(join(folder, n)).ino}`);

  function goodRelease() {
    const archive = makeRelease({
      velotide: {
        mode: 0o755,
        text:
          '#!/bin/sh\n' +
          'echo $$ > "$UPDATE_TEST_MARKER.pid"\n' +
          // Listed by a child, so that no redirection of this shell shows.
          'sh -c \'ls -l /proc/$1/fd > "$2.part" && mv "$2.part" "$2"\' sh $$ "$UPDATE_TEST_MARKER"\n' +
          'exec "$UPDATE_TEST_NEXT_BIN"\n',
      },
      'velotide-tab-url': { text: 'helper', mode: 0o755 },
      'velotide.install': { text: 'Velotide\n' },
    });
    return { archive, signature: key.sign(archive, 'timestamp:1\tfile:velotide.tar.gz\tversion:1.0.1') };
  }

  it('the running version: "up to date" only when asked', async () => {
    const { archive, signature } = goodRelease();
    host.file('/same.tar.gz', archive);
    host.feed('1.0.0', `${host.origin}/same.tar.gz`, signature);
    const before = host.requests(FEED);
    const app = await startApp({ firstCheckMs: 300 });
    await waitFor(() => host.requests(FEED) > before, 10000, 'the daily check');
    await sleep(1000);
    assert.deepEqual(app.alerts(), [], 'the daily check shows nothing');
    assert.ok(await app.noDialog());
    await trayClient(app.pid, 'click', CHECK);
    const dialog = await app.dialog(1);
    assert.deepEqual(app.alerts()[0], { title: 'Velotide is up to date.', message: '', buttons: ['OK'] });
    await dismiss(dialog);
    assert.deepEqual(app.updateLines(), []);
    assert.equal(host.requests('/same.tar.gz'), 0);
  });

  it('an unreachable feed: the failure alert only when asked, a log line always', async () => {
    const app = await startApp({ origin: `https://127.0.0.1:${await freePort()}`, firstCheckMs: 300 });
    await waitFor(() => app.updateLines().length === 1, 15000, 'the daily check logged');
    assert.match(app.updateLines()[0], /^update check failed: the update feed failed: .+/);
    await sleep(500);
    assert.deepEqual(app.alerts(), []);
    await trayClient(app.pid, 'click', CHECK);
    const dialog = await app.dialog(1);
    const [shown] = app.alerts();
    assert.equal(shown.title, FAILED);
    // What to do, not the transport's words; those stay in the log.
    assert.equal(
      shown.message,
      'Velotide could not reach its update server. Check the internet connection, then try again.',
    );
    assert.deepEqual(shown.buttons, ['OK']);
    await dismiss(dialog);
    assert.equal(app.updateLines().length, 2);
    assert.match(app.updateLines()[1], /^update check failed: the update feed failed: .+/);
  });

  it('1.0.1 offered: both checks name it, "Later" changes nothing', async () => {
    const { archive, signature } = goodRelease();
    host.file('/later.tar.gz', archive);
    host.feed('1.0.1', `${host.origin}/later.tar.gz`, signature);
    const app = await startApp({ firstCheckMs: 300 });
    const before = folderState(app.folder);
    let dialog = await app.dialog(1);
    assert.deepEqual(app.alerts()[0], OFFER, 'the daily check offers it');
    await dismiss(dialog);
    await trayClient(app.pid, 'click', CHECK);
    dialog = await app.dialog(2);
    assert.deepEqual(app.alerts()[1], OFFER);
    await dismiss(dialog);
    await sleep(500);
    assert.equal(app.alerts().length, 2);
    assert.equal(host.requests('/later.tar.gz'), 0, 'nothing downloaded');
    assert.deepEqual(folderState(app.folder), before);
    assert.deepEqual(app.updateLines(), []);
  });

  it('a bad signature, a tampered archive, an http address, a redirect to http and a 404 leave the folder as it was', async () => {
    const { archive, signature } = goodRelease();
    const plain = `http://127.0.0.1:${new URL(host.origin).port}`;
    host.file('/good.tar.gz', archive);
    host.file('/tampered.tar.gz', Buffer.concat([archive, Buffer.from([0])]));
    host.redirect('/to-http.tar.gz', `${plain}/good.tar.gz`);
    const cases = [
      [
        'bad signature',
        `${host.origin}/good.tar.gz`,
        otherKey.sign(archive, 'version:1.0.1'),
        /^the signature was made with another key \(/,
      ],
      [
        'tampered archive',
        `${host.origin}/tampered.tar.gz`,
        signature,
        /^the signature does not match the release archive$/,
      ],
      ['http address', `${plain}/good.tar.gz`, signature, /^the download address is not secure: http:\/\//],
      ['redirect to http', `${host.origin}/to-http.tar.gz`, signature, /^the download failed: .*http/i],
      ['404', `${host.origin}/missing.tar.gz`, signature, /^the download failed with status 404$/],
    ];
    const app = await startApp();
    const before = folderState(app.folder);
    let n = 0;
    for (const [name, url, sig, error] of cases) {
      host.feed('1.0.1', url, sig);
      const lines = app.updateLines().length;
      await trayClient(app.pid, 'click', CHECK);
      await accept(await app.dialog(++n));
      const failure = await app.dialog(++n);
      const shown = app.alerts()[n - 1];
      assert.equal(shown.title, FAILED, name);
      assert.deepEqual(shown.buttons, ['OK'], name);
      await dismiss(failure);
      const [installing, failed] = app.updateLines().slice(lines);
      assert.equal(installing, 'installing update 1.0.1', name);
      const raw = failed.replace(/^update failed: /, '');
      assert.match(raw, error, name);
      // The alert shows the same error as a sentence.
      assert.equal(shown.message, `${raw[0].toUpperCase()}${raw.slice(1)}${raw.endsWith('.') ? '' : '.'}`, name);
      assert.deepEqual(folderState(app.folder), before, `${name}: the install folder is untouched`);
      assert.deepEqual(readdirSync(join(app.folder, '..')), ['velotide'], `${name}: nothing left beside it`);
    }
    assert.equal(existsSync(app.marker), false);
  });

  it('a good release replaces the folder; the new program starts without our descriptors, and the old folder and copy go once it holds the lock', async () => {
    const { archive, signature } = goodRelease();
    host.file('/release.tar.gz', archive);
    host.feed('1.0.1', `${host.origin}/release.tar.gz`, signature);
    const app = await startApp();
    await trayClient(app.pid, 'click', CHECK);
    await accept(await app.dialog(1));
    await waitFor(() => existsSync(app.marker), 20000, 'the new program ran');
    const pid = Number(readFileSync(`${app.marker}.pid`, 'utf8'));
    app.others.push(pid);
    assert.notEqual(pid, app.pid, 'a process of its own');
    // Only standard input, output and error and the script itself are open.
    const fds = readFileSync(app.marker, 'utf8')
      .split('\n')
      .filter((l) => l.includes(' -> '))
      .map((l) => {
        const [left, target] = l.split(' -> ');
        return [left.trim().split(/\s+/).pop(), target];
      });
    assert.ok(fds.length >= 3, 'the listing was read');
    const ours = fds.filter(([fd, target]) => Number(fd) > 2 && target !== app.program);
    assert.deepEqual(ours, [], `descriptors that reached the new program: ${JSON.stringify(fds)}`);
    assert.ok(!fds.some(([, target]) => /instance\.lock/.test(target ?? '')));
    // The new copy starts normally: it takes the lock and shows its window;
    // the previous copy ends and its folder goes.
    await waitFor(async () => (await windows({ pid, visible: true })).length > 0, 30000, "the new copy's window");
    await waitFor(() => ended(app.pid), 30000, 'the previous copy ended');
    assert.equal(readFileSync(app.program, 'utf8').split('\n')[0], '#!/bin/sh');
    assert.deepEqual(readdirSync(app.folder).sort(), ['velotide', 'velotide-tab-url', 'velotide.install']);
    assert.deepEqual(readdirSync(join(app.folder, '..')), ['velotide'], 'the old folder is gone');
    assert.deepEqual(app.updateLines(), ['installing update 1.0.1']);
    const lock = join(app.home.appData, 'instance.lock');
    await assert.rejects(run('flock', ['-n', lock, 'true']), 'the new copy holds the instance lock');
    assert.equal(ended(pid), false, 'the new copy runs');
  });

  it('a release that does not start: the previous version comes back and goes on, with its lock and shortcut, and says why', async () => {
    const cases = [
      [
        'ends at once',
        { text: '#!/bin/sh\nexit 3\n', mode: 0o755 },
        /^the new version ended before it was running \(exit status 3\)$/,
      ],
      [
        'not a program',
        { text: 'not a program\n', mode: 0o755 },
        /^the new version could not be started: Exec format error$/,
      ],
    ];
    const app = await startApp();
    const before = folderState(app.folder);
    const lock = join(app.home.appData, 'instance.lock');
    let n = 0;
    for (const [name, velotide, error] of cases) {
      const archive = makeRelease({
        velotide,
        'velotide-tab-url': { text: 'helper', mode: 0o755 },
        'velotide.install': { text: 'Velotide\n' },
      });
      host.file('/broken.tar.gz', archive);
      host.feed('1.0.1', `${host.origin}/broken.tar.gz`, key.sign(archive, 'version:1.0.1'));
      const lines = app.updateLines().length;
      // The second round also shows that the tray answers and an install may run again.
      await trayClient(app.pid, 'click', CHECK);
      await accept(await app.dialog(++n));
      const alert = await app.dialog(++n);
      const shown = app.alerts()[n - 1];
      assert.equal(shown.title, NOT_STARTED, name);
      assert.match(shown.message, error, name);
      assert.deepEqual(shown.buttons, ['OK'], name);
      assert.deepEqual(
        app.updateLines().slice(lines),
        ['installing update 1.0.1', `update failed: ${shown.message}`],
        name,
      );
      assert.deepEqual(folderState(app.folder), before, `${name}: the previous folder is back`);
      assert.deepEqual(readdirSync(join(app.folder, '..')), ['velotide'], `${name}: nothing left beside it`);
      assert.equal(ended(app.pid), false, name);
      await assert.rejects(run('flock', ['-n', lock, 'true']), `${name}: the instance lock is held again`);
      await dismiss(alert);
      await waitFor(
        async () => (await windows({ pid: app.pid, visible: true })).includes(app.main),
        10000,
        `${name}: the window back`,
      );
    }
    // The shortcut is grabbed again: it opens the palette.
    await hideWindow(app.session.driver);
    await xdotool('key', 'super+shift+2');
    await waitFor(
      async () => (await windows({ pid: app.pid, visible: true })).length > 0,
      10000,
      'the palette from the shortcut',
    );
  });

  it('a copy that cannot update itself: no daily check, and "Check for Updates…" says why', async () => {
    const { archive, signature } = goodRelease();
    host.file('/fixed.tar.gz', archive);
    host.feed('1.0.1', `${host.origin}/fixed.tar.gz`, signature);
    const before = host.requests(FEED);
    const app = await startApp({ fromBuild: true, firstCheckMs: 300 });
    // Well past the first daily check's time.
    await sleep(1500);
    assert.equal(host.requests(FEED), before, 'the daily check asks nothing');
    assert.deepEqual(app.alerts(), []);
    await trayClient(app.pid, 'click', CHECK);
    const dialog = await app.dialog(1);
    assert.deepEqual(app.alerts()[0], {
      title: MANUAL,
      message: 'this copy of Velotide runs from a build folder and does not update itself',
      buttons: ['OK'],
    });
    assert.equal(host.requests(FEED), before + 1);
    await dismiss(dialog);
    assert.equal(host.requests('/fixed.tar.gz'), 0, 'nothing downloaded');
    assert.deepEqual(app.updateLines(), []);
  });
});
