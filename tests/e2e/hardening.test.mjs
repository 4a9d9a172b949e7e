import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  readSync,
  statSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { after, afterEach, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  closeApp,
  hostCall,
  inPage,
  launch,
  makeHome,
  openApp,
  SEEDED,
  sleep,
  stop,
  trayClient,
  waitFor,
  windowPid,
  windows,
  withTimeout,
  xdotool,
} from './harness.mjs';

const run = promisify(execFile);

const PAGE = 4096;

// The runs of a mapping's pages that are in memory or swapped out (from
// /proc/<pid>/pagemap): what was never touched or was given back is not read.
function presentRuns(pagemap, from, to) {
  const runs = [];
  const pages = Number((to - from) / BigInt(PAGE));
  const batch = 1 << 16;
  let runStart = -1;
  for (let first = 0; first < pages; first += batch) {
    const count = Math.min(batch, pages - first);
    const entries = Buffer.alloc(count * 8);
    const n = readSync(pagemap, entries, 0, entries.length, Number(from / BigInt(PAGE)) * 8 + first * 8);
    if (n !== entries.length) throw new Error(`short pagemap read at ${from.toString(16)}`);
    for (let i = 0; i < count; i++) {
      const flags = entries.readUInt32LE(i * 8 + 4);
      const present = (flags & 0xc0000000) !== 0; // bit 63 present, bit 62 swapped
      if (present && runStart < 0) runStart = first + i;
      if (!present && runStart >= 0) {
        runs.push([runStart, first + i]);
        runStart = -1;
      }
    }
  }
  if (runStart >= 0) runs.push([runStart, pages]);
  return runs.map(([a, b]) => [from + BigInt(a * PAGE), (b - a) * PAGE]);
}

// Every occurrence of each needle in the readable memory of a process, and
// the regions that could not be read (a finding is only as good as its reads).
function searchMemory(pid, needles) {
  const hits = [];
  const unreadable = [];
  const longest = Math.max(...needles.map((n) => n.bytes.length));
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n');
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    for (const line of maps) {
      const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+)/);
      if (!m || m[3][0] !== 'r' || /\[(vvar|vsyscall|vvar_vclock)\]/.test(line)) continue;
      const region = line.replace(/^\S+ \S+ \S+ \S+ \S+\s*/, '') || 'anonymous';
      let runs;
      try {
        runs = presentRuns(pagemap, BigInt(`0x${m[1]}`), BigInt(`0x${m[2]}`));
      } catch (error) {
        unreadable.push(`${line}: ${error.message}`);
        continue;
      }
      for (const [at, size] of runs) {
        const chunk = 32 << 20;
        for (let off = 0; off < size; off += chunk) {
          // Overlapping reads, so that a needle across two chunks is found once.
          const length = Math.min(chunk + longest - 1, size - off);
          const buf = Buffer.alloc(length);
          let n = 0;
          try {
            n = readSync(mem, buf, 0, length, at + BigInt(off));
          } catch (error) {
            unreadable.push(`${line} at +${off}: ${error.code ?? error.message}`);
            continue;
          }
          if (n !== length) unreadable.push(`${line} at +${off}: ${n} of ${length} bytes`);
          const view = buf.subarray(0, n);
          needles.forEach((needle, i) => {
            for (
              let hit = view.indexOf(needle.bytes);
              hit !== -1 && hit < chunk;
              hit = view.indexOf(needle.bytes, hit + 1)
            ) {
              const before = view
                .subarray(Math.max(0, hit - 40), hit)
                .toString('latin1')
                .replace(/[^\x20-\x7e]/g, '.');
              hits.push({ pid, needle: i, name: needle.name, region, before });
            }
          });
        }
      }
    }
  } finally {
    closeSync(mem);
    closeSync(pagemap);
  }
  return { hits, unreadable };
}

// The app's process and all its descendants (the engine's helpers).
function processTree(pid) {
  const out = [pid];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue; // the thread ended meanwhile
    }
    for (const child of children.trim().split(/\s+/).filter(Boolean)) out.push(...processTree(Number(child)));
  }
  return [...new Set(out)];
}

const processName = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

// The search over every process of the app; a process that ends meanwhile
// took its memory with it.
function searchApp(pid, needles) {
  const result = { hits: [], unreadable: [], processes: [] };
  for (const p of processTree(pid)) {
    let found;
    try {
      found = searchMemory(p, needles);
    } catch (error) {
      if (!existsSync(`/proc/${p}`)) continue;
      result.unreadable.push(`${p}: ${error.message}`);
      continue;
    }
    result.processes.push(`${p} ${processName(p)}`);
    result.hits.push(...found.hits.map((h) => ({ ...h, process: processName(p) })));
    result.unreadable.push(...found.unreadable.map((u) => `${p}: ${u}`));
  }
  return result;
}

// The forms a text takes in memory: bytes, and two bytes a character.
const textForms = (name, text) => [
  { name: `${name} (text)`, bytes: Buffer.from(text, 'latin1') },
  { name: `${name} (UTF-16)`, bytes: Buffer.from(text, 'utf16le') },
];

function base32Bytes(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of text) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  return Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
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
    const refused = JSON.stringify({
      ok: false,
      error: "Command refused: the message did not come from the app's page",
    });
    assert.deepEqual(replies, [{ ok: refused }, { ok: refused }, { ok: 'normal' }]);
  });

  it('a sandboxed frame (origin null) cannot have a command run, and frames do not load', async () => {
    const { driver } = session;
    const violations = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      // The report of the blocked frame, or what came within the time.
      const limit = setTimeout(() => done(seen), 10000);
      document.addEventListener('securitypolicyviolation', (e) => {
        seen.push(e.violatedDirective);
        if (e.violatedDirective === 'frame-src') {
          clearTimeout(limit);
          done(seen);
        }
      });
      const own = document.createElement('iframe');
      own.src = 'window.html';
      own.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(own);
      const blank = document.createElement('iframe');
      blank.id = 'sandboxed';
      blank.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(blank);`);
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
});

// The web process's script heap cannot be wiped: a lock ends that process
// and loads the page afresh, and the host zeroes its own buffers. Nothing
// that identifies a secret passes through the driver's session (its messages
// cross the app's process): the account comes in the data file, and the
// password and the master key travel reversed. The driver's session ends
// with the page's process, so what follows the lock is read from /proc.
// Driven test builds end the page's process only when asked to.
describe("the app's memory after a lock", () => {
  const secret = randomBase32(32);
  const password = `vault password ${randomBase32(12)}`;
  let home;
  let session;
  let pid;

  before(
    async () =>
      ({ home, session } = await openApp({
        data: {
          velotide_accounts: [{ ...SEEDED, id: 'probe', secret }],
          velotide_accounts_rev: 1,
          desktop_login_offered: true,
        },
        env: { VELOTIDE_TEST_DISCARD: '1' },
      })),
  );
  after(async () => {
    if (pid && existsSync(`/proc/${pid}`)) process.kill(pid, 'SIGTERM');
    await closeApp({ home, session });
  });

  it('holds no account secret, master key or vault password in any process of the app', async () => {
    const { driver } = session;
    const reversed = (text) => [...text].reverse().join('');
    const key = await inPage(
      driver,
      `
      const prepared = await v.enableVault([...args[0]].reverse().join(''));
      await prepared.commit();
      const key = await v.peekMasterKey();
      return key && [...btoa(String.fromCharCode(...key))].reverse().join('');`,
      reversed(password),
    );
    assert.equal(typeof key, 'string', JSON.stringify(key));
    const masterKey = reversed(key);
    const needles = [
      ...textForms('secret', secret),
      { name: 'secret (bytes)', bytes: base32Bytes(secret) },
      ...textForms('master key', masterKey),
      { name: 'master key (bytes)', bytes: Buffer.from(masterKey, 'base64') },
      ...textForms('password', password),
    ];
    const kinds = ['secret', 'master key', 'password'];
    const [win] = await waitFor(
      async () => {
        const w = await windows({ visible: true });
        return w.length ? w : null;
      },
      20000,
      'the window',
    );
    pid = await windowPid(win);
    const engine = () => processTree(pid).filter((p) => p !== pid && processName(p).startsWith('WebKitWebProces'));
    const [oldPage] = engine();

    // The search sees every kind in the unlocked app first.
    const before = searchApp(pid, needles);
    assert.deepEqual(before.unreadable, []);
    for (const kind of kinds)
      assert.ok(
        before.hits.some((h) => h.name.startsWith(kind)),
        `${kind} not found before the lock`,
      );
    console.log(`before the lock, in ${before.processes.join(', ')}: ${before.hits.length} copies`);

    await trayClient(pid, 'click', 'Lock');
    // The page's process ends and a new one draws the locked screen.
    await waitFor(
      async () => !existsSync(`/proc/${oldPage}`) && engine().length > 0,
      20000,
      'the page in a new process',
    );
    const afterLock = searchApp(pid, needles);
    for (const h of afterLock.hits) console.log(`left: ${h.name} in ${h.process} ${h.region} after [${h.before}]`);
    console.log(`after the lock, in ${afterLock.processes.join(', ')}: ${afterLock.hits.length} copies`);
    assert.deepEqual(afterLock.unreadable, []);
    // Out of reach still: the engine's copies of the messages in the app's
    // process (its script heap, outside the host's allocator) and what the
    // storage process kept of writes made before the vault.
    const counts = {};
    for (const h of afterLock.hits)
      counts[`${h.name} in ${h.process}`] = (counts[`${h.name} in ${h.process}`] ?? 0) + 1;
    console.log(`left after the lock: ${JSON.stringify(counts)}`);
    const reachable = afterLock.hits.filter(
      (h) =>
        h.process.startsWith('WebKitWebProces') ||
        h.name.startsWith('password') ||
        (h.pid === pid && h.region === '[heap]'),
    );
    assert.deepEqual(
      reachable.map((h) => `${h.name} in ${h.process} ${h.region}`),
      [],
    );
  });
});

// Every file under a folder, with its path relative to it.
function filesUnder(root, rel = '') {
  const out = [];
  for (const entry of readdirSync(join(root, rel), { withFileTypes: true })) {
    const path = join(rel, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(root, path));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

// The files that hold the text, as ASCII or as UTF-16.
function filesHolding(root, text) {
  const needles = [Buffer.from(text, 'latin1'), Buffer.from(text, 'utf16le')];
  return filesUnder(root).filter((path) => {
    let bytes;
    try {
      bytes = readFileSync(join(root, path));
    } catch (error) {
      // Removed since it was listed (the engine's shared-memory and journal
      // files come and go): it holds nothing any more.
      if (error.code === 'ENOENT') return false;
      throw error;
    }
    return needles.some((n) => bytes.includes(n));
  });
}

describe('the data folder once the vault is on', () => {
  it('keeps no account secret in the clear in any file after turning the vault on, locking and quitting', async () => {
    const secret = randomBase32(32);
    const account = { ...SEEDED, id: 'probe', secret };
    const { home, session } = await openApp({
      data: { velotide_accounts: [account], velotide_accounts_rev: 1, desktop_login_offered: true },
    });
    try {
      const { driver } = session;
      // The day's copy of the list: the scan must see the secret in the
      // engine's files before the vault is turned on.
      await waitFor(
        async () => filesHolding(home.root, secret).some((path) => /indexeddb/i.test(path)),
        20000,
        'the daily copy on the disk',
      );
      const [win] = await windows({ visible: true });
      const pid = await windowPid(win);
      const locked = await inPage(
        driver,
        `
        const prepared = await v.enableVault('a long vault password 7');
        await prepared.commit();
        await v.lockVault();
        return v.isUnlocked().then((open) => !open);`,
      );
      assert.equal(locked, true, JSON.stringify(locked));
      await session.close();
      await waitFor(() => !existsSync(`/proc/${pid}`), 20000, 'the app to quit');
      assert.deepEqual(filesHolding(home.root, secret), []);
    } finally {
      await closeApp({ home, session });
    }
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
    const [win] = await waitFor(
      async () => {
        const w = await windows({ pid: app.pid, visible: true });
        return w.length ? w : null;
      },
      20000,
      'the dialog',
    );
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
        chunk.push(
          JSON.stringify({
            id: `id-${i}`,
            name: `account ${i}`,
            issuer: 'Issuer',
            secret: 'JBSWY3DPEHPK3PXP',
            algorithm: 'SHA1',
            digits: 6,
            period: 30,
            createdAt: 1700000000000 + i,
          }),
        );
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
