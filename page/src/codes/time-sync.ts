import { SETTINGS } from '../config';
import {
  CLOCK_TOLERANCE_MS,
  correctionInForce,
  currentTimeOffset,
  endClockCheck,
  isCheckingClock,
  isTimeOffsetTrusted,
  markClockChecked,
  saveTimeOffset,
  setClockRefresher,
  setTimeOffset,
  timeStamp,
  verifiedElapsed,
  type TimeStamp,
} from './clock';
import { localStore } from './storage';

export interface ClockCheckResult {
  synced: boolean;
  confident: boolean;
  offsetMs: number;
  offsetSeconds: number;
}

export interface ClockStatus {
  state: 'ok' | 'off' | 'unknown';
  offsetSeconds: number;
  corrected: boolean;
}

export interface TimeSyncCache {
  result: ClockCheckResult;
  cachedAt: number;
  // When and in which page life the result was stored; a cache that cannot be
  // checked against this page's monotonic clock may hide a clock change.
  stamp?: TimeStamp;
  life?: string;
}

export interface TimeSource {
  name: string;
  url: string;
  fetchServerMs(response: Response): Promise<number>;
}

export interface TimeOrigins {
  akamai: string;
  api: string;
  cloudflare: string;
}

export interface Sample {
  offset: number;
  rtt: number;
}

export const REQUEST_TIMEOUT_MS = 3000;
export const MAX_RTT_MS = 3000;
export const AGREEMENT_MS = 3000;
export const SYNCED_BELOW_MS = 90_000;
export const MIN_CORRECTION_MS = 3000;
export const MAX_CORRECTION_MS = 12 * 3_600_000;
export const GOOD_CACHE_LIFE_MS = 6 * 3_600_000;
export const CACHE_LIFE_MS = 5 * 60_000;
export const CLOCK_RETRY_DELAYS = [60_000, 120_000, 240_000, 300_000] as const;
export const DISMISS_MARGIN_SECONDS = 60;

const CACHE_KEY = 'timeSyncCache';
const DISMISSED_KEY = 'timeNoticeDismissedOffset';
const PAGE_LIFE = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

export const UNCONFIDENT: Readonly<ClockCheckResult> = Object.freeze({
  synced: true,
  confident: false,
  offsetMs: 0,
  offsetSeconds: 0,
});

function finite(ms: number): number {
  if (!Number.isFinite(ms)) throw new Error('time is not finite');
  return ms;
}

// A time given in whole seconds is taken as the middle of that second.
function midSecond(ms: number): number {
  return ms % 1000 === 0 ? ms + 500 : ms;
}

function trimOrigin(origin: string): string {
  return origin.replace(/\/+$/, '');
}

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function timeSources(origins: TimeOrigins): TimeSource[] {
  return [
    {
      name: 'akamai',
      url: `${trimOrigin(origins.akamai)}/?iso`,
      async fetchServerMs(response) {
        return midSecond(finite(Date.parse((await response.text()).trim())));
      },
    },
    {
      name: 'timeapi',
      url: `${trimOrigin(origins.api)}/api/time/current/zone?timeZone=UTC`,
      async fetchServerMs(response) {
        const j = (await response.json()) as Record<string, unknown>;
        const n = (key: string) => Number(j[key]);
        const ms = j.milliSeconds == null ? 0 : n('milliSeconds');
        return finite(Date.UTC(n('year'), n('month') - 1, n('day'), n('hour'), n('minute'), n('seconds'), ms));
      },
    },
    {
      name: 'cloudflare',
      url: `${trimOrigin(origins.cloudflare)}/cdn-cgi/trace`,
      async fetchServerMs(response) {
        const m = /^ts=([0-9.]+)$/m.exec(await response.text());
        const ms = Math.round(Number(m?.[1]) * 1000);
        if (!m || !Number.isFinite(ms) || ms <= 0) throw new Error('no usable ts line');
        return midSecond(ms);
      },
    },
  ];
}

export function defaultTimeOrigins(): TimeOrigins {
  return {
    akamai: SETTINGS.timeOriginAkamai,
    api: SETTINGS.timeOriginApi,
    cloudflare: SETTINGS.timeOriginCloudflare,
  };
}

/** The largest group of samples agreeing within 3 s, with its best (fastest) member. */
export function findCluster(samples: readonly Sample[]): { members: Sample[]; best: Sample } | null {
  let chosen: { members: Sample[]; best: Sample } | null = null;
  for (const sample of samples) {
    const members = samples.filter((s) => Math.abs(s.offset - sample.offset) <= AGREEMENT_MS);
    if (members.length < 2) continue;
    let best = members[0];
    for (const m of members) if (m.rtt < best.rtt) best = m;
    if (
      !chosen ||
      members.length > chosen.members.length ||
      (members.length === chosen.members.length && best.rtt < chosen.best.rtt)
    ) {
      chosen = { members, best };
    }
  }
  return chosen;
}

export function resultFromSamples(samples: readonly Sample[]): ClockCheckResult {
  const cluster = findCluster(samples);
  if (!cluster || (cluster.members.length !== samples.length && Math.abs(cluster.best.offset) >= MIN_CORRECTION_MS)) {
    return { ...UNCONFIDENT };
  }
  const offset = cluster.best.offset;
  return {
    synced: Math.abs(offset) < SYNCED_BELOW_MS,
    confident: true,
    offsetMs: offset,
    offsetSeconds: Math.round(offset / 1000),
  };
}

export function appliedOffset(result: ClockCheckResult): number {
  const a = Math.abs(result.offsetMs);
  return a >= MIN_CORRECTION_MS && a <= MAX_CORRECTION_MS ? result.offsetMs : 0;
}

function cacheLife(result: ClockCheckResult): number {
  return result.confident && result.synced && appliedOffset(result) === 0 ? GOOD_CACHE_LIFE_MS : CACHE_LIFE_MS;
}

function isResult(value: unknown): value is ClockCheckResult {
  const r = value as ClockCheckResult;
  return (
    typeof r === 'object' &&
    r !== null &&
    typeof r.synced === 'boolean' &&
    typeof r.confident === 'boolean' &&
    Number.isFinite(r.offsetMs) &&
    Number.isFinite(r.offsetSeconds)
  );
}

type CheckListener = (result: ClockCheckResult) => void;

export interface TimeSyncOptions {
  origins?: TimeOrigins;
  sources?: TimeSource[];
  fetch?: typeof fetch;
}

export class TimeSync {
  private readonly sources: TimeSource[];
  private readonly fetchFn: typeof fetch;
  private inFlight: Promise<ClockCheckResult> | null = null;
  private readonly checkListeners = new Set<CheckListener>();
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryCount = 0;

  constructor(options: TimeSyncOptions = {}) {
    this.sources = options.sources ?? timeSources(options.origins ?? defaultTimeOrigins());
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  checkClock(): Promise<ClockCheckResult> {
    return this.inFlight ?? this.startCheck(false);
  }

  private startCheck(dropCache: boolean): Promise<ClockCheckResult> {
    const check = this.runCheck(dropCache).then((result) => {
      this.report(result);
      return result;
    });
    this.inFlight = check;
    const settle = () => {
      if (this.inFlight === check) {
        this.inFlight = null;
        endClockCheck();
      }
    };
    check.then(settle, settle);
    return check;
  }

  /** Drops the cache and starts a fresh check; registered as the clock refresher. */
  refresh(): Promise<ClockCheckResult> {
    // Forgets, without cancelling, a check in flight.
    return this.startCheck(true);
  }

  async recheckClock(): Promise<ClockStatus> {
    return this.clockStatus(await this.refresh());
  }

  effectiveClockResult(result: ClockCheckResult): ClockCheckResult {
    if (result.confident) return result;
    const r = correctionInForce();
    if (r === 0) return result;
    return {
      synced: Math.abs(r) < SYNCED_BELOW_MS,
      confident: true,
      offsetMs: r,
      offsetSeconds: Math.round(r / 1000),
    };
  }

  clockStatus(result: ClockCheckResult): ClockStatus {
    const e = this.effectiveClockResult(result);
    const corrected = correctionInForce() !== 0;
    if (e.confident) {
      return { state: e.synced ? 'ok' : 'off', offsetSeconds: e.offsetSeconds, corrected };
    }
    return { state: 'unknown', offsetSeconds: 0, corrected };
  }

  appliedOffset(result: ClockCheckResult): number {
    return appliedOffset(result);
  }

  async clockWarningOffset(): Promise<number | null> {
    const e = this.effectiveClockResult(await this.checkClock());
    if (!e.confident || e.synced) return null;
    const n = Math.abs(e.offsetSeconds);
    let dismissed: unknown;
    try {
      dismissed = await localStore().get(DISMISSED_KEY);
    } catch {
      dismissed = undefined;
    }
    if (typeof dismissed === 'number' && Math.abs(dismissed - n) < DISMISS_MARGIN_SECONDS) {
      return null;
    }
    return n;
  }

  async dismissClockWarning(offsetSeconds: number): Promise<void> {
    try {
      await localStore().set(DISMISSED_KEY, Math.abs(offsetSeconds));
    } catch {
      // The warning shows again next time; nothing else depends on it.
    }
  }

  subscribeClockCheck(listener: CheckListener): () => void {
    if (this.checkListeners.size === 0) this.installRetryEvents();
    this.checkListeners.add(listener);
    return () => {
      if (!this.checkListeners.delete(listener)) return;
      if (this.checkListeners.size === 0) {
        this.cancelRetry();
        this.retryCount = 0;
        this.removeRetryEvents();
      }
    };
  }

  private readonly onOnline = () => {
    if (this.retryCount > 0) this.retryNow();
  };

  // A hidden window shows no code, so it waits for no retry: the retry due
  // runs when the window shows again.
  private readonly onVisibility = () => {
    if (pageHidden()) this.cancelRetry();
    if (document.visibilityState !== 'visible' || this.retryCount === 0) return;
    currentTimeOffset();
    // Dropping a stale correction may already have started a fresh check.
    if (this.inFlight) this.cancelRetry();
    else this.retryNow();
  };

  private installRetryEvents(): void {
    if (typeof window !== 'undefined') window.addEventListener('online', this.onOnline);
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', this.onVisibility);
  }

  private removeRetryEvents(): void {
    if (typeof window !== 'undefined') window.removeEventListener('online', this.onOnline);
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', this.onVisibility);
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private retryNow(): void {
    this.cancelRetry();
    void this.refresh();
  }

  private report(result: ClockCheckResult): void {
    for (const listener of [...this.checkListeners]) {
      try {
        listener(result);
      } catch {
        // One listener's failure does not stop the others.
      }
    }
    if (result.confident) {
      this.retryCount = 0;
      this.cancelRetry();
    } else if (this.checkListeners.size > 0 && this.retryTimer === null) {
      const delay = CLOCK_RETRY_DELAYS[Math.min(this.retryCount, 3)];
      this.retryCount++;
      if (pageHidden()) return;
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        void this.refresh();
      }, delay);
    }
  }

  private async readCache(): Promise<{ result: ClockCheckResult; age: number } | null> {
    let cache: TimeSyncCache | undefined;
    try {
      cache = (await localStore().get(CACHE_KEY)) as TimeSyncCache | undefined;
    } catch {
      return null;
    }
    if (typeof cache !== 'object' || cache === null || !isResult(cache.result)) return null;
    const stamp = cache.stamp;
    const sameLife =
      cache.life === PAGE_LIFE && typeof stamp === 'object' && stamp !== null && stamp.wall === cache.cachedAt;
    // A cache from an earlier page life, or one the monotonic clock contradicts,
    // cannot rule out a clock change since it was stored: check again.
    const age = sameLife ? verifiedElapsed(stamp, CLOCK_TOLERANCE_MS) : null;
    if (age === null) {
      if (sameLife)
        await localStore()
          .remove(CACHE_KEY)
          .catch(() => undefined);
      return null;
    }
    return age < cacheLife(cache.result) ? { result: cache.result, age } : null;
  }

  private async runCheck(dropCache: boolean): Promise<ClockCheckResult> {
    if (dropCache) {
      try {
        await localStore().remove(CACHE_KEY);
      } catch {
        // A stale cache is only read by a check that finds it usable.
      }
    }
    const cached = dropCache ? null : await this.readCache();
    if (cached) {
      const { result, age } = cached;
      if (!isCheckingClock()) {
        const inForce = correctionInForce();
        const wanted = result.confident ? appliedOffset(result) : 0;
        if (inForce === 0 || inForce !== wanted) await this.apply(result, age, false);
      }
      markClockChecked(age);
      return result;
    }
    const samples = await this.measure();
    const result = resultFromSamples(samples);
    const now = timeStamp();
    const entry: TimeSyncCache = { result, cachedAt: now.wall, stamp: now, life: PAGE_LIFE };
    try {
      await localStore().set(CACHE_KEY, entry);
    } catch {
      // The result still applies for this page.
    }
    await this.apply(result, 0, true);
    markClockChecked(0);
    if (result.confident && result.synced) {
      await localStore()
        .remove(DISMISSED_KEY)
        .catch(() => undefined);
    }
    return result;
  }

  private async apply(result: ClockCheckResult, age: number, trusted: boolean): Promise<void> {
    if (!result.confident) {
      if (isTimeOffsetTrusted()) return;
      setTimeOffset(0);
      await saveTimeOffset(0);
      return;
    }
    const a = appliedOffset(result);
    setTimeOffset(a, age, trusted);
    await saveTimeOffset(a, Date.now() - age);
  }

  private async measure(): Promise<Sample[]> {
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<null>((resolve) => {
      timer = setTimeout(() => {
        controller.abort();
        resolve(null);
      }, REQUEST_TIMEOUT_MS);
    });
    const ask = async (source: TimeSource): Promise<Sample | null> => {
      try {
        const t0 = Date.now();
        const response = await this.fetchFn(source.url, {
          cache: 'no-store',
          signal: controller.signal,
        });
        if (!response.ok) return null;
        const server = await source.fetchServerMs(response);
        const t1 = Date.now();
        const rtt = t1 - t0;
        if (rtt > MAX_RTT_MS) return null;
        return { offset: server - (t0 + t1) / 2, rtt };
      } catch {
        return null;
      }
    };
    try {
      const answers = await Promise.all(this.sources.map((s) => Promise.race([ask(s), timeout])));
      return answers.filter((s): s is Sample => s !== null);
    } finally {
      clearTimeout(timer);
    }
  }
}

export const timeSync = new TimeSync();
setClockRefresher(() => timeSync.refresh());
