// The reminder to save a backup file: shown with enough accounts, no working
// cloud backup and no recent export or import.
import { local } from '../accounts/storage-areas';
import { DAY_MS, snapshotStats } from './snapshots';

export const REMINDER_KEY = 'backupReminder';
export const CLOUD_STATE_KEY = 'cloudBackupState';
export const SNOOZE_MS = 7 * DAY_MS;
export const LONG_INTERVAL_MS = 30 * DAY_MS;
export const MIN_REMINDER_ACCOUNTS = 3;

export interface BackupReminderState {
  lastManualBackupDate: number | null;
  accountCountAtLastBackup: number;
  snoozedUntil: number | null;
}

const EMPTY: BackupReminderState = { lastManualBackupDate: null, accountCountAtLastBackup: 0, snoozedUntil: null };

export async function readBackupReminder(): Promise<BackupReminderState> {
  const stored = (await local().get(REMINDER_KEY))[REMINDER_KEY];
  if (stored == null || stored === '' || typeof stored !== 'object') return { ...EMPTY };
  return stored as BackupReminderState;
}

export async function writeBackupReminder(state: BackupReminderState): Promise<void> {
  await local().set({ [REMINDER_KEY]: state });
}

export async function recordManualBackup(count: number): Promise<void> {
  await writeBackupReminder({ lastManualBackupDate: Date.now(), accountCountAtLastBackup: count, snoozedUntil: null });
}

export async function snoozeBackupReminder(): Promise<void> {
  const state = await readBackupReminder();
  await writeBackupReminder({ ...state, snoozedUntil: Date.now() + SNOOZE_MS });
}

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A successful cloud upload is recorded and no failure came after it. */
export async function isCloudBackupActive(): Promise<boolean> {
  try {
    const state = (await local().get(CLOUD_STATE_KEY))[CLOUD_STATE_KEY] as
      { at?: unknown; kid?: unknown; failedAt?: unknown } | undefined;
    const at = finite(state?.at);
    const failedAt = finite(state?.failedAt);
    return at !== null && typeof state?.kid === 'string' && (failedAt === null || failedAt < at);
  } catch {
    return false;
  }
}

export async function shouldShowBackupReminder(accountCount: number): Promise<boolean> {
  if (accountCount < MIN_REMINDER_ACCOUNTS) return false;
  // Both asked at once: the list's first picture waits for this answer.
  const stateRead = readBackupReminder();
  stateRead.catch(() => {});
  if (await isCloudBackupActive()) return false;
  const state = await stateRead;
  const now = Date.now();
  const snoozed = finite(state.snoozedUntil);
  // A snooze further ahead than its own length is not ours: it does not silence.
  if (snoozed !== null && snoozed > now && snoozed <= now + SNOOZE_MS) return false;
  const last = state.lastManualBackupDate;
  if (!last) return true;
  const age = typeof last === 'number' && Number.isFinite(last) && last <= now ? now - last : Infinity;
  if (age > DAY_MS && !(await snapshotStats()).hasBackups) return true;
  return age > LONG_INTERVAL_MS && accountCount > state.accountCountAtLastBackup;
}
