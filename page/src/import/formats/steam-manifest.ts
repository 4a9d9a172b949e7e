// Steam Desktop Authenticator's manifest: it lists .maFiles but holds no
// secret itself, so it is refused with the reason that helps.
import { ImportRejectedError } from '../errors';
import { isObject } from '../entries';
import { list, type ImportFormat } from './common';

export const steamManifest: ImportFormat = {
  id: 'steam-manifest',
  label: 'Steam Desktop Authenticator',
  sniff: (json) =>
    typeof json.encrypted === 'boolean' &&
    list(json.entries).some((e) => isObject(e) && typeof e.filename === 'string' && /\.mafile$/i.test(e.filename)),
  read: (json) => {
    throw new ImportRejectedError(json.encrypted ? 'steam-encrypted' : 'unknown-format');
  },
};
