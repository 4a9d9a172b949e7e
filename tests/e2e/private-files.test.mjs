import assert from 'node:assert/strict';
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BUNDLE_ID, closeApp, hostCall, launch, makeHome, startReady, stop, waitFor } from './harness.mjs';

const ACCOUNTS = [
  ['mail', 'Mail', 'alice@mail.example', 'JBSWY3DPEHPK3PXP'],
  ['bank', 'Bank', 'alice', 'GEZDGNBVGY3TQOJQ'],
].map(([id, issuer, name, secret]) => ({
  id,
  issuer,
  name,
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
}));

// Every entry under `root` whose mode lets anyone but the user in: folders
// must be 0700, files 0600, and nothing may be a link.
function looseEntries(root) {
  const out = [];
  const walk = (path) => {
    const st = lstatSync(path);
    const mode = st.mode & 0o7777;
    if (st.isSymbolicLink()) out.push(`${path} is a link`);
    else if (st.isDirectory()) {
      if (mode !== 0o700) out.push(`${path} ${mode.toString(8)}`);
      for (const name of readdirSync(path)) walk(join(path, name));
    } else if (st.isFile()) {
      if (mode !== 0o600) out.push(`${path} ${mode.toString(8)}`);
    } else if (mode & 0o077) out.push(`${path} ${mode.toString(8)}`);
  };
  walk(root);
  return out;
}

describe("what the app keeps is the user's alone", () => {
  let home;
  let session;
  let folders;
  const victims = [];

  // A victim file each, reached through a link planted at a temporary name
  // the data file's writes used to reuse.
  const plant = (linkPath, name) => {
    const victim = join(home.root, name);
    writeFileSync(victim, `someone else's ${name}\n`);
    chmodSync(victim, 0o644);
    symlinkSync(victim, linkPath);
    victims.push(victim);
  };

  before(async () => {
    home = makeHome();
    folders = [home.appData, join(home.state, BUNDLE_ID), join(home.cache, BUNDLE_ID)];
    // As an older version left them: open folders and files.
    for (const f of folders) mkdirSync(f, { recursive: true, mode: 0o755 });
    for (const f of folders) chmodSync(f, 0o755);
    writeFileSync(join(home.appData, 'storage-local.json'), JSON.stringify({ desktop_login_offered: true }));
    chmodSync(join(home.appData, 'storage-local.json'), 0o644);
    writeFileSync(join(home.state, BUNDLE_ID, 'app.log'), '1 from an older version\n');
    chmodSync(join(home.state, BUNDLE_ID, 'app.log'), 0o644);
    mkdirSync(join(home.appData, 'backups'), { mode: 0o755 });
    chmodSync(join(home.appData, 'backups'), 0o755);
    plant(join(home.appData, 'storage-local.json.tmp'), 'victim-data');
    plant(join(home.appData, 'backups', '.copy.tmp'), 'victim-copy');
    session = await startReady(home);
  });

  after(() => closeApp({ home, session }));

  it('keeps every folder 0700 and every file 0600 through a session with accounts, the daily copy, an export and the log', async () => {
    const { driver } = session;
    const added = await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      import('/test/accounts-probe.js')
        .then((m) => m.addAccounts(arguments[0]))
        .then(() => done('ok'), (e) => done(String(e)));`,
      ACCOUNTS,
    );
    assert.equal(added, 'ok');
    // The web view's daily copy, in its IndexedDB.
    await waitFor(
      async () => {
        const r = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        import('/test/backup-probe.js').then((b) => b.listSnapshots()).then((l) => done(l.length), () => done(0));`);
        return r > 0;
      },
      10000,
      'the daily copy',
    );
    // The host's daily copy of the data file.
    await waitFor(
      () =>
        existsSync(join(home.appData, 'backups')) &&
        readdirSync(join(home.appData, 'backups')).some((n) => n.startsWith('storage-local-')),
      10000,
      "the data file's daily copy",
    );
    // A plain export into Downloads.
    const exported = await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      Promise.all([import('/test/accounts-probe.js'), import('/test/backup-probe.js')])
        .then(([, b]) => { b.downloadText(b.buildPlainExport(arguments[0]), b.backupFileName(false)); done('ok'); },
              (e) => done(String(e)));`,
      ACCOUNTS,
    );
    assert.equal(exported, 'ok');
    const downloads = join(home.root, 'Downloads');
    await waitFor(() => existsSync(downloads) && readdirSync(downloads).length > 0, 10000, 'the export');
    const logged = await hostCall(driver, 'log_event', { message: 'a line of the session' });
    assert.ok(!('err' in logged), JSON.stringify(logged));
    assert.match(readFileSync(home.logFile, 'utf8'), /a line of the session/);

    for (const f of folders) assert.deepEqual(looseEntries(f), [], f);
    // What WebKit keeps is among them: the daily copies' database.
    assert.ok(readdirSync(join(home.appData, 'web'), { recursive: true }).some((n) => /IndexedDB/.test(n)));

    // After the end of the session too (what is written on the way out).
    await session.close();
    session = null;
    for (const f of folders) assert.deepEqual(looseEntries(f), [], f);
  });

  it('leaves the targets of links planted at the temporary names untouched', () => {
    for (const victim of victims) {
      assert.equal(readFileSync(victim, 'utf8'), `someone else's ${victim.split('/').pop()}\n`);
      assert.equal(statSync(victim).mode & 0o777, 0o644);
    }
    assert.ok(lstatSync(join(home.appData, 'storage-local.json')).isFile());
    assert.match(readFileSync(join(home.appData, 'storage-local.json'), 'utf8'), /JBSWY3DPEHPK3PXP/);
  });
});

describe('a data folder others can change', () => {
  for (const [name, mode] of [
    ['writable by all', 0o777],
    ['writable by its group', 0o770],
  ]) {
    it(`is refused at start with a clear alert (${name})`, async () => {
      const home = makeHome();
      const alertLog = join(home.root, 'alerts.jsonl');
      try {
        mkdirSync(home.appData, { recursive: true });
        chmodSync(home.appData, mode);
        const child = launch(home, { VELOTIDE_TEST_ALERT_LOG: alertLog });
        const alert = await waitFor(
          () => {
            try {
              return JSON.parse(readFileSync(alertLog, 'utf8').split('\n')[0]);
            } catch {
              return null; // not written yet, or not whole yet
            }
          },
          20000,
          'the alert',
        );
        await stop(child);
        assert.equal(alert.title, 'Velotide could not start');
        assert.equal(
          alert.message,
          `Other users of this computer can change the data folder ${home.appData}. Your accounts are kept only in a folder that is yours alone: make it private (chmod 700 "${home.appData}") and start again.`,
        );
        assert.deepEqual(alert.buttons, ['Quit']);
        // Nothing was read or written there, and its mode is left as it was.
        assert.deepEqual(readdirSync(home.appData), []);
        assert.equal(statSync(home.appData).mode & 0o777, mode);
      } finally {
        home.remove();
      }
    });
  }
});
