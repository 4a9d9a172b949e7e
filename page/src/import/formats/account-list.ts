// Our own plain backup and lists of accounts under "accounts" that other
// tools write; recognised when ours, or when an entry looks like an account.
import { has, looksLikeAccount, type ImportFormat } from './common';

export const accountList: ImportFormat = {
  id: 'account-list',
  label: 'Velotide',
  sniff: (json) => Array.isArray(json.accounts),
  read: (json) => {
    const accounts = json.accounts as unknown[];
    const ours = typeof json.version === 'string' && has(json, 'exportDate');
    return { entries: accounts, unreadable: 0, unsupported: 0, recognised: ours || accounts.some(looksLikeAccount) };
  },
};
