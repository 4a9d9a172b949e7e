// addAccounts of 1,000 and 10,000 new accounts into a list of 1,000, in the
// real web view through the test build; median of 5 runs each.
import { createRequire } from 'node:module';
import { appReady, makeHome, startSession } from '../e2e/harness.mjs';

// The WebDriver client is installed beside the end-to-end tests.
const { By, until } = createRequire(new URL('../e2e/package.json', import.meta.url))('selenium-webdriver');

const RUNS = 5;
const SIZES = [1000, 10000];

const home = makeHome();
const session = await startSession(home);
try {
  const { driver } = session;
  await appReady(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  const rows = [];
  for (const size of SIZES) {
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      const out = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const [size, run] = arguments;
         (async () => {
           const m = await import('/test/accounts-probe.js');
           const ALPHA = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
           const secret = (n) => { let s = ''; for (let i = 0; i < 16; i++) { s += ALPHA[n % 32]; n = Math.floor(n / 32); } return s; };
           const acc = (id, n) => ({ id, name: 'user' + n, issuer: 'Example', secret: secret(n), algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 + n });
           const base = Array.from({ length: 1000 }, (_, i) => acc('base-' + i, i));
           await chrome.storage.local.set({ velotide_accounts: base, velotide_accounts_rev: 0 });
           const fresh = Array.from({ length: size }, (_, i) => acc('new-' + run + '-' + i, 1000000 + i));
           const t0 = performance.now();
           const result = await m.addAccounts(fresh);
           const ms = performance.now() - t0;
           const stored = await chrome.storage.local.get(['velotide_accounts', 'velotide_accounts_rev']);
           return { ms, result, count: stored.velotide_accounts.length, rev: stored.velotide_accounts_rev,
                    webLocks: typeof navigator.locks?.request === 'function' };
         })().then(done, (e) => done({ failed: String(e) }));`,
        size,
        run,
      );
      if (out.failed) throw new Error(out.failed);
      if (out.result.added !== size || out.count !== 1000 + size || out.rev !== 1) {
        throw new Error(`unexpected outcome ${JSON.stringify({ ...out, ms: undefined })}`);
      }
      times.push(out.ms);
      if (run === 0 && size === SIZES[0])
        console.log(`Web Locks in the web view: ${out.webLocks ? 'yes' : 'no (promise chain)'}`);
    }
    const sorted = [...times].sort((a, b) => a - b);
    rows.push({ size, median: sorted[Math.floor(RUNS / 2)], min: sorted[0], max: sorted[RUNS - 1] });
  }
  console.log('| new accounts | into | median ms | min ms | max ms |');
  console.log('|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    console.log(`| ${r.size} | 1000 | ${r.median.toFixed(1)} | ${r.min.toFixed(1)} | ${r.max.toFixed(1)} |`);
  }
} finally {
  await session.close();
  home.remove();
}
