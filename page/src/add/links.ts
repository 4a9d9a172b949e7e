// Links pasted where the sheet expects a secret.
import { parseOtpauthUri, qrErrorKey, UnsupportedOTPTypeError } from '../codes/otpauth';
import type { ManualForm } from './form';

/** The first line that is not blank begins with an otpauth scheme. */
export function looksLikeLinkList(text: string): boolean {
  const first = String(text ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== '');
  return first !== undefined && /^otpauth(-migration)?:\/\//i.test(first);
}

export type PastedSecret =
  | { kind: 'text' }
  | { kind: 'migration'; error: string }
  | { kind: 'account'; fields: Partial<ManualForm>; unfold: boolean }
  | { kind: 'refused'; error: string };

/** What a new text of the secret field means for the rest of the form. */
export function readPastedSecret(text: string): PastedSecret {
  const trimmed = String(text ?? '').trim();
  if (!looksLikeLinkList(trimmed)) return { kind: 'text' };
  if (/^otpauth-migration:\/\//i.test(trimmed)) return { kind: 'migration', error: 'addAccount.pastedMigration' };
  try {
    const parsed = parseOtpauthUri(trimmed);
    if (!parsed) return { kind: 'text' };
    const base = { name: parsed.name, issuer: parsed.issuer === 'Unknown' ? '' : parsed.issuer, secret: parsed.secret };
    if (parsed.type === 'steam') return { kind: 'account', fields: { ...base, type: 'steam' }, unfold: true };
    const { algorithm, digits, period } = parsed;
    const unusual = algorithm !== 'SHA1' || digits !== 6 || period !== 30;
    return { kind: 'account', fields: { ...base, type: 'totp', algorithm, digits, period }, unfold: unusual };
  } catch (error) {
    if (error instanceof UnsupportedOTPTypeError) return { kind: 'refused', error: qrErrorKey(trimmed, error) };
    return { kind: 'text' };
  }
}
