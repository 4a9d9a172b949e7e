// The FIDO Credential Exchange Format: the TOTP credentials of its items.
import type { AccountRecord } from '../accounts/records';
import { clampLabel, strictAlgorithm, strictDigits, strictPeriod } from '../codes/otpauth';
import { isSecretLengthOk, isValidSecret, normalizeSecret } from '../codes/secrets';
import { isBlank, isObject, randomBase36, trimmedText } from './entries';
import { ImportRejectedError } from './errors';

function parsed(text: string): Record<string, unknown> | null {
  try {
    const json: unknown = JSON.parse(text);
    return isObject(json) ? json : null;
  } catch {
    return null;
  }
}

const isCurrent = (json: Record<string, unknown>) =>
  Array.isArray(json.accounts) && isObject(json.version) && typeof json.version.major === 'number';

const isOlder = (json: Record<string, unknown>) =>
  Array.isArray(json.items) && typeof json.version === 'number' && typeof json.exporter === 'string';

export function isCxf(text: string): boolean {
  const json = parsed(text);
  return json !== null && (isCurrent(json) || isOlder(json));
}

export function readCxf(text: string): { accounts: AccountRecord[]; unreadable: number; unsupported: number } {
  const json = parsed(text);
  let items: unknown[];
  if (json && isCurrent(json)) {
    if ((json.version as { major: number }).major !== 1) throw new ImportRejectedError('unknown-format');
    items = (json.accounts as unknown[]).flatMap((a) => (isObject(a) && Array.isArray(a.items) ? a.items : []));
  } else if (json && isOlder(json)) {
    items = json.items as unknown[];
  } else {
    throw new ImportRejectedError('unknown-format');
  }
  const now = Date.now();
  const accounts: AccountRecord[] = [];
  let unreadable = 0;
  let unsupported = 0;
  items.forEach((item, i) => {
    if (!isObject(item) || !Array.isArray(item.credentials)) return;
    item.credentials.forEach((credential, j) => {
      if (!isObject(credential) || trimmedText(credential.type).toLowerCase() !== 'totp') return;
      const secret = normalizeSecret(trimmedText(credential.secret));
      if (!isValidSecret(secret) || !isSecretLengthOk(secret)) {
        unreadable++;
        return;
      }
      const algorithm = strictAlgorithm(credential.algorithm);
      const digits = strictDigits(credential.digits);
      const period = strictPeriod(credential.period);
      if (algorithm === null || digits === null || period === null) {
        unsupported++;
        return;
      }
      const title = trimmedText(item.title);
      const user = trimmedText(isBlank(credential.username) ? item.subtitle : credential.username);
      const issuer = clampLabel(trimmedText(credential.issuer)) || (title !== user ? clampLabel(title) : '');
      const created = item.creationAt;
      accounts.push({
        id: `cxf-${now}-${i}-${j}-${randomBase36(6)}`,
        name: clampLabel(user) || issuer || 'Unknown',
        issuer,
        secret,
        algorithm,
        digits,
        period,
        createdAt: typeof created === 'number' && created > 0 ? created * 1000 : now,
      });
    });
  });
  return { accounts, unreadable, unsupported };
}
