// Aegis: a vault whose entries carry their secret under info; groups by uuid.
import { AegisVaultDecryptor } from '../encrypted-apps';
import { isObject, type ImportDetection, type ImportEntry } from '../entries';
import { ImportRejectedError } from '../errors';
import { found, groupNames, has, list, type ImportFormat } from './common';

function read(json: Record<string, unknown>): ImportDetection {
  if (typeof json.db === 'string') throw new ImportRejectedError('encrypted', 'Aegis');
  const db = isObject(json.db) ? json.db : {};
  const groups = groupNames(db.groups, 'uuid');
  return found(
    list(db.entries).map((e) => {
      if (!isObject(e)) return e;
      const info = isObject(e.info) ? e.info : {};
      const first = list(e.groups)[0];
      return {
        type: e.type,
        name: e.name,
        issuer: e.issuer,
        secret: info.secret,
        algorithm: info.algo,
        digits: info.digits,
        period: info.period,
        group: typeof e.group === 'string' && e.group.trim() !== '' ? e.group : groups.get(first),
      } satisfies ImportEntry;
    }),
  );
}

export const aegis: ImportFormat = {
  id: 'aegis',
  label: 'Aegis',
  sniff: (json) => has(json, 'db') && has(json, 'header'),
  read,
  // The vault is a string only when the export has a password.
  encrypted: (json) => has(json, 'header') && typeof json.db === 'string',
  decrypt: (json, password) => AegisVaultDecryptor(json, password),
};
