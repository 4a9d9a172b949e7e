// Whether a vault exists and is locked, as the main screen needs it, and the
// idle check that runs while it is open.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { screenCaptureRunning } from '../../ipc';
import { hasVault, unlockWithPassword, unlockWithRecoveryCode } from '../vault';
import {
  autoLockDelay,
  checkAutoLock,
  DEFAULT_AUTO_LOCK_MINUTES,
  isUnlocked,
  isVaultSessionChange,
  lockOnHide,
  lockVault,
  onSessionKeyChange,
  readAutoLockMinutes,
  setAutoLockMinutes as storeAutoLockMinutes,
  takeStagedMasterKey,
  touchVaultActivity,
} from '../session';
import { browserApi, type StorageListener } from '../../compat/browser-api';

export const AUTO_LOCK_CHECK_MS = 30_000;
export const ACTIVITY_EVERY_MS = 30_000;

export interface VaultState {
  enabled: boolean | null;
  locked: boolean;
  autoLockMinutes: number;
}

export interface VaultStatus extends VaultState {
  refresh: () => Promise<void>;
  unlock: (password: string) => Promise<void>;
  unlockWithRecovery: (code: string) => Promise<void>;
  lock: () => Promise<void>;
  setAutoLockMinutes: (minutes: number) => Promise<void>;
}

export async function readVaultState(): Promise<VaultState> {
  const autoLockMinutes = await readAutoLockMinutes();
  if (!(await hasVault())) return { enabled: false, locked: false, autoLockMinutes };
  await takeStagedMasterKey('unlock');
  return { enabled: true, locked: !(await isUnlocked()), autoLockMinutes };
}

const storageEvents = () => browserApi()!.storage!.onChanged!;

export function useVaultStatus(): VaultStatus {
  const [state, setState] = useState<VaultState>({
    enabled: null,
    locked: false,
    autoLockMinutes: DEFAULT_AUTO_LOCK_MINUTES,
  });
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const gen = ++generation.current;
    try {
      const next = await readVaultState();
      // A refresh that a newer one overtook must not undo it.
      if (gen === generation.current) setState(next);
    } catch (error) {
      console.error('Could not read the vault state:', error);
    }
  }, []);

  useEffect(() => {
    void refresh();
    const onChange: StorageListener = (changes, area) => {
      if (isVaultSessionChange(area, changes)) void refresh();
    };
    storageEvents().addListener(onChange);
    const stop = onSessionKeyChange(() => void refresh());
    return () => {
      storageEvents().removeListener(onChange);
      stop();
    };
  }, []);

  const open = state.enabled === true && !state.locked;

  useEffect(() => {
    if (!open) return;
    // Shown, the idle check runs every 30 s (and at the idle deadline); a
    // hidden window wakes only at the deadline, and checks again at once when
    // it shows, which also catches a clock that jumped or slept meanwhile.
    let timer: ReturnType<typeof setTimeout> | null = null;
    let plans = 0;
    let over = false;
    const cancel = () => {
      plans++;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    // After a failure, or a lock that the refresh may not have shown, ask again later.
    const retry = () => {
      if (!over && document.visibilityState !== 'hidden') timer = setTimeout(check, AUTO_LOCK_CHECK_MS);
    };
    const check = () => {
      cancel();
      checkAutoLock().then((locked) => {
        if (over) return;
        if (!locked) return void plan();
        void refresh();
        retry();
      }, retry);
    };
    const plan = async () => {
      cancel();
      const mine = plans;
      let delay: number | null;
      try {
        delay = await autoLockDelay();
      } catch {
        delay = null;
      }
      if (over || mine !== plans) return;
      if (delay === 0) return check();
      if (document.visibilityState !== 'hidden')
        timer = setTimeout(check, Math.min(delay ?? AUTO_LOCK_CHECK_MS, AUTO_LOCK_CHECK_MS));
      else if (delay !== null) timer = setTimeout(check, delay);
    };
    const onShowOrHide = () => {
      if (document.visibilityState === 'hidden') void plan();
      else check();
    };
    void plan();
    document.addEventListener('visibilitychange', onShowOrHide);
    let lastTouch = 0;
    const onActivity = () => {
      const now = Date.now();
      if (now - lastTouch < ACTIVITY_EVERY_MS) return;
      lastTouch = now;
      void touchVaultActivity();
    };
    document.addEventListener('pointerdown', onActivity, true);
    document.addEventListener('keydown', onActivity, true);
    return () => {
      over = true;
      cancel();
      document.removeEventListener('visibilitychange', onShowOrHide);
      document.removeEventListener('pointerdown', onActivity, true);
      document.removeEventListener('keydown', onActivity, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open || state.autoLockMinutes !== 0) return;
    const onVisibility = () => {
      if (document.visibilityState === 'hidden' && !screenCaptureRunning()) void lockOnHide().then(refresh);
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, [open, state.autoLockMinutes]);

  const unlock = useCallback(async (password: string) => {
    await unlockWithPassword(password);
    await refresh();
  }, []);
  const unlockWithRecovery = useCallback(async (code: string) => {
    await unlockWithRecoveryCode(code);
    await refresh();
  }, []);
  const lock = useCallback(async () => {
    await lockVault();
    await refresh();
  }, []);
  const setAutoLockMinutes = useCallback(async (minutes: number) => {
    await storeAutoLockMinutes(minutes);
    setState((s) => ({ ...s, autoLockMinutes: minutes }));
  }, []);

  return { ...state, refresh, unlock, unlockWithRecovery, lock, setAutoLockMinutes };
}
