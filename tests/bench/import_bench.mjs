// Importing 10,000 accounts in the real web view: from a plain export file
// and from an encrypted Aegis export (scrypt N=2^15, r=8, p=1), each handed
// to the page's file input. Measures the time from the file's arrival to the
// list drawn with the result reported, the longest stall of the page's main
// thread meanwhile (the largest gap between animation frames), and the
// longest in the 1.5 s after (the work a changed list sets off: the daily
// copy, the palette's list).
import { createCipheriv, randomBytes, randomUUID, scryptSync } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { appReady, makeHome, startSession } from '../e2e/harness.mjs';
import { benchSecret as secret } from './common.mjs';

// selenium-webdriver is installed beside the end-to-end tests.
const { By, Key, until } = createRequire(new URL('../e2e/package.json', import.meta.url))('selenium-webdriver');

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const COUNT = 10_000;
const PASSWORD = 'bench password';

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
      type: 'totp', uuid: randomUUID(), name: `user${i}@example.com`, issuer: `Service ${i % 97}`, note: '', favorite: false, icon: null,
      info: { secret: secret(i + 1), algo: 'SHA1', digits: 6, period: 30 }, groups: [],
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
  writeFileSync(aegisFile, JSON.stringify({
    version: 1,
    header: {
      slots: [{ type: 1, uuid: randomUUID(), key: hex(slot.ct), key_params: { nonce: hex(slot.nonce), tag: hex(slot.tag) }, n: 32768, r: 8, p: 1, salt: hex(salt), repaired: true, is_backup: false }],
      params: { nonce: hex(vault.nonce), tag: hex(vault.tag) },
    },
    db: vault.ct.toString('base64'),
  }));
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
  const done = arguments[arguments.length - 1];
  const check = () => {
    const rows = document.querySelectorAll('[data-testid="account-row"]').length;
    const toast = [...document.querySelectorAll('[data-testid="toast"]')].find((t) => /added/.test(t.textContent));
    if (rows > 0 && toast) {
      requestAnimationFrame(() => {
        const b = window.__bench;
        const end = performance.now();
        b.maxGap = Math.max(b.maxGap, end - b.last);
        const drawn = { ms: end - b.start, maxGap: b.maxGap, frames: b.frames, toast: toast.textContent };
        b.maxGap = 0;
        setTimeout(() => {
          b.done = true;
          b.maxGap = Math.max(b.maxGap, performance.now() - b.last);
          done({ ...drawn, afterGap: b.maxGap });
        }, 1500);
      });
    } else setTimeout(check, 10);
  };
  check();`;

async function once(file, password) {
  const home = makeHome();
  const session = await startSession(home);
  try {
    const { driver } = session;
    await appReady(driver);
    await driver.manage().setTimeouts({ script: 300_000 });
    await driver.executeScript(PROBE);
    await driver.findElement(By.css('[data-testid="import-file-input"]')).sendKeys(file);
    if (password) {
      const dialog = await driver.wait(until.elementLocated(By.css('[data-testid="dialog"] input[type="password"]')), 30_000);
      await dialog.sendKeys(password, Key.ENTER);
    }
    const r = await driver.executeAsyncScript(WAIT);
    if (!r.toast.startsWith(`${COUNT.toLocaleString('en')} accounts added`) && !r.toast.startsWith(`${COUNT} accounts added`)) throw new Error(`unexpected result: ${r.toast}`);
    return r;
  } finally {
    await session.close();
    home.remove();
  }
}

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`load average at start: ${load()} (${cpus().length} cores)`);
try {
  for (const [label, file, password] of [
    ['plain export (our own JSON)', plainFile, null],
    ['encrypted Aegis export', aegisFile, PASSWORD],
  ]) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(file, password));
    console.log(`${COUNT.toLocaleString('en')} accounts, ${label}, ${RUNS} runs (median):`);
    console.log(`  file to list drawn:          ${median(runs.map((r) => r.ms)).toFixed(0)} ms (runs: ${runs.map((r) => r.ms.toFixed(0)).join(', ')})`);
    console.log(`  longest main-thread stall:   ${median(runs.map((r) => r.maxGap)).toFixed(0)} ms (runs: ${runs.map((r) => r.maxGap.toFixed(0)).join(', ')})`);
    console.log(`  frames drawn meanwhile:      ${median(runs.map((r) => r.frames))}`);
    console.log(`  longest stall in 1.5 s after: ${median(runs.map((r) => r.afterGap)).toFixed(0)} ms (runs: ${runs.map((r) => r.afterGap.toFixed(0)).join(', ')})`);
  }
  console.log('(password typing time is included for the Aegis file: the dialog is answered by WebDriver at once)');
  console.log(`load average at end: ${load()}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
