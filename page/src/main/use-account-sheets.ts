// The edit and share sheets, each open on one account.
import { useEffect, useState } from 'preact/hooks';
import type { AccountActions } from './actions';
import type { AccountRecord } from './records';

export function useAccountSheets(
  { accounts, loaded }: { accounts: AccountRecord[]; loaded: boolean },
  actions: AccountActions,
) {
  const [editing, setEditing] = useState<AccountRecord | null>(null);
  const [sharing, setSharing] = useState<AccountRecord | null>(null);

  // A sheet whose account went away closes, saying so once.
  useEffect(() => {
    if (!loaded) return;
    const gone = (open: AccountRecord | null) => open !== null && !accounts.some((a) => a.id === open.id);
    if (gone(editing)) {
      setEditing(null);
      actions.notFound(editing!.id);
    }
    if (gone(sharing)) {
      setSharing(null);
      actions.notFound(sharing!.id);
    }
  }, [accounts, loaded]);

  return { editing, setEditing, sharing, setSharing };
}
