// Importing 10,000 accounts in the real web view: from a plain export file
// and from an encrypted Aegis export (scrypt N=2^15, r=8, p=1), each handed
// to the page's file input. Measures the time from the file's arrival to the
// list drawn with the result reported, the longest stall of the page's main
// thread meanwhile (the largest gap between animation frames) and of the
// host's (the largest gap between ticks of a 10 ms timer on its main loop,
// which test builds log to VELOTIDE_TEST_STALL_LOG), and the longest of each
// in the 1.5 s after (the work a changed list sets off: the daily copy, the
// palette's list).
// VELOTIDE_BENCH_BEFORE=<another test build> measures it too, interleaved
// run by run; a build without the host's stall log shows "-" for it.
import { createCipheriv, randomBytes, randomUUID, scryptSync } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { appReady, BIN, makeHome, startSession } from '../e2e/harness.mjs';
import { benchSecret as secret } from './common.mjs';

// selenium-webdriver is installed beside the end-to-end tests.
const { By, Key, until } = createRequire(new URL('../e2e/package.json', import.meta.url))('selenium-webdriver');

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const COUNT = 10_000;
const PASSWORD = 'bench password';
const GOAL_STALL_MS = 100;
const GOAL_DRAWN_MS = 1500;
const AFTER_MS = 1500;

const dir = mkdtempSync(join(tmpdir(), 'velotide-bench-import-'));
const plainFile = join(dir, 'velotide-export.json');
writeFileSync(
  plainFile,
  JSON.stringify({
    version: '1.15.2',
    exportDate: new Date().toISOString(),
    accounts: Array.from({ length: COUNT }, (_, i) => ({
      id: `bench-${i}`,
      name: `user${i}@example.com`,
      issuer: `Service ${i % 97}`,
      secret: secret(i + 1),
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
      createdAt: 1_700_000_000_000 + i,
    })),
  }),
);

const aegisFile = join(dir, 'aegis-export.json');
{
  const db = {
    version: 3,
    entries: Array.from({ length: COUNT }, (_, i) => ({
      type: 'totp',
      uuid: randomUUID(),
      name: `user${i}@example.com`,
      issuer: `Service ${i % 97}`,
      note: '',
      favorite: false,
      icon: null,
      info: { secret: secret(i + 1), algo: 'SHA1', digits: 6, period: 30 },
      groups: [],
    })),
    groups: [],
    icons_optimized: true,
  };
  const gcm = (key, data) => {
    const nonce = randomBytes(12);
    const c = createCipheriv('aes-256-gcm', key, nonce);
    const ct = Buffer.concat([c.update(data), c.final()]);
    return { nonce, ct, tag: c.getAuthTag() };
  };
  const master = randomBytes(32);
  const salt = randomBytes(32);
  const slot = gcm(scryptSync(PASSWORD, salt, 32, { N: 32768, r: 8, p: 1, maxmem: 64 * 1024 * 1024 }), master);
  const vault = gcm(master, Buffer.from(JSON.stringify(db)));
  const hex = (b) => b.toString('hex');
  writeFileSync(
    aegisFile,
    JSON.stringify({
      version: 1,
      header: {
        slots: [
          {
            type: 1,
            uuid: randomUUID(),
            key: hex(slot.ct),
            key_params: { nonce: hex(slot.nonce), tag: hex(slot.tag) },
            n: 32768,
            r: 8,
            p: 1,
            salt: hex(salt),
            repaired: true,
            is_backup: false,
          },
        ],
        params: { nonce: hex(vault.nonce), tag: hex(vault.tag) },
      },
      db: vault.ct.toString('base64'),
    }),
  );
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Starts the frame-gap probe at the file's arrival and answers when the list
// is drawn and the outcome toast shows.
const PROBE = `
  window.__bench = { start: 0, maxGap: 0, last: 0, frames: 0, gapWhileDeriving: 0 };
  const input = document.querySelector('[data-testid="import-file-input"]');
  input.addEventListener('change', () => {
    const b = window.__bench;
    b.start = performance.now();
    b.startWall = performance.timeOrigin + b.start;
    b.last = b.start;
    const frame = (t) => {
      const now = performance.now();
      b.maxGap = Math.max(b.maxGap, now - b.last);
      b.last = now;
      b.frames++;
      if (!b.done) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, { capture: true });`;
const WAIT = `
  const AFTER_MS = ${AFTER_MS};
  const done = arguments[arguments.length - 1];
  const check = () => {
    const rows = document.querySelectorAll('[data-testid="account-row"]').length;
    const toast = [...document.querySelectorAll('[data-testid="toast"]')].find((t) => /added/.test(t.textContent));
    if (rows > 0 && toast) {
      requestAnimationFrame(() => {
        const b = window.__bench;
        const end = performance.now();
        b.maxGap = Math.max(b.maxGap, end - b.last);
        const drawn = { ms: end - b.start, maxGap: b.maxGap, frames: b.frames, toast: toast.textContent, startWall: b.startWall, drawnWall: performance.timeOrigin + end };
        b.maxGap = 0;
        setTimeout(() => {
          b.done = true;
          b.maxGap = Math.max(b.maxGap, performance.now() - b.last);
          done({ ...drawn, afterGap: b.maxGap });
        }, AFTER_MS);
      });
    } else setTimeout(check, 10);
  };
  check();`;

// The host's longest logged stall that ended within [from, to] (wall-clock
// ms; a stall ending there may have begun before); null without a log.
function hostStall(log, from, to) {
  if (!existsSync(log)) return null;
  let longest = 0;
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    const m = /^stall ([\d.]+) ending (\d+)$/.exec(line);
    if (m && Number(m[2]) >= from && Number(m[2]) - Number(m[1]) <= to) longest = Math.max(longest, Number(m[1]));
  }
  return longest;
}

async function once(binary, file, password) {
  const home = makeHome();
  const stallLog = join(home.root, 'stalls.log');
  const session = await startSession(home, { VELOTIDE_TEST_STALL_LOG: stallLog }, { binary });
  try {
    const { driver } = session;
    await appReady(driver);
    await driver.manage().setTimeouts({ script: 300_000 });
    await driver.executeScript(PROBE);
    await driver.findElement(By.css('[data-testid="import-file-input"]')).sendKeys(file);
    if (password) {
      const dialog = await driver.wait(
        until.elementLocated(By.css('[data-testid="dialog"] input[type="password"]')),
        30_000,
      );
      await dialog.sendKeys(password, Key.ENTER);
    }
    const r = await driver.executeAsyncScript(WAIT);
    if (
      !r.toast.startsWith(`${COUNT.toLocaleString('en')} accounts added`) &&
      !r.toast.startsWith(`${COUNT} accounts added`)
    )
      throw new Error(`unexpected result: ${r.toast}`);
    // A logged build logs from its start; no log at all means a build without it.
    const logged = existsSync(stallLog);
    r.hostGap = logged ? hostStall(stallLog, r.startWall, r.drawnWall) : null;
    r.hostAfterGap = logged ? hostStall(stallLog, r.drawnWall, r.drawnWall + AFTER_MS) : null;
    return r;
  } finally {
    await session.close();
    home.remove();
  }
}

const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(' ');
const subjects = [{ name: 'this build', binary: BIN }];
if (process.env.VELOTIDE_BENCH_BEFORE) subjects.push({ name: 'before', binary: process.env.VELOTIDE_BENCH_BEFORE });
const f0 = (v) => (v === null || v === undefined || !Number.isFinite(v) ? '-' : v.toFixed(0));
const mid = (xs) => (xs.some((x) => x === null) ? null : median(xs));
const list = (xs) => xs.map(f0).join(', ');
console.log(`load average at start: ${load()} (${cpus().length} cores)`);
const loads = [];
try {
  for (const [label, file, password] of [
    ['plain export (our own JSON)', plainFile, null],
    ['encrypted Aegis export', aegisFile, PASSWORD],
  ]) {
    const runs = new Map(subjects.map((s) => [s.name, []]));
    // Interleaved: each round runs every build once.
    for (let i = 0; i < RUNS; i++) {
      for (const s of subjects) runs.get(s.name).push(await once(s.binary, file, password));
      loads.push(load());
    }
    for (const s of subjects) {
      const rs = runs.get(s.name);
      const drawn = median(rs.map((r) => r.ms));
      const page = median(rs.map((r) => r.maxGap));
      const host = mid(rs.map((r) => r.hostGap));
      console.log(`${COUNT.toLocaleString('en')} accounts, ${label}, ${s.name}, ${RUNS} runs (median):`);
      console.log(
        `  file to list drawn:            ${f0(drawn)} ms, ${(drawn / GOAL_DRAWN_MS).toFixed(2)} of the ${GOAL_DRAWN_MS} ms goal (runs: ${list(rs.map((r) => r.ms))})`,
      );
      console.log(
        `  longest stall, page's thread:  ${f0(page)} ms, ${(page / GOAL_STALL_MS).toFixed(2)} of the ${GOAL_STALL_MS} ms goal (runs: ${list(rs.map((r) => r.maxGap))})`,
      );
      console.log(
        `  longest stall, host's thread:  ${f0(host)} ms${host === null ? '' : `, ${(host / GOAL_STALL_MS).toFixed(2)} of the ${GOAL_STALL_MS} ms goal`} (runs: ${list(rs.map((r) => r.hostGap))})`,
      );
      console.log(`  frames drawn meanwhile:        ${median(rs.map((r) => r.frames))}`);
      console.log(
        `  in the ${AFTER_MS / 1000} s after, page / host: ${f0(median(rs.map((r) => r.afterGap)))} / ${f0(mid(rs.map((r) => r.hostAfterGap)))} ms (runs: ${list(rs.map((r) => r.afterGap))} / ${list(rs.map((r) => r.hostAfterGap))})`,
      );
    }
  }
  console.log('(password typing time is included for the Aegis file: the dialog is answered by WebDriver at once;');
  console.log(
    " the host's stalls are gaps between ticks of a 10 ms timer, so each includes up to 10 ms of the tick itself)",
  );
  console.log(`load averages after each round: ${loads.join(' | ')}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
