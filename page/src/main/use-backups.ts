// The backup reminder and the list of daily copies.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { shouldShowBackupReminder } from '../backup/reminder';
import { listSnapshots, type SnapshotSummary } from '../backup/snapshots';

/** How often a window left open asks again whether the reminder is due. */
export const REMINDER_RECHECK_MS = 60 * 60 * 1000;

/**
 * Whether the backup reminder shows: null until the answer is known. The app
 * runs for weeks, so the answer is asked again each time the window shows and
 * hourly while it stays shown; the stored snooze and last backup decide.
 */
export function useBackupReminder(accountCount: number | null) {
  const [shown, setShown] = useState<boolean | null>(null);
  const [asked, setAsked] = useState(0);
  // Hidden by the user until the next time the answer is asked, so that a
  // snooze still being written cannot bring it straight back.
  const hidden = useRef(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const askAgain = () => {
      hidden.current = false;
      setAsked((n) => n + 1);
    };
    const arm = () => {
      if (timer !== null) clearTimeout(timer);
      timer =
        document.visibilityState === 'visible' ? setTimeout(() => (askAgain(), arm()), REMINDER_RECHECK_MS) : null;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') askAgain();
      arm();
    };
    arm();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  useEffect(() => {
    if (accountCount === null) return;
    let current = true;
    shouldShowBackupReminder(accountCount).then(
      (show) => current && setShown(show && !hidden.current),
      (error) => {
        console.error('Could not read the backup reminder:', error);
        if (current) setShown(false);
      },
    );
    return () => {
      current = false;
    };
  }, [accountCount, asked]);
  return {
    shown,
    hide: () => {
      hidden.current = true;
      setShown(false);
    },
  };
}

export function useSnapshotList() {
  const [backups, setBackups] = useState<SnapshotSummary[]>([]);
  // Whether the first listing has answered (the empty list's offer comes from it).
  const [known, setKnown] = useState(false);
  const refresh = useCallback(() => {
    listSnapshots()
      .then(setBackups, (error) => console.error('Could not list the automatic copies:', error))
      .finally(() => setKnown(true));
  }, []);
  useEffect(refresh, []);
  return { backups, known, refresh };
}
