// What a parsed JSON file holds: the exports of other apps and our own lists.
import { base64ToBase32, steamSecretToBase32 } from '../codes/steam-secret';
import { isBlank, isObject, labelText, trimmedText, type ImportDetection, type ImportEntry } from './entries';
import { ImportRejectedError } from './errors';
import { freeOtpTokenToEntry } from './freeotp-token';

const has = (o: object, key: string) => Object.hasOwn(o, key);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const either = (a: unknown, b: unknown) => (isBlank(a) ? b : a);

function looksLikeAccount(x: unknown): boolean {
  if (!isObject(x)) return false;
  return (
    (typeof x.id === 'string' && typeof x.createdAt === 'number') ||
    (typeof x.label === 'string' && typeof x.type === 'string') ||
    (typeof x.kind === 'string' && x.timer !== undefined) ||
    typeof x.uri === 'string'
  );
}

const found = (entries: unknown[]): ImportDetection => ({ entries, unreadable: 0, unsupported: 0, recognised: true });

// Group names by their key, for files that refer to groups by id.
function groupNames(groups: unknown, key: string): Map<unknown, unknown> {
  const names = new Map<unknown, unknown>();
  for (const g of list(groups)) if (isObject(g) && !names.has(g[key])) names.set(g[key], g.name);
  return names;
}

function aegis(json: Record<string, unknown>): ImportDetection {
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

function twoFas(json: Record<string, unknown>): ImportDetection {
  const services = list(json.services);
  if (services.length === 0 && typeof json.servicesEncrypted === 'string' && json.servicesEncrypted !== '') {
    throw new ImportRejectedError('encrypted', '2FAS');
  }
  const groups = groupNames(json.groups, 'id');
  return found(
    services.map((s) => {
      if (!isObject(s)) return s;
      const otp = isObject(s.otp) ? s.otp : {};
      return {
        type: otp.tokenType,
        name: either(otp.account, s.name),
        issuer: either(otp.issuer, s.name),
        secret: s.secret,
        algorithm: otp.algorithm,
        digits: otp.digits,
        period: otp.period,
        group: s.groupId === undefined ? undefined : groups.get(s.groupId),
      } satisfies ImportEntry;
    }),
  );
}

function maFile(json: Record<string, unknown>): ImportDetection {
  const name = labelText(json.account_name).trim();
  return found([
    { type: 'steam', name: name || 'Steam', issuer: 'Steam', secret: base64ToBase32(json.shared_secret as string) },
  ]);
}

function isProton(json: Record<string, unknown>): boolean {
  if (typeof json.version !== 'number') return false;
  if (typeof json.salt === 'string' && typeof json.content === 'string' && !has(json, 'entries')) return true;
  return list(json.entries).some((e) => isObject(e) && isObject(e.content) && typeof e.content.uri === 'string');
}

const STEAM_SCHEME = /^steam:\/\//i;
// A TOTP link with nothing (or only "/") between its type and its query.
const UNLABELLED_TOTP = /^(otpauth:\/\/totp)\/?(?=\?|$)/i;

function proton(json: Record<string, unknown>): ImportDetection {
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
        labelled = name ? uri.replace(UNLABELLED_TOTP, (_, head: string) => `${head}/${encodeURIComponent(name)}`) : uri;
      } catch {
        // A name that is no valid text (a lone surrogate) cannot label a link;
        // the entry counts as unreadable and the others are still read.
        return null;
      }
      return { uri: labelled, name } satisfies ImportEntry;
    }),
  );
}

function isSteamManifest(json: Record<string, unknown>): boolean {
  return (
    typeof json.encrypted === 'boolean' &&
    list(json.entries).some((e) => isObject(e) && typeof e.filename === 'string' && /\.mafile$/i.test(e.filename))
  );
}

function bitwarden(json: Record<string, unknown>): ImportDetection {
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
      entries.push({ type: 'steam', secret: totp.replace(STEAM_SCHEME, ''), name, issuer: either(item.name, 'Steam'), group });
    } else if (/^otpauth:\/\//i.test(totp)) {
      entries.push({ uri: totp, name, issuer: item.name, group });
    } else {
      entries.push({ secret: totp, name, issuer: item.name, group });
    }
  }
  return found(entries);
}

export function detectImportFormat(json: unknown): ImportDetection {
  if (Array.isArray(json)) return { entries: json, unreadable: 0, unsupported: 0, recognised: json.some(looksLikeAccount) };
  if (!isObject(json)) throw new ImportRejectedError('unknown-format');
  if (has(json, 'db') && has(json, 'header')) return aegis(json);
  if (Array.isArray(json.services) || has(json, 'servicesEncrypted')) return twoFas(json);
  if (Array.isArray(json.tokens)) return found(json.tokens.map((token) => freeOtpTokenToEntry(token)));
  if (typeof json.shared_secret === 'string' && has(json, 'account_name')) return maFile(json);
  if (isProton(json)) return proton(json);
  if (isSteamManifest(json)) throw new ImportRejectedError(json.encrypted ? 'steam-encrypted' : 'unknown-format');
  if (typeof json.encrypted === 'boolean' && (Array.isArray(json.items) || json.encrypted)) return bitwarden(json);
  if (Array.isArray(json.accounts)) {
    const ours = typeof json.version === 'string' && has(json, 'exportDate');
    return { entries: json.accounts, unreadable: 0, unsupported: 0, recognised: ours || json.accounts.some(looksLikeAccount) };
  }
  throw new ImportRejectedError('unknown-format');
}

/** A Steam Desktop Authenticator file that it encrypted: base64 of whole cipher blocks. */
export function isEncryptedMaFile(text: string, fileName?: string): boolean {
  if (!/\.mafile$/i.test(String(fileName ?? '').trim())) return false;
  const compact = String(text ?? '').replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(compact) || compact.length % 4 !== 0) return false;
  const bytes = (compact.length / 4) * 3 - (compact.match(/=*$/)?.[0].length ?? 0);
  return bytes >= 64 && bytes % 16 === 0;
}
