// FreeOTP's files: its encrypted backup (a Java-serialised map with a
// password-wrapped master key) and its plain tokens.xml.
import { DamagedBackupFileError, WrongExportPasswordError } from '../backup/errors';
import { aesGcmOpen } from './encrypted-apps';
import { isObject, type ImportDetection } from './entries';
import { byteList, freeOtpTokenToEntry } from './freeotp-token';
import { JavaObjectStreamReader } from './java-stream';
import { reportImportProgress } from './progress';

export { byteList, freeOtpTokenToEntry } from './freeotp-token';

const HASHMAP = 'java.util.HashMap';

/** A Java object stream of a HashMap: how FreeOTP's encrypted backup begins. */
export function isFreeOtpBackup(bytes: Uint8Array): boolean {
  if (bytes.length < 24) return false;
  if (bytes[0] !== 0xac || bytes[1] !== 0xed || bytes[4] !== 0x73 || bytes[5] !== 0x72) return false;
  const length = (bytes[6] << 8) | bytes[7];
  if (length !== HASHMAP.length || bytes.length < 8 + length) return false;
  return String.fromCharCode(...bytes.subarray(8, 8 + length)) === HASHMAP;
}

/** The bytes the first-bytes test needs. */
export const FREEOTP_HEAD_BYTES = 8 + HASHMAP.length;

/** An Android shared-preferences map, the shape of FreeOTP's tokens.xml. */
export function looksLikeFreeOtpXml(text: string): boolean {
  return /^\s*(<\?xml[^>]*\?>\s*)?<map>/.test(text);
}

const RESERVED = new Set(['masterKey', 'tokenOrder']);

/** The map's token ids, in the order of its "tokenOrder" list when it has a usable one. */
export function tokenIdsInOrder(map: ReadonlyMap<string, string>): string[] {
  const ids = [...map.keys()].filter((k) => !RESERVED.has(k) && !k.endsWith('-token'));
  let order: unknown;
  try {
    order = JSON.parse(map.get('tokenOrder') ?? '');
  } catch {
    order = undefined;
  }
  if (!Array.isArray(order)) return ids;
  const position = new Map<unknown, number>();
  order.forEach((id, i) => {
    if (!position.has(id)) position.set(id, i);
  });
  const rank = (id: string) => position.get(id) ?? Infinity;
  // A stable sort keeps the map's order among ids the list does not name.
  return ids
    .map((id, i) => ({ id, i }))
    .sort((a, b) => rank(a.id) - rank(b.id) || a.i - b.i)
    .map((x) => x.id);
}

const parseObject = (text: string | undefined): Record<string, unknown> | null => {
  if (text === undefined) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
};

// ---- tokens.xml -----------------------------------------------------------

const ENTITIES: Record<string, string> = { quot: '"', apos: "'", lt: '<', gt: '>', amp: '&' };

function decodeXmlText(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]*);/g, (_, ref: string) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return ENTITIES[ref.toLowerCase()] ?? '';
  });
}

const XML_HEAD = /^\s*(<\?xml[^>]*\?>\s*)?<map>/;

export function FreeOtpXmlReader(text: string): ImportDetection | null {
  if (!XML_HEAD.test(text)) return null;
  const map = new Map<string, string>();
  for (const m of text.matchAll(/<string\s+name\s*=\s*(?:"([^"]*)"|'([^']*)')\s*>([\s\S]*?)<\/string\s*>/g)) {
    map.set(decodeXmlText(m[1] ?? m[2] ?? ''), decodeXmlText(m[3]));
  }
  const entries: unknown[] = [];
  let unreadable = 0;
  for (const id of tokenIdsInOrder(map)) {
    const token = parseObject(map.get(id));
    if (token) entries.push(freeOtpTokenToEntry(token));
    else unreadable += 1;
  }
  if (entries.length === 0) return null;
  return { entries, unreadable, unsupported: 0, recognised: true };
}

// ---- the encrypted backup ---------------------------------------------------

interface EncryptedKey {
  cipherText: Uint8Array;
  nonce: Uint8Array;
  tagBits: number;
  aad: Uint8Array;
}

/** The DER of Java's GCMParameterSpec: a bare nonce, or SEQUENCE { nonce, tag length }. */
export function readGcmParameters(der: Uint8Array): { nonce: Uint8Array; tagBits: number } {
  let at = 0;
  const tlv = () => {
    if (at + 2 > der.length) throw new Error('truncated parameters');
    const tag = der[at++];
    let length = der[at++];
    if (length & 0x80) {
      const count = length & 0x7f;
      if (count === 0 || count > 4 || at + count > der.length) throw new Error('truncated parameters');
      length = 0;
      for (let i = 0; i < count; i++) length = length * 256 + der[at++];
    }
    if (at + length > der.length) throw new Error('truncated parameters');
    const body = der.subarray(at, at + length);
    at += length;
    return { tag, body, end: at };
  };
  const top = tlv();
  if (top.tag === 0x04) return { nonce: top.body, tagBits: 128 };
  if (top.tag !== 0x30) throw new Error('unexpected parameters');
  at = top.end - top.body.length;
  if (at >= top.end || der[at] !== 0x04) throw new Error('no nonce in parameters');
  const nonce = tlv().body;
  let tagBytes = 12;
  if (at < top.end && der[at] === 0x02) {
    const int = tlv().body;
    tagBytes = 0;
    for (const b of int) tagBytes = tagBytes * 256 + b;
  }
  return { nonce, tagBits: tagBytes * 8 };
}

function readEncryptedKey(value: unknown): EncryptedKey {
  if (!isObject(value)) throw new Error('not an encrypted key');
  if (value.mCipher !== 'AES/GCM/NoPadding') throw new Error('unknown cipher');
  const { nonce, tagBits } = readGcmParameters(byteList(value.mParameters));
  return {
    cipherText: byteList(value.mCipherText),
    nonce,
    tagBits,
    aad: new TextEncoder().encode(typeof value.mToken === 'string' ? value.mToken : ''),
  };
}

const open = (key: Uint8Array | CryptoKey, k: EncryptedKey) => aesGcmOpen(key, k.nonce, k.cipherText, k.tagBits, k.aad);

const DERIVATIONS: Record<string, string> = { PBKDF2withHmacSHA1: 'SHA-1', PBKDF2withHmacSHA512: 'SHA-512' };
export const FREEOTP_MAX_ITERATIONS = 5_000_000;

export async function FreeOtpBackupReader(bytes: Uint8Array, password: string): Promise<ImportDetection> {
  let map: Map<string, string>;
  let master: { key: EncryptedKey; hash: string | undefined; salt: Uint8Array; iterations: number; algorithm: unknown };
  try {
    map = JavaObjectStreamReader(bytes);
    const record: unknown = JSON.parse(map.get('masterKey') ?? '');
    if (!isObject(record)) throw new Error('not a FreeOTP backup');
    master = {
      key: readEncryptedKey(record.mEncryptedKey),
      algorithm: record.mAlgorithm,
      hash: typeof record.mAlgorithm === 'string' ? DERIVATIONS[record.mAlgorithm] : undefined,
      salt: byteList(record.mSalt),
      iterations: typeof record.mIterations === 'number' ? record.mIterations : NaN,
    };
    if (Number.isNaN(master.iterations)) throw new Error('not a FreeOTP backup');
  } catch (error) {
    throw new DamagedBackupFileError(
      error instanceof Error && error.message && !(error instanceof SyntaxError)
        ? error.message
        : 'not a FreeOTP backup',
    );
  }
  if (!master.hash) throw new DamagedBackupFileError('unknown key derivation');
  if (!Number.isInteger(master.iterations) || master.iterations < 1 || master.iterations > FREEOTP_MAX_ITERATIONS) {
    throw new DamagedBackupFileError(`unsupported iteration count ${master.iterations}`);
  }
  let masterKey: Uint8Array;
  reportImportProgress(0);
  try {
    const subtle = globalThis.crypto.subtle;
    const base = await subtle.importKey('raw', new TextEncoder().encode(password) as BufferSource, 'PBKDF2', false, [
      'deriveBits',
    ]);
    const bits = await subtle.deriveBits(
      { name: 'PBKDF2', hash: master.hash, salt: master.salt as BufferSource, iterations: master.iterations },
      base,
      256,
    );
    masterKey = await open(new Uint8Array(bits), master.key);
  } catch {
    throw new WrongExportPasswordError();
  } finally {
    reportImportProgress(null);
  }
  let key: CryptoKey;
  try {
    key = await globalThis.crypto.subtle.importKey('raw', masterKey as BufferSource, 'AES-GCM', false, ['decrypt']);
  } catch {
    throw new DamagedBackupFileError('the master key is not an AES key');
  }
  const entries: unknown[] = [];
  let unreadable = 0;
  for (const id of tokenIdsInOrder(map)) {
    const token = parseObject(map.get(`${id}-token`));
    const record = parseObject(map.get(id));
    if (!token || !record) {
      unreadable += 1;
      continue;
    }
    try {
      const encrypted = readEncryptedKey(JSON.parse(String(record.key)));
      entries.push(freeOtpTokenToEntry(token, await open(key, encrypted)));
    } catch {
      unreadable += 1;
    }
  }
  return { entries, unreadable, unsupported: 0, recognised: true };
}
