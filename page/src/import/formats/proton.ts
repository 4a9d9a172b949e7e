// Proton Authenticator: entries holding a link each, Steam ones by their own scheme.
import { steamSecretToBase32 } from '../../codes/steam-secret';
import { isObject, trimmedText, type ImportDetection, type ImportEntry } from '../entries';
import { ImportRejectedError } from '../errors';
import { found, has, list, STEAM_SCHEME, UNLABELLED_TOTP, type ImportFormat } from './common';

function sniff(json: Record<string, unknown>): boolean {
  if (typeof json.version !== 'number') return false;
  if (typeof json.salt === 'string' && typeof json.content === 'string' && !has(json, 'entries')) return true;
  return list(json.entries).some((e) => isObject(e) && isObject(e.content) && typeof e.content.uri === 'string');
}

function read(json: Record<string, unknown>): ImportDetection {
  if (!Array.isArray(json.entries)) throw new ImportRejectedError('encrypted', 'Proton Authenticator');
  return found(
    json.entries.map((e) => {
      if (!isObject(e) || !isObject(e.content)) return e;
      const name = trimmedText(e.content.name);
      const uri = trimmedText(e.content.uri);
      if (e.content.entry_type === 'Steam' || STEAM_SCHEME.test(uri)) {
        return {
          type: 'steam',
          secret: steamSecretToBase32(uri.replace(STEAM_SCHEME, '')),
          name: name || 'Steam',
          issuer: 'Steam',
        } satisfies ImportEntry;
      }
      let labelled: string;
      try {
        labelled = name
          ? uri.replace(UNLABELLED_TOTP, (_, head: string) => `${head}/${encodeURIComponent(name)}`)
          : uri;
      } catch {
        // A name that is no valid text (a lone surrogate) cannot label a link;
        // the entry counts as unreadable and the others are still read.
        return null;
      }
      return { uri: labelled, name } satisfies ImportEntry;
    }),
  );
}

export const proton: ImportFormat = {
  id: 'proton',
  label: 'Proton Authenticator',
  sniff,
  read,
};
