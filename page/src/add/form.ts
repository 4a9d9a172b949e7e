// The typed-account form: its state, its checks in order, and the save.
import type { AccountRecord } from '../accounts/records';
import {
  classifySecretInput,
  isLongEnoughSecret,
  normalizeSecret,
  randomAccountColor,
  type Algorithm,
} from '../codes/secrets';
import { steamSecretToBase32 } from '../codes/steam-secret';
import { newRecordId, withGroup, type OnAdd } from './records';

export type CodeType = 'totp' | 'steam';

export interface ManualForm {
  name: string;
  issuer: string;
  group: string;
  secret: string;
  algorithm: Algorithm;
  digits: number;
  period: number;
  type: CodeType;
}

export type FormField = 'name' | 'secret';

export function emptyForm(group = ''): ManualForm {
  return { name: '', issuer: '', group, secret: '', algorithm: 'SHA1', digits: 6, period: 30, type: 'totp' };
}

export type FormCheck = { ok: true; record: AccountRecord } | { ok: false; error: string; field?: FormField };

const SECRET_HINTS: Record<string, string> = {
  code: 'addAccount.errorSecretIsCode',
  short: 'addAccount.errorSecretShort',
  chars: 'addAccount.errorSecretChars',
};

/** Checks the form in the order the person reads the messages, then builds the record. */
export function checkManualForm(form: ManualForm, now = Date.now()): FormCheck {
  const name = form.name.trim() || form.issuer.trim();
  const hasSecret = normalizeSecret(form.secret) !== '';
  if (!name && !hasSecret) return { ok: false, error: 'addAccount.errorNameRequired' };
  if (!name) return { ok: false, error: 'addAccount.errorNameMissing', field: 'name' };
  if (!hasSecret) return { ok: false, error: 'addAccount.errorSecretMissing', field: 'secret' };

  const steam = form.type === 'steam';
  const candidate = steam ? steamSecretToBase32(form.secret) || form.secret : form.secret;
  if (!isLongEnoughSecret(candidate)) {
    const hint = classifySecretInput(candidate);
    return { ok: false, error: (hint && SECRET_HINTS[hint]) || 'addAccount.errorInvalidSecret', field: 'secret' };
  }
  if (!Number.isFinite(form.period) || form.period < 1) return { ok: false, error: 'addAccount.errorInvalidPeriod' };

  const common = { id: newRecordId(now), name, secret: normalizeSecret(candidate) };
  const tail = { createdAt: now, color: randomAccountColor() };
  const record: AccountRecord = steam
    ? { ...common, issuer: form.issuer || 'Steam', algorithm: 'SHA1', digits: 5, period: 30, type: 'steam', ...tail }
    : {
        ...common,
        // A service left empty stays empty: the name is no service.
        issuer: form.issuer,
        algorithm: form.algorithm,
        digits: form.digits,
        period: form.period,
        ...tail,
      };
  return { ok: true, record: withGroup(record, form.group) };
}

export type SaveOutcome = { close: true } | { close: false; error?: string; field?: FormField };

/** Checks the form and hands the record to onAdd; exactly false keeps the sheet open. */
export async function saveTyped(form: ManualForm, onAdd: OnAdd): Promise<SaveOutcome> {
  const check = checkManualForm(form);
  if (!check.ok) return { close: false, error: check.error, field: check.field };
  try {
    const answer = await onAdd(check.record);
    return answer === false ? { close: false } : { close: true };
  } catch (error) {
    console.error('Could not save the account:', error);
    return { close: false, error: 'addAccount.errorSaveFailed' };
  }
}
