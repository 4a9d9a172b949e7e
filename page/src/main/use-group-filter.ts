// The group the list is filtered to, kept in the store across starts.
import { useEffect, useState } from 'preact/hooks';
import { readActiveGroup, writeActiveGroup } from './accounts-source';
import { groupFilterVanished } from './list';
import type { AccountRecord } from './records';

export function useGroupFilter(
  list: { loaded: boolean; loading: boolean; accounts: AccountRecord[] },
  locked: boolean,
) {
  const [group, setGroup] = useState<string | null>(null);
  useEffect(() => {
    void readActiveGroup().then(setGroup);
  }, []);

  // Only a loaded list can show that the filtered group is gone.
  useEffect(() => {
    if (groupFilterVanished(group, { loaded: list.loaded, loading: list.loading, locked, accounts: list.accounts })) {
      setGroup(null);
      void writeActiveGroup(null);
    }
  }, [group, list.loaded, list.loading, list.accounts]);

  const chooseGroup = (value: string | null) => {
    setGroup(value);
    void writeActiveGroup(value);
  };
  return { group, chooseGroup };
}
