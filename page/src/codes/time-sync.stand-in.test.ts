// @vitest-environment-options {"settings":{"fetch":{"disableStrictSSL":true}}}
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startTimeServices, type TimeServices } from '../../../tests/stand-ins/time-services.mjs';
import { currentTimeOffset, resetClockState, setClockRefresher } from './clock';
import { codeAt, correctedNow, currentCode } from './secrets';
import { MemoryStore, setLocalStore } from './storage';
import { TimeSync } from './time-sync';

let services: TimeServices;

beforeAll(async () => {
  services = await startTimeServices();
});
afterAll(() => services.close());

function newSync() {
  resetClockState();
  setLocalStore(new MemoryStore());
  const sync = new TimeSync({ origins: services.origins });
  setClockRefresher(() => sync.refresh());
  return sync;
}

beforeEach(() => {
  services.setAll({ skew: 0, delay: 0, status: 200, body: undefined });
  services.log.length = 0;
});

describe('clock check against the loopback stand-in', () => {
  it('shifts the codes by a +20 s skew on all three sources', async () => {
    services.setAll({ skew: 20_000 });
    const sync = newSync();
    const result = await sync.checkClock();
    expect(result.confident).toBe(true);
    // Whole-second sources are read at the middle of their second; round trips add the rest.
    expect(Math.abs(result.offsetMs - 20_000)).toBeLessThan(1500);
    expect(result.offsetSeconds).toBe(Math.round(result.offsetMs / 1000));
    expect(currentTimeOffset()).toBe(result.offsetMs);
    expect(Math.abs(correctedNow() - Date.now() - 20_000)).toBeLessThan(1500);

    const account = { id: 's', secret: 'JBSWY3DPEHPK3PXP' };
    const now = Date.now();
    const shown = currentCode(account)!.code;
    // The shown code is the one 20 s ahead, allowing for a step boundary during the call.
    expect([codeAt(account, now + result.offsetMs), codeAt(account, Date.now() + result.offsetMs)]).toContain(shown);

    const gets = services.log.filter((r) => r.method === 'GET');
    expect(gets.map((r) => `${r.method} ${r.path}${r.query}`).sort()).toEqual([
      'GET /?iso',
      'GET /api/time/current/zone?timeZone=UTC',
      'GET /cdn-cgi/trace',
    ]);
    expect(gets.every((r) => r.origin !== null)).toBe(true);
  });

  it('is confident on two good sources when the third fails or answers junk', async () => {
    services.setAll({ skew: -30_000 });
    services.set('timeapi', { status: 500 });
    let result = await newSync().checkClock();
    // Real round trips: the measured offset lands near the skew, not on it.
    expect(result.confident).toBe(true);
    expect(Math.abs(result.offsetMs + 30_000)).toBeLessThan(1500);

    services.set('timeapi', { status: 200, body: '{"nothing":1}' });
    services.set('akamai', { body: 'not a date' });
    result = await newSync().checkClock();
    expect(result.confident).toBe(false);
    expect(currentTimeOffset()).toBe(0);
  });

  it('gives up on slow sources after one 3000 ms timeout', async () => {
    services.setAll({ skew: 20_000, delay: 4000 });
    const sync = newSync();
    const started = Date.now();
    const result = await sync.checkClock();
    const took = Date.now() - started;
    expect(result.confident).toBe(false);
    expect(took).toBeGreaterThanOrEqual(2900);
    expect(took).toBeLessThan(3800);
    expect(services.log.filter((r) => r.method === 'GET')).toHaveLength(3);
  });

  it('refuses a partial cluster that calls for a correction', async () => {
    services.setAll({ skew: 20_000 });
    services.set('cloudflare', { skew: 0 });
    const result = await newSync().checkClock();
    expect(result.confident).toBe(false);
    expect(currentTimeOffset()).toBe(0);
  });
});
