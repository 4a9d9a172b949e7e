// Idle cost, memory and start of the release build next to a bare
// GTK + WebKitGTK page showing one line of text (tests/bench/bare_page.c),
// measured the same way in the same run. Runs are interleaved (bare pages,
// then the app with 0, 100 and 1,000 accounts, then again), medians shown.
// Needs a display (run under xvfb-run), xdotool, xprop and xwd.
// First picture: the first picture of the window with more than one colour
// that a person can see (mapped and opaque). Stable: from then on, until a
// few seconds later, where its rows of pixels hold anything stays as it ends
// (a ticking code or countdown keeps it; a spinner, or rows pushed down by a
// banner, do not) - for the app the list, or the first start's guide.
// Memory: PSS, and private memory (what the processes alone hold; its dirty
// part is what they wrote themselves: heaps, scripts, the page's memory).
// usage: node tests/bench/idle_bench.mjs <velotide> <bare_page> [runs] [cpu seconds]
//   VELOTIDE_BENCH_PAINT=1 start and memory only, no CPU windows (a few seconds a subject)
//   VELOTIDE_BENCH_ONLY=... and VELOTIDE_BENCH_BEFORE=... as below
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchAccounts, descendants, median, threadTimes } from './common.mjs';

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
  for (const k of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME'])
    mkdirSync(env[k], { recursive: true });
  if (count > 0) {
    const folder = join(env.XDG_DATA_HOME, BUNDLE_ID);
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'storage-local.json'),
      JSON.stringify({ velotide_accounts: benchAccounts(count), velotide_accounts_rev: 1 }),
    );
  }
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }) };
}

function findWindow(pid, title) {
  try {
    const out = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', title], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    return out.toString().split('\n').filter(Boolean)[0];
  } catch {
    return undefined;
  }
}

// Whether the window is opaque: GDK removes the property at full opacity.
function opaque(win) {
  try {
    const out = execFileSync('xprop', ['-id', win, '_NET_WM_WINDOW_OPACITY'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
    const m = out.match(/= (\d+)/);
    return !m || Number(m[1]) === 0xffffffff;
  } catch {
    return false;
  }
}

// The window's picture, as one mark per row of pixels: whether the row holds
// any colour but the picture's first one. Undefined when the picture is one
// flat colour (or cannot be read).
function rowMarks(win) {
  let buf;
  try {
    buf = execFileSync('xwd', ['-silent', '-id', win], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20 });
  } catch {
    return undefined;
  }
  const u32 = (o) => buf.readUInt32BE(o);
  const headerSize = u32(0),
    bytesPerLine = u32(48),
    height = u32(20),
    width = u32(16),
    ncolors = u32(76);
  const start = headerSize + ncolors * 12;
  const first = buf.readUInt32LE(start) & 0xffffff;
  const marks = new Uint8Array(height);
  let any = false;
  for (let y = 0; y < height; y++) {
    const row = start + y * bytesPerLine;
    for (let x = 0; x < width; x++) {
      if ((buf.readUInt32LE(row + x * 4) & 0xffffff) !== first) {
        marks[y] = 1;
        any = true;
        break;
      }
    }
  }
  return any ? marks : undefined;
}

// Rows laid out alike: all but a few rows of pixels agree.
function sameLayout(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  let differ = 0;
  for (let i = 0; i < a.length; i++) differ += a[i] !== b[i];
  return differ <= a.length * 0.01;
}

// PSS, private memory (clean and dirty, what the processes alone hold) and
// its dirty part, in MiB.
function memoryMiB(pids) {
  let pss = 0;
  let priv = 0;
  let dirty = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
      pss += kb('Pss');
      priv += kb('Private_Clean') + kb('Private_Dirty');
      dirty += kb('Private_Dirty');
    } catch {
      /* gone */
    }
  }
  return { pss: pss / 1024, priv: priv / 1024, dirty: dirty / 1024 };
}

// Over the window, the share of one core used by the process tree and its
// wake-ups a second, counted per thread in nanoseconds (clock ticks of 10 ms
// are too coarse for the few milliseconds an idle second takes). Threads are
// read every SAMPLE_MS, so that those started meanwhile (and processes, such
// as a page's new web process) count too; a thread that ends counts up to its
// last reading.
const SAMPLE_MS = 250;
async function idleShare(pid, seconds) {
  const first = threadTimes(descendants(pid));
  const last = new Map(first);
  const t0 = process.hrtime.bigint();
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await sleep(Math.min(SAMPLE_MS, Math.max(0, end - Date.now())));
    for (const [key, v] of threadTimes(descendants(pid))) last.set(key, v);
  }
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let ns = 0;
  let sleeps = 0;
  for (const [key, v] of last) {
    const before = first.get(key) ?? { ns: 0, sleeps: 0 };
    ns += v.ns - before.ns;
    sleeps += v.sleeps - before.sleeps;
  }
  return { cpu: (ns / 1e9 / wall) * 100, wakeups: sleeps / wall };
}

const STABLE_WATCH_MS = 3000;

// Starts the subject and watches its window: the first picture a person can
// see, and when what it shows became what it shows STABLE_WATCH_MS later.
async function start(cmd, args, home, title) {
  const t0 = process.hrtime.bigint();
  const since = () => Number(process.hrtime.bigint() - t0) / 1e6;
  const child = spawn(cmd, args, { env: { ...process.env, ...home.env }, stdio: 'ignore' });
  child.exited = new Promise((r) => child.on('exit', r));
  let win;
  let paintMs = NaN;
  const seen = [];
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    win ??= findWindow(child.pid, title);
    if (win && opaque(win)) {
      const marks = rowMarks(win);
      if (marks) {
        const at = since();
        if (!seen.length) paintMs = at;
        seen.push({ at, marks });
        if (at - paintMs >= STABLE_WATCH_MS) break;
      }
    }
    await sleep(5);
  }
  let stableMs = NaN;
  if (seen.length) {
    const last = seen[seen.length - 1].marks;
    let i = seen.length - 1;
    while (i > 0 && sameLayout(seen[i - 1].marks, last)) i--;
    stableMs = seen[i].at;
  }
  return { child, win, paintMs, stableMs };
}

async function stop(child) {
  child.kill('SIGTERM');
  await Promise.race([child.exited, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// One subject: a first start in a fresh home (first picture, stable,
// memory, idle CPU shown and hidden), then a primed start in the same home
// (first picture, stable).
async function measure(subject) {
  const home = makeHome(subject.accounts);
  const out = {};
  try {
    const startedAt = Date.now();
    const first = await start(subject.cmd, subject.args, home, subject.title);
    out.firstPaint = first.paintMs;
    out.stable = first.stableMs;
    await sleep(1000);
    Object.assign(out, memoryMiB(descendants(first.child.pid)));
    if (subject.cpu) {
      // Past the start's own work (compiling scripts, the first checks).
      await sleep(Math.max(0, SETTLE_MS - (Date.now() - startedAt)));
      const shown = await idleShare(first.child.pid, CPU_SECONDS);
      out.cpuShown = shown.cpu;
      out.wakeShown = shown.wakeups;
      // Settled memory, once the start's own work is over.
      Object.assign(out, memoryMiB(descendants(first.child.pid)));
      if (first.win) execFileSync(bare, ['--close', first.win]);
      await sleep(2000);
      const hidden = await idleShare(first.child.pid, CPU_SECONDS);
      out.cpuHidden = hidden.cpu;
      out.wakeHidden = hidden.wakeups;
    }
    await stop(first.child);
    await sleep(500);
    if (subject.paint !== false) {
      const primed = await start(subject.cmd, subject.args, home, subject.title);
      out.primedPaint = primed.paintMs;
      out.primedStable = primed.stableMs;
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
  // The mode the app runs in where no GPU is found (as on this machine
  // without a render node): the floor of start, memory and hidden idle.
  { name: 'bare page without GPU', cmd: bare, args: ['--no-gpu'], title: '^Bare page$', accounts: 0, cpu: true },
  // The engine's own cost of one small change a second.
  {
    name: 'bare page, its line changing each second',
    cmd: bare,
    args: ['--tick'],
    title: '^Bare page$',
    accounts: 0,
    cpu: true,
    paint: false,
  },
  {
    name: 'bare page without GPU, its line changing each second',
    cmd: bare,
    args: ['--no-gpu', '--tick'],
    title: '^Bare page$',
    accounts: 0,
    cpu: true,
    paint: false,
  },
  { name: 'app, 0 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 0, cpu: true },
  { name: 'app, 100 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 100, cpu: true },
  { name: 'app, 1,000 accounts', cmd: app, args: [], title: '^Velotide$', accounts: 1000, cpu: true },
];
// VELOTIDE_BENCH_BEFORE=<another build> measures it too, interleaved, as "before".
const before = process.env.VELOTIDE_BENCH_BEFORE;
if (before) {
  for (const n of [0, 100, 1000]) {
    all.push({
      name: `before, ${n.toLocaleString('en')} accounts`,
      cmd: before,
      args: [],
      title: '^Velotide$',
      accounts: n,
      cpu: true,
    });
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
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const loads = [load()];
for (let run = 0; run < RUNS; run++) {
  for (const s of subjects) {
    const r = await measure(s);
    results.get(s.name).push(r);
    const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
    console.error(
      `run ${run + 1} ${s.name}: first picture ${f(r.firstPaint)} ms, stable ${f(r.stable)} ms, primed ${f(r.primedPaint)}/${f(r.primedStable)} ms, ` +
        `PSS ${f(r.pss, 1)} MiB, private ${f(r.priv, 1)} MiB (dirty ${f(r.dirty, 1)}), CPU shown ${f(r.cpuShown, 2)} % (${f(r.wakeShown, 1)} wake-ups/s), hidden ${f(r.cpuHidden, 2)} % (${f(r.wakeHidden, 1)} wake-ups/s)`,
    );
  }
  loads.push(load());
}

const m = (name, key) => median(results.get(name).map((r) => r[key]));
const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const ratio = (a, b) => f(a / b, 2);
console.log(
  `Medians of ${RUNS} interleaved runs${paintOnly ? '' : `; CPU over ${CPU_SECONDS} s, in % of one core (all processes)`}.`,
);
console.log(`Load averages (1, 5, 15 min) at the start and after each round: ${loads.join('; ')}`);
console.log('');
console.log(
  '| subject | first picture (ms) | list on screen and stable (ms) | primed: first picture / stable (ms) | PSS (MiB) | private (MiB) | private dirty (MiB) | idle CPU shown (%) | idle CPU hidden (%) | wake-ups/s shown | wake-ups/s hidden |',
);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const s of subjects) {
  const primed = s.paint === false ? '-' : `${f(m(s.name, 'primedPaint'))} / ${f(m(s.name, 'primedStable'))}`;
  console.log(
    `| ${s.name} | ${f(m(s.name, 'firstPaint'))} | ${f(m(s.name, 'stable'))} | ${primed} | ${f(m(s.name, 'pss'), 1)} | ${f(m(s.name, 'priv'), 1)} | ${f(m(s.name, 'dirty'), 1)} | ${f(m(s.name, 'cpuShown'), 2)} | ${f(m(s.name, 'cpuHidden'), 2)} | ${f(m(s.name, 'wakeShown'), 1)} | ${f(m(s.name, 'wakeHidden'), 1)} |`,
  );
}
// Each ratio is printed when the run measured what it needs.
const has = (name) => results.has(name);
const FLOOR = 'bare page without GPU';
const TICK_FLOOR = 'bare page without GPU, its line changing each second';
for (const who of before ? ['app', 'before'] : ['app']) {
  console.log('');
  for (const n of ['0', '100']) {
    const name = `${who}, ${n} accounts`;
    if (!has(name)) continue;
    const what = n === '0' ? 'guide (first start)' : 'list (100 accounts)';
    // The first picture is the list when it is already the stable one.
    const firstIsList = results.get(name).filter((r) => Number.isFinite(r.stable) && r.stable === r.firstPaint).length;
    console.log(
      `${who}: ${what}: the first picture is the stable one in ${firstIsList} of ${results.get(name).length} starts`,
    );
    if (has(FLOOR)) {
      console.log(
        `${who}: ${what} on screen and stable / bare page without GPU's first picture: ${f(m(name, 'stable'))} / ${f(m(FLOOR, 'firstPaint'))} ms = ${ratio(m(name, 'stable'), m(FLOOR, 'firstPaint'))} (target <= 1.1)`,
      );
    }
  }
  const hundred = `${who}, 100 accounts`;
  const thousand = `${who}, 1,000 accounts`;
  if (has(hundred) && has(FLOOR)) {
    const over = (key) => f(m(hundred, key) - m(FLOOR, key), 1);
    console.log(
      `${who}: memory with 100 accounts over the bare page without GPU: private + ${over('priv')} MiB, of it dirty + ${over('dirty')} MiB (target <= + 10 MiB); PSS + ${over('pss')} MiB`,
    );
  }
  if (has(hundred) && has(thousand)) {
    const per = (key) => f(((m(thousand, key) - m(hundred, key)) * 1024) / 900, 1);
    console.log(
      `${who}: memory added per account (100 -> 1,000): private ${per('priv')} KiB, of it dirty ${per('dirty')} KiB (target <= 5 KiB); PSS ${per('pss')} KiB`,
    );
  }
  if (paintOnly) continue;
  if (has(hundred) && has(TICK_FLOOR)) {
    console.log(
      `${who}: idle shown, 100 accounts / bare page without GPU changing a line each second: ${f(m(hundred, 'cpuShown'), 2)} / ${f(m(TICK_FLOOR, 'cpuShown'), 2)} % = ${ratio(m(hundred, 'cpuShown'), m(TICK_FLOOR, 'cpuShown'))} (target <= 1.2); wake-ups ${f(m(hundred, 'wakeShown'), 1)} / ${f(m(TICK_FLOOR, 'wakeShown'), 1)} a second`,
    );
  }
  if (has(hundred) && has(FLOOR)) {
    console.log(
      `${who}: idle hidden, 100 accounts / bare page without GPU hidden: ${f(m(hundred, 'cpuHidden'), 2)} / ${f(m(FLOOR, 'cpuHidden'), 2)} % = ${ratio(m(hundred, 'cpuHidden'), m(FLOOR, 'cpuHidden'))} (target: the floor); wake-ups ${f(m(hundred, 'wakeHidden'), 1)} / ${f(m(FLOOR, 'wakeHidden'), 1)} a second`,
    );
  }
}
