// A Steam Desktop Authenticator .maFile: one Steam account, its secret in base64.
import { base64ToBase32 } from '../../codes/steam-secret';
import { labelText, type ImportDetection } from '../entries';
import { found, has, type ImportFormat } from './common';

function read(json: Record<string, unknown>): ImportDetection {
  const name = labelText(json.account_name).trim();
  return found([
    { type: 'steam', name: name || 'Steam', issuer: 'Steam', secret: base64ToBase32(json.shared_secret as string) },
  ]);
}

export const steamGuard: ImportFormat = {
  id: 'steam-mafile',
  label: 'Steam Desktop Authenticator',
  sniff: (json) => typeof json.shared_secret === 'string' && has(json, 'account_name'),
  read,
};
