import { localStore } from './storage';
import { elapsedSince } from '../vault/crypto';

export interface TimeStamp {
  wall: number;
  mono: number | null;
}

export interface TimeOffset {
  ms: number;
  at: number;
}

export const CORRECTION_LIFE_MS = 5 * 60_000;
export const CORRECTION_REFRESH_MS = 4 * 60_000;
export const CLOCK_TOLERANCE_MS = 3000;
export const CHECKING_WINDOW_MS = 5000;
const HIGH_WATER_LOOKAHEAD_MS = 30 * 24 * 3_600_000;

const OFFSET_KEY = 'timeOffsetMs';
const HIGH_WATER_KEY = 'clockHighWater';

let offset = 0;
let stamp: TimeStamp | null = null;
let trusted = false;
let refreshRequestedFor: TimeStamp | null = null;
// Stamp of the last applied check, kept even when it called for no correction,
// so that a clock change is noticed at offset 0 as well.
let checkStamp: TimeStamp | null = null;
let windowTimer: ReturnType<typeof setTimeout> | null = null;
let windowWaiters: Array<() => void> = [];
let refresher: (() => Promise<unknown>) | null = null;
let refresherRunning = false;
const listeners = new Set<() => void>();
let notifyScheduled = false;

function monoClock(): number | null {
  return typeof performance !== 'undefined' && typeof performance.now === 'function' ? performance.now() : null;
}

function notify(): void {
  if (notifyScheduled) return;
  notifyScheduled = true;
  queueMicrotask(() => {
    notifyScheduled = false;
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch {
        // A failing listener must not stop the others.
      }
    }
  });
}

export function timeStamp(age = 0): TimeStamp {
  const mono = monoClock();
  return { wall: Date.now() - age, mono: mono === null ? null : mono - age };
}

export function verifiedElapsed(at: TimeStamp, tolerance: number): number | null {
  const elapsed = elapsedSince(at.wall);
  if (elapsed === null) return null;
  const mono = monoClock();
  if (at.mono !== null && mono !== null && Math.abs(mono - at.mono - elapsed) > tolerance) {
    return null;
  }
  return elapsed;
}

function closeCheckingWindow(): void {
  if (windowTimer === null) return;
  clearTimeout(windowTimer);
  windowTimer = null;
  const waiters = windowWaiters;
  windowWaiters = [];
  for (const resolve of waiters) resolve();
  notify();
}

export function openCheckingWindow(): void {
  if (!refresher) return;
  if (windowTimer !== null) clearTimeout(windowTimer);
  windowTimer = setTimeout(closeCheckingWindow, CHECKING_WINDOW_MS);
  notify();
}

function runRefresher(): void {
  if (!refresher || refresherRunning) return;
  refresherRunning = true;
  let run: Promise<unknown>;
  try {
    run = Promise.resolve(refresher());
  } catch (error) {
    run = Promise.reject(error);
  }
  const settle = () => {
    refresherRunning = false;
    closeCheckingWindow();
  };
  run.then(settle, settle);
}

function recheckNow(): void {
  openCheckingWindow();
  runRefresher();
}

export function currentTimeOffset(): number {
  if (offset === 0 || stamp === null) {
    if (checkStamp !== null && verifiedElapsed(checkStamp, CLOCK_TOLERANCE_MS) === null) {
      checkStamp = null;
      recheckNow();
    }
    return 0;
  }
  const elapsed = verifiedElapsed(stamp, CLOCK_TOLERANCE_MS);
  if (elapsed === null || elapsed > CORRECTION_LIFE_MS) {
    setTimeOffset(0);
    checkStamp = null;
    recheckNow();
    return 0;
  }
  if (elapsed >= CORRECTION_REFRESH_MS && refreshRequestedFor !== stamp) {
    refreshRequestedFor = stamp;
    runRefresher();
  }
  return offset;
}

export function setTimeOffset(ms: number, age = 0, isTrusted: boolean = age === 0): void {
  const value = Number.isFinite(ms) ? ms : 0;
  const before = offset;
  if (value === 0) {
    offset = 0;
    stamp = null;
    trusted = false;
  } else {
    offset = value;
    stamp = timeStamp(Math.max(0, age));
    trusted = isTrusted;
  }
  if (offset !== before) notify();
}

/** The correction in force, without the staleness rules of currentTimeOffset. */
export function correctionInForce(): number {
  return stamp === null ? 0 : offset;
}

/** Records that a check's result was applied, age milliseconds after it was measured. */
export function markClockChecked(age = 0): void {
  checkStamp = timeStamp(Math.max(0, age));
}

export async function saveTimeOffset(ms: number, at: number = Date.now()): Promise<void> {
  try {
    if (ms === 0) await localStore().remove(OFFSET_KEY);
    else await localStore().set(OFFSET_KEY, { ms, at } satisfies TimeOffset);
  } catch {
    // The correction in memory still holds.
  }
}

export async function loadTimeOffset(): Promise<void> {
  try {
    const stored = await localStore().get(OFFSET_KEY);
    const valid =
      typeof stored === 'object' &&
      stored !== null &&
      Number.isFinite((stored as TimeOffset).ms) &&
      Number.isFinite((stored as TimeOffset).at);
    if (valid) {
      const { ms, at } = stored as TimeOffset;
      const age = elapsedSince(at);
      if (age !== null && age <= CORRECTION_LIFE_MS) {
        setTimeOffset(ms, age, false);
        return;
      }
    }
    setTimeOffset(0);
    if (valid && (stored as TimeOffset).ms !== 0) openCheckingWindow();
    if (stored !== undefined) await localStore().remove(OFFSET_KEY);
  } catch {
    // Storage failures leave the state as computed.
  }
}

export function isTimeOffsetTrusted(): boolean {
  if (trusted && offset !== 0 && stamp !== null) {
    const elapsed = verifiedElapsed(stamp, CLOCK_TOLERANCE_MS);
    if (elapsed !== null && elapsed <= CORRECTION_LIFE_MS) return true;
  }
  setTimeOffset(0);
  return false;
}

export function setClockRefresher(fn: (() => Promise<unknown>) | null): void {
  refresher = fn;
}

export function onClockChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function isCheckingClock(): boolean {
  return windowTimer !== null;
}

export function endClockCheck(): void {
  closeCheckingWindow();
}

export function waitForClockCheck(): Promise<void> {
  if (windowTimer === null) return Promise.resolve();
  return new Promise((resolve) => windowWaiters.push(resolve));
}

export async function monotonicNow(): Promise<number> {
  const now = Date.now();
  let mark: unknown;
  try {
    mark = await localStore().get(HIGH_WATER_KEY);
  } catch {
    return now;
  }
  let high = typeof mark === 'number' && Number.isFinite(mark) ? mark : 0;
  if (high - now > HIGH_WATER_LOOKAHEAD_MS) high = 0;
  const result = Math.max(now, high + 1);
  try {
    await localStore().set(HIGH_WATER_KEY, result);
  } catch {
    // The answer is still right for this call.
  }
  return result;
}

/** Forgets all in-memory state; the page starts this way. */
export function resetClockState(): void {
  if (windowTimer !== null) clearTimeout(windowTimer);
  windowTimer = null;
  windowWaiters = [];
  offset = 0;
  stamp = null;
  trusted = false;
  refreshRequestedFor = null;
  checkStamp = null;
  refresher = null;
  refresherRunning = false;
  listeners.clear();
  notifyScheduled = false;
}
