// What the benchmark scripts share: made-up accounts, medians, and the CPU
// time and wake-ups of a process tree read from /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const ALPHA = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

// A distinct 16-letter Base32 secret for each number.
export const benchSecret = (n) => {
  let s = '';
  for (let i = 0; i < 16; i++) {
    s += ALPHA[n % 32];
    n = Math.floor(n / 32);
  }
  return s;
};

// `count` accounts of the stored form, spread over groups and two periods.
export const benchAccounts = (count) =>
  Array.from({ length: count }, (_, i) => ({
    id: `bench-${i}`,
    name: `user${i}@example.com`,
    issuer: `Service ${i % 97}`,
    secret: benchSecret(i + 1),
    algorithm: 'SHA1',
    digits: 6,
    period: i % 10 === 0 ? 60 : 30,
    createdAt: 1_700_000_000_000 + i,
    group: ['Work', 'Personal', 'Finance', undefined][i % 4],
  }));

// The middle value of the finite ones (the mean of the middle two for an even count).
export const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// `pid` and every process below it.
export function descendants(pid) {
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
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
  return out;
}

// CPU seconds (user and system) used so far by the processes, those named
// `comm` only when it is given.
export function cpuSeconds(pids, comm) {
  let total = 0;
  for (const pid of pids) {
    try {
      if (comm && readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== comm) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / clockTicks;
    } catch {
      /* gone */
    }
  }
  return total;
}

// Per thread of the processes: CPU time run so far (ns, /proc/.../schedstat)
// and the times it went to sleep by itself (voluntary context switches: each
// is followed by one wake-up), keyed by "pid/tid".
export function threadTimes(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        const sleeps = Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)?.[1] ?? 0);
        out.set(`${pid}/${tid}`, { ns, sleeps });
      } catch {
        /* gone */
      }
    }
  }
  return out;
}
