// Stands in for the clock check in screen tests: a correct clock, no network.
// Tests use it as vi.mock('../codes/time-sync', () => import('./time-sync-stub')).
export const timeSync = {
  subscribeClockCheck: () => () => {},
  checkClock: () => Promise.resolve({ synced: true, confident: true, offsetMs: 0, offsetSeconds: 0 }),
  clockStatus: () => ({ state: 'ok', offsetSeconds: 0, corrected: false }),
  clockWarningOffset: () => Promise.resolve(null),
  recheckClock: () => Promise.resolve({ state: 'ok', offsetSeconds: 0, corrected: false }),
  dismissClockWarning: () => Promise.resolve(),
};
