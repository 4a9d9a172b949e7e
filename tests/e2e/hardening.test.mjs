import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, readSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { after, afterEach, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  closeApp, hostCall, inPage, launch, makeHome, openApp, sleep, stop, trayClient, waitFor, windowPid, windows,
  withTimeout, xdotool,
} from './harness.mjs';

const run = promisify(execFile);

// Occurrences of each needle in the writable memory of a process.
function searchMemory(pid, needles, where = null) {
  const counts = needles.map(() => 0);
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n');
  const fd = openSync(`/proc/${pid}/mem`, 'r');
  try {
    for (const line of maps) {
      const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+)/);
      if (!m || !m[3].startsWith('rw') || /\[(vvar|vsyscall)/.test(line)) continue;
      const from = BigInt(`0x${m[1]}`);
      const size = Number(BigInt(`0x${m[2]}`) - from);
      const chunk = 64 << 20;
      for (let off = 0; off < size; off += chunk) {
        const buf = Buffer.alloc(Math.min(chunk + 256, size - off));
        let n = 0;
        try {
          n = readSync(fd, buf, 0, buf.length, from + BigInt(off));
        } catch {
          break;
        }
        const view = buf.subarray(0, n);
        needles.forEach((needle, i) => {
          for (let at = view.indexOf(needle); at !== -1 && at < chunk; at = view.indexOf(needle, at + 1)) {
            counts[i]++;
            where?.push({ needle: i, region: line.replace(/^\S+ \S+ \S+ \S+ \S+\s*/, '') || 'anonymous', before: view.subarray(Math.max(0, at - 40), at).toString('latin1').replace(/[^\x20-\x7e]/g, '.') });
          }
        });
      }
    }
  } finally {
    closeSync(fd);
  }
  return counts;
}

const randomBase32 = (n) =>
  Array.from({ length: n }, () => 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'[Math.floor(Math.random() * 32)]).join('');

describe('what a page script can reach in the host', () => {
  let home;
  let session;

  before(async () => ({ home, session } = await openApp()));
  after(() => closeApp({ home, session }));

  it('answers only the bridge of the top frame: a message without the run key is refused', async () => {
    const { driver } = session;
    const replies = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.velotide;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
      Promise.all([
        settle(h.postMessage({ cmd: 'run_mode', args: '{}' })),
        settle(h.postMessage({ cmd: 'run_mode', args: '{}', key: 'guessed' })),
        settle(window.__velotide_ipc.invoke('run_mode')),
      ]).then(done);`);
    const refused = JSON.stringify({ ok: false, error: "Command refused: the message did not come from the app's page" });
    assert.deepEqual(replies, [{ ok: refused }, { ok: refused }, { ok: 'normal' }]);
  });

  it('a sandboxed frame (origin null) cannot have a command run, and frames do not load', async () => {
    const { driver } = session;
    const violations = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      const own = document.createElement('iframe');
      own.src = 'window.html';
      own.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(own);
      const blank = document.createElement('iframe');
      blank.id = 'sandboxed';
      blank.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(blank);
      setTimeout(() => done(seen), 800);`);
    assert.ok(violations.includes('frame-src'), `violations: ${violations}`);

    // A script in the sandboxed frame reaches the handler but not the key.
    await driver.switchTo().frame(await driver.findElement(By.id('sandboxed')));
    const fromFrame = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let parentIpc;
      try { parentIpc = typeof parent.__velotide_ipc; } catch (e) { parentIpc = e.name; }
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velotide;
      if (!h) return done({ handler: false, parentIpc });
      h.postMessage({ cmd: 'storage_get', args: '{"area":"local"}' }).then(
        (r) => done({ handler: true, reply: r, parentIpc, origin: String(self.origin) }),
        (e) => done({ handler: true, error: String(e), parentIpc }));`);
    await driver.switchTo().defaultContent();
    assert.equal(fromFrame.parentIpc, 'SecurityError');
    if (fromFrame.handler) {
      assert.equal(fromFrame.origin, 'null');
      assert.deepEqual(JSON.parse(fromFrame.reply), {
        ok: false,
        error: "Command refused: the message did not come from the app's page",
      });
    }
    await driver.executeScript(`document.querySelectorAll('iframe').forEach((f) => f.remove())`);
  });

  it('refuses arguments nested past the limit and stays up', async () => {
    const { driver } = session;
    const replies = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      // As deep as the page's own JSON writer goes (far past the host's limit).
      const deep = (inner) => { let v = inner; for (let i = 0; i < 2000; i++) v = [v]; return v; };
      const ipc = window.__velotide_ipc;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
      Promise.all([
        settle(ipc.invoke('storage_get', { area: 'local', keys: deep('a') })),
        settle(ipc.invoke('storage_set', { area: 'session', items: { x: deep({}) } })),
      ]).then(done);`);
    for (const r of replies) assert.equal(r.err, 'command arguments refused: JSON nested deeper than 512 levels');
    assert.equal((await hostCall(driver, 'run_mode')).ok, 'normal');
  });

  // The host's own buffers are zeroed when freed; what WebKit copied while
  // carrying messages (its script heap and message buffers, in mappings of
  // its own) is outside the host's reach and is only counted here. Copies
  // made by the WebDriver session of this test itself (escaped texts) are
  // left out as well.
  it('after the vault locks, no account secret or master key is left in the host\'s own heap', async () => {
    const { driver } = session;
    const secret = randomBase32(32);
    const added = await inPage(driver, `
      await m.addAccount(args[0]);
      const prepared = await v.enableVault('a long vault password 7');
      await prepared.commit();
      return v.isUnlocked();`,
      { id: 'probe', name: 'probe account', issuer: 'Probe', secret, algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 });
    assert.equal(added, true, JSON.stringify(added));
    const stored = await hostCall(driver, 'storage_get', { area: 'session', keys: ['vault_session'] });
    const masterKey = stored.ok?.vault_session?.mk;
    assert.equal(typeof masterKey, 'string', JSON.stringify(stored));

    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    const pid = await windowPid(win);
    const before = searchMemory(pid, [Buffer.from(secret), Buffer.from(masterKey)]);
    await trayClient(pid, 'click', 'Lock');
    await waitFor(async () => (await inPage(driver, `return v.peekMasterKey().then((k) => k === null);`)) === true, 5000, 'the lock');
    await sleep(500);
    const where = [];
    const afterLock = searchMemory(pid, [Buffer.from(secret), Buffer.from(masterKey)], where);
    for (const w of where) console.log(`left: ${w.needle ? 'key' : 'secret'} in ${w.region} after [${w.before}]`);
    console.log(`host ${pid}: before the lock secret ${before[0]} key ${before[1]}; after it secret ${afterLock[0]} key ${afterLock[1]}`);
    const own = where.filter((w) => w.region === '[heap]' && !w.before.includes('\\"'));
    assert.deepEqual(own, []);
  });
});

// Resident memory of a process and its descendants, in MiB.
function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  let kib = Number(status.match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
  for (const task of readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean)) {
    try {
      kib += residentMiB(Number(task)) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

describe('data files a start cannot use', () => {
  const cleanup = [];
  afterEach(async () => {
    while (cleanup.length) await cleanup.pop()();
  });

  // Shows the dialog, answers Quit (the default) and checks nothing changed.
  async function quitsAtTheDialog(writeFile) {
    const home = makeHome();
    const file = join(home.appData, 'storage-local.json');
    writeFile(file);
    const size = statSync(file).size;
    const app = launch(home);
    cleanup.push(async () => {
      await stop(app);
      home.remove();
    });
    const [win] = await waitFor(async () => {
      const w = await windows({ pid: app.pid, visible: true });
      return w.length ? w : null;
    }, 20000, 'the dialog');
    const memory = residentMiB(app.pid);
    await run('xdotool', ['windowfocus', '--sync', win]);
    await sleep(300);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);
    const { code } = await withTimeout(app.exited, 10000, 'the app to quit');
    assert.equal(code, 1, app.output);
    assert.equal(statSync(file).size, size);
    return memory;
  }

  it('a value nested 100,000 levels deep asks instead of crashing', async () => {
    const deep = `{"velotide_accounts":${'['.repeat(100000)}1${']'.repeat(100000)}}`;
    await quitsAtTheDialog((file) => {
      mkdirSyncRecursive(file);
      writeFileSync(file, deep);
    });
  });

  it('a data file of 1,000,000 accounts asks without reading it', async () => {
    const memory = await quitsAtTheDialog((file) => {
      mkdirSyncRecursive(file);
      const fd = openSync(file, 'w');
      const chunk = [];
      writeSync(fd, '{"velotide_accounts":[');
      for (let i = 0; i < 1000000; i++) {
        chunk.push(JSON.stringify({ id: `id-${i}`, name: `account ${i}`, issuer: 'Issuer', secret: 'JBSWY3DPEHPK3PXP', algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 + i }));
        if (chunk.length === 10000) {
          writeSync(fd, (i >= 10000 ? ',' : '') + chunk.join(','));
          chunk.length = 0;
        }
      }
      writeSync(fd, ']}');
      closeSync(fd);
    });
    console.log(`resident memory at the dialog: ${memory.toFixed(0)} MiB`);
    assert.ok(memory < 300, `${memory} MiB`);
  });
});

function mkdirSyncRecursive(file) {
  mkdirSync(dirname(file), { recursive: true });
}
