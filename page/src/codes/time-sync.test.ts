import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  currentTimeOffset,
  isCheckingClock,
  isTimeOffsetTrusted,
  loadTimeOffset,
  monotonicNow,
  onClockChange,
  resetClockState,
  setClockRefresher,
  setTimeOffset,
  verifiedElapsed,
  timeStamp,
  waitForClockCheck,
} from './clock';
import { MemoryStore, setLocalStore, type LocalStore } from './storage';
import {
  TimeSync,
  appliedOffset,
  findCluster,
  resultFromSamples,
  timeSources,
  type ClockCheckResult,
  type Sample,
} from './time-sync';

const HOUR = 3_600_000;
const START = Date.UTC(2026, 0, 15, 12, 0, 0, 250);

type Name = 'akamai' | 'timeapi' | 'cloudflare';
interface Server {
  skew: number;
  delay: number;
  status: number;
  body?: string;
}

// Stand-in servers on fake timers: their "true" time runs with the monotonic clock,
// so moving the system clock alone makes it wrong.
function fakeServers(skew = 0) {
  const servers: Record<Name, Server> = {
    akamai: { skew, delay: 20, status: 200 },
    timeapi: { skew, delay: 20, status: 200 },
    cloudflare: { skew, delay: 20, status: 200 },
  };
  const base = Date.now() - performance.now();
  const calls: string[] = [];
  const body = (name: Name, t: number) => {
    const d = new Date(t);
    if (name === 'akamai') return d.toISOString();
    if (name === 'timeapi') {
      return JSON.stringify({
        year: d.getUTCFullYear(),
        month: d.getUTCMonth() + 1,
        day: d.getUTCDate(),
        hour: d.getUTCHours(),
        minute: d.getUTCMinutes(),
        seconds: d.getUTCSeconds(),
        milliSeconds: d.getUTCMilliseconds(),
      });
    }
    return `fl=1\nh=x\nts=${(t / 1000).toFixed(3)}\nvisit_scheme=https\n`;
  };
  const fetch = ((url: string, init?: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      calls.push(url);
      const name: Name = url.includes('/cdn-cgi/') ? 'cloudflare' : url.includes('/api/') ? 'timeapi' : 'akamai';
      const s = servers[name];
      expect(init?.cache).toBe('no-store');
      const timer = setTimeout(() => {
        const t = base + performance.now() + s.skew;
        resolve(new Response(s.body ?? body(name, t), { status: s.status }));
      }, s.delay);
      init?.signal?.addEventListener('abort', () => {
        clearTimeout(timer);
        reject(new DOMException('aborted', 'AbortError'));
      });
    })) as unknown as typeof globalThis.fetch;
  return { servers, calls, fetch };
}

let store: MemoryStore;

function setup(skew = 0) {
  const fake = fakeServers(skew);
  const sync = new TimeSync({
    origins: { akamai: 'https://a.test', api: 'https://b.test/', cloudflare: 'https://c.test' },
    fetch: fake.fetch,
  });
  setClockRefresher(() => sync.refresh());
  return { ...fake, sync };
}

async function run<T>(p: Promise<T>, ms = 3100): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return p;
}

beforeEach(() => {
  vi.useFakeTimers({
    now: START,
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
  });
  resetClockState();
  store = new MemoryStore();
  setLocalStore(store);
});

afterEach(() => {
  resetClockState();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const s = (offset: number, rtt = 50): Sample => ({ offset, rtt });

describe('cluster rule', () => {
  it.each<[string, Sample[], Partial<ClockCheckResult>]>([
    ['all three agree on +20 s', [s(20_000), s(20_400), s(19_900)], { confident: true, synced: true }],
    ['two agree on +20 s, third failed', [s(20_000, 40), s(21_000, 30)], { confident: true, offsetMs: 21_000 }],
    ['two on +20 s, one at 0 s', [s(20_000), s(20_500), s(0)], { confident: false, offsetMs: 0 }],
    [
      'two on +1 s, one at +40 s',
      [s(1000, 60), s(1200, 20), s(40_000)],
      { confident: true, offsetMs: 1200, offsetSeconds: 1 },
    ],
    ['no samples', [], { confident: false, synced: true }],
    ['a single sample', [s(5000)], { confident: false }],
    ['nothing agrees', [s(0), s(3001), s(-3001)], { confident: false }],
    ['exactly 3000 ms apart agrees', [s(10_000), s(13_000)], { confident: true, offsetMs: 10_000 }],
    ['13 hours off', [s(13 * HOUR), s(13 * HOUR + 100)], { confident: true, synced: false, offsetSeconds: 46_800 }],
    ['90 s is not synced', [s(90_000), s(90_000)], { confident: true, synced: false }],
    ['89.9 s is synced', [s(89_900), s(89_900)], { confident: true, synced: true, offsetSeconds: 90 }],
  ])('%s', (_, samples, want) => {
    expect(resultFromSamples(samples)).toMatchObject(want);
  });

  it('prefers the larger group, then the faster best member, then the first found', () => {
    expect(findCluster([s(0, 30), s(1000, 20), s(10_000, 10), s(11_000, 40)])?.best.offset).toBe(10_000);
    expect(findCluster([s(0, 10), s(1000, 20), s(10_000, 10), s(11_000, 20)])?.best.offset).toBe(0);
    expect(findCluster([s(0, 5), s(10_000, 10), s(11_000, 20), s(12_000, 30)])?.members).toHaveLength(3);
    const tie = [s(5000, 10), s(5100, 10)];
    expect(findCluster(tie)?.best).toBe(tie[0]);
  });

  it('applies corrections from 3 s to 12 h only', () => {
    const r = (offsetMs: number) => ({ synced: true, confident: true, offsetMs, offsetSeconds: 0 });
    expect(appliedOffset(r(2900))).toBe(0);
    expect(appliedOffset(r(2999))).toBe(0);
    expect(appliedOffset(r(3000))).toBe(3000);
    expect(appliedOffset(r(-3000))).toBe(-3000);
    expect(appliedOffset(r(12 * HOUR))).toBe(12 * HOUR);
    expect(appliedOffset(r(12 * HOUR + 1))).toBe(0);
    expect(appliedOffset(r(-13 * HOUR))).toBe(0);
  });
});

describe('time sources', () => {
  const src = timeSources({ akamai: 'https://a.test', api: 'https://b.test', cloudflare: 'https://c.test/' });
  it('ask the documented paths', () => {
    expect(src.map((x) => x.url)).toEqual([
      'https://a.test/?iso',
      'https://b.test/api/time/current/zone?timeZone=UTC',
      'https://c.test/cdn-cgi/trace',
    ]);
  });
  it('read whole seconds as the middle of the second, except the time API', async () => {
    expect(await src[0].fetchServerMs(new Response(' 2026-01-15T12:00:00Z\n'))).toBe(START - 250 + 500);
    expect(await src[0].fetchServerMs(new Response('2026-01-15T12:00:00.250Z'))).toBe(START);
    expect(await src[2].fetchServerMs(new Response(`a=b\nts=${(START - 250) / 1000}\n`))).toBe(START - 250 + 500);
    expect(await src[2].fetchServerMs(new Response(`ts=${START / 1000}`))).toBe(START);
    const api = { year: 2026, month: 1, day: 15, hour: 12, minute: 0, seconds: 0 };
    expect(await src[1].fetchServerMs(new Response(JSON.stringify(api)))).toBe(START - 250);
    expect(await src[1].fetchServerMs(new Response(JSON.stringify({ ...api, milliSeconds: 250 })))).toBe(START);
  });
  it('refuse unreadable answers', async () => {
    await expect(src[0].fetchServerMs(new Response('yesterday'))).rejects.toThrow();
    await expect(src[1].fetchServerMs(new Response('{"year":"x"}'))).rejects.toThrow();
    await expect(src[2].fetchServerMs(new Response('ts=0\n'))).rejects.toThrow();
    await expect(src[2].fetchServerMs(new Response('xts=123.4\n'))).rejects.toThrow();
  });
});

describe('checks', () => {
  it('applies a +20 s correction measured by all three sources', async () => {
    const { sync, calls } = setup(20_000);
    const result = await run(sync.checkClock());
    expect(calls).toHaveLength(3);
    expect(result.confident).toBe(true);
    expect(result.synced).toBe(true);
    expect(result.offsetMs).toBeGreaterThan(19_900);
    expect(result.offsetMs).toBeLessThan(20_600);
    expect(currentTimeOffset()).toBe(result.offsetMs);
    expect(isTimeOffsetTrusted()).toBe(true);
    const saved = store.data.get('timeOffsetMs') as { ms: number; at: number };
    expect(saved.ms).toBe(result.offsetMs);
    expect(saved.at - START).toBeGreaterThanOrEqual(20);
    expect(saved.at - START).toBeLessThan(100);
    expect((store.data.get('timeSyncCache') as { result: unknown }).result).toEqual(result);
    expect(sync.clockStatus(result)).toEqual({ state: 'ok', offsetSeconds: 20, corrected: true });
  });

  it('shares one check in flight', async () => {
    const { sync, calls } = setup();
    const a = sync.checkClock();
    const b = sync.checkClock();
    expect(b).toBe(a);
    await run(a);
    expect(calls).toHaveLength(3);
  });

  it('is confident with two agreeing sources when the third fails', async () => {
    const { sync, servers } = setup(20_000);
    servers.cloudflare.status = 503;
    const result = await run(sync.checkClock());
    expect(result.confident).toBe(true);
    expect(Math.abs(currentTimeOffset() - 20_000)).toBeLessThan(600);
  });

  it('is unconfident when a partial cluster calls for a correction', async () => {
    const { sync, servers } = setup(20_000);
    servers.timeapi.skew = 0;
    const result = await run(sync.checkClock());
    expect(result).toEqual({ synced: true, confident: false, offsetMs: 0, offsetSeconds: 0 });
    expect(currentTimeOffset()).toBe(0);
    expect(sync.clockStatus(result)).toEqual({ state: 'unknown', offsetSeconds: 0, corrected: false });
  });

  it('needs no correction when a partial cluster is within 3 s', async () => {
    const { sync, servers } = setup(1000);
    servers.cloudflare.skew = 40_000;
    const result = await run(sync.checkClock());
    expect(result.confident).toBe(true);
    expect(result.synced).toBe(true);
    expect(currentTimeOffset()).toBe(0);
    expect(store.data.has('timeOffsetMs')).toBe(false);
  });

  it('drops slow sources at the one 3000 ms timeout', async () => {
    const { sync, servers } = setup(20_000);
    servers.akamai.delay = 3500;
    const p = sync.checkClock();
    let settled = false;
    void p.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(2990);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(settled).toBe(true);
    expect((await p).confident).toBe(true);

    resetClockState();
    store.data.clear();
    const all = setup(20_000);
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) all.servers[n].delay = 5000;
    expect((await run(all.sync.checkClock())).confident).toBe(false);
  });

  it('reports 13 hours as off without correcting, and warns until dismissed', async () => {
    const { sync } = setup(13 * HOUR);
    const result = await run(sync.checkClock());
    expect(result).toMatchObject({ confident: true, synced: false, offsetSeconds: 46_800 });
    expect(currentTimeOffset()).toBe(0);
    expect(sync.clockStatus(result)).toEqual({ state: 'off', offsetSeconds: 46_800, corrected: false });
    expect(await sync.clockWarningOffset()).toBe(46_800);
    await sync.dismissClockWarning(-46_759);
    expect(store.data.get('timeNoticeDismissedOffset')).toBe(46_759);
    expect(await sync.clockWarningOffset()).toBeNull();
    await sync.dismissClockWarning(46_740);
    expect(await sync.clockWarningOffset()).toBe(46_800);
  });

  it('forgets a dismissal once the clock is synced', async () => {
    store.data.set('timeNoticeDismissedOffset', 300);
    const { sync } = setup(0);
    await run(sync.checkClock());
    expect(store.data.has('timeNoticeDismissedOffset')).toBe(false);
  });

  it('keeps a trusted correction through an unconfident check', async () => {
    const { sync, servers } = setup(20_000);
    const good = await run(sync.checkClock());
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) servers[n].status = 500;
    const bad = await run(sync.refresh());
    expect(bad.confident).toBe(false);
    expect(currentTimeOffset()).toBe(good.offsetMs);
    expect(sync.effectiveClockResult(bad)).toMatchObject({
      confident: true,
      offsetMs: good.offsetMs,
      offsetSeconds: 20,
    });
    expect(sync.clockStatus(bad)).toEqual({ state: 'ok', offsetSeconds: 20, corrected: true });
  });

  it('drops an untrusted correction on an unconfident check', async () => {
    const { sync, servers } = setup();
    setTimeOffset(20_000, 1000, false);
    store.data.set('timeOffsetMs', { ms: 20_000, at: Date.now() - 1000 });
    servers.akamai.status = 500;
    servers.timeapi.status = 500;
    await run(sync.checkClock());
    expect(currentTimeOffset()).toBe(0);
    expect(store.data.has('timeOffsetMs')).toBe(false);
  });

  it('rechecks on demand, dropping the cache', async () => {
    const { sync, calls, servers } = setup(0);
    await run(sync.checkClock());
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) servers[n].skew = 30_000;
    const status = await run(sync.recheckClock());
    expect(calls).toHaveLength(6);
    expect(status).toEqual({ state: 'ok', offsetSeconds: 30, corrected: true });
  });
});

describe('cache', () => {
  it('keeps a good result 6 hours', async () => {
    const { sync, calls } = setup(0);
    const first = await run(sync.checkClock());
    const { cachedAt } = store.data.get('timeSyncCache') as { cachedAt: number };
    await vi.advanceTimersByTimeAsync(cachedAt + 6 * HOUR - 1 - Date.now());
    expect(await sync.checkClock()).toEqual(first);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    await run(sync.checkClock());
    expect(calls).toHaveLength(6);
  });

  it('keeps any other result 5 minutes', async () => {
    const { sync, calls, servers } = setup(0);
    servers.akamai.status = 500;
    servers.timeapi.status = 500;
    await run(sync.checkClock());
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 3200);
    await sync.checkClock();
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(200);
    await run(sync.checkClock());
    expect(calls).toHaveLength(6);
  });

  it('applies a cached correction when none is in force', async () => {
    const { sync, calls } = setup(20_000);
    const first = await run(sync.checkClock());
    setTimeOffset(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await sync.checkClock()).toEqual(first);
    expect(calls).toHaveLength(3);
    expect(currentTimeOffset()).toBe(first.offsetMs);
    expect(isTimeOffsetTrusted()).toBe(false);
  });

  it('does not trust a cache from an earlier run', async () => {
    store.data.set('timeSyncCache', {
      result: { synced: true, confident: true, offsetMs: 0, offsetSeconds: 0 },
      cachedAt: Date.now() - HOUR,
    });
    const { sync, calls } = setup(2 * HOUR);
    const result = await run(sync.checkClock());
    expect(calls).toHaveLength(3);
    expect(result.offsetSeconds).toBe(7200);
    expect(currentTimeOffset()).toBe(result.offsetMs);
  });

  it('drops its cache when the clock moved forward under 6 hours', async () => {
    const { sync, calls } = setup(0);
    await run(sync.checkClock());
    vi.setSystemTime(Date.now() + 2 * HOUR);
    const result = await run(sync.checkClock());
    expect(calls).toHaveLength(6);
    expect(result.offsetSeconds).toBe(-7200);
    expect(currentTimeOffset()).toBe(result.offsetMs);
  });
});

describe('clock changes while running', () => {
  it('notices a change at offset 0 and measures again', async () => {
    const { sync, calls } = setup(0);
    await run(sync.checkClock());
    expect(currentTimeOffset()).toBe(0);
    vi.setSystemTime(Date.now() + HOUR);
    expect(currentTimeOffset()).toBe(0);
    expect(isCheckingClock()).toBe(true);
    const waited = waitForClockCheck();
    await vi.advanceTimersByTimeAsync(100);
    await waited;
    expect(calls).toHaveLength(6);
    expect(isCheckingClock()).toBe(false);
    expect(Math.abs(currentTimeOffset() + HOUR)).toBeLessThan(600);
  });

  it('drops a correction when the clock changes, then measures again', async () => {
    const { sync, calls } = setup(20_000);
    await run(sync.checkClock());
    vi.setSystemTime(Date.now() - HOUR);
    expect(currentTimeOffset()).toBe(0);
    expect(isCheckingClock()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(6);
    expect(Math.abs(currentTimeOffset() - (HOUR + 20_000))).toBeLessThan(600);
  });

  it('refreshes a correction after 4 minutes and drops it after 5', async () => {
    const { sync, calls, servers } = setup(20_000);
    await run(sync.checkClock());
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) servers[n].status = 500;
    expect(currentTimeOffset()).not.toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(6);
    // The unconfident refresh keeps the trusted correction, until it is 5 minutes old.
    expect(currentTimeOffset()).not.toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(currentTimeOffset()).toBe(0);
    expect(isCheckingClock()).toBe(true);
  });

  it('closes the checking window after 5 s at the latest', async () => {
    const { servers } = setup();
    let release: () => void = () => undefined;
    setClockRefresher(() => new Promise<void>((r) => (release = r)));
    setTimeOffset(5000);
    vi.setSystemTime(Date.now() + HOUR);
    currentTimeOffset();
    expect(isCheckingClock()).toBe(true);
    await vi.advanceTimersByTimeAsync(4999);
    expect(isCheckingClock()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(isCheckingClock()).toBe(false);
    release();
    expect(servers).toBeDefined();
  });
});

describe('retries', () => {
  function failing() {
    const f = setup();
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) f.servers[n].status = 500;
    return f;
  }

  it('retries after 60, 120, 240 and then every 300 s while unconfident', async () => {
    const { sync, calls } = failing();
    const seen: boolean[] = [];
    const stop = sync.subscribeClockCheck((r) => seen.push(r.confident));
    await run(sync.checkClock(), 100);
    expect(calls).toHaveLength(3);
    for (const [delay, total] of [
      [60_000, 6],
      [120_000, 9],
      [240_000, 12],
      [300_000, 15],
      [300_000, 18],
    ]) {
      // Each check ends 20 ms after it starts and 80 ms before this loop resumes.
      await vi.advanceTimersByTimeAsync(delay - 81);
      expect(calls).toHaveLength(total - 3);
      await vi.advanceTimersByTimeAsync(101);
      expect(calls).toHaveLength(total);
    }
    expect(seen).toEqual([false, false, false, false, false, false]);
    stop();
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(calls).toHaveLength(18);
  });

  it('stops retrying after a confident result and retries at once when online', async () => {
    const { sync, calls, servers } = failing();
    const stop = sync.subscribeClockCheck(() => {
      throw new Error('listener failure is ignored');
    });
    const other = vi.fn();
    const stopOther = sync.subscribeClockCheck(other);
    await run(sync.checkClock(), 100);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(6);
    expect(other).toHaveBeenCalledTimes(2);
    for (const n of ['akamai', 'timeapi', 'cloudflare'] as const) servers[n].status = 200;
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(9);
    expect(other).toHaveBeenLastCalledWith(expect.objectContaining({ confident: true }));
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(calls).toHaveLength(9);
    stop();
    stopOther();
  });

  it('retries when the page becomes visible again, dropping a stale correction first', async () => {
    const { sync, calls } = failing();
    const stop = sync.subscribeClockCheck(() => undefined);
    await run(sync.checkClock(), 100);
    setTimeOffset(9000, 6 * 60_000, false);
    const visibility = vi.spyOn(document, 'visibilityState', 'get');
    visibility.mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(3);
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(6);
    expect(currentTimeOffset()).toBe(0);
    stop();
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(calls).toHaveLength(6);
  });

  it.each([
    ['hides before the retry is due', false],
    ['is hidden when the check ends', true],
  ])('keeps no retry timer while the page %s, and retries when it shows', async (_, hiddenFirst) => {
    const { sync, calls } = failing();
    const stop = sync.subscribeClockCheck(() => undefined);
    const visibility = vi.spyOn(document, 'visibilityState', 'get');
    const hide = () => {
      visibility.mockReturnValue('hidden');
      document.dispatchEvent(new Event('visibilitychange'));
    };
    if (hiddenFirst) hide();
    await run(sync.checkClock(), 100);
    expect(calls).toHaveLength(3);
    if (!hiddenFirst) hide();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(calls).toHaveLength(3);
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(6);
    // Shown, the retries run on their timer again.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls).toHaveLength(9);
    stop();
  });

  it('does not retry without listeners', async () => {
    const { sync, calls } = failing();
    await run(sync.checkClock(), 100);
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(calls).toHaveLength(3);
  });
});

describe('stored correction', () => {
  it('takes back a correction at most 5 minutes old, untrusted', async () => {
    setup();
    store.data.set('timeOffsetMs', { ms: 20_000, at: Date.now() - 60_000 });
    await loadTimeOffset();
    expect(currentTimeOffset()).toBe(20_000);
    expect(isTimeOffsetTrusted()).toBe(false);
    expect(currentTimeOffset()).toBe(0);
  });

  it('drops an older one and opens the checking window', async () => {
    setup();
    store.data.set('timeOffsetMs', { ms: 20_000, at: Date.now() - 5 * 60_000 - 1 });
    await loadTimeOffset();
    expect(currentTimeOffset()).toBe(0);
    expect(store.data.has('timeOffsetMs')).toBe(false);
    expect(isCheckingClock()).toBe(true);
  });

  it('removes junk without opening the window', async () => {
    setup();
    store.data.set('timeOffsetMs', 'junk');
    await loadTimeOffset();
    expect(store.data.has('timeOffsetMs')).toBe(false);
    expect(isCheckingClock()).toBe(false);
  });

  it('survives storage failures', async () => {
    const broken: LocalStore = {
      get: () => Promise.reject(new Error('x')),
      set: () => Promise.reject(new Error('x')),
      remove: () => Promise.reject(new Error('x')),
    };
    setLocalStore(broken);
    const { sync } = setup(20_000);
    await loadTimeOffset();
    const r = await run(sync.checkClock());
    expect(r.confident).toBe(true);
    expect(currentTimeOffset()).toBe(r.offsetMs);
    expect(await monotonicNow()).toBe(Date.now());
  });
});

describe('correction state', () => {
  it('coalesces notifications within one turn', async () => {
    const listener = vi.fn();
    const stop = onClockChange(listener);
    setTimeOffset(5000);
    setTimeOffset(6000);
    setTimeOffset(6000);
    expect(listener).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(listener).toHaveBeenCalledTimes(1);
    setTimeOffset(6000);
    await Promise.resolve();
    expect(listener).toHaveBeenCalledTimes(1);
    setTimeOffset(Number.NaN);
    await Promise.resolve();
    expect(listener).toHaveBeenCalledTimes(2);
    expect(currentTimeOffset()).toBe(0);
    stop();
  });

  it('verifies elapsed time against the monotonic clock', () => {
    const at = timeStamp();
    vi.advanceTimersByTime(10_000);
    expect(verifiedElapsed(at, 3000)).toBe(10_000);
    vi.setSystemTime(Date.now() + 2999);
    expect(verifiedElapsed(at, 3000)).toBe(12_999);
    vi.setSystemTime(Date.now() + 2);
    expect(verifiedElapsed(at, 3000)).toBeNull();
    expect(verifiedElapsed({ wall: Date.now() + 1, mono: null }, 3000)).toBeNull();
    expect(verifiedElapsed({ wall: Date.now() - 5, mono: null }, 3000)).toBe(5);
  });

  it('keeps monotonicNow from going backwards', async () => {
    const a = await monotonicNow();
    expect(a).toBe(Date.now());
    vi.setSystemTime(Date.now() - HOUR);
    const b = await monotonicNow();
    expect(b).toBe(a + 1);
    expect(store.data.get('clockHighWater')).toBe(b);
    store.data.set('clockHighWater', Date.now() + 31 * 24 * HOUR);
    expect(await monotonicNow()).toBe(Date.now());
    store.data.set('clockHighWater', 'x');
    expect(await monotonicNow()).toBe(Date.now());
  });
});
