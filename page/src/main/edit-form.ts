// What saving the edit sheet writes, or why it refuses.
import { isLongEnoughSecret, isSteam, isValidSecret, normalizeSecret } from '../codes/secrets';
import { steamSecretToBase32 } from '../codes/steam-secret';
import { canonicalSecret, type AccountRecord } from '../accounts/records';

export interface EditFields {
  name: string;
  issuer: string;
  secret: string;
  group: string;
}

export type EditOutcome =
  | {
      error: {
        field: 'name' | 'secret';
        key: 'edit.nameRequired' | 'addAccount.errorInvalidSecret' | 'edit.secretDuplicate';
      };
    }
  | { patch: Partial<AccountRecord> };

const groupText = (g: unknown) => (typeof g === 'string' ? g.trim() : '');

/** A secret that cannot make codes may be replaced in the sheet. */
export function isRepairMode(account: AccountRecord): boolean {
  return !isValidSecret(account.secret);
}

export function editFieldsOf(account: AccountRecord): EditFields {
  return {
    name: typeof account.name === 'string' ? account.name : '',
    issuer: typeof account.issuer === 'string' ? account.issuer : '',
    secret: typeof account.secret === 'string' ? account.secret : '',
    group: typeof account.group === 'string' ? account.group : '',
  };
}

function repairedSecret(account: AccountRecord, text: string): string {
  if (isSteam(account)) return steamSecretToBase32(text) || normalizeSecret(text);
  return normalizeSecret(text);
}

export function editOutcome(
  account: AccountRecord,
  fields: EditFields,
  accounts: readonly AccountRecord[],
): EditOutcome {
  const name = fields.name.trim();
  if (name === '') return { error: { field: 'name', key: 'edit.nameRequired' } };
  const patch: Partial<AccountRecord> = {};
  if (isRepairMode(account) && fields.secret !== account.secret) {
    const candidate = repairedSecret(account, fields.secret);
    if (candidate === '' || !isLongEnoughSecret(candidate) || !isValidSecret(candidate)) {
      return { error: { field: 'secret', key: 'addAccount.errorInvalidSecret' } };
    }
    const key = canonicalSecret(candidate);
    if (accounts.some((a) => a.id !== account.id && canonicalSecret(a.secret) === key)) {
      return { error: { field: 'secret', key: 'edit.secretDuplicate' } };
    }
    if (candidate !== account.secret) patch.secret = candidate;
  }
  if (name !== account.name) patch.name = name;
  // A record without an issuer shows an empty field; leaving it empty is no change.
  if (fields.issuer !== (account.issuer ?? '')) patch.issuer = fields.issuer;
  const group = fields.group.trim();
  if (group !== groupText(account.group)) patch.group = group === '' ? undefined : group;
  return { patch };
}
