// Bitwarden: its vault export, the items that hold a TOTP; folders become groups.
import { isBlank, isObject, trimmedText, type ImportDetection, type ImportEntry } from '../entries';
import { ImportRejectedError } from '../errors';
import { found, groupNames, list, STEAM_SCHEME, type ImportFormat } from './common';

const either = (a: unknown, b: unknown) => (isBlank(a) ? b : a);

function read(json: Record<string, unknown>): ImportDetection {
  if (json.encrypted === true) throw new ImportRejectedError('encrypted', 'Bitwarden');
  const entries: ImportEntry[] = [];
  // The folder an item sits in becomes its group.
  const folders = groupNames(json.folders, 'id');
  for (const item of list(json.items)) {
    if (!isObject(item) || !isObject(item.login)) continue;
    const totp = trimmedText(item.login.totp);
    if (totp === '') continue;
    const name = either(item.login.username, item.name);
    const group = item.folderId == null ? undefined : folders.get(item.folderId);
    if (STEAM_SCHEME.test(totp)) {
      entries.push({
        type: 'steam',
        secret: totp.replace(STEAM_SCHEME, ''),
        name,
        issuer: either(item.name, 'Steam'),
        group,
      });
    } else if (/^otpauth:\/\//i.test(totp)) {
      entries.push({ uri: totp, name, issuer: item.name, group });
    } else {
      entries.push({ secret: totp, name, issuer: item.name, group });
    }
  }
  return found(entries);
}

export const bitwarden: ImportFormat = {
  id: 'bitwarden',
  label: 'Bitwarden',
  sniff: (json) => typeof json.encrypted === 'boolean' && (Array.isArray(json.items) || json.encrypted),
  read,
};
