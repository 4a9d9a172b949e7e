// The clock check's status and warning for the main screen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { loadTimeOffset } from '../codes/clock';
import { timeSync, type ClockCheckResult, type ClockStatus } from '../codes/time-sync';

// `mayCheck`: the screen has settled (or shows the locked screen). The check
// writes its answer to the store, whose requests run in order: started
// earlier, that write would hold up the reads of the first picture.
export function useClock(mayCheck: boolean) {
  const [status, setStatus] = useState<ClockStatus | null>(null);
  const [warning, setWarning] = useState<number | null>(null);
  const alive = useRef(true);
  const onResult = useCallback((result: ClockCheckResult) => {
    if (!alive.current) return;
    setStatus(timeSync.clockStatus(result));
    void timeSync.clockWarningOffset().then(
      (w) => alive.current && setWarning(w),
      () => {},
    );
  }, []);
  const offsetLoaded = useMemo(() => loadTimeOffset(), []);
  useEffect(() => {
    alive.current = true;
    const stop = timeSync.subscribeClockCheck(onResult);
    return () => {
      alive.current = false;
      stop();
    };
  }, [onResult]);
  useEffect(() => {
    if (!mayCheck) return;
    void offsetLoaded
      .then(() => timeSync.checkClock())
      .then(onResult, (error) => console.error('Clock check failed:', error));
  }, [mayCheck]);
  const recheck = async () => {
    const next = await timeSync.recheckClock();
    setStatus(next);
    setWarning(await timeSync.clockWarningOffset());
  };
  const dismiss = () => {
    if (warning !== null) void timeSync.dismissClockWarning(warning);
    setWarning(null);
  };
  return { status, warning, recheck, dismiss };
}
