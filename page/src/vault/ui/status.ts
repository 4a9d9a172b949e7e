// Whether a vault exists and is locked, as the main screen needs it, and the
// idle check that runs while it is open.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { hasVault, unlockWithPassword, unlockWithRecoveryCode } from '../vault';
import {
  checkAutoLock,
  DEFAULT_AUTO_LOCK_MINUTES,
  isUnlocked,
  isVaultSessionChange,
  lockVault,
  onSessionKeyChange,
  readAutoLockMinutes,
  setAutoLockMinutes as storeAutoLockMinutes,
  takeStagedMasterKey,
  touchVaultActivity,
} from '../session';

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

type StorageListener = (changes: Record<string, unknown>, area: string) => void;
interface StorageEvents {
  addListener(l: StorageListener): void;
  removeListener(l: StorageListener): void;
}
const storageEvents = () => (globalThis as unknown as { chrome: { storage: { onChanged: StorageEvents } } }).chrome.storage.onChanged;

export function useVaultStatus(): VaultStatus {
  const [state, setState] = useState<VaultState>({ enabled: null, locked: false, autoLockMinutes: DEFAULT_AUTO_LOCK_MINUTES });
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
    const timer = setInterval(() => {
      void checkAutoLock().then((locked) => {
        if (locked) void refresh();
      });
    }, AUTO_LOCK_CHECK_MS);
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
      clearInterval(timer);
      document.removeEventListener('pointerdown', onActivity, true);
      document.removeEventListener('keydown', onActivity, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open || state.autoLockMinutes !== 0) return;
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void lockVault().then(refresh);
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
