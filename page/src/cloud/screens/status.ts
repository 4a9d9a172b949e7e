// The cloud block's view of the stored code and the last upload, read again
// whenever one of the cloud keys of the local area changes.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { cloudCodeState, readCloudState, type CloudCodeState } from '../client';
import { browserApi, type StorageListener } from '../../compat/browser-api';

export interface CloudBackupStatus {
  code: CloudCodeState;
  lastUploadAt: number | null;
  failedAt: number | null;
}

export async function readCloudBackupStatus(): Promise<CloudBackupStatus> {
  const code = await cloudCodeState();
  const state = await readCloudState();
  return { code, lastUploadAt: state.at, failedAt: state.failedAt };
}

const storageEvents = () => browserApi()?.storage?.onChanged;

export const isCloudChange = (changes: Record<string, unknown>, area: string) =>
  area === 'local' && Object.keys(changes).some((key) => key.startsWith('cloudBackup'));

export function useCloudBackupStatus(): [CloudBackupStatus | null, () => Promise<void>] {
  const [status, setStatus] = useState<CloudBackupStatus | null>(null);
  const generation = useRef(0);
  const refresh = useCallback(async () => {
    const gen = ++generation.current;
    try {
      const next = await readCloudBackupStatus();
      // A read that a newer one overtook must not undo it.
      if (gen === generation.current) setStatus(next);
    } catch (error) {
      console.error('cloud backup: could not read the status', error);
    }
  }, []);
  useEffect(() => {
    void refresh();
    const onChange: StorageListener = (changes, area) => {
      if (isCloudChange(changes, area)) void refresh();
    };
    const events = storageEvents();
    events?.addListener(onChange);
    return () => {
      generation.current++;
      events?.removeListener(onChange);
    };
  }, []);
  return [status, refresh];
}
