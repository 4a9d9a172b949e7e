// What the main screen reads from the account store, in one place.
export {
  ACCOUNTS_KEY,
  heldEncryptedCount,
  isAccountsChange,
  listAccounts,
  nextTask,
  readActiveGroup,
  writeActiveGroup,
} from '../accounts/store';
import { ACCOUNTS_KEY } from '../accounts/store';
import { browserApi } from '../compat/browser-api';

/** The stored list exactly as it is, for the recovery copy: nothing is opened or repaired. */
export async function readRawAccounts(): Promise<unknown> {
  const local = browserApi()?.storage?.local;
  if (!local) throw new Error('storage unavailable');
  return (await local.get(ACCOUNTS_KEY))[ACCOUNTS_KEY];
}
