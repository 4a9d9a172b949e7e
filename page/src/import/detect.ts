// What a parsed JSON file holds: the exports of other apps (formats/) and our own lists.
import { isObject, type ImportDetection } from './entries';
import { ImportRejectedError } from './errors';
import { looksLikeAccount } from './formats/common';
import { formatOf } from './formats';

export function detectImportFormat(json: unknown): ImportDetection {
  if (Array.isArray(json))
    return { entries: json, unreadable: 0, unsupported: 0, recognised: json.some(looksLikeAccount) };
  if (!isObject(json)) throw new ImportRejectedError('unknown-format');
  const format = formatOf(json);
  if (!format) throw new ImportRejectedError('unknown-format');
  return format.read(json);
}

/** A Steam Desktop Authenticator file that it encrypted: base64 of whole cipher blocks. */
export function isEncryptedMaFile(text: string, fileName?: string): boolean {
  if (!/\.mafile$/i.test(String(fileName ?? '').trim())) return false;
  const compact = String(text ?? '').replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(compact) || compact.length % 4 !== 0) return false;
  const bytes = (compact.length / 4) * 3 - (compact.match(/=*$/)?.[0].length ?? 0);
  return bytes >= 64 && bytes % 16 === 0;
}
