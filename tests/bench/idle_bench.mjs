// Idle cost, memory and first paint of the release build next to a bare
// GTK + WebKitGTK page showing one line of text (tests/bench/bare_page.c),
// measured the same way in the same run. Runs are interleaved (bare page,
// then the app with 0, 100 and 1,000 accounts, then again), medians shown.
// Needs a display (run under xvfb-run), xdotool and xwd.
// First paint is the first picture of the window with more than one colour.
// The start ratios compare the app's primed start (the second in the same
// home) with the bare page's first start, and the app's first start (a fresh
// home) with its primed one.
// usage: node tests/bench/idle_bench.mjs <velotide> <bare_page> [runs] [cpu seconds]
//   VELOTIDE_BENCH_PAINT=1 first paint only, no CPU windows (a few seconds a subject)
//   VELOTIDE_BENCH_ONLY=... and VELOTIDE_BENCH_BEFORE=... as below
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchAccounts, cpuSeconds, descendants, median } from './common.mjs';

const [app, bare] = process.argv.slice(2, 4);
const RUNS = Number(process.argv[4] ?? 3);
const CPU_SECONDS = Number(process.argv[5] ?? 30);
const SETTLE_MS = 15000;
const BUNDLE_ID = process.env.VELOTIDE_BUNDLE_ID ?? 'app.velotide.desktop';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function makeHome(count) {
  const root = mkdtempSync(join(tmpdir(), 'velotide-idle-'));
  const env = {
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[k], { recursive: true });
  if (count > 0) {
    const folder = join(env.XDG_DATA_HOME, BUNDLE_ID);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'storage-local.json'), JSON.stringify({ velotide_accounts: benchAccounts(count), velotide_accounts_rev: 1 }));
  }
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }) };
}

function findWindow(pid, title) {
  try {
    const out = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', title], { stdio: ['ignore', 'pipe', 'ignore'] });
    return out.toString().split('\n').filter(Boolean)[0];
  } catch {
    return undefined;
  }
}

// Whether the window's picture holds more than one colour.
function painted(win) {
  let buf;
  try {
    buf = execFileSync('xwd', ['-silent', '-id', win], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20 });
  } catch {
    return false;
  }
  const u32 = (o) => buf.readUInt32BE(o);
  const headerSize = u32(0), bytesPerLine = u32(48), height = u32(20), width = u32(16), ncolors = u32(76);
  const start = headerSize + ncolors * 12;
  const first = buf.readUInt32LE(start) & 0xffffff;
  for (let y = 0; y < height; y += 2) {
    const row = start + y * bytesPerLine;
    for (let x = 0; x < width; x += 2) if ((buf.readUInt32LE(row + x * 4) & 0xffffff) !== first) return true;
  }
  return false;
}

function pssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kib / 1024;
}

// Share of one core used by the process tree over the window.
async function cpuShare(pid, seconds) {
  const pids = descendants(pid);
  const c0 = cpuSeconds(pids);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return ((cpuSeconds(pids) - c0) / wall) * 100;
}

async function start(cmd, args, home, title) {
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { env: { ...process.env, ...home.env }, stdio: 'ignore' });
  child.exited = new Promise((r) => child.on('exit', r));
  let win;
  let paintMs = NaN;
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    win ??= findWindow(child.pid, title);
    if (win && painted(win)) {
      paintMs = Number(process.hrtime.bigint() - t0) / 1e6;
      break;
    }
    await sleep(5);
  }
  return { child, win, paintMs };
}

async function stop(child) {
  child.kill('SIGTERM');
  await Promise.race([child.exited, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// One subject: a first start in a fresh home (first paint, memory, idle CPU
// shown and hidden), then a primed start in the same home (first paint).
async function measure(subject) {
  const home = makeHome(subject.accounts);
  const out = {};
  try {
    const first = await start(subject.cmd, subject.args, home, subject.title);
    out.firstPaint = first.paintMs;
    await sleep(4000);
    out.pss = pssMiB(descendants(first.child.pid));
    if (subject.cpu) {
      // Past the start's own work (compiling scripts, the first checks).
      await sleep(Math.max(0, SETTLE_MS - 4000 - (Number.isFinite(first.paintMs) ? first.paintMs : 0)));
      out.cpuShown = await cpuShare(first.child.pid, CPU_SECONDS);
      // Settled memory, once the start's own work is over.
      out.pss = pssMiB(descendants(first.child.pid));
      if (first.win) execFileSync(bare, ['--close', first.win]);
      await sleep(2000);
      out.cpuHidden = await cpuShare(first.child.pid, CPU_SECONDS);
    }
    await stop(first.child);
    await sleep(500);
    if (subject.paint !== false) {
      const primed = await start(subject.cmd, subject.args, home, subject.title);
      out.primedPaint = primed.paintMs;
      await sleep(1000);
      await stop(primed.child);
    }
  } finally {
    await sleep(300);
    home.remove();
  }
  return out;
}

const all = [
  { name: 'bare page', cmd: bare, args: [], title: '^Bare page$', accounts: 0, cpu: true },
  // The engine's own cost of one small change a second.
  { name: 'bare page, its line changing each second', cmd: bare, args: ['--tick'], title: '^Bare page$', accounts: 0, cpu: true, paint: false },
  // The same floor in the mode the app runs in where no GPU is found.
  { name: 'bare page without GPU, its line changing each second', cmd: bare, args: ['--no-gpu', '--tick'], title: '^Bare page$', accounts: 0, cpu: true, paint: false },
  { name: 'app, 0 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 0, cpu: true },
  { name: 'app, 100 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 100, cpu: true },
  { name: 'app, 1,000 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 1000, cpu: true },
];
// VELOTIDE_BENCH_BEFORE=<another build> measures it too, interleaved, as "before".
const before = process.env.VELOTIDE_BENCH_BEFORE;
if (before) {
  for (const n of [0, 100, 1000]) {
    all.push({ name: `before, ${n.toLocaleString('en')} accounts`, cmd: before, args: [], title: '^Velotide$', accounts: n, cpu: true });
  }
}
// VELOTIDE_BENCH_ONLY=bare,100 keeps the subjects whose names hold one of the words.
const only = (process.env.VELOTIDE_BENCH_ONLY ?? '').split(',').filter(Boolean);
let subjects = only.length ? all.filter((s) => only.some((w) => s.name.includes(w))) : all;
// VELOTIDE_BENCH_PAINT=1 measures first paint only: the subjects that paint,
// without the CPU windows.
const paintOnly = process.env.VELOTIDE_BENCH_PAINT === '1';
if (paintOnly) subjects = subjects.filter((s) => s.paint !== false).map((s) => ({ ...s, cpu: false }));
const results = new Map(subjects.map((s) => [s.name, []]));
for (let run = 0; run < RUNS; run++) {
  for (const s of subjects) {
    const r = await measure(s);
    results.get(s.name).push(r);
    const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
    console.error(
      `run ${run + 1} ${s.name}: first paint ${f(r.firstPaint)} ms, primed ${f(r.primedPaint)} ms, PSS ${f(r.pss, 1)} MiB, CPU shown ${f(r.cpuShown, 2)} %, hidden ${f(r.cpuHidden, 2)} %`,
    );
  }
}

const m = (name, key) => median(results.get(name).map((r) => r[key]));
const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
console.log(`Medians of ${RUNS} interleaved runs; CPU over ${CPU_SECONDS} s, in % of one core (all processes).`);
console.log('| subject | first start paint (ms) | primed start paint (ms) | PSS (MiB) | idle CPU shown (%) | idle CPU hidden (%) |');
console.log('|---|---|---|---|---|---|');
for (const s of subjects) {
  console.log(`| ${s.name} | ${f(m(s.name, 'firstPaint'))} | ${f(m(s.name, 'primedPaint'))} | ${f(m(s.name, 'pss'), 1)} | ${f(m(s.name, 'cpuShown'), 2)} | ${f(m(s.name, 'cpuHidden'), 2)} |`);
}
// Each ratio is printed when the run measured what it needs.
const has = (name) => results.has(name);
const bareFirst = has('bare page') ? m('bare page', 'firstPaint') : NaN;
const barePss = has('bare page') ? m('bare page', 'pss') : NaN;
for (const who of before ? ['app', 'before'] : ['app']) {
  const zero = `${who}, 0 accounts`;
  console.log('');
  if (has(zero)) {
    const primed = m(zero, 'primedPaint');
    const first = m(zero, 'firstPaint');
    // The bare page's own first start: a fresh home, default settings.
    if (has('bare page')) {
      console.log(`${who}: primed start / bare page's first paint: ${f(primed, 0)} / ${f(bareFirst, 0)} ms = ${f(primed / bareFirst, 2)} (target <= 0.5)`);
    }
    console.log(`${who}: first start / primed start (0 accounts): ${f(first, 0)} / ${f(primed, 0)} ms = ${f(first / primed, 2)} (target <= 1.1)`);
  }
  if (paintOnly) continue;
  const hundred = `${who}, 100 accounts`;
  const thousand = `${who}, 1,000 accounts`;
  if (has(hundred) && has('bare page')) {
    const pss100 = m(hundred, 'pss');
    console.log(`${who}: PSS with 100 accounts: ${f(pss100, 1)} MiB, bare page + ${f(pss100 - barePss, 1)} MiB (target <= 255 MiB)`);
  }
  if (has(hundred) && has(thousand)) {
    console.log(`${who}: PSS added per account (100 -> 1,000): ${f(((m(thousand, 'pss') - m(hundred, 'pss')) * 1024) / 900, 1)} KiB (target <= 20 KB)`);
  }
}
