import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeTicker, tickDelay, TICK_LAG_MS } from './ticker';

let visibility: 'visible' | 'hidden' = 'visible';

function setVisibility(state: 'visible' | 'hidden') {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('tickDelay', () => {
  it.each([
    [1_700_000_000_000, 1000 + TICK_LAG_MS],
    [1_700_000_000_001, 999 + TICK_LAG_MS],
    [1_700_000_000_999, 1 + TICK_LAG_MS],
    [1_700_000_000_500, 500 + TICK_LAG_MS],
    [-1, 1 + TICK_LAG_MS],
    [-1000, 1000 + TICK_LAG_MS],
  ])('at %d the next tick is %d ms away', (t, delay) => {
    expect(tickDelay(t)).toBe(delay);
  });
});

describe('CodeTicker', () => {
  it('ticks 15 ms after each whole second, whatever the moment of subscribing', () => {
    vi.useFakeTimers({ now: 1_700_000_000_370 });
    const at: number[] = [];
    const off = CodeTicker.subscribe(() => at.push(Date.now()));
    vi.advanceTimersByTime(3000);
    off();
    expect(at).toEqual([1_700_000_001_015, 1_700_000_002_015, 1_700_000_003_015]);
  });

  it('does not tick while the page is hidden, and catches up at once when it shows', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const at: number[] = [];
    const off = CodeTicker.subscribe(() => at.push(Date.now()));
    vi.advanceTimersByTime(1100);
    expect(at).toEqual([1_700_000_001_015]);

    setVisibility('hidden');
    expect(CodeTicker.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(at).toHaveLength(1);

    setVisibility('visible');
    expect(at).toEqual([1_700_000_001_015, 1_700_000_061_100]);
    expect(CodeTicker.running).toBe(true);
    // Back on the second boundary.
    vi.advanceTimersByTime(1000);
    expect(at[2]).toBe(1_700_000_062_015);
    off();
  });

  it('a first subscriber while hidden starts no timer until the page shows', () => {
    vi.useFakeTimers({ now: 1_700_000_000_500 });
    visibility = 'hidden';
    const listener = vi.fn();
    const off = CodeTicker.subscribe(listener);
    expect(CodeTicker.running).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(listener).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(CodeTicker.running).toBe(true);
    off();
  });

  it('stops its timer and its listeners with the last subscriber', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const listener = vi.fn();
    const off = CodeTicker.subscribe(listener);
    expect(CodeTicker.running).toBe(true);
    off();
    expect(CodeTicker.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    setVisibility('hidden');
    setVisibility('visible');
    vi.advanceTimersByTime(3000);
    expect(listener).not.toHaveBeenCalled();
  });

  it('a failing listener does not stop the others', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    const offBad = CodeTicker.subscribe(() => {
      throw new Error('boom');
    });
    const offGood = CodeTicker.subscribe(good);
    vi.advanceTimersByTime(1015);
    expect(good).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('A code display failed to update', expect.any(Error));
    offBad();
    offGood();
  });
});
