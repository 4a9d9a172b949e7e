// The account list as the main screen shows it, read again on every change.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { heldEncryptedCount, isAccountsChange, listAccounts, nextTask } from './accounts-source';
import { type AccountRecord } from './records';
import { readRecords, decryptAccounts } from '../accounts/store';
import { autoBackup, newestSnapshot } from '../backup/snapshots';
import { autoUploadCloudCopy } from '../cloud/client';
import { browserApi, type StorageListener } from '../compat/browser-api';

export interface ListState {
  accounts: AccountRecord[];
  loading: boolean;
  error: null | 'load.recovering' | 'load.fromBackup' | 'load.failed';
  heldCount: number;
  loaded: boolean;
}

// A list longer than this, read again, is drawn a task after it is read.
const LONG_LIST = 500;

const EMPTY_LIST: ListState = { accounts: [], loading: true, error: null, heldCount: 0, loaded: false };

export function useAccountList(locked: boolean): ListState & { reload: () => Promise<AccountRecord[] | null> } {
  const [state, setState] = useState<ListState>(EMPTY_LIST);
  const generation = useRef(0);
  const loadedOnce = useRef(false);
  // Changes of the stored list seen so far, and the read under way with the
  // count it began at: a reload with no change since joins that read (after
  // an import, each read of ten thousand accounts held the page for a while).
  const accountChanges = useRef(0);
  const reading = useRef<{ accounts: Promise<AccountRecord[] | null>; changes: number } | null>(null);

  const readList = async (quiet: boolean): Promise<AccountRecord[] | null> => {
    const gen = ++generation.current;
    if (!quiet) setState((s) => ({ ...s, loading: true }));
    try {
      const accounts = await listAccounts();
      // A long list read again (after an import, say) is drawn in a task of
      // its own: with the reading and opening of ten thousand accounts
      // before them the rows held the page still. A start draws at once, so
      // that no frame shows the spinner before the list.
      if (quiet && accounts.length > LONG_LIST) await nextTask();
      if (gen !== generation.current) return null;
      loadedOnce.current = true;
      setState((s) => ({ ...s, accounts, error: null, heldCount: heldEncryptedCount(), loaded: true }));
      if (accounts.length > 0) {
        // Today's copy is taken after the list is shown, in the background;
        // the stored list is read for it only when one is due.
        void autoBackup(readRecords);
        // A changed list goes to the cloud too, when cloud backup is on.
        void autoUploadCloudCopy(accounts);
      }
      return accounts;
    } catch (error) {
      if (gen !== generation.current) return null;
      if ((error as { name?: string })?.name === 'VaultLockedError') {
        loadedOnce.current = false;
        setState((s) => ({ ...s, accounts: [], heldCount: 0, error: null, loaded: false }));
      } else {
        console.error('Failed to load accounts:', error);
        setState((s) => ({ ...s, error: 'load.recovering', loaded: true }));
        let recovered: AccountRecord[] = [];
        try {
          const snapshot = await newestSnapshot();
          if (snapshot && Array.isArray(snapshot.accounts) && snapshot.accounts.length > 0)
            recovered = await decryptAccounts(snapshot.accounts);
        } catch (fallbackError) {
          console.error('Backup recovery failed:', fallbackError);
        }
        if (gen !== generation.current) return null;
        if (recovered.length > 0)
          setState((s) => ({ ...s, accounts: recovered, error: 'load.fromBackup', loaded: true }));
        else setState((s) => ({ ...s, error: 'load.failed', loaded: true }));
      }
      return null;
    } finally {
      if (gen === generation.current) setState((s) => ({ ...s, loading: false }));
    }
  };

  // Answers the list read, or null when a later read or a lock overtook it.
  const load = useCallback((quiet: boolean) => {
    const read = { accounts: readList(quiet), changes: accountChanges.current };
    reading.current = read;
    const done = () => {
      if (reading.current === read) reading.current = null;
    };
    read.accounts.then(done, done);
    return read.accounts;
  }, []);

  // After the frame: a start paints its spinner first; the read started
  // before it held that first frame back by 60 ms on an empty first start.
  useEffect(() => {
    if (locked) {
      generation.current += 1;
      reading.current = null;
      loadedOnce.current = false;
      // Not read yet, so still loading: an opened vault shows the spinner
      // until its accounts are read, never the empty list's first steps.
      // The very state a start begins with, so a start does not redraw
      // before its first frame.
      setState(EMPTY_LIST);
      return;
    }
    void load(false);
    const onChange: StorageListener = (changes, area) => {
      if (!isAccountsChange(area, changes)) return;
      // A read begun before this change may miss it: never joined.
      accountChanges.current += 1;
      void load(true);
    };
    browserApi()!.storage!.onChanged!.addListener(onChange);
    return () => browserApi()!.storage!.onChanged!.removeListener(onChange);
  }, [locked]);

  const reload = useCallback(() => {
    const read = reading.current;
    if (read && read.changes === accountChanges.current) return read.accounts;
    return load(!loadedOnce.current ? false : true);
  }, [load]);
  return { ...state, reload };
}
