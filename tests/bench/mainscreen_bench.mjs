// The main screen with 1,000 accounts in the real web view: time from the
// page's navigation start to the first drawn list, and the cost of the
// per-second tick (timer, codes, re-render, and the frame after it).
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appReady, makeHome, startSession } from '../e2e/harness.mjs';

const RUNS = 5;
const TICKS = 10;
const ALPHA = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
const secret = (n) => {
  let s = '';
  for (let i = 0; i < 16; i++) {
    s += ALPHA[n % 32];
    n = Math.floor(n / 32);
  }
  return s;
};
const accounts = Array.from({ length: 1000 }, (_, i) => ({
  id: `bench-${i}`,
  name: `user${i}@example.com`,
  issuer: `Service ${i % 97}`,
  secret: secret(i + 1),
  algorithm: 'SHA1',
  digits: 6,
  period: i % 10 === 0 ? 60 : 30,
  createdAt: 1_700_000_000_000 + i,
  group: ['Work', 'Personal', 'Finance', undefined][i % 4],
}));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// CPU seconds used so far by the web content processes under `root` (the
// driver that started the app): other programs' web views do not count.
function webCpuSeconds(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      /* gone */
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  let total = 0;
  for (const pid of tree) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      total += (Number(stat[11]) + Number(stat[12])) / clockTicks;
    } catch {
      /* gone */
    }
  }
  return total;
}

const firstRender = [];
const tickCost = [];
const cpuShare = [];
for (let run = 0; run < RUNS; run++) {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'storage-local.json'), JSON.stringify({ velotide_accounts: accounts, velotide_accounts_rev: 1 }));
  const session = await startSession(home);
  try {
    const { driver } = session;
    await appReady(driver);
    await driver.manage().setTimeouts({ script: 60000 });
    const drawn = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const wait = () => {
        const mark = performance.getEntriesByName('velotide-list-drawn')[0];
        // Rows beyond the first screen are drawn as they come near it.
        if (mark && document.querySelectorAll('[data-testid="account-row"]').length > 0) done(mark.startTime);
        else setTimeout(wait, 20);
      };
      wait();`);
    firstRender.push(drawn);
    // Each tick: a timer just before the ticker's and one just after it; the
    // gap beyond the planned 2 ms, plus the frame that follows, is the tick's cost.
    const costs = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ticks = arguments[0];
      const out = [];
      const one = () => {
        const wait = 1000 - (Date.now() % 1000) + 14;
        setTimeout(() => {
          const t0 = performance.now();
          setTimeout(() => {
            requestAnimationFrame(() => {
              out.push(performance.now() - t0 - 2);
              if (out.length < ticks) one(); else done(out);
            });
          }, 2);
        }, wait);
      };
      one();`, TICKS);
    tickCost.push(median(costs));
    const cpu0 = webCpuSeconds(session.driverProc.pid);
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, 10_000));
    cpuShare.push(((webCpuSeconds(session.driverProc.pid) - cpu0) / ((Date.now() - t0) / 1000)) * 100);
  } finally {
    await session.close();
    home.remove();
  }
}

console.log(`1,000 accounts, ${RUNS} runs (median):`);
console.log(`  first drawn list after navigation start: ${median(firstRender).toFixed(0)} ms (runs: ${firstRender.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  per-second tick, timer to next frame:    ${median(tickCost).toFixed(1)} ms (runs: ${tickCost.map((x) => x.toFixed(1)).join(', ')})`);
console.log(`  web process CPU while ticking:           ${median(cpuShare).toFixed(1)} % of one core`);
