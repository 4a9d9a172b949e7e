// How the main screen saves what the add-account sheet hands back.
import { addAccount, addAccounts } from '../accounts/operations';
import type { AccountRecord } from '../accounts/records';
import { translator } from '../i18n';
import { toast } from '../ui/feedback';
import { qrImportMessage } from './qr-message';
import type { AddBatch } from './records';

export interface SaveContext {
  language: string;
  /** Reloads the list and shows the account past the group filter. */
  onSaved: (first: AccountRecord) => void;
}

const groupOf = (a: AccountRecord) => (typeof a.group === 'string' ? a.group.trim() : '');

/** Whether the filter must open up so that an account in this group is seen. */
export function filterHides(filter: string | null, account: AccountRecord): boolean {
  return filter !== null && groupOf(account) !== filter;
}

/** Saves one record or a migration code's records; the sheet closes on the answer true. */
export async function saveFromSheet(
  records: AccountRecord | AccountRecord[],
  batch: AddBatch | undefined,
  skipped: number | undefined,
  { language, onSaved }: SaveContext,
): Promise<boolean> {
  const t = translator(language);
  if (Array.isArray(records)) {
    const result = await addAccounts(records, { continuesBatch: (batch?.index ?? 0) > 1 });
    const first = records[0];
    if (first) onSaved(first);
    let message = qrImportMessage(
      { ...result, unsupported: skipped ?? 0 },
      language,
      first ? groupOf(first) || undefined : undefined,
    );
    if (batch && batch.index < batch.total) message += ` ${t('import.qrBatch', batch.index, batch.total)}`;
    toast(result.added > 0 ? 'success' : 'info', message);
    return true;
  }
  if (await addAccount(records)) {
    onSaved(records);
    const group = groupOf(records);
    toast('success', group ? t('accounts.addedToGroup', group) : t('accounts.added'));
  } else {
    toast('info', t('accounts.alreadyExists'));
  }
  return true;
}
