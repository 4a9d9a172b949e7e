import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test-support/fake-host';
import { eventually } from '../test-support/wait';
import { readBackupReminder, recordManualBackup, shouldShowBackupReminder, snoozeBackupReminder } from './reminder';
import { autoBackup, DAY_MS } from './snapshots';

const T0 = 1_750_000_000_000;
let host: FakeHost;

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  vi.useFakeTimers({ now: T0, toFake: ['Date'] });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  host = await installFakeHost();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const state = (s: object) => (host.data.local.backupReminder = s);

describe('shouldShowBackupReminder, rule by rule', () => {
  it('1: below three accounts never, nor while cloud backup works', async () => {
    expect(await shouldShowBackupReminder(2)).toBe(false);
    expect(await shouldShowBackupReminder(3)).toBe(true);
    host.data.local.cloudBackupState = { at: T0 - 10, kid: 'k', failedAt: null };
    expect(await shouldShowBackupReminder(3)).toBe(false);
    host.data.local.cloudBackupState = { at: T0 - 10, kid: 'k', failedAt: T0 - 5 };
    expect(await shouldShowBackupReminder(3)).toBe(true);
  });

  it('2: a snooze silences for up to seven days, and one further ahead does not', async () => {
    await snoozeBackupReminder();
    expect(host.data.local.backupReminder).toMatchObject({ snoozedUntil: T0 + 7 * DAY_MS });
    vi.setSystemTime(T0 + 7 * DAY_MS - 1);
    expect(await shouldShowBackupReminder(5)).toBe(false);
    vi.setSystemTime(T0 + 7 * DAY_MS);
    expect(await shouldShowBackupReminder(5)).toBe(true);
    state({ lastManualBackupDate: null, accountCountAtLastBackup: 0, snoozedUntil: T0 + 14 * DAY_MS + 60_000 });
    expect(await shouldShowBackupReminder(5)).toBe(true);
  });

  it('3: never backed up shows', async () => {
    state({ lastManualBackupDate: 0, accountCountAtLastBackup: 0, snoozedUntil: null });
    expect(await shouldShowBackupReminder(3)).toBe(true);
    host.data.local.backupReminder = '';
    expect(await readBackupReminder()).toEqual({
      lastManualBackupDate: null,
      accountCountAtLastBackup: 0,
      snoozedUntil: null,
    });
  });

  it('4 and 5: an export over a day old without a local copy shows; a future date counts as old', async () => {
    state({ lastManualBackupDate: T0 - 2 * DAY_MS, accountCountAtLastBackup: 9, snoozedUntil: null });
    expect(await shouldShowBackupReminder(3)).toBe(true);
    await autoBackup([1]);
    expect(await shouldShowBackupReminder(3)).toBe(false);
    state({ lastManualBackupDate: T0 + DAY_MS, accountCountAtLastBackup: 2, snoozedUntil: null });
    expect(await shouldShowBackupReminder(3)).toBe(true);
  });

  it('6: after thirty days only when accounts were added since', async () => {
    await autoBackup([1]);
    state({ lastManualBackupDate: T0 - 40 * DAY_MS, accountCountAtLastBackup: 5, snoozedUntil: null });
    expect(await shouldShowBackupReminder(5)).toBe(false);
    expect(await shouldShowBackupReminder(6)).toBe(true);
    state({ lastManualBackupDate: T0 - 29 * DAY_MS, accountCountAtLastBackup: 5, snoozedUntil: null });
    expect(await shouldShowBackupReminder(6)).toBe(false);
  });

  it('a recorded backup clears the snooze and silences the reminder', async () => {
    await snoozeBackupReminder();
    await recordManualBackup(4);
    expect(host.data.local.backupReminder).toEqual({
      lastManualBackupDate: T0,
      accountCountAtLastBackup: 4,
      snoozedUntil: null,
    });
    expect(await shouldShowBackupReminder(4)).toBe(false);
  });

  it('asks for the cloud backup state and the reminder at once', async () => {
    const area = (
      globalThis as unknown as { chrome: { storage: { local: { get(k: unknown): Promise<Record<string, unknown>> } } } }
    ).chrome.storage.local;
    const get = area.get.bind(area);
    const asked: string[] = [];
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    vi.spyOn(area, 'get').mockImplementation(async (keys) => {
      asked.push(JSON.stringify(keys));
      await gate;
      return get(keys);
    });
    const answer = shouldShowBackupReminder(3);
    await eventually(() => expect(asked.sort()).toEqual(['"backupReminder"', '"cloudBackupState"']));
    open();
    expect(await answer).toBe(true);
  });

  it('passes storage errors on', async () => {
    host.failGets = 5;
    await expect(shouldShowBackupReminder(3)).rejects.toBeDefined();
  });
});
