import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  appReady,
  closeApp,
  keyInDialog,
  launch,
  makeHome,
  pressDialogButton,
  startSession,
  stop,
  waitFor,
  windows,
  withTimeout,
} from './harness.mjs';

const EARLIER_ID = process.env.VELOTIDE_EARLIER_BUNDLE_ID ?? 'app.qova.desktop';

describe('the store through the real binary', () => {
  let home;
  let session;

  before(async () => {
    home = makeHome();
    session = await startSession(home);
  });

  after(() => closeApp({ home, session }));

  it('round-trips values, writes the data file and announces changes', async () => {
    const { driver } = session;
    // Let the page finish its boot (it writes the sync preference) first.
    assert.equal(await appReady(driver), 'normal');
    // The main screen checks the clock at start and caches the answer; let
    // that write land and take it away, so only this test's keys remain.
    const cleared = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__velotide_ipc;
      (async () => {
        const end = Date.now() + 15000;
        while (Date.now() < end) {
          const local = await ipc.invoke('storage_get', { area: 'local', keys: ['timeSyncCache'] });
          if (local.timeSyncCache) break;
          await new Promise((r) => setTimeout(r, 100));
        }
        await ipc.invoke('storage_remove', { area: 'local', keys: ['timeSyncCache'] });
        return Object.keys(await ipc.invoke('storage_get', { area: 'local' }));
      })().then(done, (e) => done({ failed: String(e) }));`);
    assert.deepEqual(cleared, ['syncEnabled']);
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__velotide_ipc;
      const events = [];
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
      (async () => {
        await ipc.listen('storage-changed', (e) => events.push(e.payload));
        const replies = [];
        replies.push(await settle(ipc.invoke('storage_set', { area: 'local', items: { b: 1, a: { x: 1, y: 2 } } })));
        replies.push(await settle(ipc.invoke('storage_set', { area: 'local', items: { a: { y: 2, x: 1 } } })));
        replies.push(await settle(ipc.invoke('storage_set', { area: 'session', items: { s: 'v' } })));
        replies.push(await settle(ipc.invoke('storage_remove', { area: 'local', keys: ['b', 'missing'] })));
        replies.push(await settle(ipc.invoke('storage_get', { area: 'local' })));
        replies.push(await settle(ipc.invoke('storage_get', { area: 'session', keys: ['s', 'none'] })));
        replies.push(await settle(ipc.invoke('storage_get', { area: 'x' })));
        const end = Date.now() + 3000;
        while (events.length < 3 && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => setTimeout(r, 300)); // room for an event that must not come
        return { replies, events, order: events.map((e) => Object.keys(e.changes)) };
      })().then(done, (e) => done({ failed: String(e) }));`);
    assert.deepEqual(result.replies, [
      { ok: null },
      { ok: null },
      { ok: null },
      { ok: null },
      { ok: { syncEnabled: false, a: { x: 1, y: 2 } } },
      { ok: { s: 'v' } },
      {
        err: 'invalid args `area` for command `storage_get`: unknown variant `x`, expected one of `local`, `sync`, `session`',
      },
    ]);
    assert.deepEqual(result.events, [
      { area: 'local', changes: { b: { newValue: 1 }, a: { newValue: { x: 1, y: 2 } } } },
      { area: 'session', changes: { s: { newValue: 'v' } } },
      { area: 'local', changes: { b: { oldValue: 1 } } },
    ]);
    assert.deepEqual(result.order, [['b', 'a'], ['s'], ['b']], 'changes keep the order of the keys given');
    const file = join(home.appData, 'storage-local.json');
    assert.equal(readFileSync(file, 'utf8'), '{"syncEnabled":false,"a":{"x":1,"y":2}}');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.ok(!existsSync(`${file}.tmp`));
  });
});

function damagedHome() {
  const home = makeHome();
  mkdirSync(join(home.appData, 'backups'), { recursive: true });
  writeFileSync(join(home.appData, 'storage-local.json'), '{');
  writeFileSync(join(home.appData, 'backups', 'storage-local-2026-03-07.json'), '{"k":"older"}');
  writeFileSync(join(home.appData, 'backups', 'storage-local-2026-03-08.json'), '{');
  return home;
}

describe('an unreadable data file', () => {
  const cleanup = [];
  afterEach(async () => {
    while (cleanup.length) await cleanup.pop()();
  });

  it('closing the dialog with Escape quits with status 1 and changes nothing', async () => {
    const home = damagedHome();
    const app = launch(home);
    cleanup.push(async () => {
      await stop(app);
      home.remove();
    });
    await keyInDialog(app.pid, 'Escape');
    const { code } = await withTimeout(app.exited, 10000, 'the app to quit');
    assert.equal(code, 1, app.output);
    assert.equal(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'), '{');
    assert.deepEqual(
      readdirSync(home.appData).filter((n) => n.includes('unreadable')),
      [],
    );
  });

  it('"Set It Aside and Start Empty" keeps the file aside, starts empty, and the page is told its name once', async () => {
    const home = damagedHome();
    const app = launch(home);
    cleanup.push(async () => {
      await stop(app);
      home.remove();
    });
    await pressDialogButton(app.pid, 'Set It Aside and Start Empty');
    const aside = await waitFor(
      () => readdirSync(home.appData).find((n) => /^storage-local\.unreadable-\d+\.json$/.test(n)),
      10000,
      'the damaged file to be set aside',
    );
    assert.equal(readFileSync(join(home.appData, aside), 'utf8'), '{');
    assert.equal(app.exitCode, null, 'the app goes on');
    // The note for the page's toast is taken once the page has shown it.
    const file = join(home.appData, 'storage-local.json');
    await waitFor(
      () => {
        try {
          return !('desktop_set_aside' in JSON.parse(readFileSync(file, 'utf8')));
        } catch {
          return false;
        }
      },
      20000,
      'the page to name the kept file',
    );
    const local = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(local.velotide_accounts, undefined, 'starts empty');
    assert.equal(readFileSync(join(home.appData, 'backups', 'storage-local-2026-03-07.json'), 'utf8'), '{"k":"older"}');
  });

  it('the second button puts the newest readable copy back', async () => {
    const home = damagedHome();
    const app = launch(home);
    cleanup.push(async () => {
      await stop(app);
      home.remove();
    });
    await pressDialogButton(app.pid, 'Use the Copy from 2026-03-07');
    const file = join(home.appData, 'storage-local.json');
    await waitFor(() => existsSync(file) && readFileSync(file, 'utf8') !== '{', 10000, 'the copy to be put back');
    assert.equal(readFileSync(file, 'utf8'), '{"k":"older"}');
    const aside = readdirSync(home.appData).filter((n) => /^storage-local\.unreadable-\d+\.json$/.test(n));
    assert.equal(aside.length, 1);
    assert.equal(readFileSync(join(home.appData, aside[0]), 'utf8'), '{');
    assert.equal(app.exitCode, null, 'the app goes on');
  });

  it('the default answer quits with status 1 and changes nothing', async () => {
    const home = damagedHome();
    const app = launch(home);
    cleanup.push(async () => {
      await stop(app);
      home.remove();
    });
    assert.equal(await keyInDialog(app.pid, 'Return'), 'Quit', 'the focus starts on Quit');
    const { code } = await withTimeout(app.exited, 10000, 'the app to quit');
    assert.equal(code, 1, app.output);
    assert.equal(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'), '{');
    assert.deepEqual(
      readdirSync(home.appData).filter((n) => n.includes('unreadable')),
      [],
    );
  });
});

describe("the earlier edition's data", () => {
  const cleanup = [];
  afterEach(async () => {
    while (cleanup.length) await cleanup.pop()();
  });

  function earlierHome() {
    const home = makeHome();
    const old = join(home.data, EARLIER_ID);
    mkdirSync(old, { recursive: true });
    writeFileSync(join(old, 'storage-local.json'), '{"accounts":[1]}');
    writeFileSync(join(old, 'instance.lock'), '');
    return { home, old };
  }

  async function startAndStop(home, env = {}) {
    const app = launch(home, env);
    await waitFor(async () => (await windows({ pid: app.pid, visible: true })).length > 0, 20000, 'the window');
    await stop(app);
  }

  it('is copied once at first start and logged', async () => {
    const { home, old } = earlierHome();
    cleanup.push(async () => home.remove());
    await startAndStop(home);
    assert.equal(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'), '{"accounts":[1]}');
    await startAndStop(home);
    const lines = readFileSync(home.logFile, 'utf8')
      .split('\n')
      .filter((l) => l.includes('data cop'));
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.ok(lines[0].endsWith(` data copied from ${old}`), lines[0]);
  });

  it('is left alone when QOVA_DATA_DIR is set, even empty', async () => {
    const { home } = earlierHome();
    cleanup.push(async () => home.remove());
    await startAndStop(home, { QOVA_DATA_DIR: '' });
    assert.ok(!existsSync(join(home.appData, 'storage-local.json')));
    assert.ok(!existsSync(home.logFile) || !readFileSync(home.logFile, 'utf8').includes('data cop'));
  });
});
