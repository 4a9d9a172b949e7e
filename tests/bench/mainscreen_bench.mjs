// The main screen with 1,000 accounts in the real web view: time from the
// page's navigation start to the first drawn list, and the cost of the
// per-second tick (timer, codes, re-render, and the frame after it).
import { closeApp, openApp } from '../e2e/harness.mjs';
import { benchAccounts, cpuSeconds, descendants, median } from './common.mjs';

const RUNS = 5;
const TICKS = 10;
const accounts = benchAccounts(1000);

// CPU seconds used so far by the web content processes under `root` (the
// driver that started the app): other programs' web views do not count.
const webCpuSeconds = (root) => cpuSeconds(descendants(root), 'WebKitWebProces');

const firstRender = [];
const tickCost = [];
const cpuShare = [];
for (let run = 0; run < RUNS; run++) {
  const { home, session } = await openApp({ data: { velotide_accounts: accounts, velotide_accounts_rev: 1 } });
  try {
    const { driver } = session;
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
    const costs = await driver.executeAsyncScript(
      `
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
      one();`,
      TICKS,
    );
    tickCost.push(median(costs));
    const cpu0 = webCpuSeconds(session.driverProc.pid);
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, 10_000));
    cpuShare.push(((webCpuSeconds(session.driverProc.pid) - cpu0) / ((Date.now() - t0) / 1000)) * 100);
  } finally {
    await closeApp({ home, session });
  }
}

console.log(`1,000 accounts, ${RUNS} runs (median):`);
console.log(
  `  first drawn list after navigation start: ${median(firstRender).toFixed(0)} ms (runs: ${firstRender.map((x) => x.toFixed(0)).join(', ')})`,
);
console.log(
  `  per-second tick, timer to next frame:    ${median(tickCost).toFixed(1)} ms (runs: ${tickCost.map((x) => x.toFixed(1)).join(', ')})`,
);
console.log(`  web process CPU while ticking:           ${median(cpuShare).toFixed(1)} % of one core`);
